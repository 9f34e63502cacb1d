#pragma once

// Incoming webhooks of conversations: secret addresses to which outside tools post
// messages.
//
// Functions (the caller from the verified token only):
//   "listConversationWebhooks"   {workspaceId, conversationId}
//       by anyone who may read the conversation; answers {webhooks: [{id, name,
//       tokenHint, createdBy, createdAt, lastUsedAt, messageCount}], baseUrl, canManage},
//       oldest first, dates as ISO-8601 text (lastUsedAt null until the first post)
//   "createConversationWebhook"  {workspaceId, conversationId, name}
//       by a manager; answers {id, name, tokenHint, url}: the only time the token is shown
//   "revokeConversationWebhook"  {workspaceId, webhookId}
//       by a manager of the webhook's conversation; the webhook is gone at once (its
//       address answers 404), the messages it posted stay
// Managers are the workspace's owner and admins and the conversation's creator, among
// those who may read the conversation (everyone in the workspace for a public channel,
// its members otherwise).
// Refusals (BackendError, details {"errorCode": the code's name}):
//   "invalid-argument"   a missing or ill-typed key, a name that is empty or too long
//   "not-found"          no such workspace, conversation or webhook
//   "permission-denied"  the caller is no member, may not read the conversation, or is
//                        no manager
//
// Storage: one document per webhook in the server-only collection "conversationWebhooks"
// (no access rule opens it). The token is "<webhook id>.<secret>", the secret 32 random
// bytes; only a BLAKE2b hash of the secret is kept, compared in constant time. The
// webhook's address is the base URL ("<public URL>/v0/hooks"), a slash and the token.
//
// Tokens never reach a log line or an error text.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/functions/function_registry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

inline constexpr const char *kWebhooksCollection = "conversationWebhooks";
// Webhook addresses: <public URL><kWebhookBasePath>/<token>.
inline constexpr const char *kWebhookBasePath = "/v0/hooks";
inline constexpr std::size_t kMaxWebhookNameLength = 60;
// A posted "author" longer than this is refused.
inline constexpr std::size_t kMaxWebhookAuthorLength = 80;

// The base of every webhook address, from the backend's public URL.
std::string webhookBaseUrl(std::string_view publicUrl);

// `store` (the server's, triggers on) and `clock` must outlive the registry; `publicUrl`
// answers the backend's public URL when called.
void registerWebhookFunctions(FunctionRegistry &registry, DocumentStore &store, const Clock &clock,
                              std::function<std::string()> publicUrl);

// A webhook a token opened.
struct OpenedWebhook
{
    std::string id;
    std::string workspaceId;
    std::string conversationId;
    std::string name;
};

// The webhook the token opens; nothing for a malformed token, an unknown or revoked
// webhook, or a wrong secret (the caller cannot tell which).
std::optional<OpenedWebhook> openWebhook(DocumentStore &store, std::string_view token);

// Posts the JSON body {"text", "author"?} as a message of the webhook's conversation:
// sender "webhook:<id>" named after the author (else the webhook's name), plain text that
// mentions nobody, with the conversation's summary; the webhook's "messageCount" and
// "lastUsedAt" move in the same commit. Answers the new message's id.
// Throws BackendError: invalid-argument for a body that is not such JSON (an empty text
// included), not-found when the webhook or its conversation is gone.
std::string postWebhookMessage(DocumentStore &store, const Clock &clock, const OpenedWebhook &webhook,
                               std::string_view body);

} // namespace veltrana::backend
