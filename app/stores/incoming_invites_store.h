#pragma once

// The invitations addressed to the signed-in user's e-mail address, from any workspace,
// newest first, and the user's answer to each.
//
// accept() joins the invitation's workspace as a member (the entry built from the
// signed-in account) and deletes the invitation, in the one batch the backend allows;
// decline() deletes the invitation. Nothing changes locally on success: the invitation
// leaves through the live list, and a joined workspace arrives through the workspace
// store's list (the active workspace stays as it is). Both follow the change pattern of
// StoreBase::run ("IncomingInvitesStore.accept error", "IncomingInvitesStore.decline
// error"); a failure of the live list is only logged ("IncomingInvitesStore error").
//
// The WorkspaceRepository and the logger come from sl() at each call.
//
// Thread rules: main thread only. Life cycle: see StoreBase.

#include "app/data/models/workspace_invite.h"
#include "app/stores/store_base.h"

#include <QString>

namespace veltrana {

struct UserAccount;

class IncomingInvitesStore final : public StoreBase
{
public:
    static std::shared_ptr<IncomingInvitesStore> create();

    // The invitations for the user's address, newest first.
    rx::ObservableList<WorkspaceInvite> invites{elementName("invites")};
    // (busy and exception come from StoreBase.)

    rx::Computed<int> count{elementName("count"), [this] { return int(invites.size()); }};

    // Starts (or restarts) the live list of invitations to email.
    void listenToMyInvites(const QString &email);

    QCoro::Task<bool> accept(WorkspaceInvite invite, UserAccount account);
    QCoro::Task<bool> decline(WorkspaceInvite invite);

    std::string toString() const;

private:
    IncomingInvitesStore();

    async::Subscription _subscription;
};

} // namespace veltrana
