#pragma once

// Injectable time: a Clock says what time it is, a TimerSource runs callbacks later.
//
// Code that needs the time or a timer takes them from clock() and timers() (or has them
// passed in), never from the system directly, so that tests can replace both with a
// FakeClock and advance time by hand. The process-wide defaults are the system clock and
// Qt timers.
//
// Thread rules: main thread only. Timers fire from the Qt event loop (real) or from
// FakeClock::advance (fake).

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace veltrana::async {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::milliseconds;

class Clock
{
public:
    virtual ~Clock() = default;
    // The current wall-clock time.
    virtual TimePoint now() const = 0;
};

namespace detail {
class TimerControl
{
public:
    virtual ~TimerControl() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};
} // namespace detail

// Owns one scheduled timer. Move-only; destroying it cancels the timer. After cancel()
// the callback never runs (not even one that is due in the same event-loop pass).
class TimerHandle
{
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerControl> control) : _control(std::move(control)) {}
    TimerHandle(TimerHandle &&) noexcept = default;
    TimerHandle &operator=(TimerHandle &&other) noexcept
    {
        if (this != &other) {
            cancel();
            _control = std::move(other._control);
        }
        return *this;
    }
    TimerHandle(const TimerHandle &) = delete;
    TimerHandle &operator=(const TimerHandle &) = delete;
    ~TimerHandle() { cancel(); }

    void cancel()
    {
        if (auto c = std::exchange(_control, nullptr))
            c->cancel();
    }

    // True while the timer may still fire: a single-shot timer until it fired or was
    // cancelled, a periodic one until cancelled.
    bool isActive() const { return _control && _control->isActive(); }

private:
    std::shared_ptr<detail::TimerControl> _control;
};

class TimerSource
{
public:
    virtual ~TimerSource() = default;

    // Runs callback once after delay (a negative delay counts as zero).
    virtual TimerHandle singleShot(Duration delay, std::function<void()> callback) = 0;

    // Runs callback every interval until cancelled. The interval must be positive
    // (std::invalid_argument otherwise).
    virtual TimerHandle periodic(Duration interval, std::function<void()> callback) = 0;

    // Completes after delay. The TimerSource must outlive the wait.
    QCoro::Task<> sleep(Duration delay);
};

// The system clock.
class SystemClock final : public Clock
{
public:
    TimePoint now() const override;
};

// Timers on QTimer (precise timers), parented to nothing and deleted when they end.
class QtTimerSource final : public TimerSource
{
public:
    TimerHandle singleShot(Duration delay, std::function<void()> callback) override;
    TimerHandle periodic(Duration interval, std::function<void()> callback) override;
};

// The process-wide clock and timers: the real ones unless a test installed others.
Clock &clock();
TimerSource &timers();

// Replaces the process-wide clock and timers for the lifetime of this object (tests).
// The replacements must outlive it; overrides nest.
class ScopedTimeOverride
{
public:
    ScopedTimeOverride(Clock &clock, TimerSource &timers);
    ScopedTimeOverride(const ScopedTimeOverride &) = delete;
    ScopedTimeOverride &operator=(const ScopedTimeOverride &) = delete;
    ~ScopedTimeOverride();

private:
    Clock *_previousClock;
    TimerSource *_previousTimers;
};

} // namespace veltrana::async
