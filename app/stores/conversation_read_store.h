#pragma once

// The user's read cursors (one per conversation) and whether a conversation is unread.
//
// listenMyCursors(uid) (re)starts the live list of the user's cursors; each result
// replaces `cursors`, keyed by conversation id. A failed query is logged
// ("ConversationReadStore error") and leaves the cursors as they were.
//
// Unread rule: a conversation without a last message is read; without a cursor it is
// unread unless the user sent its last message; otherwise it is unread exactly when its
// last message is later than the cursor's lastReadAt (equal times count as read).
// isUnread and unreadConversationCount read `cursors`, so an observer follows new cursors.
// markRead(uid, conversationId, lastReadAt, messageId) replaces the user's cursor of a
// conversation (the conversation screen advances them); the cursors follow through the
// listener. It never fails: the repository logs a failed write.
//
// A session store: ReadStateRepository and the logger come from sl() when listening.
// Thread rules: main thread only. Owned by std::shared_ptr; dispose() cancels the
// cursors subscription.

#include "app/data/models/conversation.h"
#include "app/stores/store_base.h"

#include <QString>

#include <vector>

namespace veltrana {

class ConversationReadStore final : public StoreBase
{
public:
    static std::shared_ptr<ConversationReadStore> create();

    rx::ObservableMap<QString, ConversationReadCursor> cursors{elementName("cursors")};

    void listenMyCursors(const QString &uid);
    bool isUnread(const Conversation &conversation, const QString &uid) const;
    int unreadConversationCount(const std::vector<Conversation> &conversations, const QString &uid) const;
    QCoro::Task<> markRead(QString uid, QString conversationId, QDateTime lastReadAt,
                           std::optional<QString> lastReadMessageId);

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    ConversationReadStore();

    async::Subscription _cursorsSubscription;
};

} // namespace veltrana
