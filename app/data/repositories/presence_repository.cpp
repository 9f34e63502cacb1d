/*
 * Keeps one presence document per workspace member and streams them all. Heartbeats and the live
 * query both start from _collection, so they share one path and one converter.
 */
#include "app/data/repositories/presence_repository.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/typed_documents.h"

namespace veltrana {

PresenceRepository::PresenceRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database), _logger(std::move(logger))
{
}

TypedCollectionReference<MemberPresence> PresenceRepository::_collection(const QString &workspaceId) const
{
    return {_database, _database.collection("workspaces").doc(workspaceId.toStdString()).collection("presence"),
            documentConverter<MemberPresence>()};
}

QCoro::Task<> PresenceRepository::beat(QString workspaceId, QString uid)
{
    std::exception_ptr failure;
    try {
        const auto reference = _collection(workspaceId).doc(uid.toStdString());
        // The uid is both the document id and a field, and set replaces the record, so repeated
        // beats never add documents.
        const MemberPresence presence{uid, nowForRecord()};
        co_await reference.set(presence);
    } catch (...) {
        // The exception goes no further than the log entry below, so a caller awaiting a beat sees
        // it complete normally.
        failure = std::current_exception();
    }
    if (failure)
        logFailure(*_logger, "PresenceRepository.beat error", failure);
}

async::Stream<std::vector<MemberPresence>> PresenceRepository::listenPresence(const QString &workspaceId) const
{
    return liveRecords(_collection(workspaceId).query(), "PresenceRepository.listen", _logger);
}

} // namespace veltrana
