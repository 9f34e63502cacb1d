/*
 * Runs timers by hand: advance() steps _now from one due time to the next and calls the callbacks
 * synchronously on the caller's stack. The timer list and the TimerHandle share each timer, so a
 * cancel only marks it inactive, and advance() drops it from the list later.
 */
#include "lib/async/fake_clock.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace veltrana::async {

struct FakeClock::Timer final : detail::TimerControl
{
    TimePoint due;
    Duration interval{}; // zero for single-shot
    std::uint64_t sequence = 0;
    std::function<void()> callback;
    bool active = true;

    void cancel() override
    {
        active = false;
        callback = nullptr;
    }
    bool isActive() const override { return active; }
};

FakeClock::FakeClock(TimePoint start) : _now(start) {}

// Handles may outlive the clock; cancelling here makes them report inactive.
FakeClock::~FakeClock()
{
    for (auto &timer : _timers)
        timer->cancel();
}

TimePoint FakeClock::defaultStart()
{
    using namespace std::chrono;
    return sys_days{year{2024} / January / 1};
}

TimerHandle FakeClock::singleShot(Duration delay, std::function<void()> callback)
{
    return _schedule(std::max(delay, Duration::zero()), Duration::zero(), std::move(callback));
}

TimerHandle FakeClock::periodic(Duration interval, std::function<void()> callback)
{
    if (interval <= Duration::zero())
        throw std::invalid_argument("A periodic timer needs a positive interval");
    return _schedule(interval, interval, std::move(callback));
}

TimerHandle FakeClock::_schedule(Duration delay, Duration interval, std::function<void()> callback)
{
    auto timer = std::make_shared<Timer>();
    timer->due = _now + delay;
    timer->interval = interval;
    timer->sequence = _nextSequence++;
    timer->callback = std::move(callback);
    _timers.push_back(timer);
    return TimerHandle(timer);
}

// With a periodic timer of 10 ms started at time 0, advance(25 ms) fires it at 10 and 20, leaves
// it due at 30 and ends with now() at 25.
void FakeClock::advance(Duration d)
{
    assert(d >= Duration::zero());
    const TimePoint target = _now + std::max(d, Duration::zero());
    for (;;) {
        std::erase_if(_timers, [](const auto &t) { return !t->active; });
        auto next = std::min_element(_timers.begin(), _timers.end(), [](const auto &a, const auto &b) {
            return a->due != b->due ? a->due < b->due : a->sequence < b->sequence;
        });
        if (next == _timers.end() || (*next)->due > target)
            break;
        // Holds its own reference, because the callback may schedule timers and so invalidate the
        // iterator.
        auto timer = *next;
        _now = timer->due;
        auto callback = timer->callback; // the callback may cancel its own timer
        if (timer->interval > Duration::zero()) {
            // Rescheduled before the callback runs, so that a cancel from inside it still takes
            // effect on the next pass.
            timer->due += timer->interval;
            // A periodic timer keeps its place in the line behind timers scheduled since.
            timer->sequence = _nextSequence++;
        } else {
            timer->active = false;
            timer->callback = nullptr;
        }
        if (callback)
            callback();
    }
    _now = target;
}

std::size_t FakeClock::pendingTimers() const
{
    // Counts rather than taking the size, since cancelled timers stay listed until the next
    // advance().
    return std::count_if(_timers.begin(), _timers.end(), [](const auto &t) { return t->active; });
}

} // namespace veltrana::async
