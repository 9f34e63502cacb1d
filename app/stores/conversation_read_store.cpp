/*
 * Keeps the read cursors in an observable map and compares them with conversations handed in by
 * the caller. Two paths stay separate: the live query is what fills the map, while markRead only
 * writes to the repository and leaves the map alone. The unread checks hold no result of their
 * own, so each call judges from the cursors present at that moment.
 */
#include "app/stores/conversation_read_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/messaging_side_repositories.h"

namespace veltrana {

ConversationReadStore::ConversationReadStore() : StoreBase("ConversationReadStore") {}

std::shared_ptr<ConversationReadStore> ConversationReadStore::create()
{
    return std::shared_ptr<ConversationReadStore>(new ConversationReadStore());
}

QCoro::Task<> ConversationReadStore::onDispose()
{
    return cancelInOrder({&_cursorsSubscription});
}

void ConversationReadStore::listenMyCursors(const QString &uid)
{
    action("listenMyCursors", [&] {
        listenInto<std::vector<ConversationReadCursor>>(
            _cursorsSubscription, sl().get<ReadStateRepository>().listenMyCursors(uid), "cursors",
            [this](const std::vector<ConversationReadCursor> &delivered) {
                // The map is built completely before the single replace, so a conversation absent
                // from the new result loses its old cursor. If an id came twice, the later cursor
                // would win.
                std::map<QString, ConversationReadCursor> byConversation;
                for (const auto &cursor : delivered)
                    byConversation.insert_or_assign(cursor.id, cursor);
                cursors.replace(std::move(byConversation));
            },
            [this](std::exception_ptr error) { logFailure("ConversationReadStore error", error); });
    });
}

QCoro::Task<> ConversationReadStore::markRead(QString uid, QString conversationId, QDateTime lastReadAt,
                                              std::optional<QString> lastReadMessageId)
{
    QCoro::Task<> marking =
        sl().get<ReadStateRepository>().markRead(uid, conversationId, lastReadAt, std::move(lastReadMessageId));
    co_await std::move(marking);
}

bool ConversationReadStore::isUnread(const Conversation &conversation, const QString &uid) const
{
    if (!conversation.lastMessageAt)
        return false;
    const auto cursor = cursors.get(conversation.id);
    if (!cursor)
        return conversation.lastMessageSenderId != uid;
    // With a cursor at 10:00, a message from 10:05 is unread; once the cursor stands at 10:05 the
    // strict comparison makes it read.
    return *conversation.lastMessageAt > cursor->lastReadAt;
}

int ConversationReadStore::unreadConversationCount(const std::vector<Conversation> &conversations,
                                                   const QString &uid) const
{
    int count = 0;
    for (const auto &conversation : conversations)
        count += isUnread(conversation, uid) ? 1 : 0;
    return count;
}

std::string ConversationReadStore::toString() const
{
    return textForm({{"cursors", std::to_string(cursors.size()) + " cursors"}});
}

} // namespace veltrana
