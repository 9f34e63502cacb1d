#pragma once

// How fast the machine is at this moment, on the cores a server runs on: the benchmarks print
// it beside figures that move with it. On a shared (virtual) machine the same server's
// processor time for the same work can drift twofold over minutes; a gauge taken just before
// a round says whether the machine or the server moved.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>
#include <vector>

namespace veltrana::bench {

struct MachineGauge
{
    double computeNs = 0;    // one step of a dependent integer chain (the core's own speed)
    double memoryNs = 0;     // one step of a random walk over 64 MiB (a cache and TLB miss)
    double systemCallUs = 0; // one system call that does nothing (getppid)
};

// Takes about a third of a second on the first of `cores` (any core when none are given).
MachineGauge gaugeMachine(const std::optional<cpu_set_t> &cores);

// How fast a server's core reaches memory all through a round, not only before it: the core
// can turn slower for tens of seconds (on a virtual machine, the host moving it), and a round
// that runs partly in such a spell costs its server more. A thread at the lowest priority on
// the first of `cores` walks 2,000 steps of the gauge's table four times a second (well under
// 1 % of the core, and it gives way to the server at once). A step of so short a walk also
// misses the page tables the long walk keeps cached, so it takes about twice the gauge's memory
// miss: compare it only between rounds.
class CoreWatch
{
public:
    struct Summary
    {
        double medianMissNs = 0;
        double highestMissNs = 0;
        int samples = 0;
    };

    explicit CoreWatch(const cpu_set_t &cores);
    ~CoreWatch();
    CoreWatch(const CoreWatch &) = delete;
    CoreWatch &operator=(const CoreWatch &) = delete;

    // Ends the watch (once) and sums it up.
    Summary stop();

private:
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stop = false;
    std::vector<double> _missNs;
    std::thread _thread;
};

} // namespace veltrana::bench
