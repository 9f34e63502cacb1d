/*
 * Supplies the system clock and Qt timers, and the process-wide pointers through which clock() and
 * timers() reach whichever pair is installed. Each QTimer is managed by a control object that the
 * returned TimerHandle owns and cancels; the timeout slot refers to that control only weakly.
 * TimerSource::sleep builds on the virtual singleShot, so it also works with a replaced timer
 * source.
 */
#include "lib/async/clock.h"

#include <QPointer>
#include <QTimer>

#include <cassert>
#include <coroutine>
#include <stdexcept>

namespace veltrana::async {

namespace {

// Returns the pointer by reference so that ScopedTimeOverride can swap it.
Clock *&currentClock()
{
    static SystemClock systemClock;
    static Clock *current = &systemClock;
    return current;
}

TimerSource *&currentTimers()
{
    static QtTimerSource qtTimers;
    static TimerSource *current = &qtTimers;
    return current;
}

class QtTimerControl final : public detail::TimerControl
{
public:
    explicit QtTimerControl(QTimer *timer) : _timer(timer) {}
    ~QtTimerControl() override { cancel(); }

    void cancel() override
    {
        _active = false;
        if (_timer) {
            _timer->stop();
            // Deferred: cancel may run inside the timer's own timeout signal.
            _timer->deleteLater();
            // Makes a second cancel, such as the destructor's after an explicit one, leave the
            // timer alone.
            _timer = nullptr;
        }
    }
    bool isActive() const override { return _active; }

private:
    QPointer<QTimer> _timer;
    bool _active = true;
};

TimerHandle startQtTimer(Duration interval, bool singleShot, std::function<void()> callback)
{
    auto *timer = new QTimer();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(singleShot);
    timer->setInterval(std::max(interval, Duration::zero()));
    auto control = std::make_shared<QtTimerControl>(timer);
    std::weak_ptr<QtTimerControl> weak = control;
    QObject::connect(timer, &QTimer::timeout, timer, [weak, singleShot, callback = std::move(callback)]() {
        auto c = weak.lock();
        if (!c || !c->isActive())
            return;
        // Cancelling before the callback runs means the handle already reports inactive inside it.
        if (singleShot)
            c->cancel(); // fired: the timer object goes away after this slot
        // Keep the callback alive while it runs, even if the handle is dropped inside it.
        auto run = callback;
        run();
    });
    timer->start();
    return TimerHandle(control);
}

struct SleepAwaiter
{
    TimerSource *source;
    Duration delay;
    TimerHandle *handle; // lives in the sleeping coroutine's frame

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        *handle = source->singleShot(delay, [waiting]() { waiting.resume(); });
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<> TimerSource::sleep(Duration delay)
{
    TimerHandle handle;
    // If this frame is destroyed while waiting, handle goes with it and cancels the timer, so a
    // dead coroutine is not resumed.
    co_await SleepAwaiter{this, delay, &handle};
}

TimePoint SystemClock::now() const
{
    return std::chrono::system_clock::now();
}

TimerHandle QtTimerSource::singleShot(Duration delay, std::function<void()> callback)
{
    return startQtTimer(delay, true, std::move(callback));
}

TimerHandle QtTimerSource::periodic(Duration interval, std::function<void()> callback)
{
    // A QTimer with interval zero would fire on every pass of the event loop.
    if (interval <= Duration::zero())
        throw std::invalid_argument("A periodic timer needs a positive interval");
    return startQtTimer(interval, false, std::move(callback));
}

Clock &clock()
{
    return *currentClock();
}

TimerSource &timers()
{
    return *currentTimers();
}

ScopedTimeOverride::ScopedTimeOverride(Clock &clock, TimerSource &timers)
    : _previousClock(std::exchange(currentClock(), &clock)),
      _previousTimers(std::exchange(currentTimers(), &timers))
{
}

// Overrides must end in reverse order: if A is installed, then B, and A ends first, B's end would
// reinstall A's replacements.
ScopedTimeOverride::~ScopedTimeOverride()
{
    currentClock() = _previousClock;
    currentTimers() = _previousTimers;
}

} // namespace veltrana::async
