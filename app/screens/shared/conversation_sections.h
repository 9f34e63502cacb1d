#pragma once

// The sections of the conversation sidebar (unread, favourites, channels, direct messages),
// the channels it shows while collapsed, and which conversations a query finds: rules over
// lists of conversations, shared by the sidebar and the share sheet.
//
// Pure functions; any thread.

#include "app/data/models/conversation.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

namespace veltrana {

struct ConversationSections
{
    std::vector<Conversation> unread;
    std::vector<Conversation> favorites;
    std::vector<Conversation> channels;
    std::vector<Conversation> directMessages;

    bool isEmpty() const { return unread.empty() && favorites.empty() && channels.empty() && directMessages.empty(); }
};

// Unread channels and direct messages together, most recent first; the other channels and
// direct messages in their given order; the favourites as given (an unread favourite stays
// among the favourites).
ConversationSections buildConversationSections(const std::vector<Conversation> &channels,
                                               const std::vector<Conversation> &directMessages,
                                               const std::vector<Conversation> &favorites,
                                               const std::function<bool(const Conversation &)> &isUnread);

// The time a conversation sorts by: its last message, else its creation.
QDateTime conversationRecency(const Conversation &conversation);

// All channels when showAll is set or there are at most 3; otherwise the 3 most recent.
std::vector<Conversation> visibleChannels(const std::vector<Conversation> &channels, bool showAll);

// An empty (trimmed) query matches everything; otherwise the viewer's title of the
// conversation must contain it, in any letter case.
bool conversationMatchesQuery(const Conversation &conversation, const QString &query, const QString &viewerUid);

} // namespace veltrana
