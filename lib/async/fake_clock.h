#pragma once

// A clock and timer source for tests: time stands still until advance() moves it.

#include "lib/async/clock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace veltrana::async {

class FakeClock final : public Clock, public TimerSource
{
public:
    // Starts at the given time (by default 2024-01-01T00:00:00Z).
    explicit FakeClock(TimePoint start = defaultStart());
    ~FakeClock() override;

    TimePoint now() const override { return _now; }
    TimerHandle singleShot(Duration delay, std::function<void()> callback) override;
    TimerHandle periodic(Duration interval, std::function<void()> callback) override;

    // Moves time forward by d and fires every timer that falls due within it, in due-time
    // order (timers due at the same moment in the order they were scheduled). During each
    // callback now() is that timer's due time. Timers scheduled by callbacks fire too when
    // they fall due within the window. At the end now() is the old time plus d.
    // A negative d is a programmer error (asserted; treated as zero).
    void advance(Duration d);

    // Scheduled timers that have not fired (single-shot) or not been cancelled.
    std::size_t pendingTimers() const;

    static TimePoint defaultStart();

private:
    struct Timer;
    std::vector<std::shared_ptr<Timer>> _timers;
    TimePoint _now;
    std::uint64_t _nextSequence = 0;

    TimerHandle _schedule(Duration delay, Duration interval, std::function<void()> callback);
};

} // namespace veltrana::async
