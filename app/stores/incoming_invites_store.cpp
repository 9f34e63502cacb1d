/*
 * Feeds a live query into the sorted list of invitations and turns the user's answers into
 * repository writes. The two directions meet in the backend alone: accept() and decline() never
 * touch the list, which changes when the subscription delivers again. The repository is looked up
 * for each use, so the store holds no reference to it.
 */
#include "app/stores/incoming_invites_store.h"

#include "app/core/locator/sl.h"
#include "app/core/models/user_account.h"
#include "app/core/records/record.h"
#include "app/data/models/workspace.h"
#include "app/data/repositories/workspace_repository.h"

#include <algorithm>

namespace veltrana {

namespace {

WorkspaceRepository &invitesRepository()
{
    return sl().get<WorkspaceRepository>();
}

} // namespace

IncomingInvitesStore::IncomingInvitesStore() : StoreBase("IncomingInvitesStore") {}

std::shared_ptr<IncomingInvitesStore> IncomingInvitesStore::create()
{
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<IncomingInvitesStore>(new IncomingInvitesStore());
}

void IncomingInvitesStore::listenToMyInvites(const QString &email)
{
    listenInto<std::vector<WorkspaceInvite>>(
        _subscription, invitesRepository().listenToMyInvites(email), "listenToMyInvites",
        [this](const std::vector<WorkspaceInvite> &delivered) {
            // The delivery is const, so a copy is sorted. Replacing the list once, after sorting,
            // keeps observers from seeing an unsorted state.
            std::vector<WorkspaceInvite> sorted = delivered;
            // The sort is stable: invitations with the same createdAt keep the order in which they
            // were delivered.
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const WorkspaceInvite &a, const WorkspaceInvite &b) { return a.createdAt > b.createdAt; });
            invites.replace(std::move(sorted));
        },
        [this](std::exception_ptr error) { logFailure("IncomingInvitesStore error", error); });
}

QCoro::Task<bool> IncomingInvitesStore::accept(WorkspaceInvite invite, UserAccount account)
{
    // This function is not a coroutine, so its parameters end when it returns the task. The
    // operation therefore captures copies.
    return run("accept", failureTag("accept"), [invite, account] {
        // The role is fixed here; nothing in the invitation or the account changes it.
        const WorkspaceMember member = WorkspaceMember::fromUserAccount(account, WorkspaceRole::member);
        return invitesRepository().acceptInvite(invite, member);
    });
}

QCoro::Task<bool> IncomingInvitesStore::decline(WorkspaceInvite invite)
{
    return run("decline", failureTag("decline"), [invite] { return invitesRepository().deleteInvite(invite.id); });
}

std::string IncomingInvitesStore::toString() const
{
    const auto &items = invites.items();
    return textForm({
        {"invites", records::textOf(QList<WorkspaceInvite>(items.begin(), items.end())).toStdString()},
        {"busy", busy.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
        {"count", std::to_string(count.get())},
    });
}

} // namespace veltrana
