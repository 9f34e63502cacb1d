#pragma once

// How messages and conversations name people: the synthetic senders of messages (the
// assistant teammate and incoming webhooks), a message's sender and a conversation's title
// with its members named by the workspace's current names.
//
// Pure functions; any thread.

#include "app/core/records/ordered_map.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/workspace.h"

#include <QString>

#include <optional>

namespace veltrana {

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

} // namespace veltrana
