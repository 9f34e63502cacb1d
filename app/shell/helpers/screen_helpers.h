#pragma once

// Small pieces of logic several screens share: the synthetic senders of messages (the
// assistant teammate and incoming webhooks) and the texts of failed connection
// authorisations.
// (The blocker-cycle test and open blockers live with the task stores:
// app/stores/task_dependencies.h.)
//
// Pure functions; any thread.

#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/models/workspace.h"

#include <QString>

#include <exception>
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

// The user-facing text of a failed backend call of the connection-authorisation page.
QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback);

} // namespace veltrana
