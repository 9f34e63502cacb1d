/*
 * Streams a user's newest notifications and marks them read, one at a time or in batches. Marking
 * touches only the "readAt" field, with the server's time, and leaves the rest of the document
 * alone. Failures in marking are logged and never reach the caller; a notification that does not
 * decode is logged and left out of the list.
 */
#include "app/data/repositories/notification_repository.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/typed_documents.h"

#include <algorithm>

namespace veltrana {

NotificationRepository::NotificationRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database), _logger(std::move(logger))
{
}

backend::CollectionReference NotificationRepository::_notifications(const QString &uid) const
{
    return _database.collection("users").doc(uid.toStdString()).collection("notifications");
}

async::Stream<std::vector<AppNotification>> NotificationRepository::listenToMyNotifications(const QString &uid,
                                                                                            int limit) const
{
    const backend::Query query = _notifications(uid)
                                     .query()
                                     .orderBy(backend::FieldPath("createdAt"), backend::Direction::Descending)
                                     .limit(limit);
    const auto converter = documentConverter<AppNotification>();
    const std::shared_ptr<spdlog::logger> logger = _logger;
    // The lambda captures the converter and the logger by value instead of this, so mapping a
    // later snapshot does not depend on the repository still existing.
    return _database.snapshots(query).map([converter, logger](const backend::QuerySnapshot &snapshot) {
        std::vector<AppNotification> out;
        out.reserve(snapshot.docs.size());
        for (const auto &document : snapshot.docs) {
            // The try sits inside the loop so that one bad document costs only itself: 50
            // documents with 2 undecodable give 48 notifications, in query order.
            try {
                out.push_back(converter.read(document));
            } catch (...) {
                logWithError(*logger, LogLevel::warning,
                             "NotificationRepository: skipping undecodable notification " + document.id(),
                             errorText(std::current_exception()), {});
            }
        }
        return out;
    });
}

QCoro::Task<> NotificationRepository::markRead(QString uid, QString notificationId)
{
    try {
        const auto reference = _notifications(uid).doc(notificationId.toStdString());
        backend::FieldUpdates fields{{backend::FieldPath("readAt"), backend::FieldValue::serverTimestamp()}};
        co_await _database.update(reference, std::move(fields));
    } catch (...) {
        logFailure(*_logger, "NotificationRepository.markRead error", std::current_exception());
    }
}

// Works through the ids in consecutive slices, each committed before the next is built. If the
// chunk size were 3, 7 ids would go as 0–2, 3–5 and 6; an empty list writes nothing. The list is
// taken by value because the loop reads it again after each co_await, when the caller's copy may
// be gone.
QCoro::Task<> NotificationRepository::markAllRead(QString uid, QList<QString> notificationIds)
{
    for (qsizetype start = 0; start < notificationIds.size(); start += kMarkAllReadChunk) {
        try {
            backend::WriteBatch batch = _database.batch();
            const qsizetype end = std::min<qsizetype>(start + kMarkAllReadChunk, notificationIds.size());
            for (qsizetype i = start; i < end; ++i)
                batch.update(_notifications(uid).doc(notificationIds[i].toStdString()),
                             {{backend::FieldPath("readAt"), backend::FieldValue::serverTimestamp()}});
            co_await batch.commit();
        } catch (...) {
            // The loop goes on after a failure, so later slices are still tried and the ids may
            // end up partly marked. An id refused while the batch is being built drops its whole
            // slice, since the commit is never reached.
            logFailure(*_logger, "NotificationRepository.markAllRead error", std::current_exception());
        }
    }
}

} // namespace veltrana
