/*
 * Derives a member's presence from the age of the last beat, and the moment that answer will next
 * change. Both use the same two limits, so they must stay in step.
 */
#include "app/data/models/member_presence.h"

namespace veltrana {

namespace {

constexpr qint64 kOnlineMillis = 120'000;
constexpr qint64 kIdleMillis = 600'000;

} // namespace

PresenceType MemberPresence::presenceType() const
{
    return presenceTypeAt(nowForRecord());
}

PresenceType MemberPresence::presenceTypeAt(const QDateTime &now) const
{
    if (!lastActiveAt)
        return PresenceType::offline;
    const qint64 elapsed = now.toMSecsSinceEpoch() - lastActiveAt->toMSecsSinceEpoch();
    if (elapsed < kOnlineMillis)
        return PresenceType::online;
    if (elapsed < kIdleMillis)
        return PresenceType::idle;
    return PresenceType::offline;
}

std::optional<QDateTime> MemberPresence::nextChangeAfter(const QDateTime &now) const
{
    if (!lastActiveAt)
        return std::nullopt;
    // Ages must ascend so the earliest change is found first. At exactly 120 s the beat is already
    // idle, so the strict comparison skips to 600 s.
    for (const qint64 age : {kOnlineMillis, kIdleMillis}) {
        const QDateTime at = lastActiveAt->addMSecs(age);
        if (at > now)
            return at;
    }
    return std::nullopt;
}

} // namespace veltrana
