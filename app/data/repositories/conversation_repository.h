#pragma once

// Conversations of a workspace: the three live lists the conversations store merges (the
// user's direct messages, the channels the user belongs to, the public channels), one
// conversation live, channel creation, opening a direct message, channel details,
// members, bookmarks and pins.
//
// Stateless; main thread only. The Database must outlive the repository. Live lists
// leave out undecodable conversations (one warning each) and pass query errors on; the
// single-conversation stream reports an undecodable document as its error. Writes raise
// VeltranaException (source "ConversationRepository") after logging
// "ConversationRepository.<op> error"; every partial update also writes "updatedAt".

#include "app/core/records/ordered_map.h"
#include "app/data/models/conversation.h"
#include "app/data/typed_documents.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace veltrana {

class ConversationRepository
{
public:
    ConversationRepository(backend::Database &database, std::shared_ptr<spdlog::logger> logger);

    // "type" == "directMessage" and "memberIds" contains the user.
    async::Stream<std::vector<Conversation>> listenToDirectMessages(const QString &workspaceId,
                                                                    const QString &uid) const;
    // "type" == "channel" and "memberIds" contains the user.
    async::Stream<std::vector<Conversation>> listenToMemberChannels(const QString &workspaceId,
                                                                    const QString &uid) const;
    // "type" == "channel" and "isPrivate" == false.
    async::Stream<std::vector<Conversation>> listenToPublicChannels(const QString &workspaceId) const;
    // The conversation, or nothing while it does not exist.
    async::Stream<std::optional<Conversation>> listenToConversation(const QString &workspaceId,
                                                                    const QString &conversationId) const;

    // Writes the whole document ("Failed to create channel").
    QCoro::Task<> createConversation(Conversation conversation) const;
    // The stored direct message when it exists; otherwise creates it (only if it still does
    // not exist, so a member opening it at the same moment keeps the first one's summary)
    // and returns it ("Failed to open direct message").
    QCoro::Task<Conversation> getOrCreateDirectMessage(Conversation conversation) const;
    // Writes the three details, absent ones as null ("Failed to update channel").
    QCoro::Task<> updateDetails(const QString &workspaceId, const QString &conversationId,
                                std::optional<QString> description, std::optional<QString> name,
                                std::optional<QString> topic) const;
    // Adds the ids and their names in one update; an empty map writes nothing
    // ("Failed to add members").
    QCoro::Task<> addChannelMembers(const QString &workspaceId, const QString &conversationId,
                                    const records::OrderedMap<QString, QString> &members) const;
    // Removes the id and its name ("Failed to remove member").
    QCoro::Task<> removeChannelMember(const QString &workspaceId, const QString &conversationId,
                                      const QString &uid) const;
    // Adds / removes a bookmark by value: all four fields must match to remove one.
    QCoro::Task<> addBookmark(const QString &workspaceId, const QString &conversationId,
                              const ChannelBookmark &bookmark) const;
    QCoro::Task<> removeBookmark(const QString &workspaceId, const QString &conversationId,
                                 const ChannelBookmark &bookmark) const;
    // Adds the message id to the pins (once) or removes it ("Failed to update pin").
    QCoro::Task<> setPinned(const QString &workspaceId, const QString &conversationId, const QString &messageId,
                            bool pinned) const;

private:
    TypedCollectionReference<Conversation> _collection(const QString &workspaceId) const;
    QCoro::Task<> _update(QString workspaceId, QString conversationId, backend::FieldUpdates fields,
                          const char *operation, const char *message) const;

    backend::Database &_database;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
