// Cost of writes inside one action with and without observers.
//
// Each case writes 10,000 times inside one action, round-robin over its observables;
// the observed cases have 1,000 autoruns, which all run once when the action ends.
// Prints the median time per case and the ratio against the unobserved baseline.

#include "bench/support/harness_command_line.h"
#include "lib/rx/rx.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace rx = veltrana::rx;

namespace {

constexpr int kWrites = 10000;
constexpr int kObservers = 1000;
constexpr int kRepetitions = 31;

struct Setup
{
    std::vector<std::unique_ptr<rx::Observable<int>>> values;
    std::vector<rx::Disposer> observers;
    long sink = 0;
};

// Fills setup with `count` observables; with `observed`, one autorun per observer reading
// observable (i % count).
void prepare(Setup &setup, int count, bool observed)
{
    for (int i = 0; i < count; ++i)
        setup.values.push_back(std::make_unique<rx::Observable<int>>("Bench.value" + std::to_string(i), 0));
    if (!observed)
        return;
    for (int i = 0; i < kObservers; ++i) {
        auto *value = setup.values[static_cast<std::size_t>(i % count)].get();
        setup.observers.push_back(rx::autorun("Bench.observer", [value, &setup] { setup.sink += value->get(); }));
    }
}

double medianMicros(int count, bool observed)
{
    Setup setup;
    prepare(setup, count, observed);
    int round = 0;
    std::vector<double> times;
    for (int rep = 0; rep < kRepetitions; ++rep) {
        ++round;
        const auto start = std::chrono::steady_clock::now();
        rx::runInAction("Bench.write", [&] {
            for (int i = 0; i < kWrites; ++i)
                setup.values[static_cast<std::size_t>(i % count)]->set(round * kWrites + i);
        });
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    const veltrana::bench::HarnessCommandLine commandLine(
        "bench_rx", "usage: bench_rx\n"
                    "  Writes inside one action, with 0 and 1,000 observers: the median time per case. No options.\n");
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    struct Case
    {
        const char *name;
        int observables;
    };
    const Case cases[] = {
        {"1,000 observables, one observer each", kObservers},
        {"1 observable, 1,000 observers", 1},
    };
    std::printf("10,000 writes in one action (median of %d runs)\n", kRepetitions);
    for (const auto &c : cases) {
        const double baseline = medianMicros(c.observables, false);
        const double observed = medianMicros(c.observables, true);
        std::printf("%-40s no observers %9.1f us   1,000 observers %9.1f us   ratio %.2f\n", c.name, baseline,
                    observed, observed / baseline);
    }
    return 0;
}
