#pragma once

// Time source of the account service, injectable so that token expiry can be tested.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace veltrana::backend {

class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch, UTC. Thread-safe in every implementation.
    virtual std::int64_t nowMillis() const = 0;
};

class SystemClock final : public Clock
{
public:
    std::int64_t nowMillis() const override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// A clock that only moves when told; for tests.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(std::int64_t startMillis = 1'700'000'000'000) : _now(startMillis) {}
    std::int64_t nowMillis() const override { return _now; }
    void advanceMillis(std::int64_t millis) { _now += millis; }
    void setMillis(std::int64_t millis) { _now = millis; }

private:
    std::atomic<std::int64_t> _now;
};

} // namespace veltrana::backend
