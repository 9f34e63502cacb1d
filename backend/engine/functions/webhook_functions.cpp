/*
 * Manages the incoming webhooks of conversations and turns what is posted to them into messages.
 * Signed-in callers list, create and revoke them through registered functions, which share
 * openConversation() to settle who may read and who may manage. A post from outside has no user:
 * openWebhook() checks its token and yields an OpenedWebhook, which postWebhookMessage() takes as
 * proof of access without checking again. A token is an id, a dot and a secret, and the store
 * keeps the secret only as a hash, so the full address can be shown just once, on creation.
 */
#include "backend/engine/functions/webhook_functions.h"

#include "backend/common/json_codec.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/messaging_documents.h"
#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/triggers/messaging_triggers.h"
#include "backend/engine/workspace_documents.h"

#include <QDateTime>
#include <QString>

#include <cctype>

namespace veltrana::backend {

namespace {

// openWebhook() expects the dot at exactly this index, so changing the length would shut out
// tokens handed out before. Message ids use the same length.
constexpr std::size_t kWebhookIdLength = 20;
constexpr std::size_t kSecretBytes = 32;
// Shorter than the id that starts the token, so the hint shows part of the id and nothing of the
// secret.
constexpr std::size_t kTokenHintLength = 6;
// A posted body nests no deeper than {"text": ..., "author": ...} needs.
constexpr int kMaxBodyDepth = 4;

// Formats in UTC with milliseconds, so 0 ms gives "1970-01-01T00:00:00.000Z". A missing value or
// one that is no timestamp gives an empty text, which isoOrNull() turns into null.
std::string isoText(const Value *value)
{
    if (!value || !value->isTimestamp())
        return {};
    return QDateTime::fromMSecsSinceEpoch(value->asTimestamp().toMillis(), Qt::UTC)
        .toString(Qt::ISODateWithMs)
        .toStdString();
}

Value isoOrNull(const Value *value)
{
    const std::string text = isoText(value);
    return text.empty() ? Value() : Value(text);
}

// The fallback stands in for a missing or non-text value, not for an empty text, which is returned
// as it is.
std::string textOr(const Map &data, std::string_view key, std::string fallback = {})
{
    const Value *value = data.find(key);
    return value && value->isString() ? value->asString() : fallback;
}

DocumentPath webhookPath(const std::string &id)
{
    return DocumentPath::fromSegments({kWebhooksCollection, id});
}

// A webhook's place in the payload and the store: "invalid-argument" for an id that cannot
// name a document.
DocumentPath webhookPathFromPayload(const Map &payload)
{
    const std::string id = requiredPayloadText(payload, "webhookId");
    try {
        return webhookPath(id);
    } catch (const BackendError &) {
        refuseCall(ErrorCode::InvalidArgument, "\"webhookId\" is not a valid id.");
    }
}

// The caller's standing towards one conversation.
struct ConversationCall
{
    std::string workspaceId;
    std::string conversationId;
    // True for the conversation's creator and for those who may administer the workspace, and set
    // only once the right to read is established.
    bool canManage = false;
};

[[noreturn]] void refuseNonMember()
{
    refuseCall(ErrorCode::PermissionDenied, "Only members of the workspace may do this.");
}

// One wording serves both a missing conversation and an unreadable one, so the reply does not tell
// them apart.
[[noreturn]] void refuseNonParticipant()
{
    refuseCall(ErrorCode::PermissionDenied, "Only members of the conversation may do this.");
}

// The caller's access to the workspace: a member, or "permission-denied" (the same whether
// the workspace exists or not).
access_rules::WorkspaceAccess requireMember(const RuleReader &reader, const FunctionCaller &caller,
                                            const std::string &workspaceId)
{
    // Called just for its check: an id that cannot form a path throws here, before it is used for
    // the access lookup.
    try {
        workspaceDocumentPath(workspaceId);
    } catch (const BackendError &) {
        refuseCall(ErrorCode::InvalidArgument, "\"workspaceId\" is not a valid id.");
    }
    const access_rules::WorkspaceAccess access = access_rules::workspaceAccess(reader, workspaceId, caller.uid);
    if (!access.member)
        refuseNonMember();
    return access;
}

// Opens the conversation for the caller, who must be a member of the workspace able to
// read it. What is refused to a caller who may not read the conversation is refused the
// same whether it exists or not; a member learns that a conversation is missing only where
// the access rules tell it too.
ConversationCall openConversation(DocumentStore &store, const FunctionCaller &caller, const std::string &workspaceId,
                                  const std::string &conversationId)
{
    // The checks run in a fixed order: workspace membership, valid ids, existence, then the right
    // to read. A caller from outside the workspace is refused before the conversation is looked
    // up.
    const StoreRuleReader reader(store);
    const access_rules::WorkspaceAccess access = requireMember(reader, caller, workspaceId);
    DocumentPath path;
    try {
        path = messaging::conversationPath(workspaceId, conversationId);
    } catch (const BackendError &) {
        refuseCall(ErrorCode::InvalidArgument, "\"workspaceId\" or \"conversationId\" is not a valid id.");
    }
    const std::optional<Map> conversation = reader.get(path);
    if (!conversation) {
        // Whether the caller may hear of the gap depends on the conversation id and the uid, as
        // there is no document to judge by.
        if (!messaging::mayLearnIsMissing(conversationId, caller.uid))
            refuseNonParticipant();
        refuseCall(ErrorCode::NotFound, "No such conversation.");
    }
    const Map &data = *conversation;
    // Managing asks for reading first: an admin outside a private conversation does not post
    // into it through a webhook either.
    if (!messaging::isPublicChannel(data) && !messaging::listContains(data, "memberIds", caller.uid))
        refuseNonParticipant();
    // Being the creator counts only after the reading check above, so a creator no longer listed
    // in a private conversation cannot manage its webhooks.
    const bool creator = textOr(data, "createdBy") == caller.uid;
    return ConversationCall{workspaceId, conversationId, access.canAdminister() || creator};
}

// Builds what clients see of a webhook. The secret's hash is left out on purpose, and fields that
// are missing or of the wrong type get defaults, so one odd document does not break the list.
Value webhookEntry(const Document &document)
{
    const Map &data = document.data;
    const Value *count = data.find("messageCount");
    return Value(Map{{"id", Value(document.path.id())},
                     {"name", Value(textOr(data, "name", "Webhook"))},
                     {"tokenHint", Value(textOr(data, "tokenHint"))},
                     {"createdBy", Value(textOr(data, "createdBy"))},
                     {"createdAt", isoOrNull(data.find("createdAt"))},
                     {"lastUsedAt", isoOrNull(data.find("lastUsedAt"))},
                     {"messageCount", Value(count && count->isInteger() ? count->asInteger() : std::int64_t(0))}});
}

// Webhooks of all workspaces share one collection, so both ids have to match.
Query webhooksOf(const std::string &workspaceId, const std::string &conversationId)
{
    return Query::collection(CollectionPath::fromSegments({kWebhooksCollection}))
        .whereEqualTo("workspaceId", Value(workspaceId))
        .whereEqualTo("conversationId", Value(conversationId))
        .orderBy(FieldPath("createdAt"));
}

QCoro::Task<FunctionReply> listConversationWebhooks(DocumentStore &store, const std::function<std::string()> &publicUrl,
                                                    const FunctionCaller &caller, const Map &payload)
{
    const std::string workspaceId = requiredPayloadText(payload, "workspaceId");
    const std::string conversationId = requiredPayloadText(payload, "conversationId");
    // Reading the conversation is enough for listing; canManage is reported to the client here,
    // not enforced.
    const ConversationCall call = openConversation(store, caller, workspaceId, conversationId);
    Array webhooks;
    for (const auto &document : store.run(CallerContext::system(), webhooksOf(workspaceId, conversationId)).documents)
        webhooks.push_back(webhookEntry(document));
    co_return FunctionReply{"Webhooks listed", Value(Map{{"webhooks", Value(std::move(webhooks))},
                                                         {"baseUrl", Value(webhookBaseUrl(publicUrl()))},
                                                         {"canManage", Value(call.canManage)}})};
}

QCoro::Task<FunctionReply> createConversationWebhook(DocumentStore &store, const Clock &clock,
                                                     const std::function<std::string()> &publicUrl,
                                                     const FunctionCaller &caller, const Map &payload)
{
    const std::string workspaceId = requiredPayloadText(payload, "workspaceId");
    const std::string conversationId = requiredPayloadText(payload, "conversationId");
    // Trimmed before it is measured, so a name of blanks alone is refused although
    // requiredPayloadText() lets it through. QString counts UTF-16 units, so a character outside
    // the basic plane counts as two.
    const QString name = QString::fromStdString(requiredPayloadText(payload, "name")).trimmed();
    if (name.isEmpty() || std::size_t(name.size()) > kMaxWebhookNameLength)
        refuseCall(ErrorCode::InvalidArgument,
                   "\"name\" must hold 1 to " + std::to_string(kMaxWebhookNameLength) + " characters.");
    const ConversationCall call = openConversation(store, caller, workspaceId, conversationId);
    if (!call.canManage)
        refuseCall(ErrorCode::PermissionDenied,
                   "Only the conversation's creator and the workspace's owner and admins manage its webhooks.");

    // The id is public and finds the document; the secret proves the right to post. Keeping them
    // apart lets openWebhook() fetch by id and then compare a single hash.
    const std::string id = crypto::randomAlphanumeric(kWebhookIdLength);
    const std::string secret = crypto::randomToken(kSecretBytes);
    const std::string token = id + "." + secret;
    const std::string hint = token.substr(0, kTokenHintLength);
    // The hash covers the secret alone, without id and dot. openWebhook() hashes the same part, so
    // the two must change together.
    store.commit(CallerContext::system(),
                 {Write::create(webhookPath(id), Map{{"workspaceId", Value(workspaceId)},
                                                     {"conversationId", Value(conversationId)},
                                                     {"name", Value(name.toStdString())},
                                                     {"secretHash", Value(crypto::hashHex(secret))},
                                                     {"tokenHint", Value(hint)},
                                                     {"createdBy", Value(caller.uid)},
                                                     {"createdAt", Value(Timestamp::fromMillis(clock.nowMillis()))},
                                                     {"lastUsedAt", Value()},
                                                     {"messageCount", Value(std::int64_t(0))}})});
    // This reply is the one place where the whole token is returned; later listings can give just
    // the hint.
    co_return FunctionReply{"Webhook created", Value(Map{{"id", Value(id)},
                                                         {"name", Value(name.toStdString())},
                                                         {"tokenHint", Value(hint)},
                                                         {"url", Value(webhookBaseUrl(publicUrl()) + "/" + token)}})};
}

QCoro::Task<FunctionReply> revokeConversationWebhook(DocumentStore &store, const FunctionCaller &caller,
                                                     const Map &payload)
{
    const std::string workspaceId = requiredPayloadText(payload, "workspaceId");
    const DocumentPath path = webhookPathFromPayload(payload);
    // Membership first: an outsider hears the same whether the webhook exists or not.
    requireMember(StoreRuleReader(store), caller, workspaceId);
    const auto webhook = store.get(CallerContext::system(), path).document;
    // Another workspace's webhook is no different from a missing one, nor is one of a
    // conversation the caller may not read.
    if (!webhook || textOr(webhook->data, "workspaceId") != workspaceId)
        refuseCall(ErrorCode::NotFound, "No such webhook.");
    // The conversation id comes from the stored webhook, not from the payload, so a caller cannot
    // claim rights through a conversation of their own choosing.
    ConversationCall call;
    try {
        call = openConversation(store, caller, workspaceId, textOr(webhook->data, "conversationId"));
    } catch (const BackendError &error) {
        // Just the refusal to read is disguised as a missing webhook; other errors keep their code
        // and message.
        if (error.code() != ErrorCode::PermissionDenied)
            throw;
        refuseCall(ErrorCode::NotFound, "No such webhook.");
    }
    // The caller is known to be able to read the conversation by now, so an open refusal gives
    // nothing away.
    if (!call.canManage)
        refuseCall(ErrorCode::PermissionDenied,
                   "Only the conversation's creator and the workspace's owner and admins manage its webhooks.");
    store.commit(CallerContext::system(), {Write::remove(path)});
    co_return FunctionReply{"Webhook revoked", std::nullopt};
}

} // namespace

std::string webhookBaseUrl(std::string_view publicUrl)
{
    // All trailing slashes are dropped, so a base ending in none, one or two gives the same
    // address. An empty base leaves just kWebhookBasePath.
    std::string base(publicUrl);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + kWebhookBasePath;
}

void registerWebhookFunctions(FunctionRegistry &registry, DocumentStore &store, const Clock &clock,
                              std::function<std::string()> publicUrl)
{
    // Each closure holds its own copy of publicUrl, and the coroutine it starts takes that copy by
    // reference. FunctionRegistry::call() keeps the handler alive until the coroutine ends, which
    // keeps the reference valid.
    registry.add("listConversationWebhooks", [&store, publicUrl](const FunctionCaller &caller, const Map &payload) {
        return listConversationWebhooks(store, publicUrl, caller, payload);
    });
    registry.add("createConversationWebhook",
                 [&store, &clock, publicUrl](const FunctionCaller &caller, const Map &payload) {
                     return createConversationWebhook(store, clock, publicUrl, caller, payload);
                 });
    registry.add("revokeConversationWebhook", [&store](const FunctionCaller &caller, const Map &payload) {
        return revokeConversationWebhook(store, caller, payload);
    });
}

// Each way a token can fail gives the same nullopt, so the caller of this function cannot tell an
// unknown id from a wrong secret.
std::optional<OpenedWebhook> openWebhook(DocumentStore &store, std::string_view token)
{
    const auto dot = token.find('.');
    // The first dot must follow exactly 20 id characters, so "abc.secret", with its dot at index
    // 3, is refused. The size cap bounds the work before anything is hashed or fetched.
    if (dot == std::string_view::npos || dot != kWebhookIdLength || token.size() > 256)
        return std::nullopt;
    const std::string id(token.substr(0, dot));
    // Letters and digits alone cannot form a path separator, so the id is fit for webhookPath(),
    // which is called here without a catch. The cast matters because isalnum() is undefined for
    // negative char values.
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::nullopt;
    const auto webhook = store.get(CallerContext::system(), webhookPath(id)).document;
    if (!webhook)
        return std::nullopt;
    const Map &data = webhook->data;
    // The comparison takes the same time wherever the hashes differ, so timing does not show how
    // much of a guess matched.
    if (!crypto::constantTimeEquals(crypto::hashHex(token.substr(dot + 1)), textOr(data, "secretHash")))
        return std::nullopt;
    // Workspace and conversation come from the stored document, so the poster has no say in where
    // the message lands.
    return OpenedWebhook{id, textOr(data, "workspaceId"), textOr(data, "conversationId"), textOr(data, "name", "Webhook")};
}

// Checks the body, then commits the message together with the webhook's usage fields and returns
// the new message's id. Nothing is written until the body has passed.
std::string postWebhookMessage(DocumentStore &store, const Clock &clock, const OpenedWebhook &webhook,
                               std::string_view body)
{
    Value json;
    try {
        json = fromJsonText(body, kMaxBodyDepth);
    } catch (const BackendError &) {
        throw BackendError(ErrorCode::InvalidArgument, "The body must be JSON: {\"text\": ..., \"author\": ...}.");
    }
    const Value *text = json.isMap() ? json.asMap().find("text") : nullptr;
    // Trimming serves just this test; the message stores the text as it was sent, outer blanks
    // included.
    if (!text || !text->isString() || QString::fromStdString(text->asString()).trimmed().isEmpty())
        throw BackendError(ErrorCode::InvalidArgument, "\"text\" must be a non-empty text.");
    std::string author = webhook.name;
    // A body that is no map has left `text` null and been refused above, so asMap() holds here. A
    // missing, null or blank author falls back to the webhook's name.
    if (const Value *given = json.asMap().find("author"); given && !given->isNull()) {
        if (!given->isString())
            throw BackendError(ErrorCode::InvalidArgument, "\"author\" must be a text.");
        const QString trimmed = QString::fromStdString(given->asString()).trimmed();
        if (std::size_t(trimmed.size()) > kMaxWebhookAuthorLength)
            throw BackendError(ErrorCode::InvalidArgument, "\"author\" may hold at most "
                                                               + std::to_string(kMaxWebhookAuthorLength)
                                                               + " characters.");
        if (!trimmed.isEmpty())
            author = trimmed.toStdString();
    }

    const DocumentPath path = webhookPath(webhook.id);
    // Read again because OpenedWebhook carries no count, and because the webhook may have been
    // removed since it was opened.
    const auto stored = store.get(CallerContext::system(), path).document;
    if (!stored)
        throw BackendError(ErrorCode::NotFound, "No such webhook.");
    const Value *count = stored->data.find("messageCount");
    // A missing or non-integer count is taken as 0, so the post then stores 1.
    const std::int64_t posted = count && count->isInteger() ? count->asInteger() : 0;

    // Read once, so the message and lastUsedAt carry the same time.
    const Timestamp now = Timestamp::fromMillis(clock.nowMillis());
    const std::string messageId = crypto::randomAlphanumeric(kWebhookIdLength);
    // Outside text mentions nobody: the markup stays text and no mention is listed.
    Map message{{"conversationId", Value(webhook.conversationId)},
                {"workspaceId", Value(webhook.workspaceId)},
                {"senderId", Value("webhook:" + webhook.id)},
                {"senderName", Value(author)},
                {"senderPhotoUrl", Value()},
                {"content", Value(Map{{"contentType", Value("text")},
                                      {"text", *text},
                                      {"mentions", Value(Array{})},
                                      {"taskMentions", Value(Array{})}})},
                {"repliedMessage", Value()},
                {"reactions", Value(Map{})},
                {"audienceIds", Value(Array{})},
                {"editedAt", Value()},
                {"deletedAt", Value()},
                {"deletedBy", Value()},
                {"scheduledAt", Value()},
                {"isAiBot", Value(false)}};
    const messaging::ConversationPlace place{webhook.workspaceId, webhook.conversationId, "messages", messageId};
    std::vector<Write> writes = messageSendWrites(place, messageId, std::move(message), now);
    // An update: a webhook revoked meanwhile fails the whole post.
    writes.push_back(Write::update(path, {FieldChange::set("messageCount", Value(posted + 1)),
                                          FieldChange::set("lastUsedAt", Value(now))}));
    // The message and the usage fields share one commit, so a message is not stored without being
    // counted.
    store.commit(CallerContext::system(), writes);
    return messageId;
}

} // namespace veltrana::backend
