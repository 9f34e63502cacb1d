#pragma once

// What a process has used so far, for the benchmarks' reports (Linux: /proc and getrusage).

#include <sys/types.h>

namespace veltrana::bench {

struct Usage
{
    double cpuSeconds = 0; // user and system
    double rssMb = 0;      // resident now
    double rssAnonMb = 0;  // of which anonymous memory (heaps, stacks), not mapped files
};

// Of another process (a child); zeros when it cannot be read.
Usage usageOf(pid_t pid);

// CPU seconds of this process so far (user and system).
double ownCpuSeconds();

} // namespace veltrana::bench
