#pragma once

// The signed-in user's in-app notification inbox: the newest notifications in a window
// that grows by kPageSize, the inbox (everything but message, mention, reply and reaction
// notifications, which the messaging screens show), its unread count and the badge text
// of the shell's notifications entry.
//
// listen(uid) (re)subscribes NotificationRepository::listenToMyNotifications with the
// current window; each result replaces `allNotifications` and clears `loading`. A failed
// query is logged ("NotificationsStore error") and keeps the last window. fetchMore()
// grows the window and subscribes again, only while nothing loads and the window is full.
//
// markRead and markAllRead change no list here: the read marks come back through the
// live query. Both are best effort (the repository logs its own failures), never throw,
// and do nothing before listen(). markAllRead hands every unread inbox id of the window
// to the repository at once; the repository splits them into batches.
//
// A session store: NotificationRepository and the logger come from sl() at each call.
// Thread rules: main thread only. Owned by std::shared_ptr; dispose() cancels the
// subscription.

#include "app/data/models/app_notification.h"
#include "app/stores/store_base.h"

#include <QString>

#include <optional>
#include <vector>

namespace veltrana {

class NotificationsStore final : public StoreBase
{
public:
    static constexpr int kPageSize = 40;

    static std::shared_ptr<NotificationsStore> create();

    // Every notification of the window, newest first.
    rx::ObservableList<AppNotification> allNotifications{elementName("allNotifications")};
    // The size of the window.
    rx::Observable<int> currentLimit{elementName("currentLimit"), kPageSize};

    // The window without message, mention, reply and reaction notifications.
    rx::Computed<std::vector<AppNotification>> notifications;
    // The window is full, so older notifications may exist.
    rx::Computed<bool> hasMore;
    // Unread inbox entries.
    rx::Computed<int> unreadCount;
    // None without unread entries; else the count, with "+" while hasMore.
    rx::Computed<std::optional<QString>> unreadBadge;

    // Whether a notification of this type belongs in the inbox.
    static bool isInboxType(NotificationType type);

    void listen(const QString &uid);
    void fetchMore();
    QCoro::Task<> markRead(AppNotification notification);
    QCoro::Task<> markAllRead();

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    NotificationsStore();
    void _subscribe();

    QString _uid;
    async::Subscription _subscription;
};

} // namespace veltrana
