/*
 * Samples what a process has used from counters the Linux kernel keeps. usageOf() asks the
 * process's CPU clock first, then scans its stat, status and io files under /proc in turn, each
 * filling its own fields of one Usage. A file that cannot be opened leaves its fields at zero, so
 * a partly readable process gives a partly filled result. ownCpuSeconds() takes the calling
 * process's total from getrusage instead.
 */
#include "bench/support/process_usage.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace veltrana::bench {

namespace {

// The process's processor clock, to the nanosecond: /proc's counts are in clock ticks (10 ms),
// which a short round of a cheap server can finish inside.
bool readCpuClock(pid_t pid, double &seconds)
{
    clockid_t clock{};
    timespec now{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0)
        return false;
    seconds = double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    return true;
}

} // namespace

Usage usageOf(pid_t pid)
{
    Usage usage;
    const bool clocked = readCpuClock(pid, usage.cpuSeconds);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')'. In "42 (a) b) S 1" the text from close + 2 begins at "S", which
    // is field 3, where i starts.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size()) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long utime = 0, stime = 0;
        for (int i = 3; fields >> field; ++i) {
            if (i == 10)
                usage.minorFaults = std::stoll(field);
            else if (i == 12)
                usage.majorFaults = std::stoll(field);
            else if (i == 14)
                utime = std::stoul(field);
            else if (i == 15) {
                stime = std::stoul(field);
                break;
            }
        }
        // At 100 ticks a second, utime 250 and stime 50 give 2.5 s and 0.5 s.
        const double tick = double(::sysconf(_SC_CLK_TCK));
        usage.userSeconds = double(utime) / tick;
        usage.systemSeconds = double(stime) / tick;
        if (!clocked)
            usage.cpuSeconds = double(utime + stime) / tick;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The sizes are in kB: "VmRSS: 20480 kB" becomes 20, as stod skips leading blanks and stops at
    // the unit.
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            usage.rssMb = std::stod(line.substr(6)) / 1024.0;
        else if (line.rfind("RssAnon:", 0) == 0)
            usage.rssAnonMb = std::stod(line.substr(8)) / 1024.0;
        else if (line.rfind("VmHWM:", 0) == 0)
            usage.peakRssMb = std::stod(line.substr(6)) / 1024.0;
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    while (std::getline(io, line))
        if (line.rfind("syscr:", 0) == 0)
            usage.readCalls = std::stoll(line.substr(6));
        else if (line.rfind("syscw:", 0) == 0)
            usage.writeCalls = std::stoll(line.substr(6));
    return usage;
}

double ownCpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace veltrana::bench
