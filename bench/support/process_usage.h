#pragma once

// What a process has used so far, for the benchmarks' reports (Linux: /proc and getrusage).

#include <cstdint>
#include <sys/types.h>

namespace veltrana::bench {

struct Usage
{
    double cpuSeconds = 0; // user and system
    double rssMb = 0;      // resident now
    double rssAnonMb = 0;  // of which anonymous memory (heaps, stacks), not mapped files
    double peakRssMb = 0;  // the most it has been resident at once so far
    // read and write calls so far (/proc/PID/io: files, pipes and eventfds; the sockets'
    // sendmsg and recvmsg are not among them), e.g. a database's page reads and writes
    std::int64_t readCalls = 0;
    std::int64_t writeCalls = 0;
    // page faults so far, those served from memory (a page first touched, or given back and
    // touched again) and those that read a file; and the processor time spent in the program
    // and in the kernel, in clock ticks (10 ms) as /proc counts them: the kernel's share is
    // system / (user + system) of these two, as both come from the same sampling (cpuSeconds
    // is the scheduler's exact sum, which the ticks do not add up to)
    std::int64_t minorFaults = 0;
    std::int64_t majorFaults = 0;
    double userSeconds = 0;
    double systemSeconds = 0;
};

// Of another process (a child); zeros when it cannot be read.
Usage usageOf(pid_t pid);

// CPU seconds of this process so far (user and system).
double ownCpuSeconds();

} // namespace veltrana::bench
