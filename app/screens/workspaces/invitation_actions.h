#pragma once

// What Join and Decline on an invitation do, on the creation screen and the invitations page.
//
// joinInvitation: with the signed-in account (nothing without one), joins the invitation's
// workspace (IncomingInvitesStore::accept), or only removes the invitation when the user is
// already a member of that workspace (IncomingInvitesStore::decline); then, while the context
// lives: "Joined <name>" or "You're already in <name>" with the success sound and the location
// "/messaging", or "Could not join workspace".
// declineInvitation: removes it: "Invitation declined" (success sound) or "Could not decline".

#ifndef Q_MOC_RUN
#include "app/data/models/workspace_invite.h"

#include <QCoro/QCoroTask>
#endif

class QWidget;

namespace veltrana {

QCoro::Task<> joinInvitation(QWidget *context, WorkspaceInvite invite);
QCoro::Task<> declineInvitation(QWidget *context, WorkspaceInvite invite);

} // namespace veltrana
