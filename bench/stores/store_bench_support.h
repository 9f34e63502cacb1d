#pragma once

// Timing helpers the store benchmarks share: wall time of a step and the report line of a
// series of runs.

#include "bench/support/elapsed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace veltrana::bench {

using Clock = std::chrono::steady_clock;

inline double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// "<what> median ... ms   slowest ... ms   (n runs)".
inline void report(const char *what, std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    std::printf("%-6s median %8.2f ms   slowest %8.2f ms   (%zu runs)\n", what, times[times.size() / 2], times.back(),
                times.size());
}

// The same line in microseconds, for steps well under a millisecond, with their mean (what a
// step costs in all, its rare slow runs included).
inline void reportMicros(const char *what, std::vector<double> millis)
{
    std::sort(millis.begin(), millis.end());
    double sum = 0;
    for (const double m : millis)
        sum += m;
    std::printf("%-6s median %8.1f us   mean %8.1f us   slowest %8.1f us   (%zu runs)\n", what,
                1000 * millis[millis.size() / 2], 1000 * sum / double(millis.size()), 1000 * millis.back(),
                millis.size());
}

} // namespace veltrana::bench
