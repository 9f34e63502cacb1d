/*
 * Turns sender ids and member records into the names shown on screen. For a message, a synthetic
 * sender is named by displayNameFor and skips the member lookup; other senders go through
 * personName, which tries each source of a name in turn. A conversation's title uses personName
 * too, refreshing a copy of the conversation before titleFor runs on it. The overloads taking a
 * workspace only pick the member map and forward to the others.
 */
#include "app/data/models/message_names.h"

namespace veltrana {

bool VeltranaAiBot::isBot(const QString &senderId)
{
    return senderId == QLatin1String(kBotId);
}

bool VeltranaAiBot::isWebhookSender(const QString &senderId)
{
    return senderId.startsWith(QLatin1String(kWebhookPrefix));
}

bool VeltranaAiBot::isSyntheticSender(const QString &senderId)
{
    return isBot(senderId) || isWebhookSender(senderId);
}

std::optional<QString> VeltranaAiBot::displayNameFor(const QString &senderId, const std::optional<QString> &name)
{
    if (isBot(senderId))
        return QStringLiteral("Veltrana AI");
    if (isWebhookSender(senderId)) {
        // A missing name becomes an empty string here, so missing, empty and blank names all end
        // as "Integration", while "  Builds " gives "Builds".
        const QString trimmed = name.value_or(QString()).trimmed();
        return trimmed.isEmpty() ? QStringLiteral("Integration") : trimmed;
    }
    return std::nullopt;
}

namespace {

// The display name a member set (trimmed), none without one.
std::optional<QString> setNameOf(const WorkspaceMember *member)
{
    // The order of the tests matters: the pointer is checked before displayName is read, and the
    // optional before it is dereferenced.
    if (!member || !member->displayName || member->displayName->trimmed().isEmpty())
        return std::nullopt;
    return member->displayName->trimmed();
}

// The member's set name, else the stored name when not empty, else their workspace label.
std::optional<QString> personName(const QString &uid, const std::optional<QString> &stored,
                                   const records::OrderedMap<QString, WorkspaceMember> &members)
{
    const WorkspaceMember *member = members.find(uid);
    if (std::optional<QString> name = setNameOf(member))
        return name;
    // Trimming only tests for blankness here; the stored name is returned with its outer spaces,
    // unlike a set name.
    if (stored && !stored->trimmed().isEmpty())
        return stored;
    if (member)
        return member->displayLabel();
    return std::nullopt;
}

} // namespace

QString messageSenderLabel(const Message &message, const records::OrderedMap<QString, WorkspaceMember> &members)
{
    if (VeltranaAiBot::isSyntheticSender(message.senderId))
        return VeltranaAiBot::displayNameFor(message.senderId, message.senderName).value_or(QStringLiteral("Someone"));
    return personName(message.senderId, message.senderName, members).value_or(QStringLiteral("Someone"));
}

QString conversationTitleFor(const Conversation &conversation, const QString &viewerUid,
                             const records::OrderedMap<QString, WorkspaceMember> &members)
{
    if (conversation.type == ConversationType::channel)
        return conversation.titleFor(viewerUid);
    // The new names go into a copy, so the caller's conversation keeps its stored names and the
    // loop walks a map that is not being changed. A uid for which personName finds nothing keeps
    // its stored entry.
    Conversation named = conversation;
    for (const auto &[uid, stored] : conversation.memberNames)
        if (const std::optional<QString> name = personName(uid, stored, members))
            named.memberNames.set(uid, *name);
    return named.titleFor(viewerUid);
}

QString messageSenderLabel(const Message &message, const std::optional<Workspace> &workspace)
{
    // The conditional yields a temporary map, copied from the workspace when there is one, which
    // lives until the call has returned.
    return messageSenderLabel(message, workspace ? workspace->members : records::OrderedMap<QString, WorkspaceMember>());
}

QString conversationTitleFor(const Conversation &conversation, const QString &viewerUid,
                             const std::optional<Workspace> &workspace)
{
    return conversationTitleFor(conversation, viewerUid,
                                workspace ? workspace->members : records::OrderedMap<QString, WorkspaceMember>());
}

} // namespace veltrana
