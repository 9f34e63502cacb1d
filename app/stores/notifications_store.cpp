/*
 * Turns live query results into the inbox, its unread count and its badge text. Each delivery
 * replaces allNotifications, and the computed values derive from it in a chain: notifications
 * filters the window, unreadCount counts within that, and unreadBadge joins the count with
 * hasMore, which compares the window's size with currentLimit. listen() and fetchMore() both go
 * through _subscribe(), which reads _uid and currentLimit, so these are set before it runs.
 * Marking as read goes to the repository and touches none of these values.
 */
#include "app/stores/notifications_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/notification_repository.h"

namespace veltrana {

// Members initialise in declaration order, so the list, the limit and the earlier computed values
// exist before a computed that reads them.
NotificationsStore::NotificationsStore()
    : StoreBase("NotificationsStore"),
      notifications(elementName("notifications"),
                    [this] {
                        std::vector<AppNotification> inbox;
                        for (const auto &notification : allNotifications.items()) {
                            if (isInboxType(notification.type))
                                inbox.push_back(notification);
                        }
                        return inbox;
                    }),
      hasMore(elementName("hasMore"),
              [this] { return qsizetype(allNotifications.size()) >= qsizetype(currentLimit.get()); }),
      unreadCount(elementName("unreadCount"),
                  [this] {
                      int count = 0;
                      for (const auto &notification : notifications.get())
                          count += notification.isUnread() ? 1 : 0;
                      return count;
                  }),
      unreadBadge(elementName("unreadBadge"), [this]() -> std::optional<QString> {
          const int count = unreadCount.get();
          if (count == 0)
              return std::nullopt;
          // Three unread entries give "3+" while the window is full and "3" otherwise.
          return QString::number(count) + (hasMore.get() ? QStringLiteral("+") : QString());
      })
{
}

std::shared_ptr<NotificationsStore> NotificationsStore::create()
{
    return std::shared_ptr<NotificationsStore>(new NotificationsStore());
}

bool NotificationsStore::isInboxType(NotificationType type)
{
    switch (type) {
    case NotificationType::message:
    case NotificationType::mention:
    case NotificationType::reply:
    case NotificationType::reaction:
        return false;
    // A type added to the enum later lands in the inbox unless it is listed above.
    default:
        return true;
    }
}

QCoro::Task<> NotificationsStore::onDispose()
{
    return cancelInOrder({&_subscription});
}

void NotificationsStore::listen(const QString &uid)
{
    action("listen", [&] {
        _uid = uid;
        _subscribe();
    });
}

void NotificationsStore::fetchMore()
{
    action("fetchMore", [&] {
        // The loading check keeps repeated calls from growing the window again before the first
        // one has its result.
        if (loading.peek() || !hasMore.get())
            return;
        // The first call takes the limit from 40 to 80. The new subscription covers the whole
        // larger window, not just the added page, because its handler replaces the list.
        currentLimit.set(currentLimit.peek() + kPageSize);
        _subscribe();
    });
}

void NotificationsStore::_subscribe()
{
    if (_uid.isEmpty())
        return;
    _subscription.cancel();
    // Set before subscribing: a result delivered during the call below would otherwise clear the
    // flag first and leave it stuck on, which blocks fetchMore().
    loading.set(true);
    listenInto<std::vector<AppNotification>>(
        _subscription, sl().get<NotificationRepository>().listenToMyNotifications(_uid, currentLimit.peek()),
        "notifications",
        [this](const std::vector<AppNotification> &delivered) {
            allNotifications.replace(delivered);
            loading.set(false);
        },
        [this](std::exception_ptr error) {
            logFailure("NotificationsStore error", error);
            loading.set(false);
        });
}

QCoro::Task<> NotificationsStore::markRead(AppNotification notification)
{
    if (_uid.isEmpty() || notification.readAt)
        co_return;
    QCoro::Task<bool> marking = attempt(
        "markRead", failureTag("markRead"),
        [uid = _uid, id = notification.id] { return sl().get<NotificationRepository>().markRead(uid, id); },
        false);
    co_await std::move(marking);
}

QCoro::Task<> NotificationsStore::markAllRead()
{
    if (_uid.isEmpty())
        co_return;
    // Collected from the inbox, not from allNotifications, so unread message, mention, reply and
    // reaction notifications are not marked here.
    QList<QString> unread;
    for (const auto &notification : notifications.get()) {
        if (notification.isUnread())
            unread.append(notification.id);
    }
    QCoro::Task<bool> marking = attempt(
        "markAllRead", failureTag("markAllRead"),
        [uid = _uid, unread] { return sl().get<NotificationRepository>().markAllRead(uid, unread); }, false);
    co_await std::move(marking);
}

std::string NotificationsStore::toString() const
{
    const auto badge = unreadBadge.get();
    return textForm({
        {"allNotifications", std::to_string(allNotifications.size()) + " notifications"},
        {"loading", loading.get() ? "true" : "false"},
        {"currentLimit", std::to_string(currentLimit.get())},
        {"notifications", std::to_string(notifications.get().size()) + " notifications"},
        {"hasMore", hasMore.get() ? "true" : "false"},
        {"unreadCount", std::to_string(unreadCount.get())},
        {"unreadBadge", badge ? badge->toStdString() : "null"},
    });
}

} // namespace veltrana
