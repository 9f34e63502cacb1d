/*
 * Converts per-conversation levels to and from their stored form and works out which level
 * applies. Unreadable levels are kept as unknown on reading, and the effective-level methods turn
 * them into all through unknownAsAll, so their callers never receive unknown. A conversation's
 * level is settled from the most specific rule to the most general.
 */
#include "app/data/models/notification_settings.h"

namespace veltrana {

namespace {

QString minuteLabel(int minutes)
{
    // Hours wrap at midnight, so 1505 minutes is hour 25, shown as "01:05".
    const int hours = ((minutes / 60) % 24 + 24) % 24;
    const int rest = (minutes % 60 + 60) % 60;
    return QStringLiteral("%1:%2").arg(hours, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

ConversationNotificationLevel unknownAsAll(ConversationNotificationLevel level)
{
    return level == ConversationNotificationLevel::unknown ? ConversationNotificationLevel::all : level;
}

} // namespace

ConversationLevelMapConverter::Levels ConversationLevelMapConverter::fromJson(const backend::Value &value) const
{
    Levels levels;
    // Null is tested before the map check, which throws for anything else that is not a map.
    if (value.isNull())
        return levels;
    if (!value.isMap())
        throw records::TypeError("conversationLevels is not a map");
    for (const auto &[key, stored] : value.asMap()) {
        const auto level = stored.isString()
                               ? records::enumFromName<ConversationNotificationLevel>(std::string_view(stored.asString()))
                               : std::nullopt;
        // Keeping an unreadable entry matters: effectiveLevelFor finds it and answers all, whereas
        // without it a muted conversation would answer none.
        levels.set(QString::fromStdString(key), level.value_or(ConversationNotificationLevel::unknown));
    }
    return levels;
}

backend::Value ConversationLevelMapConverter::toJson(const Levels &levels) const
{
    backend::Map out;
    for (const auto &[conversationId, level] : levels)
        if (level != ConversationNotificationLevel::unknown)
            out.set(conversationId.toStdString(), backend::Value(std::string(records::enumName(level))));
    return backend::Value(std::move(out));
}

QString DoNotDisturbSchedule::startLabel() const { return minuteLabel(startMinute); }
QString DoNotDisturbSchedule::endLabel() const { return minuteLabel(endMinute); }

ConversationNotificationLevel NotificationSettings::effectiveMessageLevel() const
{
    // A set level outranks the switch: mentions applies even when messageNotifications is false.
    if (messageLevel)
        return unknownAsAll(*messageLevel);
    return messageNotifications ? ConversationNotificationLevel::all : ConversationNotificationLevel::none;
}

ConversationNotificationLevel NotificationSettings::effectiveLevelFor(const QString &conversationId) const
{
    // This lookup comes before the muted list, so a muted conversation with its own level of
    // mentions still gets mentions.
    if (const auto *level = conversationLevels.find(conversationId))
        return unknownAsAll(*level);
    if (mutedConversationIds.contains(conversationId))
        return ConversationNotificationLevel::none;
    return effectiveMessageLevel();
}

} // namespace veltrana
