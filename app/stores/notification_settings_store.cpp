/*
 * Holds one user's notification settings, fed by a live query, and writes changes back as a whole
 * record. Most setters copy the current settings with peek(), change the copy and pass it to
 * save(), which stamps it with the device's time zone and UTC offset. `settings` is set from what
 * the listener delivers, not by save(). listen() must have been given a user id first, as save()
 * refuses to write without one. A delivery may itself start a save when the stored offset no
 * longer fits the device.
 */
#include "app/stores/notification_settings_store.h"

#include "app/core/locator/sl.h"
#include "app/data/document_conventions.h"
#include "app/data/repositories/notification_settings_repository.h"

#include "lib/async/spawn.h"

#include <QTimeZone>

namespace veltrana {

namespace {

// Keywords are the same keyword whatever their letter case.
bool sameKeyword(const QString &stored, const QString &keyword)
{
    return stored.compare(keyword, Qt::CaseInsensitive) == 0;
}

QString levelName(ConversationNotificationLevel level)
{
    return records::enumNameText(level);
}

} // namespace

// The offset is the one in force at the moment `at`, daylight saving included. For example, 19800
// seconds (UTC+5:30) give 330 and -12600 seconds (UTC-3:30) give -210.
int deviceUtcOffsetMinutes(const QDateTime &at)
{
    // Integer division truncates toward zero, also for offsets west of UTC.
    return at.toLocalTime().offsetFromUtc() / 60;
}

// Null when the system reports no id or one that Qt's time zone data does not hold, so that an id
// Qt cannot resolve is not stored.
std::optional<QString> deviceTimeZoneId()
{
    const QByteArray id = QTimeZone::systemTimeZoneId();
    if (id.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(id))
        return std::nullopt;
    return QString::fromUtf8(id);
}

// `initial` stands in `settings` until the first delivery replaces it.
NotificationSettingsStore::NotificationSettingsStore(const NotificationSettings &initial)
    : StoreBase("NotificationSettingsStore"), settings(elementName("settings"), initial)
{
}

std::shared_ptr<NotificationSettingsStore> NotificationSettingsStore::create(const NotificationSettings &initial)
{
    return std::shared_ptr<NotificationSettingsStore>(new NotificationSettingsStore(initial));
}

QCoro::Task<> NotificationSettingsStore::onDispose()
{
    return cancelInOrder({&_subscription});
}

void NotificationSettingsStore::listen(const QString &uid)
{
    action("listen", [&] {
        _uid = uid;
        // Cancelled before the check for an empty id, so listen("") ends the listening to the
        // previous user.
        _subscription.cancel();
        if (_uid.isEmpty())
            return;
        loading.set(true);
        listenInto<NotificationSettings>(
            _subscription, sl().get<NotificationSettingsRepository>().listen(uid), "settings",
            [this](const NotificationSettings &delivered) {
                settings.set(delivered);
                loading.set(false);
                // Comes after `settings` is set, so the restamp starts from a record that readers
                // can already see.
                _restampIfStale(delivered);
            },
            [this](std::exception_ptr error) {
                logFailure("NotificationSettingsStore error", error);
                loading.set(false);
            });
    });
}

ConversationNotificationLevel NotificationSettingsStore::levelFor(const QString &conversationId) const
{
    return settings.get().effectiveLevelFor(conversationId);
}

QCoro::Task<bool> NotificationSettingsStore::save(NotificationSettings next)
{
    if (_uid.isEmpty())
        co_return false;
    // Holds the store across the await, so that `this` is still valid when the write answers.
    auto self = keepAlive();
    action("save", [&] { saving.set(true); });
    // Overwrites whatever stamp the caller passed in; the record carries the zone and offset of
    // the device that saved last.
    next.utcOffsetMinutes = deviceUtcOffsetMinutes(nowForRecord());
    next.timeZone = deviceTimeZoneId();
    QCoro::Task<bool> writing = attempt(
        "save", failureTag("save"),
        [uid = _uid, next] { return sl().get<NotificationSettingsRepository>().save(uid, next); }, false);
    const bool saved = co_await std::move(writing);
    // The store may have been disposed during the write; the result is still returned, but the
    // observable is left alone.
    if (!isDisposed())
        action("save", [&] { saving.set(false); });
    co_return saved;
}

// Renews the offset after a clock change: a record stamped 60 in winter is saved again with 120
// once the same zone is on summer time. The saved record then comes back with a matching offset,
// which ends the cycle.
void NotificationSettingsStore::_restampIfStale(const NotificationSettings &delivered)
{
    // A record stamped in another zone is left as it is; otherwise two devices in different zones
    // would keep overwriting each other's stamp. A record without a zone is not restamped either.
    if (!delivered.timeZone || delivered.timeZone != deviceTimeZoneId())
        return;
    if (delivered.utcOffsetMinutes == deviceUtcOffsetMinutes(nowForRecord()))
        return;
    // save() takes its argument by value, so the spawned task does not depend on `delivered`,
    // which is only a reference here.
    async::spawn(save(delivered), "NotificationSettingsStore.restamp");
}

// The member pointer picks the switch to change, so the boolean setters share one path; `extra` is
// the name under which the value is tracked.
QCoro::Task<bool> NotificationSettingsStore::_setSwitch(const char *operation, const char *extra,
                                                       bool NotificationSettings::*field, bool value)
{
    mobxTrack(operation, {{extra, value}});
    NotificationSettings next = settings.peek();
    next.*field = value;
    return save(std::move(next));
}

QCoro::Task<bool> NotificationSettingsStore::setAllowNotifications(bool allowed)
{
    return _setSwitch("setAllowNotifications", "allowed", &NotificationSettings::allowNotifications, allowed);
}

QCoro::Task<bool> NotificationSettingsStore::setMessageLevel(ConversationNotificationLevel level)
{
    mobxTrack("setMessageLevel", {{"level", levelName(level)}});
    NotificationSettings next = settings.peek();
    next.messageLevel = level;
    // Keeps the plain on/off switch in step with the level: `none` turns it off, any other level
    // turns it on.
    next.messageNotifications = level != ConversationNotificationLevel::none;
    return save(std::move(next));
}

QCoro::Task<bool> NotificationSettingsStore::setProjectNotifications(bool enabled)
{
    return _setSwitch("setProjectNotifications", "enabled", &NotificationSettings::projectNotifications, enabled);
}

QCoro::Task<bool> NotificationSettingsStore::setThreadReplyNotifications(bool enabled)
{
    return _setSwitch("setThreadReplyNotifications", "enabled", &NotificationSettings::threadReplyNotifications, enabled);
}

QCoro::Task<bool> NotificationSettingsStore::setDirectMessagesAlwaysNotify(bool enabled)
{
    return _setSwitch("setDirectMessagesAlwaysNotify", "enabled", &NotificationSettings::directMessagesAlwaysNotify, enabled);
}

// Null removes the conversation's own level, so that it follows the general setting again.
QCoro::Task<bool> NotificationSettingsStore::setConversationLevel(QString conversationId,
                                                                  std::optional<ConversationNotificationLevel> level)
{
    mobxTrack("setConversationLevel",
              {{"level", level ? levelName(*level) : QStringLiteral("default")}});
    NotificationSettings next = settings.peek();
    // Rebuilt without this conversation, and its new level is then added last. With levels for a
    // and b, setting a leaves the order b, a.
    records::OrderedMap<QString, ConversationNotificationLevel> levels;
    for (const auto &entry : next.conversationLevels) {
        if (entry.first != conversationId)
            levels.set(entry.first, entry.second);
    }
    if (level)
        levels.set(conversationId, *level);
    next.conversationLevels = std::move(levels);
    // Removing the id first keeps it from being listed twice when `none` is chosen again, and
    // unmutes the conversation for any other choice. A null level does not equal `none`, so it
    // unmutes too.
    next.mutedConversationIds.removeAll(conversationId);
    if (level == ConversationNotificationLevel::none)
        next.mutedConversationIds.append(conversationId);
    return save(std::move(next));
}

// True means that the keyword is stored, also when it already was and nothing is written. A blank
// keyword or a full list gives false.
QCoro::Task<bool> NotificationSettingsStore::addKeyword(QString keyword)
{
    const QString trimmed = keyword.trimmed();
    if (trimmed.isEmpty())
        co_return false;
    NotificationSettings next = settings.peek();
    // Checked before the limit, so a keyword that is already present succeeds even when the list
    // is full.
    for (const auto &stored : next.keywords) {
        if (sameKeyword(stored, trimmed))
            co_return true;
    }
    if (next.keywords.size() >= kMaxKeywords) {
        mobxTrack("addKeyword", {{"outcome", "limitReached"}});
        co_return false;
    }
    mobxTrack("addKeyword",
              {{"outcome", "added"}, {"keywordCount", qlonglong(next.keywords.size() + 1)}});
    next.keywords.append(trimmed);
    QCoro::Task<bool> saving = save(std::move(next));
    co_return co_await std::move(saving);
}

QCoro::Task<bool> NotificationSettingsStore::removeKeyword(QString keyword)
{
    NotificationSettings next = settings.peek();
    mobxTrack("removeKeyword", {{"keywordCount", qlonglong(next.keywords.size() - 1)}});
    const QString trimmed = keyword.trimmed();
    // Removes all spellings that differ only in letter case: "release" also removes "Release". The
    // settings are saved even when nothing matched.
    next.keywords.removeIf([&](const QString &stored) { return sameKeyword(stored, trimmed); });
    return save(std::move(next));
}

QCoro::Task<bool> NotificationSettingsStore::addDndSchedule(DoNotDisturbSchedule schedule)
{
    NotificationSettings next = settings.peek();
    // Tracked before the append, hence the + 1, and before `schedule` is moved from, as its
    // weekdays are read here. An empty weekday list counts as every day.
    mobxTrack("addDndSchedule",
              {{"scheduleCount", qlonglong(next.dndSchedules.size() + 1)}, {"everyDay", schedule.weekdays.isEmpty()}});
    next.dndSchedules.append(std::move(schedule));
    return save(std::move(next));
}

QCoro::Task<bool> NotificationSettingsStore::updateDndSchedule(int index, DoNotDisturbSchedule schedule)
{
    NotificationSettings next = settings.peek();
    // The index refers to the list as it stands at this call. One out of range, such as 2 in a
    // list of two, gives false without a write.
    if (index < 0 || index >= next.dndSchedules.size())
        co_return false;
    next.dndSchedules[index] = std::move(schedule);
    QCoro::Task<bool> saving = save(std::move(next));
    co_return co_await std::move(saving);
}

QCoro::Task<bool> NotificationSettingsStore::removeDndSchedule(int index)
{
    NotificationSettings next = settings.peek();
    if (index < 0 || index >= next.dndSchedules.size())
        co_return false;
    // Later schedules move up by one, so indexes taken before the removal no longer fit once it
    // has been delivered.
    next.dndSchedules.removeAt(index);
    QCoro::Task<bool> saving = save(std::move(next));
    co_return co_await std::move(saving);
}

std::string NotificationSettingsStore::toString() const
{
    const NotificationSettings &current = settings.get();
    return textForm({
        {"settings", records::textOf(current).toStdString()},
        {"loading", loading.get() ? "true" : "false"},
        {"saving", saving.get() ? "true" : "false"},
    });
}

} // namespace veltrana
