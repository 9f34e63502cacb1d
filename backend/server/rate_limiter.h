#pragma once

// A token bucket: `rate` requests per second sustained, bursts up to `burst`.

#include <algorithm>
#include <cstdint>

namespace veltrana::backend {

class RateLimiter
{
public:
    RateLimiter(double rate, double burst) : _rate(rate), _burst(burst), _tokens(burst) {}

    // Takes one token at `nowMillis`; false when none is left.
    bool tryTake(std::int64_t nowMillis)
    {
        if (_last >= 0 && nowMillis > _last)
            _tokens = std::min(_burst, _tokens + double(nowMillis - _last) * _rate / 1000.0);
        _last = std::max(_last, nowMillis);
        if (_tokens < 1.0)
            return false;
        _tokens -= 1.0;
        return true;
    }

private:
    double _rate;
    double _burst;
    double _tokens;
    std::int64_t _last = -1;
};

} // namespace veltrana::backend
