#pragma once

// Messages of conversations: sending (the message, the conversation's summary and the
// asset index entries in one batch), editing, soft deletion, reactions, one conversation's
// messages live or once, messages by id, and the two workspace-wide views across
// conversations: the activity feed (two live collection-group queries merged) and search
// (the same two queries read once).
//
// The workspace-wide views ask for the messages whose "audienceIds" hold "public" (slot 0)
// and, for a signed-in user, the user's own id (slot 1); the backend fills the audience
// of every message.
//
// Stateless; main thread only. The Database must outlive the repository. Failures: see
// each operation; raising means logging "MessageRepository.<op> error" and throwing
// VeltranaException (source "MessageRepository").

#include "app/data/models/message.h"
#include "app/data/query_range.h"
#include "backend/common/query.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QSet>

#include <memory>
#include <optional>
#include <vector>

namespace veltrana::backend {
class Database;
}

namespace veltrana {

// Defined in app/core/references/typed_reference.h, which only the repository's own code
// includes (it needs the database client).
template<records::Record R>
class TypedQuery;
template<records::Record R>
class TypedCollectionReference;

// A conversation's newest messages (or a stretch of older ones) as the local copy shows
// them (shared: a message that did not change is the same object in each delivery), with the ids of those that carry writes the backend has not confirmed yet (a
// message just sent while the backend is slow or away), and the place of the oldest of
// them, after which the next older stretch starts.
struct MessageWindow
{
    std::vector<SharedMessage> messages;
    QSet<QString> pendingIds;
    std::optional<backend::QueryCursor> oldest;
    bool operator==(const MessageWindow &) const = default;
};

class MessageRepository
{
public:
    static constexpr int kRecentLimit = 400;
    static constexpr int kActivityLimit = 120;
    static constexpr int kSearchLimit = 200;

    MessageRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // One batch: the message (every key), the conversation's summary (which must exist)
    // and the message's assets. Raises "Failed to send message".
    QCoro::Task<> sendMessage(Message message) const;
    // Replaces the text of a message and stamps "editedAt" (server time); with a preview
    // (the message is the conversation's newest), the summary too, in the same batch. A
    // files message keeps its files: the text becomes its caption. Raises "Failed to edit
    // message".
    QCoro::Task<> editMessage(QString workspaceId, QString conversationId, QString messageId,
                              TextMessageContent content, std::optional<QString> newPreview) const;
    // Marks the message deleted (server time, by the user) and removes its assets, in one
    // batch; the document stays. Raises "Failed to delete message".
    QCoro::Task<> deleteMessage(QString workspaceId, QString conversationId, QString messageId, QString uid) const;
    // Sets the user's one reaction, or removes it when emoji is absent. Raises "Failed to
    // react".
    QCoro::Task<> setReaction(QString workspaceId, QString conversationId, QString messageId,
                              std::optional<QString> emoji, QString uid) const;

    // The newest `limit` messages, newest first, live; query errors pass through.
    async::Stream<std::vector<Message>> listenToMessages(const QString &workspaceId, const QString &conversationId,
                                                         int limit) const;
    // The same for a stretch, with the unconfirmed ids: a confirmation alone (nothing else
    // changed) brings a new window too. Each stretch reads and watches only its own messages,
    // so that paging back through a long conversation reads every message once.
    async::Stream<MessageWindow> listenToMessageRange(const QString &workspaceId, const QString &conversationId,
                                                      QueryRange range) const;
    // The newest 400 messages, once. Raises "Search failed".
    QCoro::Task<std::vector<Message>> fetchRecentMessages(QString workspaceId, QString conversationId) const;
    // The messages with these ids that exist and decode, in the order of the ids (read
    // together). Read errors pass through unchanged.
    QCoro::Task<std::vector<Message>> fetchByIds(QString workspaceId, QString conversationId,
                                                 QList<QString> ids) const;

    // The newest 120 messages the user may see in the workspace, live. Emits once every
    // query has answered; never errors (a failing query is logged and counts as empty).
    async::Stream<std::vector<Message>> listenToWorkspaceMessages(const QString &workspaceId, const QString &uid) const;
    // The newest 200 messages the user may see in the workspace, once. Raises "Search
    // failed" on any failure, one undecodable document included.
    QCoro::Task<std::vector<Message>> searchWorkspaceMessages(QString workspaceId, QString uid) const;

private:
    std::vector<TypedQuery<Message>> _audienceQueries(const QString &workspaceId, int limit, const QString &uid) const;
    TypedCollectionReference<Message> _messages(const QString &workspaceId, const QString &conversationId) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
