#pragma once

// A user's notification rules, the single document users/{uid}/preferences/notificationSettings
// (no "id" field), and its quiet-hour schedules. A missing document, or one that does not
// decode, stands for defaults(): every switch on, every list empty, no message level.
//
// The backend reads the same document to decide whom it notifies (see
// backend/engine/triggers/notification_triggers.cpp); the two readings must agree.

#include "app/core/records/ordered_map.h"
#include "app/core/records/record.h"

#include "backend/common/value.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrana {

VELTRANA_ENUM(ConversationNotificationLevel, all, mentions, none, unknown)

// Conversation levels as stored: one entry per conversation, the level's name; a level
// that is unknown is not written; a stored value that names no level (or is not text)
// reads as unknown; missing or null reads as empty.
struct ConversationLevelMapConverter
{
    using Levels = records::OrderedMap<QString, ConversationNotificationLevel>;
    Levels fromJson(const backend::Value &value) const;
    backend::Value toJson(const Levels &levels) const;
};
inline constexpr ConversationLevelMapConverter conversationLevelMap{};

struct DoNotDisturbSchedule
{
    bool enabled = true;
    int startMinute = 0; // minute of the day the quiet period starts
    int endMinute = 0;   // minute of the day it ends (before startMinute: it runs past midnight)
    QList<int> weekdays{}; // 1 = Monday ... 7 = Sunday

    // "HH:mm" of startMinute / endMinute (hours modulo 24, never negative).
    QString startLabel() const;
    QString endLabel() const;

    bool operator==(const DoNotDisturbSchedule &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<DoNotDisturbSchedule>("DoNotDisturbSchedule",
            records::field("enabled", &DoNotDisturbSchedule::enabled).orDefault(true),
            records::field("startMinute", &DoNotDisturbSchedule::startMinute).orDefault(0),
            records::field("endMinute", &DoNotDisturbSchedule::endMinute).orDefault(0),
            records::field("weekdays", &DoNotDisturbSchedule::weekdays));
        return s;
    }
};

struct NotificationSettings
{
    bool allowNotifications = true;
    bool messageNotifications = true;
    bool projectNotifications = true;
    QList<QString> mutedConversationIds{};
    QList<DoNotDisturbSchedule> dndSchedules{};
    std::optional<ConversationNotificationLevel> messageLevel{};
    records::OrderedMap<QString, ConversationNotificationLevel> conversationLevels{};
    QList<QString> keywords{};
    bool threadReplyNotifications = true;
    bool directMessagesAlwaysNotify = true;
    int utcOffsetMinutes = 0; // the device's offset from UTC, stamped on every save
    // The device's time zone ("Europe/Berlin"), stamped on every save when the device names
    // one: quiet hours are read in this zone at each instant, so they hold across a
    // daylight-saving change; utcOffsetMinutes is the fallback for records without it.
    std::optional<QString> timeZone{};

    static const NotificationSettings &defaults()
    {
        static const NotificationSettings none{};
        return none;
    }

    // messageLevel when set (unknown counts as all); else all or none by messageNotifications.
    ConversationNotificationLevel effectiveMessageLevel() const;
    // The conversation's own level (unknown counts as all); else none when it is muted;
    // else effectiveMessageLevel().
    ConversationNotificationLevel effectiveLevelFor(const QString &conversationId) const;
    bool isMentionsOnly() const { return effectiveMessageLevel() == ConversationNotificationLevel::mentions; }

    bool operator==(const NotificationSettings &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<NotificationSettings>("NotificationSettings",
            records::field("allowNotifications", &NotificationSettings::allowNotifications).orDefault(true),
            records::field("messageNotifications", &NotificationSettings::messageNotifications).orDefault(true),
            records::field("projectNotifications", &NotificationSettings::projectNotifications).orDefault(true),
            records::field("mutedConversationIds", &NotificationSettings::mutedConversationIds),
            records::field("dndSchedules", &NotificationSettings::dndSchedules),
            records::field("messageLevel", &NotificationSettings::messageLevel)
                .orFallback(ConversationNotificationLevel::unknown),
            records::field("conversationLevels", &NotificationSettings::conversationLevels).via(conversationLevelMap),
            records::field("keywords", &NotificationSettings::keywords),
            records::field("threadReplyNotifications", &NotificationSettings::threadReplyNotifications)
                .orDefault(true),
            records::field("directMessagesAlwaysNotify", &NotificationSettings::directMessagesAlwaysNotify)
                .orDefault(true),
            records::field("utcOffsetMinutes", &NotificationSettings::utcOffsetMinutes).orDefault(0),
            records::field("timeZone", &NotificationSettings::timeZone));
        return s;
    }
};

} // namespace veltrana
