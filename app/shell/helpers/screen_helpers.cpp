#include "app/shell/helpers/screen_helpers.h"

#include "app/core/errors/cloud_function_error.h"
#include "app/core/errors/veltrana_exception.h"

#include "backend/common/errors.h"



namespace veltrana {

namespace {

// The code a failed connection call carries: a VeltranaException's own, else that of its
// source when it is a backend error; a backend error's own.
std::optional<std::string> mcpErrorCode(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &failure) {
        if (failure.code())
            return failure.code();
        if (const auto source = failure.source().error()) {
            try {
                std::rethrow_exception(source);
            } catch (const backend::BackendError &backendError) {
                return std::string(backendError.codeName());
            } catch (...) {
            }
        }
    } catch (const backend::BackendError &failure) {
        return std::string(failure.codeName());
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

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
        const QString trimmed = name.value_or(QString()).trimmed();
        return trimmed.isEmpty() ? QStringLiteral("Integration") : trimmed;
    }
    return std::nullopt;
}

namespace {

// The display name a member set (trimmed), none without one.
std::optional<QString> setNameOf(const WorkspaceMember *member)
{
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
    Conversation named = conversation;
    for (const auto &[uid, stored] : conversation.memberNames)
        if (const std::optional<QString> name = personName(uid, stored, members))
            named.memberNames.set(uid, *name);
    return named.titleFor(viewerUid);
}

QString messageSenderLabel(const Message &message, const std::optional<Workspace> &workspace)
{
    return messageSenderLabel(message, workspace ? workspace->members : records::OrderedMap<QString, WorkspaceMember>());
}

QString conversationTitleFor(const Conversation &conversation, const QString &viewerUid,
                             const std::optional<Workspace> &workspace)
{
    return conversationTitleFor(conversation, viewerUid,
                                workspace ? workspace->members : records::OrderedMap<QString, WorkspaceMember>());
}

QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback)
{
    switch (classifyCloudFunctionError(error)) {
    case CloudFunctionErrorKind::noConnection:
        return QStringLiteral("You appear to be offline. Check your connection and try again.");
    case CloudFunctionErrorKind::timedOut:
        return QStringLiteral("That took too long. Please try again.");
    case CloudFunctionErrorKind::sessionExpired:
        return QStringLiteral("Your session has expired. Sign in again to continue.");
    case CloudFunctionErrorKind::permissionDenied:
        return QStringLiteral("This application asked to be sent to an address it has not registered with Veltrana. "
                              "Do not continue — this is what a spoofed connection link looks like.");
    case CloudFunctionErrorKind::tooManyRequests:
        return QStringLiteral("Too many attempts. Wait a moment and try again.");
    case CloudFunctionErrorKind::functional: {
        const std::optional<std::string> code = mcpErrorCode(error);
        if (code == "not-found")
            return QStringLiteral("Veltrana does not recognise this application. Only continue from a connection "
                                  "link an application you trust generated for you.");
        if (code == "invalid-argument")
            return QStringLiteral("This connection link is malformed. Ask the application to start the connection "
                                  "again.");
        if (code == "permission-denied")
            return QStringLiteral("You are not a member of the workspaces this application asked for.");
        return fallback;
    }
    case CloudFunctionErrorKind::serverError:
    case CloudFunctionErrorKind::unknown:
        break;
    }
    return fallback;
}

} // namespace veltrana
