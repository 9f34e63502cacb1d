#pragma once

// The signed-in user's notification rules: the general switches, the message level, each
// conversation's level and mute, the alert keywords and the quiet-hour schedules.
//
// listen(uid) (re)subscribes NotificationSettingsRepository::listen; each result replaces
// `settings` and clears `loading`; a failed query is logged ("NotificationSettingsStore
// error") and keeps the last settings.
//
// Every change builds a new record from `settings` as last delivered with one thing
// changed and saves the whole record through save(), which stamps it with the device's
// offset from UTC at the current time (deviceUtcOffsetMinutes()). Nothing changes here
// until the saved record comes back through the live query, so a change made before the
// previous one came back starts from the older record. save() answers false before
// listen() gave a user id, and false after logging "NotificationSettingsStore.save error"
// when the write fails; `saving` is set while it runs. Most changes send their analytics
// event before the save starts, whatever its outcome.
//
// Time zone: save() also stamps the device's time zone (deviceTimeZoneId()) when the device
// names one, so the quiet hours are read in that zone whatever its offset is at the time.
// The stored offset is kept current: when a delivered record names the device's own zone
// but carries an offset the zone no longer has (a daylight-saving change since the last
// save), the store saves it again as it stands, restamped. Records of another zone (another
// device of the user) are left as they are, so two devices never take turns rewriting them.
//
// Keywords: at most kMaxKeywords; two keywords that differ only in letter case are the
// same keyword, for adding (an existing one is not added again) and for removing (every
// entry equal to the given one in any letter case goes).
//
// A session store: NotificationSettingsRepository and the logger come from sl() at each
// call. Thread rules: main thread only. Owned by std::shared_ptr; dispose() cancels the
// subscription.

#include "app/data/models/notification_settings.h"
#include "app/stores/store_base.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrana {

// The local time zone's offset from UTC at `at`, in whole minutes truncated toward zero
// (480 for UTC+8, -300 for UTC-5).
int deviceUtcOffsetMinutes(const QDateTime &at);
// The local time zone's name ("Europe/Berlin"), or none when the device's zone has no name
// the time zone database knows (a bare offset rule).
std::optional<QString> deviceTimeZoneId();

class NotificationSettingsStore final : public StoreBase
{
public:
    static constexpr int kMaxKeywords = 20;

    static std::shared_ptr<NotificationSettingsStore> create(
        const NotificationSettings &initial = NotificationSettings::defaults());

    // The rules as last delivered.
    rx::Observable<NotificationSettings> settings;
    // A save runs.
    rx::Observable<bool> saving{elementName("saving"), false};

    void listen(const QString &uid);

    // The effective level of the conversation under `settings`.
    ConversationNotificationLevel levelFor(const QString &conversationId) const;

    // Saves the whole record, stamped with the device's current offset from UTC.
    QCoro::Task<bool> save(NotificationSettings next);

    QCoro::Task<bool> setAllowNotifications(bool allowed);
    // Also turns messageNotifications off for none, on for any other level.
    QCoro::Task<bool> setMessageLevel(ConversationNotificationLevel level);
    QCoro::Task<bool> setProjectNotifications(bool enabled);
    QCoro::Task<bool> setThreadReplyNotifications(bool enabled);
    QCoro::Task<bool> setDirectMessagesAlwaysNotify(bool enabled);
    // None gives the conversation back to the general rules; level none also mutes it.
    QCoro::Task<bool> setConversationLevel(QString conversationId, std::optional<ConversationNotificationLevel> level);
    // The trimmed keyword as typed. False for a blank one and at the limit; true without
    // saving when it is already there in any letter case.
    QCoro::Task<bool> addKeyword(QString keyword);
    QCoro::Task<bool> removeKeyword(QString keyword);
    QCoro::Task<bool> addDndSchedule(DoNotDisturbSchedule schedule);
    // False without saving for an index outside the schedules.
    QCoro::Task<bool> updateDndSchedule(int index, DoNotDisturbSchedule schedule);
    QCoro::Task<bool> removeDndSchedule(int index);

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    explicit NotificationSettingsStore(const NotificationSettings &initial);
    // Sends the event "NotificationSettingsStore.<operation>" with {extra: value}, then
    // saves the settings with the switch set to value.
    QCoro::Task<bool> _setSwitch(const char *operation, const char *extra, bool NotificationSettings::*field,
                                 bool value);

    // Saves the delivered record again when it names the device's zone with a stale offset.
    void _restampIfStale(const NotificationSettings &delivered);

    QString _uid;
    async::Subscription _subscription;
};

} // namespace veltrana
