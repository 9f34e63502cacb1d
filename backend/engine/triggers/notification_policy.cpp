#include "backend/engine/triggers/notification_policy.h"

#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace veltrana::backend::notifications {

namespace {

constexpr std::array<std::string_view, 10> kKindNames{"mention",     "reply",       "reaction",   "message",
                                                      "taskAssigned", "taskComment", "taskMention", "taskDueSoon",
                                                      "taskMoved",   "taskCompleted"};

// A value of the wrong type makes the whole document read as the defaults.
struct Unreadable : std::runtime_error
{
    Unreadable() : std::runtime_error("unreadable notification settings") {}
};

const Value *present(const Map &data, std::string_view key)
{
    const Value *value = data.find(key);
    return value && !value->isNull() ? value : nullptr;
}

bool readBool(const Map &data, std::string_view key, bool fallback)
{
    const Value *value = present(data, key);
    if (!value)
        return fallback;
    if (!value->isBool())
        throw Unreadable();
    return value->asBool();
}

std::int64_t readInteger(const Map &data, std::string_view key, std::int64_t fallback)
{
    const Value *value = present(data, key);
    if (!value)
        return fallback;
    if (value->isInteger())
        return value->asInteger();
    if (value->isDouble())
        return std::int64_t(value->asDouble());
    throw Unreadable();
}

std::vector<std::string> readTexts(const Map &data, std::string_view key)
{
    std::vector<std::string> out;
    const Value *value = present(data, key);
    if (!value)
        return out;
    if (!value->isArray())
        throw Unreadable();
    for (const auto &element : value->asArray()) {
        if (!element.isString())
            throw Unreadable();
        out.push_back(element.asString());
    }
    return out;
}

Level levelOfName(std::string_view name)
{
    if (name == "mentions")
        return Level::mentions;
    if (name == "none")
        return Level::none;
    return Level::all; // "all", and a name that is no level
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool hasKeyword(const RecipientSettings &settings, std::string_view text)
{
    if (settings.keywords.empty() || text.empty())
        return false;
    const std::string haystack = lower(text);
    return std::any_of(settings.keywords.begin(), settings.keywords.end(), [&](const std::string &keyword) {
        const std::string needle = lower(keyword);
        return !needle.empty() && haystack.find(needle) != std::string::npos;
    });
}

bool hasWeekday(const QuietHours &period, int weekday)
{
    return period.weekdays.empty()
           || std::find(period.weekdays.begin(), period.weekdays.end(), weekday) != period.weekdays.end();
}

} // namespace

std::string_view kindName(Kind kind)
{
    return kKindNames[std::size_t(kind)];
}

std::optional<Kind> kindFromName(std::string_view name)
{
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name)
            return Kind(i);
    return std::nullopt;
}

bool isMessageKind(Kind kind)
{
    return kind == Kind::mention || kind == Kind::reply || kind == Kind::reaction || kind == Kind::message;
}

bool QuietHours::covers(int weekday, int minuteOfDay) const
{
    if (!enabled || startMinute == endMinute)
        return false;
    if (startMinute < endMinute)
        return hasWeekday(*this, weekday) && minuteOfDay >= startMinute && minuteOfDay < endMinute;
    // Past midnight: the evening of a listed day, or the morning after one.
    const int previousDay = weekday == 1 ? 7 : weekday - 1;
    return (minuteOfDay >= startMinute && hasWeekday(*this, weekday))
           || (minuteOfDay < endMinute && hasWeekday(*this, previousDay));
}

Level RecipientSettings::effectiveMessageLevel() const
{
    if (messageLevel)
        return levelOfName(*messageLevel);
    return messageNotifications ? Level::all : Level::none;
}

Level RecipientSettings::effectiveLevelFor(std::string_view conversationId) const
{
    for (const auto &[id, name] : conversationLevels)
        if (id == conversationId)
            return levelOfName(name);
    if (std::find(mutedConversationIds.begin(), mutedConversationIds.end(), conversationId)
        != mutedConversationIds.end())
        return Level::none;
    return effectiveMessageLevel();
}

