#pragma once

// A user's in-app notifications (users/{uid}/notifications), written by the backend:
//
//   listenToMyNotifications(uid, limit)  the newest `limit` notifications, newest first;
//                     a notification that does not decode is left out with a warning
//                     ("NotificationRepository: skipping undecodable notification <id>"),
//                     the others are delivered. Stream errors pass on unchanged.
//   markRead(uid, id) sets "readAt" to the server time. Never fails: a failure is logged
//                     ("NotificationRepository.markRead error").
//   markAllRead(uid, ids)  the same for every id, in batches of at most
//                     kMarkAllReadChunk (a batch holds at most 500 writes); nothing for no
//                     ids. Never fails: a failed batch is logged
//                     ("NotificationRepository.markAllRead error") and leaves its marks
//                     unapplied; the other batches are still committed.
//
// Stateless. The Database must outlive the repository. Main thread only.

#include "app/data/models/app_notification.h"

#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

class NotificationRepository
{
public:
    static constexpr int kMarkAllReadChunk = 500;

    NotificationRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    async::Stream<std::vector<AppNotification>> listenToMyNotifications(const QString &uid, int limit) const;
    QCoro::Task<> markRead(QString uid, QString notificationId);
    QCoro::Task<> markAllRead(QString uid, QList<QString> notificationIds);

private:
    backend::CollectionReference _notifications(const QString &uid) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
