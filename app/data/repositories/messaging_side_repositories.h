#pragma once

// The per-conversation side records: the index of shared files and links (with a
// back-fill from loaded messages), the user's read cursors, typing markers and scheduled
// messages. Each repository is stateless, main thread only, and built with the Database
// (which must outlive it) and the shared logger.
//
// Live lists leave out undecodable documents (one warning each) and pass query errors on.
// Read cursors and typing markers are best effort: a failed write is logged and the call
// completes normally. The asset back-fill and scheduled messages raise VeltranaException
// with their own class as source.

#include "app/data/models/conversation.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <memory>
#include <vector>

namespace veltrana::backend {
class Database;
}

namespace veltrana {

class ConversationAssetRepository
{
public:
    static constexpr int kListLimit = 200;

    ConversationAssetRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // The newest 200 assets, newest first.
    async::Stream<std::vector<ConversationAsset>> listenToAssets(const QString &workspaceId,
                                                                 const QString &conversationId) const;
    // Writes, in one batch, the candidates whose id is not among knownIds; nothing when
    // none is left. Raises "Failed to index shared files & links".
    QCoro::Task<> writeMissingAssets(const QString &workspaceId, const QString &conversationId,
                                     const QList<ConversationAsset> &candidates, const QSet<QString> &knownIds) const;

private:
    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

class ReadStateRepository
{
public:
    ReadStateRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // Every read cursor of the user.
    async::Stream<std::vector<ConversationReadCursor>> listenMyCursors(const QString &uid) const;
    // Replaces the user's cursor of the conversation; a failure is logged
    // ("ReadStateRepository.markRead error") and otherwise ignored.
    QCoro::Task<> markRead(const QString &uid, const QString &conversationId, const QDateTime &lastReadAt,
                           std::optional<QString> lastReadMessageId) const;

private:
    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

class TypingRepository
{
public:
    TypingRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // Sets the user's marker, stamped now; failures are logged at warning level.
    QCoro::Task<> touch(const QString &workspaceId, const QString &conversationId, const QString &name,
                        const QString &uid) const;
    // Removes the user's marker (a missing one is fine); failures are logged at warning level.
    QCoro::Task<> clear(const QString &workspaceId, const QString &conversationId, const QString &uid) const;
    // Every marker of the conversation, fresh or stale (see TypingMarker::isFresh).
    async::Stream<std::vector<TypingMarker>> listen(const QString &workspaceId, const QString &conversationId) const;

private:
    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

class ScheduledMessageRepository
{
public:
    ScheduledMessageRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // Writes the schedule under its ids, replacing an earlier one. Raises "Failed to
    // schedule the message".
    QCoro::Task<> schedule(const ScheduledMessage &scheduled) const;
    // Removes it. Raises "Failed to cancel the scheduled message".
    QCoro::Task<> cancel(const QString &workspaceId, const QString &conversationId, const QString &id) const;
    // The user's pending and failed schedules of the conversation, soonest first.
    async::Stream<std::vector<ScheduledMessage>> listenMine(const QString &workspaceId, const QString &conversationId,
                                                            const QString &uid) const;

private:
    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
