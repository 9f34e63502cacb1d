/*
 * Reads and changes a conversation's webhooks through a repository that may be unregistered, and
 * turns each failure into state or an outcome. load() writes its result into the observables
 * itself and uses a ticket to drop overtaken answers. createWebhook() and revokeWebhook() hand
 * their work to the shared helpers of StoreBase and leave the listing alone, so a caller that
 * wants a fresh list calls load() afterwards.
 */
#include "app/stores/integrations_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/data/repositories/integrations_repository.h"

namespace veltrana {

namespace {

IntegrationsRepository &registeredWebhooksRepository()
{
    // The check comes first so that a missing registration carries this readable message. It is
    // called from inside the operations, where the exception becomes that operation's failure.
    if (!sl().isRegistered<IntegrationsRepository>())
        throw VeltranaException("The webhooks are not available");
    return sl().get<IntegrationsRepository>();
}

} // namespace

IntegrationsStore::IntegrationsStore(QString workspaceId, QString conversationId)
    : StoreBase("IntegrationsStore"), _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId))
{
}

std::shared_ptr<IntegrationsStore> IntegrationsStore::create(QString workspaceId, QString conversationId)
{
    return std::shared_ptr<IntegrationsStore>(new IntegrationsStore(std::move(workspaceId), std::move(conversationId)));
}

QCoro::Task<> IntegrationsStore::load()
{
    // Holds the store until the coroutine ends, so that the members used after the wait still
    // exist when the last outside owner has let go.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("load"));
    // Taken before the wait. If load B starts while load A waits, A's ticket is out of date: A
    // returns below without changing the listing, and `loading` stays true until B ends.
    const LatestOnly::Ticket ticket = _loads.begin();
    loading.set(true);
    exception.set(nullptr);
    std::optional<ConversationWebhooksListing> answer;
    std::exception_ptr error;
    try {
        QCoro::Task<ConversationWebhooksListing> reading =
            registeredWebhooksRepository().listWebhooks(_workspaceId, _conversationId);
        answer = co_await action.await(std::move(reading));
    } catch (...) {
        error = std::current_exception();
    }
    // Logged before the check below, so the failure of an overtaken load, or of one that outlived
    // the screen, still reaches the log.
    if (error)
        logFailure(failureTag("load"), error);
    if (isDisposed() || !_loads.isCurrent(ticket))
        co_return;
    // Either the answer or the error is set, never both. On failure the earlier listing is not
    // touched.
    if (answer)
        listing.set(std::move(*answer));
    else
        exception.set(toException(error));
    loading.set(false);
}

QCoro::Task<StoreOutcome<CreatedConversationWebhook>> IntegrationsStore::createWebhook(QString name)
{
    // The operation works on copies of the ids and captures nothing of the store.
    const QString workspaceId = _workspaceId;
    const QString conversationId = _conversationId;
    auto creating = handOver(
        "createWebhook", failureTag("createWebhook"),
        [workspaceId, conversationId, name] {
            return registeredWebhooksRepository().createWebhook(workspaceId, conversationId, name);
        },
        true);
    co_return co_await std::move(creating);
}

QCoro::Task<bool> IntegrationsStore::revokeWebhook(QString webhookId)
{
    const QString workspaceId = _workspaceId;
    QCoro::Task<bool> revoking =
        attempt("revokeWebhook", failureTag("revokeWebhook"), [workspaceId, webhookId] {
            return registeredWebhooksRepository().revokeWebhook(workspaceId, webhookId);
        });
    co_return co_await std::move(revoking);
}

std::string IntegrationsStore::toString() const
{
    // "null" means that no load has succeeded yet; a conversation without webhooks prints "0
    // webhooks".
    const std::optional<ConversationWebhooksListing> &shown = listing.get();
    return textForm({
        {"listing", shown ? std::to_string(shown->webhooks.size()) + " webhooks" : std::string("null")},
        {"loading", loading.get() ? "true" : "false"},
        {"busy", busy.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
    });
}

} // namespace veltrana
