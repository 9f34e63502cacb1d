#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace veltrana::bench {

// The value at fraction p (0..1, nearest rank) of the values; 0 when there are none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

} // namespace veltrana::bench
