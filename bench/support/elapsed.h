#pragma once

// The wall time of a step, as the benchmarks report it.

#include <chrono>

namespace veltrana::bench {

// Milliseconds from `start` to now, on the steady clock.
inline double millisSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace veltrana::bench
