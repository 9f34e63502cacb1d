#pragma once

#include <iterator>
#include <optional>
#include <ranges>

namespace veltrana {

// The first element of range for which test holds, as a copy; nothing when none holds,
// or when test throws (the exception does not escape).
template<std::ranges::input_range Range, typename Test>
auto firstWhereOrNull(const Range &range, Test test) -> std::optional<std::ranges::range_value_t<Range>>
{
    try {
        for (const auto &element : range) {
            if (test(element))
                return element;
        }
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace veltrana
