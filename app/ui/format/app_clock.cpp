#include "app/ui/format/app_clock.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace veltrana {

namespace {

// How far into the new day the call back comes: past midnight itself, so that a due date
// set for midnight has passed when it runs.
constexpr std::chrono::milliseconds kPastMidnight{1000};

} // namespace

QDateTime appNow()
{
    const auto sinceEpoch = async::clock().now().time_since_epoch();
    const qint64 millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    return QDateTime::fromMSecsSinceEpoch(millis);
}

QDate appToday()
{
    return appNow().date();
}

DayChangeTimer::DayChangeTimer(std::function<void()> onNewDay) : _onNewDay(std::move(onNewDay)), _day(appToday())
{
    _arm();
}

void DayChangeTimer::_arm()
{
    const QDateTime now = appNow();
    const QDateTime nextDay(now.date().addDays(1), QTime(0, 0));
    const qint64 wait = std::max<qint64>(0, now.msecsTo(nextDay)) + kPastMidnight.count();
    _timer = async::timers().singleShot(async::Duration(wait), [this] { _fire(); });
}

void DayChangeTimer::_fire()
{
    const QDate today = appToday();
    const bool changed = today != _day;
    _day = today;
    // A timer that came early finds the old day: it only waits again.
    _arm();
    if (changed && _onNewDay)
        _onNewDay();
}

} // namespace veltrana
