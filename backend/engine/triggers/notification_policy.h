#pragma once

// Whom the backend notifies, by the recipient's own rules: the document
// users/{uid}/preferences/notificationSettings as the App writes it (the App's
// NotificationSettings record; a missing document, or one with a value of the wrong type,
// counts as the defaults: everything on, no lists, no message level).
//
//  - allowNotifications off: nothing at all.
//  - Task kinds: only with projectNotifications on.
//  - Message kinds, by the conversation's level (effectiveLevelFor: its own entry in
//    conversationLevels, an unknown name counting as all; else none when muted; else
//    messageLevel, unknown counting as all; else all or none by messageNotifications):
//      message   all; with mentions only when one of the keywords is in the text (case
//                ignored) or, in a direct message, with directMessagesAlwaysNotify
//      mention   all or mentions
//      reply     all; with mentions when threadReplyNotifications is on or a keyword matches
//      reaction  all
//  - Quiet hours (dndSchedules, in the recipient's utcOffsetMinutes) hold the push of a
//    notification, not the notification itself: the inbox keeps what happened while the
//    device was quiet. A schedule whose end is before its start runs past midnight into the
//    next day; its weekdays (1 = Monday .. 7 = Sunday, none = every day) name the day it
//    starts. A schedule that starts and ends at the same minute is empty.
//
// Pure functions, safe on any thread.

#include "backend/common/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend::notifications {

enum class Kind
{
    mention,
    reply,
    reaction,
    message,
    taskAssigned,
    taskComment,
    taskMention,
    taskDueSoon,
    taskMoved,
    taskCompleted,
};
// The stored name of a kind ("taskAssigned", ...).
std::string_view kindName(Kind kind);
std::optional<Kind> kindFromName(std::string_view name);
bool isMessageKind(Kind kind);

enum class Level { all, mentions, none };

struct QuietHours
{
    bool enabled = true;
    int startMinute = 0;
    int endMinute = 0;
    std::vector<int> weekdays; // empty: every day

    // Whether the local minute of the day on the local weekday falls in this period.
    bool covers(int weekday, int minuteOfDay) const;
};

struct RecipientSettings
{
    bool allowNotifications = true;
    bool messageNotifications = true;
    bool projectNotifications = true;
    std::vector<std::string> mutedConversationIds;
    std::vector<QuietHours> dndSchedules;
    std::optional<std::string> messageLevel;            // the stored name
    std::vector<std::pair<std::string, std::string>> conversationLevels; // id, stored name
    std::vector<std::string> keywords;
    bool threadReplyNotifications = true;
    bool directMessagesAlwaysNotify = true;
    std::int64_t utcOffsetMinutes = 0;
    std::string timeZone; // the recipient's zone by name; empty or unknown: utcOffsetMinutes

    // The recipient's offset from UTC at this instant: the named zone's, else the stored one.
    std::int64_t offsetMinutesAt(std::int64_t utcMillis) const;

    Level effectiveMessageLevel() const;
    Level effectiveLevelFor(std::string_view conversationId) const;
    // Whether a quiet period covers this instant in the recipient's time zone.
    bool isQuietAt(std::int64_t utcMillis) const;
};

// The stored settings; the defaults for a missing document or one that does not read.
RecipientSettings readSettings(const std::optional<Map> &data);

// What the recipient's rules are asked about.
struct Event
{
    Kind kind = Kind::message;
    std::string conversationId;  // message kinds
    bool directMessage = false;  // message kinds
    std::string text;            // what keywords are looked for in
};

// Whether the recipient wants a notification of this event (quiet hours aside).
bool wants(const RecipientSettings &settings, const Event &event);

} // namespace veltrana::backend::notifications
