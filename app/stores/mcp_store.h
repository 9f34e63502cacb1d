#pragma once

// The connected-apps screen: the outside applications the user authorised through the
// consent page (their grants), and disconnecting one.
//
// A screen store: the screen creates it, starts load() at once and disposes it with the
// screen. The list is read once per load, not live; a successful revoke takes the grant
// out of the list at once instead of reloading. Both actions go through McpRepository
// (fetched from sl at each call) and never throw:
// - load(): `loading` while it runs; a failure is logged ("McpStore.load error"), kept in
//   `exception`, and leaves the grants and `loaded` of an earlier load as they were.
// - revoke(): `busy` while it runs; answers true when the backend revoked the grant, false
//   after logging "McpStore.revoke error" and keeping the failure in `exception` (the
//   grant stays listed).
// `exception` holds the failure until the next load or revoke starts.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/mcp_grant.h"
#include "app/stores/store_base.h"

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

    std::string toString() const;

private:
    McpStore();
};

} // namespace veltrana
