/*
 * Reads and writes the single settings document of a user, with _document giving both directions
 * the same path. Each snapshot is mapped to a settings value, the defaults standing in when there
 * is nothing usable, while a save replaces the document as a whole.
 */
#include "app/data/repositories/notification_settings_repository.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/document_conventions.h"
#include "app/data/typed_documents.h"

namespace veltrana {

NotificationSettingsRepository::NotificationSettingsRepository(backend::Database &database,
                                                               std::shared_ptr<spdlog::logger> logger)
    : _database(database), _logger(std::move(logger))
{
}

backend::DocumentReference NotificationSettingsRepository::_document(const QString &uid) const
{
    return _database.collection("users").doc(uid.toStdString()).collection("preferences").doc("notificationSettings");
}

async::Stream<NotificationSettings> NotificationSettingsRepository::listen(const QString &uid) const
{
    // The mapper holds its own logger pointer and not this, so it needs nothing from the
    // repository once the stream exists.
    const std::shared_ptr<spdlog::logger> logger = _logger;
    return _database.snapshots(_document(uid)).map([logger](const backend::DocumentSnapshot &snapshot) {
        if (!snapshot.data)
            return NotificationSettings::defaults();
        // Catching inside the mapper turns a bad document into a value, so the stream goes on and
        // a later good snapshot is delivered.
        try {
            return records::fromJson<NotificationSettings>(*snapshot.data);
        } catch (...) {
            logWithError(*logger, LogLevel::warning, "NotificationSettingsRepository: undecodable settings",
                         errorText(std::current_exception()), {});
            return NotificationSettings::defaults();
        }
    });
}

QCoro::Task<> NotificationSettingsRepository::save(QString uid, NotificationSettings settings)
{
    const auto reference = _document(uid);
    backend::Map data = records::toJsonMap(settings);
    co_await _database.set(reference, std::move(data));
}

} // namespace veltrana
