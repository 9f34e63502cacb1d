/*
 * Gauges how fast a core runs, either once with gaugeMachine() or by sampling memory latency in
 * the background until a CoreWatch is stopped. Both walk one shared table, built on first use and
 * only read afterwards, so they have it built before timing starts. The timing runs on a separate
 * thread, which leaves the caller's core affinity alone.
 */
#include "bench/support/machine_gauge.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace veltrana::bench {

namespace {

using GaugeClock = std::chrono::steady_clock;

double nanosPerStep(GaugeClock::time_point from, std::int64_t steps)
{
    return std::chrono::duration<double, std::nano>(GaugeClock::now() - from).count() / double(steps);
}

// One cycle through every slot of a 64 MiB table in a random order (Sattolo's shuffle), made
// once: each step of the walk lands on a line and a page the last steps did not touch.
const std::vector<std::uint32_t> &walkTable()
{
    static const std::vector<std::uint32_t> table = [] {
        constexpr std::uint32_t kSlots = 16u << 20; // 4-byte slots: 64 MiB
        std::vector<std::uint32_t> t(kSlots);
        for (std::uint32_t i = 0; i < kSlots; ++i)
            t[i] = i;
        // A fixed nonzero start gives the same table in each run; from zero the shifts below would
        // yield only zeros.
        std::uint64_t state = 0x9e3779b97f4a7c15ull;
        for (std::uint32_t i = kSlots - 1; i > 0; --i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // j is below i, never equal to it, which is what makes a single cycle. With three
            // slots and j = 0 both times, the table becomes 2,1,0 and then 1,2,0: the walk goes 0,
            // 1, 2, 0.
            const std::uint32_t j = std::uint32_t(state % i);
            std::swap(t[i], t[j]);
        }
        return t;
    }();
    return table;
}

MachineGauge measure()
{
    MachineGauge gauge;
    constexpr std::int64_t kComputeSteps = 20'000'000;
    volatile std::uint32_t sink = 0;
    auto from = GaugeClock::now();
    std::uint32_t x = 1;
    for (std::int64_t i = 0; i < kComputeSteps; ++i)
        x = x * 1664525u + 1013904223u;
    gauge.computeNs = nanosPerStep(from, kComputeSteps);
    sink = x;

    const auto &table = walkTable();
    constexpr std::int64_t kWalkSteps = 1'000'000;
    std::uint32_t at = 0;
    from = GaugeClock::now();
    // Each load needs the previous result as its index, so loads cannot overlap and the time is
    // latency. A million steps visit about 6% of the slots, none twice.
    for (std::int64_t i = 0; i < kWalkSteps; ++i)
        at = table[at];
    gauge.memoryNs = nanosPerStep(from, kWalkSteps);
    sink = at;

    constexpr std::int64_t kCalls = 100'000;
    from = GaugeClock::now();
    for (std::int64_t i = 0; i < kCalls; ++i)
        ::syscall(SYS_getppid);
    gauge.systemCallUs = nanosPerStep(from, kCalls) / 1000.0;
    (void)sink;
    return gauge;
}

void pinToFirstOf(const cpu_set_t &cores)
{
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &cores))
            continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
        return;
    }
}

} // namespace

CoreWatch::CoreWatch(const cpu_set_t &cores)
{
    walkTable();
    _thread = std::thread([this, cores] {
        pinToFirstOf(cores);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        const auto &table = walkTable();
        constexpr std::int64_t kSteps = 2'000;
        // Kept across samples, so each one continues the walk instead of repeating slots the last
        // one loaded.
        std::uint32_t at = 0;
        std::unique_lock lock(_mutex);
        // A timeout with _stop unset means take a sample, so a watch stopped within the first 250
        // ms has none.
        while (!_wake.wait_for(lock, std::chrono::milliseconds(250), [this] { return _stop; })) {
            lock.unlock();
            const auto from = GaugeClock::now();
            for (std::int64_t i = 0; i < kSteps; ++i)
                at = table[at];
            const double ns = nanosPerStep(from, kSteps);
            lock.lock();
            _missNs.push_back(ns);
        }
        volatile std::uint32_t sink = at;
        (void)sink;
    });
}

CoreWatch::~CoreWatch()
{
    stop();
}

CoreWatch::Summary CoreWatch::stop()
{
    {
        // Set under the mutex, or the thread could check _stop, miss the notify and sleep out its
        // 250 ms.
        std::lock_guard lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
    Summary summary;
    // The thread has ended, so no lock is needed; sorting a copy leaves the samples for a second
    // stop().
    std::vector<double> sorted = _missNs;
    std::sort(sorted.begin(), sorted.end());
    summary.samples = int(sorted.size());
    if (!sorted.empty()) {
        // With an even count this is the upper of the middle two: the third lowest of four.
        summary.medianMissNs = sorted[sorted.size() / 2];
        summary.highestMissNs = sorted.back();
    }
    return summary;
}

MachineGauge gaugeMachine(const std::optional<cpu_set_t> &cores)
{
    walkTable(); // made (and its pages touched) before anything is timed
    MachineGauge gauge;
    std::thread worker([&] {
        if (cores)
            pinToFirstOf(*cores);
        gauge = measure();
    });
    worker.join();
    return gauge;
}

} // namespace veltrana::bench
