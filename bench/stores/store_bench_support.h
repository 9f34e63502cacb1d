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

} // namespace veltrana::bench
