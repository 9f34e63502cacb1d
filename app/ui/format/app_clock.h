#pragma once

// "Now" for what people read: the App's clock (veltrana::async::clock(), the system clock
// unless a test installed a FakeClock) in local time. Screens take the time from here and
// hand it to the texts of formatting.h; none reads the system clock itself.
//
// DayChangeTimer calls back when the local day on the App's clock has changed, on the App's
// timers, for what shows "today" or colours by a due date: a second into each new day (when
// a due date set for midnight has passed), again every day while it lives.
//
// Main thread only.

#include "lib/async/clock.h"

#include <QDate>
#include <QDateTime>

#include <functional>

namespace veltrana {

// The App's clock as a local date and time, to the millisecond.
QDateTime appNow();
// The local day on the App's clock.
QDate appToday();

class DayChangeTimer
{
public:
    // Calls onNewDay after each local midnight on the App's clock, from now on, until the
    // timer is destroyed.
    explicit DayChangeTimer(std::function<void()> onNewDay);
    DayChangeTimer(const DayChangeTimer &) = delete;
    DayChangeTimer &operator=(const DayChangeTimer &) = delete;

    // The day the last call back (or the start) saw.
    QDate day() const { return _day; }

private:
    void _arm();
    void _fire();

    std::function<void()> _onNewDay;
    QDate _day;
    async::TimerHandle _timer;
};

} // namespace veltrana
