/*
 * Turns calls about a conversation's side records into database paths, whole-document writes and
 * live queries. Writes serialise a record with records::toJsonMap and set it under an id taken
 * from the record or the user, so writing again replaces the document instead of adding one. Reads
 * pair a collection with a documentConverter and hand the query to liveRecords. Write failures
 * take one of two routes: assets and scheduled messages go through failWrite, which raises to the
 * caller, while read cursors and typing markers are only logged. The classes share no state beyond
 * the database and logger they are given.
 */
#include "app/data/repositories/messaging_side_repositories.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/messaging_paths.h"
#include "app/data/typed_documents.h"

#include <algorithm>

namespace veltrana {

// ---- ConversationAssetRepository ------------------------------------------------------

ConversationAssetRepository::ConversationAssetRepository(backend::Database &database,
                                                         std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

async::Stream<std::vector<ConversationAsset>> ConversationAssetRepository::listenToAssets(
    const QString &workspaceId, const QString &conversationId) const
{
    // Building the path checks the ids, and this is a plain function rather than a coroutine, so
    // an invalid id throws straight out of the call and does not arrive as a stream error.
    const TypedCollectionReference<ConversationAsset> assets(
        _database, messaging_paths::ofConversation(_database, workspaceId, conversationId, "assets"),
        documentConverter<ConversationAsset>());
    // The limit belongs to the query, so it counts documents before decoding: with 200 read and 3
    // undecodable, 197 are delivered, even if older assets exist.
    return liveRecords(assets.orderBy("createdAt", backend::Direction::Descending).limit(kListLimit),
                       "ConversationAssetRepository.listen", _logger);
}

// The caller supplies knownIds, usually from what it has already loaded; nothing is read here to
// check them. With candidates a, b, c and knownIds {a, c}, the batch holds only b. An id known to
// the backend but absent from knownIds is written again over its document. The reference
// parameters are read only before the first co_await, and QCoro tasks start running at the call,
// so the arguments need not outlive it; keep it that way when adding steps.
QCoro::Task<> ConversationAssetRepository::writeMissingAssets(const QString &workspaceId,
                                                              const QString &conversationId,
                                                              const QList<ConversationAsset> &candidates,
                                                              const QSet<QString> &knownIds) const
{
    // The path and batch are built inside the try, so an invalid conversation or asset id is
    // reported like a failed commit, and since it throws before the commit, none of the candidates
    // is written.
    try {
        const auto assets = messaging_paths::ofConversation(_database, workspaceId, conversationId, "assets");
        auto batch = _database.batch();
        for (const auto &asset : candidates) {
            if (!knownIds.contains(asset.id))
                batch.set(assets.doc(asset.id.toStdString()), records::toJsonMap(asset));
        }
        // Skips the commit when every candidate was known or the list was empty, so a repeated
        // back-fill costs no write.
        if (batch.size() == 0)
            co_return;
        co_await batch.commit();
    } catch (...) {
        failWrite(*_logger, "ConversationAssetRepository", "backfill", "Failed to index shared files & links",
                  std::current_exception());
    }
}

// ---- ReadStateRepository --------------------------------------------------------------

ReadStateRepository::ReadStateRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

async::Stream<std::vector<ConversationReadCursor>> ReadStateRepository::listenMyCursors(const QString &uid) const
{
    // Cursors live under the user, not under the workspace, so one listener covers conversations
    // of every workspace. The query sets no order.
    const TypedCollectionReference<ConversationReadCursor> cursors(
        _database, _database.collection("users").doc(uid.toStdString()).collection("conversationReads"),
        documentConverter<ConversationReadCursor>());
    return liveRecords(cursors.query(), "ReadStateRepository.listen", _logger);
}

// The conversation id is also the document id, which keeps one cursor per user and conversation.
// The new time is not compared with the stored one: marking 10:05 and then 10:00 leaves 10:00, so
// callers must pass times that move forward.
QCoro::Task<> ReadStateRepository::markRead(const QString &uid, const QString &conversationId,
                                            const QDateTime &lastReadAt,
                                            std::optional<QString> lastReadMessageId) const
{
    try {
        const ConversationReadCursor cursor{conversationId, lastReadAt, std::move(lastReadMessageId)};
        co_await _database.set(_database.collection("users")
                                   .doc(uid.toStdString())
                                   .collection("conversationReads")
                                   .doc(conversationId.toStdString()),
                               records::toJsonMap(cursor));
    } catch (...) {
        // Swallowing the error means the awaiting caller cannot tell a failed write from a
        // successful one.
        logFailure(*_logger, "ReadStateRepository.markRead error", std::current_exception());
    }
}

// ---- TypingRepository -----------------------------------------------------------------

TypingRepository::TypingRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

QCoro::Task<> TypingRepository::touch(const QString &workspaceId, const QString &conversationId, const QString &name,
                                      const QString &uid) const
{
    try {
        // The stamp comes from this device's clock, not from the server. The uid is the document
        // id, so repeated touches refresh one marker instead of piling up.
        const TypingMarker marker{uid, name, nowForRecord()};
        co_await _database.set(
            messaging_paths::ofConversation(_database, workspaceId, conversationId, "typing").doc(uid.toStdString()),
            records::toJsonMap(marker));
    } catch (...) {
        logWithError(*_logger, LogLevel::warning, "TypingRepository.touch error", errorText(std::current_exception()),
                     {});
    }
}

QCoro::Task<> TypingRepository::clear(const QString &workspaceId, const QString &conversationId,
                                      const QString &uid) const
{
    try {
        co_await _database.deleteDocument(
            messaging_paths::ofConversation(_database, workspaceId, conversationId, "typing").doc(uid.toStdString()));
    } catch (...) {
        // After a failed delete the marker stays in the collection and listen goes on delivering
        // it, so readers have to judge its age themselves.
        logWithError(*_logger, LogLevel::warning, "TypingRepository.clear error", errorText(std::current_exception()),
                     {});
    }
}

async::Stream<std::vector<TypingMarker>> TypingRepository::listen(const QString &workspaceId,
                                                                  const QString &conversationId) const
{
    const TypedCollectionReference<TypingMarker> markers(
        _database, messaging_paths::ofConversation(_database, workspaceId, conversationId, "typing"),
        documentConverter<TypingMarker>());
    return liveRecords(markers.query(), "TypingRepository.listen", _logger);
}

// ---- ScheduledMessageRepository -------------------------------------------------------

ScheduledMessageRepository::ScheduledMessageRepository(backend::Database &database,
                                                       std::shared_ptr<spdlog::logger> logger)
    : _database(database)
    , _logger(std::move(logger))
{
}

// The record supplies its own path: workspaceId, conversationId and id must all be set before the
// call, and scheduling the same id again overwrites the earlier content, time and status together.
QCoro::Task<> ScheduledMessageRepository::schedule(const ScheduledMessage &scheduled) const
{
    try {
        co_await _database.set(messaging_paths::ofConversation(_database, scheduled.workspaceId,
                                                               scheduled.conversationId, "scheduledMessages")
                                   .doc(scheduled.id.toStdString()),
                               records::toJsonMap(scheduled));
    } catch (...) {
        failWrite(*_logger, "ScheduledMessageRepository", "schedule", "Failed to schedule the message", std::current_exception());
    }
}

// Deletes by id alone, without looking at the schedule's status or sender.
QCoro::Task<> ScheduledMessageRepository::cancel(const QString &workspaceId, const QString &conversationId,
                                                 const QString &id) const
{
    try {
        co_await _database.deleteDocument(
            messaging_paths::ofConversation(_database, workspaceId, conversationId, "scheduledMessages")
                .doc(id.toStdString()));
    } catch (...) {
        failWrite(*_logger, "ScheduledMessageRepository", "cancel", "Failed to cancel the scheduled message",
                  std::current_exception());
    }
}

async::Stream<std::vector<ScheduledMessage>> ScheduledMessageRepository::listenMine(const QString &workspaceId,
                                                                                   const QString &conversationId,
                                                                                   const QString &uid) const
{
    const TypedCollectionReference<ScheduledMessage> scheduled(
        _database, messaging_paths::ofConversation(_database, workspaceId, conversationId, "scheduledMessages"),
        documentConverter<ScheduledMessage>());
    // The query filters on the sender only; status and order are settled here, on each delivery.
    // For example, a pending schedule at 12:00, a failed one at 09:00 and one in another status at
    // 10:00 come out as 09:00, 12:00.
    return liveRecords(scheduled.whereEqualTo("senderId", uid.toStdString()), "ScheduledMessageRepository.listenMine",
                       _logger)
        .map([](const std::vector<ScheduledMessage> &all) {
            std::vector<ScheduledMessage> mine;
            for (const auto &s : all) {
                if (s.status == ScheduledMessageStatus::pending || s.status == ScheduledMessageStatus::failed)
                    mine.push_back(s);
            }
            // The stable sort keeps schedules with equal times in the order the query gave them,
            // so they do not swap places between deliveries.
            std::stable_sort(mine.begin(), mine.end(), [](const ScheduledMessage &a, const ScheduledMessage &b) {
                return a.scheduledAt < b.scheduledAt;
            });
            return mine;
        });
}

} // namespace veltrana