std::int64_t RecipientSettings::offsetMinutesAt(std::int64_t utcMillis) const
{
    if (!timeZone.empty()) {
        const QByteArray id = QByteArray::fromStdString(timeZone);
        if (QTimeZone::isTimeZoneIdAvailable(id)) {
            const QTimeZone zone(id);
            if (zone.isValid())
                return zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(utcMillis, Qt::UTC)) / 60;
        }
    }
    return utcOffsetMinutes;
}

bool RecipientSettings::isQuietAt(std::int64_t utcMillis) const
{
    constexpr std::int64_t kMinutesPerDay = 24 * 60;
    const std::int64_t localMinutes = utcMillis / 60'000 + offsetMinutesAt(utcMillis);
    std::int64_t day = localMinutes / kMinutesPerDay;
    std::int64_t minute = localMinutes % kMinutesPerDay;
    if (minute < 0) {
        minute += kMinutesPerDay;
        --day;
    }
    // 1970-01-01 was a Thursday (4).
    const int weekday = int(((day + 3) % 7 + 7) % 7) + 1;
    return std::any_of(dndSchedules.begin(), dndSchedules.end(),
                       [&](const QuietHours &period) { return period.covers(weekday, int(minute)); });
}

RecipientSettings readSettings(const std::optional<Map> &data)
{
    if (!data)
        return {};
    try {
        RecipientSettings s;
        s.allowNotifications = readBool(*data, "allowNotifications", true);
        s.messageNotifications = readBool(*data, "messageNotifications", true);
        s.projectNotifications = readBool(*data, "projectNotifications", true);
        s.mutedConversationIds = readTexts(*data, "mutedConversationIds");
        if (const Value *schedules = present(*data, "dndSchedules")) {
            if (!schedules->isArray())
                throw Unreadable();
            for (const auto &entry : schedules->asArray()) {
                if (!entry.isMap())
                    throw Unreadable();
                const Map &m = entry.asMap();
                QuietHours period;
                period.enabled = readBool(m, "enabled", true);
                period.startMinute = int(readInteger(m, "startMinute", 0));
                period.endMinute = int(readInteger(m, "endMinute", 0));
                if (const Value *days = present(m, "weekdays")) {
                    if (!days->isArray())
                        throw Unreadable();
                    for (const auto &d : days->asArray()) {
                        if (!d.isNumber())
                            throw Unreadable();
                        period.weekdays.push_back(d.isInteger() ? int(d.asInteger()) : int(d.asDouble()));
                    }
                }
                s.dndSchedules.push_back(std::move(period));
            }
        }
        if (const Value *level = present(*data, "messageLevel")) {
            if (!level->isString())
                throw Unreadable();
            s.messageLevel = level->asString();
        }
        if (const Value *levels = present(*data, "conversationLevels")) {
            if (!levels->isMap())
                throw Unreadable();
            for (const auto &[id, name] : levels->asMap())
                s.conversationLevels.emplace_back(id, name.isString() ? name.asString() : std::string());
        }
        s.keywords = readTexts(*data, "keywords");
        s.threadReplyNotifications = readBool(*data, "threadReplyNotifications", true);
        s.directMessagesAlwaysNotify = readBool(*data, "directMessagesAlwaysNotify", true);
        s.utcOffsetMinutes = readInteger(*data, "utcOffsetMinutes", 0);
        if (const Value *zone = present(*data, "timeZone"); zone && zone->isString())
            s.timeZone = zone->asString();
        return s;
    } catch (const Unreadable &) {
        return {};
    }
}

bool wants(const RecipientSettings &settings, const Event &event)
{
    if (!settings.allowNotifications)
        return false;
    if (!isMessageKind(event.kind))
        return settings.projectNotifications;
    const Level level = settings.effectiveLevelFor(event.conversationId);
    if (level == Level::none)
        return false;
    if (level == Level::all)
        return true;
    switch (event.kind) {
    case Kind::mention:
        return true;
    case Kind::reply:
        return settings.threadReplyNotifications || hasKeyword(settings, event.text);
    case Kind::message:
        return (event.directMessage && settings.directMessagesAlwaysNotify) || hasKeyword(settings, event.text);
    default:
        return false;
    }
}

} // namespace veltrana::backend::notifications
