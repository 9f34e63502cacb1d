#pragma once

// Small pieces of logic several screens share: the sections of the conversation sidebar,
// the synthetic senders of messages (the assistant teammate and incoming webhooks) and the
// texts of failed connection authorisations.
// (The blocker-cycle test and open blockers live with the task stores:
// app/stores/task_dependencies.h.)
//
// Pure functions; any thread.

#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/workspace.h"

#include <QString>

#include <exception>
#include <functional>
#include <optional>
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

// The synthetic senders of messages.
struct VeltranaAiBot
{
    static constexpr const char *kBotId = "veltrana_bot";
    static constexpr const char *kWebhookPrefix = "webhook:";

    static bool isBot(const QString &senderId);
    static bool isWebhookSender(const QString &senderId);
    static bool isSyntheticSender(const QString &senderId);
    // "Veltrana AI" for the assistant; for a webhook the given name trimmed, or
    // "Integration" when it is missing or blank; none for anyone else.
    static std::optional<QString> displayNameFor(const QString &senderId, const std::optional<QString> &name = {});
};

// A person as a message or a conversation names them wherever a screen shows it, from the
// active workspace's members (`members`), so that a rename shows at once: a member by the
// display name they set; else by the name stored with the message or the conversation (which
// also names anyone the workspace no longer knows); only when neither exists by the member's
// workspace label (their e-mail, WorkspaceMember::displayLabel).
//
// The sender: the assistant or a webhook as VeltranaAiBot names them; else as above; else
// "Someone".
QString messageSenderLabel(const Message &message, const records::OrderedMap<QString, WorkspaceMember> &members);
// The viewer's title of a conversation (Conversation::titleFor) with each member named as above.
QString conversationTitleFor(const Conversation &conversation, const QString &viewerUid,
                             const records::OrderedMap<QString, WorkspaceMember> &members);
// The same with the members of a workspace (none without one).
QString messageSenderLabel(const Message &message, const std::optional<Workspace> &workspace);
QString conversationTitleFor(const Conversation &conversation, const QString &viewerUid,
                             const std::optional<Workspace> &workspace);

// The user-facing text of a failed backend call of the connection-authorisation page.
QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback);

} // namespace veltrana
