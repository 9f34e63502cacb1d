#pragma once

// Reading load generators' frames without decoding them: the numbers they carry.

#include <cstdint>
#include <string_view>

namespace veltrana::bench {

// Calls f(n) for every integer n that directly follows `key` in `text`.
template<class F>
void forEachNumberAfter(std::string_view text, std::string_view key, F f)
{
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        std::size_t i = at + key.size();
        std::int64_t n = 0;
        bool any = false;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            n = n * 10 + (text[i] - '0');
            any = true;
        }
        if (any)
            f(n);
    }
}

} // namespace veltrana::bench
