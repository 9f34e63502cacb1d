#pragma once

// A token bucket: `rate` requests per second sustained, bursts up to `burst`.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace veltrana::backend {

class RateLimiter
{
public:
    RateLimiter(double rate, double burst) : _rate(rate), _burst(burst), _tokens(burst) {}

    // Takes one token at `nowMillis`; false when none is left.
    bool tryTake(std::int64_t nowMillis)
    {
        _tokens = tokensAt(nowMillis);
        _last = std::max(_last, nowMillis);
        if (_tokens < 1.0 - kSlack)
            return false;
        _tokens = std::max(0.0, _tokens - 1.0);
        return true;
    }

    // The tokens there at `nowMillis` (a whole burst when full).
    double tokensAt(std::int64_t nowMillis) const
    {
        if (_last >= 0 && nowMillis > _last)
            return std::min(_burst, _tokens + double(nowMillis - _last) * _rate / 1000.0);
        return _tokens;
    }

    // Milliseconds from `nowMillis` until a token is there; 0 when one is.
    std::int64_t millisUntilToken(std::int64_t nowMillis) const
    {
        const double tokens = tokensAt(nowMillis);
        if (tokens >= 1.0 - kSlack)
            return 0;
        return std::int64_t(std::ceil((1.0 - tokens) * 1000.0 / _rate - kSlack));
    }

    bool isFull(std::int64_t nowMillis) const { return tokensAt(nowMillis) >= _burst - kSlack; }

private:
    // Rounding of the refill: a token due at a millisecond is there at that millisecond.
    static constexpr double kSlack = 1e-9;

    double _rate;
    double _burst;
    double _tokens;
    std::int64_t _last = -1;
};

} // namespace veltrana::backend
