/*
 * Answers an invitation on behalf of a widget. Both coroutines find their stores through the
 * widget's ScreenContext, start one store call, wait for it and report the outcome in a snack bar.
 * The widget may be destroyed during the wait, so afterwards it is reached only through a
 * QPointer. A missing store ends either one silently, before anything is changed.
 */
#include "app/screens/workspaces/invitation_actions.h"

#include "app/core/models/shared_records.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/widgets/snack_bar.h"

#include <QPointer>

#include <algorithm>

namespace veltrana {

// The invitation is taken by value, so the coroutine keeps its own copy for the name in the
// message, even if the card that held it is gone by then.
QCoro::Task<> joinInvitation(QWidget *context, WorkspaceInvite invite)
{
    QPointer<QWidget> guard(context);
    const ScreenContext screen = ScreenContext::of(context);
    const auto invites = screen.store<IncomingInvitesStore>();
    const auto workspaces = screen.store<WorkspaceStore>();
    if (!screen.app() || !invites || !workspaces)
        co_return;
    const std::optional<AuthSession> session = screen.peekSession();
    if (!session || !session->user)
        co_return;
    const std::vector<Workspace> mine = workspaces->workspaces.peek();
    const bool alreadyMember = std::any_of(mine.begin(), mine.end(), [&invite](const Workspace &workspace) {
        return workspace.id == invite.workspaceId;
    });
    // The choice is made once, before the wait, and alreadyMember is kept for the wording
    // afterwards: by then the store's list may have changed.
    auto answering = alreadyMember ? invites->decline(invite) : invites->accept(invite, *session->user);
    const bool done = co_await std::move(answering);
    if (!guard)
        co_return;
    if (!done) {
        showSnackBar(guard, QStringLiteral("Could not join workspace"));
        co_return;
    }
    showSnackBar(guard,
                 (alreadyMember ? QStringLiteral("You're already in ") : QStringLiteral("Joined ")) +
                     invite.workspaceName,
                 Sound::success);
    // Reached only after success; without a router the message alone is shown.
    if (GoRouterService *router = GoRouterService::maybeInstance())
        router->go(QStringLiteral("/messaging"));
}

QCoro::Task<> declineInvitation(QWidget *context, WorkspaceInvite invite)
{
    QPointer<QWidget> guard(context);
    const auto invites = ScreenContext::of(context).store<IncomingInvitesStore>();
    if (!invites)
        co_return;
    auto declining = invites->decline(invite);
    const bool done = co_await std::move(declining);
    if (!guard)
        co_return;
    if (done)
        showSnackBar(guard, QStringLiteral("Invitation declined"), Sound::success);
    else
        showSnackBar(guard, QStringLiteral("Could not decline"));
}

} // namespace veltrana
