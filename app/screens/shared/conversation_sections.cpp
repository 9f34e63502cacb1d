/*
 * Sorts lists of conversations into sidebar sections and narrows them for display.
 * buildConversationSections gathers the unread entries first, then uses their ids to keep the same
 * conversations out of the channel and direct message sections. It and visibleChannels both order
 * by recency through byRecency, which sorts its own copy, so the caller's lists stay untouched.
 */
#include "app/screens/shared/conversation_sections.h"

#include <QSet>

#include <algorithm>

namespace veltrana {

namespace {

std::vector<Conversation> byRecency(std::vector<Conversation> conversations)
{
    // Stable, so conversations with equal times keep their incoming order; among unread ones that
    // puts channels ahead of direct messages.
    std::stable_sort(conversations.begin(), conversations.end(), [](const Conversation &a, const Conversation &b) {
        return conversationRecency(a) > conversationRecency(b);
    });
    return conversations;
}

} // namespace

QDateTime conversationRecency(const Conversation &conversation)
{
    return conversation.lastMessageAt.value_or(conversation.createdAt);
}

ConversationSections buildConversationSections(const std::vector<Conversation> &channels,
                                               const std::vector<Conversation> &directMessages,
                                               const std::vector<Conversation> &favorites,
                                               const std::function<bool(const Conversation &)> &isUnread)
{
    ConversationSections sections;
    std::vector<Conversation> unread;
    for (const auto *list : {&channels, &directMessages}) {
        for (const Conversation &conversation : *list) {
            // An empty isUnread counts everything as read; calling it unguarded would throw
            // std::bad_function_call.
            if (isUnread && isUnread(conversation))
                unread.push_back(conversation);
        }
    }
    sections.unread = byRecency(std::move(unread));
    QSet<QString> unreadIds;
    for (const Conversation &conversation : sections.unread)
        unreadIds.insert(conversation.id);
    for (const Conversation &conversation : channels) {
        if (!unreadIds.contains(conversation.id))
            sections.channels.push_back(conversation);
    }
    for (const Conversation &conversation : directMessages) {
        if (!unreadIds.contains(conversation.id))
            sections.directMessages.push_back(conversation);
    }
    sections.favorites = favorites;
    return sections;
}

std::vector<Conversation> visibleChannels(const std::vector<Conversation> &channels, bool showAll)
{
    if (showAll || channels.size() <= 3)
        return channels;
    std::vector<Conversation> recent = byRecency(channels);
    // Only ever shrinks: the early return leaves at least four entries here.
    recent.resize(3);
    return recent;
}

bool conversationMatchesQuery(const Conversation &conversation, const QString &query, const QString &viewerUid)
{
    const QString wanted = query.trimmed().toLower();
    // A blank query returns before the title is looked up.
    return wanted.isEmpty() || conversation.titleFor(viewerUid).toLower().contains(wanted);
}

} // namespace veltrana
