#pragma once

// How fast the machine is at this moment, on the cores a server runs on: the benchmarks print
// it beside figures that move with it. On a shared (virtual) machine the same server's
// processor time for the same work can drift twofold over minutes; a gauge taken just before
// a round says whether the machine or the server moved.

#include <optional>
#include <sched.h>

namespace veltrana::bench {

struct MachineGauge
{
    double computeNs = 0;    // one step of a dependent integer chain (the core's own speed)
    double memoryNs = 0;     // one step of a random walk over 64 MiB (a cache and TLB miss)
    double systemCallUs = 0; // one system call that does nothing (getppid)
};

// Takes about a third of a second on the first of `cores` (any core when none are given).
MachineGauge gaugeMachine(const std::optional<cpu_set_t> &cores);

} // namespace veltrana::bench
