#pragma once

// The incoming webhooks of one conversation, for its webhooks sheet: the list, creating a
// webhook and revoking one.
//
// A screen store: the sheet creates it for its conversation, starts load() at once and
// disposes it when it closes. Every operation goes through IntegrationsRepository (fetched
// from sl at each call; without one the operation fails with "The webhooks are not
// available") and never throws:
// - load(): `loading` while the newest load runs. Loads may overlap (one after a creation
//   or a revocation while another still waits): only the newest one's answer is kept,
//   whichever arrives last; an older answer changes nothing and does not end `loading`.
//   The newest load's failure is kept in `exception` (until the next load starts) and
//   leaves the listing of an earlier load as it was. Every failure is logged
//   ("IntegrationsStore.load error").
// - createWebhook(): `busy` while it runs. The new webhook, with its full address, goes to
//   the caller alone: the address is the webhook's secret, shown once to its creator, and
//   is never kept in the store nor logged. A failure is logged
//   ("IntegrationsStore.createWebhook error") and handed back as raised (a backend refusal
//   carries its own message).
// - revokeWebhook(): `busy` while it runs; true when the backend revoked the webhook, false
//   after logging "IntegrationsStore.revokeWebhook error".
// Neither createWebhook() nor revokeWebhook() loads the list again: the caller does, when
// it wants to.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/conversation_webhook.h"
#include "app/stores/store_base.h"
#include "app/stores/store_helpers.h" // LatestOnly

#include <optional>

namespace veltrana {

class IntegrationsStore final : public StoreBase
{
public:
    static std::shared_ptr<IntegrationsStore> create(QString workspaceId, QString conversationId);

    // The newest successful load's answer: the webhooks (their token hints, never their
    // addresses), the base of their addresses and whether the user may manage them.
    rx::Observable<std::optional<ConversationWebhooksListing>> listing{elementName("listing")};

    QCoro::Task<> load();
    // `name` is sent as given.
    QCoro::Task<StoreOutcome<CreatedConversationWebhook>> createWebhook(QString name);
    QCoro::Task<bool> revokeWebhook(QString webhookId);

    std::string toString() const;

private:
    IntegrationsStore(QString workspaceId, QString conversationId);

    QString _workspaceId;
    QString _conversationId;
    LatestOnly _loads;
};

} // namespace veltrana
