#pragma once

// Outside applications and the user: the connected-apps screen's list of the applications
// the user authorised (their grants) and disconnecting one, and the consent page's steps of
// an authorisation request.
//
// A screen store: each of the two screens creates its own, and disposes it with the screen;
// the connected-apps screen starts load() at once. The list is read once per load, not live;
// a successful revoke takes the grant out of the list at once instead of reloading. Every
// operation goes through McpRepository (fetched from sl at each call) and never throws:
// - load(): `loading` while it runs; a failure is logged ("McpStore.load error"), kept in
//   `exception`, and leaves the grants and `loaded` of an earlier load as they were.
// - revoke(): `busy` while it runs; answers true when the backend revoked the grant, false
//   after logging "McpStore.revoke error" and keeping the failure in `exception` (the
//   grant stays listed).
// - describeAuthorization() and approveAuthorization(): the consent steps. They keep
//   nothing in the store (no observable changes): the description and the return address,
//   which carries the authorisation code, go to the caller alone. A failure is logged
//   ("McpStore.describeAuthorization error", "McpStore.approveAuthorization error"; the
//   request's state and the address never reach a log line) and handed back exactly as it
//   was raised, so that the consent page tells the backend's refusals apart.
// `exception` holds the failure of a load or revoke until the next load or revoke starts.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/mcp_grant.h"
#include "app/stores/store_base.h"

#include <optional>

namespace veltrana {

class McpStore final : public StoreBase
{
public:
    static std::shared_ptr<McpStore> create();

    // The user's grants in the order the backend lists them.
    rx::ObservableList<McpGrant> grants{elementName("grants")};
    // A load has succeeded at least once.
    rx::Observable<bool> loaded{elementName("loaded"), false};

    QCoro::Task<> load();
    // Revokes the grant; on success every listed entry with its id leaves the list.
    QCoro::Task<bool> revoke(McpGrant grant);

    // What the request asks for and whom the user would share with. `scope` is the text of
    // the request, as received.
    QCoro::Task<StoreOutcome<McpAuthorizationRequest>> describeAuthorization(QString clientId, QString redirectUri,
                                                                             std::optional<QString> scope,
                                                                             std::optional<QString> codeChallengeMethod);
    // Approves the request for the workspaces: the address to send the browser to, carrying
    // the authorisation code.
    QCoro::Task<StoreOutcome<QString>> approveAuthorization(QString clientId, QString redirectUri,
                                                            QString codeChallenge, QList<QString> scopes,
                                                            QList<QString> workspaceIds, std::optional<QString> state);

    std::string toString() const;

private:
    McpStore();
};

} // namespace veltrana
