#pragma once

// A user's notification rules, users/{uid}/preferences/notificationSettings:
//
//   listen(uid)       the live settings: the decoded document, or
//                     NotificationSettings::defaults() while it is missing or does not
//                     decode (logged as a warning, "NotificationSettingsRepository:
//                     undecodable settings"). Stream errors pass on unchanged.
//   save(uid, s)      writes the whole record over the document; a failure reaches the
//                     caller unchanged (no logging here).
//
// Stateless. The Database must outlive the repository. Main thread only.

#include "app/data/models/notification_settings.h"

#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace spdlog {
class logger;
}

namespace veltrana {

class NotificationSettingsRepository
{
public:
    NotificationSettingsRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    async::Stream<NotificationSettings> listen(const QString &uid) const;
    QCoro::Task<> save(QString uid, NotificationSettings settings);

private:
    backend::DocumentReference _document(const QString &uid) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
