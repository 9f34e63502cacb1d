/*
 * Mirrors the user's grants in a list that load() fills and a successful revoke() trims, and
 * passes the consent steps through without keeping anything. load() handles its own states and
 * errors around the wait; the other operations leave that to StoreBase's run() and handOver().
 * Work that continues after a wait checks for disposal before it writes to the observables.
 */
#include "app/stores/mcp_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/mcp_repository.h"

namespace veltrana {

McpStore::McpStore() : StoreBase("McpStore") {}

std::shared_ptr<McpStore> McpStore::create()
{
    return std::shared_ptr<McpStore>(new McpStore());
}

QCoro::Task<> McpStore::load()
{
    // Keeps the store alive across the wait, since the code after it reads and writes members.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("load"));
    loading.set(true);
    exception.set(nullptr);
    std::exception_ptr error;
    try {
        // The shared handle is a local of the coroutine, so the repository outlives the read even
        // if it is unregistered meanwhile.
        auto repository = sl().getShared<McpRepository>();
        QCoro::Task<QList<McpGrant>> read = repository->listGrants();
        const QList<McpGrant> listed = co_await action.await(std::move(read));
        if (!isDisposed()) {
            grants.replace(std::vector<McpGrant>(listed.begin(), listed.end()));
            // Set after the grants, so a reader that sees `loaded` as true finds the list already
            // filled.
            loaded.set(true);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The failure is logged even after disposal, but it reaches `exception` only while the store
    // is in use.
    if (error) {
        logFailure(failureTag("load"), error);
        if (!isDisposed())
            exception.set(toException(error));
    }
    if (!isDisposed())
        loading.set(false);
}

QCoro::Task<bool> McpStore::revoke(McpGrant grant)
{
    const QString grantId = grant.id;
    QCoro::Task<bool> change = run(
        "revoke", failureTag("revoke"), [grantId] { return sl().get<McpRepository>().revokeGrant(grantId); },
        [this, grantId] {
            // Runs once the backend has revoked the grant, and starts from the list as it is then,
            // not as it was at the call. A load that finished in between therefore keeps its
            // result, less this grant.
            std::vector<McpGrant> remaining;
            for (const auto &each : grants.peek())
                if (each.id != grantId)
                    remaining.push_back(each);
            grants.replace(std::move(remaining));
        });
    co_return co_await std::move(change);
}

QCoro::Task<StoreOutcome<McpAuthorizationRequest>> McpStore::describeAuthorization(
    QString clientId, QString redirectUri, std::optional<QString> scope, std::optional<QString> codeChallengeMethod)
{
    // The copying capture takes the parameters and nothing of the store, because the body uses no
    // member.
    auto describing = handOver("describeAuthorization", failureTag("describeAuthorization"), [=] {
        return sl().get<McpRepository>().describeAuthorization(clientId, redirectUri, scope, codeChallengeMethod);
    });
    co_return co_await std::move(describing);
}

QCoro::Task<StoreOutcome<QString>> McpStore::approveAuthorization(QString clientId, QString redirectUri,
                                                                  QString codeChallenge, QList<QString> scopes,
                                                                  QList<QString> workspaceIds,
                                                                  std::optional<QString> state)
{
    // Client id, redirect address and code challenge are all plain strings, so a swapped order
    // would still compile; keep it in step with the repository's.
    auto approving = handOver("approveAuthorization", failureTag("approveAuthorization"), [=] {
        return sl().get<McpRepository>().approveAuthorization(clientId, redirectUri, codeChallenge, scopes, workspaceIds,
                                                              state);
    });
    co_return co_await std::move(approving);
}

std::string McpStore::toString() const
{
    // The grants appear as a count, so their contents stay out of the text.
    return textForm({
        {"grants", std::to_string(grants.size()) + " grants"},
        {"loading", loading.get() ? "true" : "false"},
        {"busy", busy.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
        {"loaded", loaded.get() ? "true" : "false"},
    });
}

} // namespace veltrana
