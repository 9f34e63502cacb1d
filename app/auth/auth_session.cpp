/*
 * Converts clock readings to the UTC date-times the records hold, and works out a session's state
 * from its token, user and age at a given moment. state() takes the same path as stateAt(), fed
 * with the App clock's current time.
 */
#include "app/auth/auth_session.h"

#include <QTimeZone>

namespace veltrana {

QDateTime dateTimeAt(async::TimePoint time)
{
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
}

bool AuthSession::isFreshAt(async::TimePoint now) const
{
    if (!freshlyResolvedAt)
        return false;
    const auto nowMillis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const qint64 elapsedMillis = nowMillis - freshlyResolvedAt->toMSecsSinceEpoch();
    // Whole seconds, truncated toward zero: a time in the future counts as fresh.
    const qint64 wholeSeconds = elapsedMillis / 1000;
    // With the limit of 300, an age of 299,999 ms truncates to 299 and is still fresh, while
    // 300,000 ms gives 300 and is not.
    return wholeSeconds < kAuthSessionFreshness.count();
}

AuthStateType AuthSession::stateAt(async::TimePoint now) const
{
    if (!token)
        return AuthStateType::unauthenticated;
    const bool fresh = isFreshAt(now);
    if (fresh)
        return user ? AuthStateType::authenticated : AuthStateType::partial;
    return user ? AuthStateType::stale : AuthStateType::unauthenticated;
}

AuthStateType AuthSession::state() const
{
    return stateAt(async::clock().now());
}

} // namespace veltrana
