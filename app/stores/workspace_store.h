#pragma once

// The signed-in user's workspaces and the one the user works in.
//
// listenToWorkspaces(uid) follows the user's workspaces live. Each result is put in display
// order: by creation, oldest first, then rearranged by the order the user saved
// ("workspaceOrder:" + uid; workspaces joined since come after the saved ones, in creation
// order). The first result restores the active workspace saved under
// "activeWorkspaceId:" + uid, else takes the first one; later results replace the active
// workspace by its newest copy, fall back to the first workspace when it is gone, and make
// none active when the user has no workspace left. The active workspace's id is
// remembered whenever it changes (without a preferences store nothing is saved or read).
//
// Changes (createWorkspace ... deleteInvite) follow the change pattern of StoreBase::run
// with the single log tag "WorkspaceStore mutation error"; none of them touches
// `workspaces` itself (the change comes back through the query), only createWorkspace also
// makes the new workspace active at once. The member fan-out (updateMyMember...) changes
// the user's own entry in every workspace of the list concurrently, logging each failure
// with the workspace's id.
//
// The WorkspaceRepository and the logger come from sl() at each call. Time
// (ensureActiveWorkspace) runs on veltrana::async::clock() and timers().
//
// Thread rules: main thread only. Life cycle: see StoreBase; dispose() cancels the
// workspaces subscription, then the invitations subscription.

#include "app/data/models/workspace.h"
#include "app/data/models/workspace_invite.h"
#include "app/stores/store_base.h"

#include "lib/async/clock.h"

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace veltrana {

class WorkspaceStore final : public StoreBase
{
public:
    static std::shared_ptr<WorkspaceStore> create();

    // The user's workspaces in display order.
    rx::ObservableList<Workspace> workspaces{elementName("workspaces")};
    // The workspace the user works in, or none.
    rx::Observable<std::optional<Workspace>> activeWorkspace{elementName("activeWorkspace")};
    // (loading, busy and exception come from StoreBase.)
    // The pending invitations of the listened workspace, oldest first.
    rx::ObservableList<WorkspaceInvite> activeWorkspaceInvites{elementName("activeWorkspaceInvites")};

    // The user has at least one workspace.
    rx::Computed<bool> hasWorkspace{elementName("hasWorkspace"), [this] { return !workspaces.empty(); }};
    // The active workspace as the list last delivered it (same id), else the stored copy;
    // none when no workspace is active.
    rx::Computed<std::optional<Workspace>> activeWorkspaceLive{elementName("activeWorkspaceLive"),
                                                               [this] { return _activeWorkspaceLive(); }};

    static constexpr async::Duration kDefaultPollInterval{120};
    static constexpr async::Duration kDefaultEnsureTimeout{8000};

    // Starts (or restarts) the live list of uid's workspaces.
    void listenToWorkspaces(const QString &uid);

    // Makes workspace active and remembers its id.
    void setActiveWorkspace(const Workspace &workspace);

    // Waits until the workspace with this id is active: true at once for no id or the
    // active one; otherwise checks every pollInterval whether it is in the list (making it
    // active) until timeout has passed, then logs a warning and answers false.
    QCoro::Task<bool> ensureActiveWorkspace(std::optional<QString> workspaceId,
                                            async::Duration pollInterval = kDefaultPollInterval,
                                            async::Duration timeout = kDefaultEnsureTimeout);

    // Moves one workspace as a reorderable list reports the drop (see reorder.h: newIndex
    // counts positions before the workspace is taken out, so newIndex == size puts it
    // last) and saves the new order; a drop outside the list or on the same place changes
    // nothing.
    QCoro::Task<> reorderWorkspaces(int oldIndex, int newIndex);

    // Changes through the repository; true on success, false with `exception` set.
    QCoro::Task<bool> createWorkspace(Workspace workspace);
    QCoro::Task<bool> updateDetails(QString workspaceId, QString name, std::optional<QString> description);
    QCoro::Task<bool> updateWorkspacePhotoUrl(QString workspaceId, std::optional<QString> photoUrl);
    QCoro::Task<bool> setMember(QString workspaceId, WorkspaceMember member);
    QCoro::Task<bool> removeMember(QString workspaceId, QString uid);
    QCoro::Task<bool> createInvite(WorkspaceInvite invite);
    QCoro::Task<bool> deleteInvite(QString inviteId);

    // The pending invitations of one workspace, live, into activeWorkspaceInvites.
    void listenToActiveWorkspaceInvites(const QString &workspaceId);
    void stopListeningToActiveWorkspaceInvites();

    // The user's own entry in every workspace of the list. Only the status change answers:
    // true when every workspace took it (also when there is none), and it sets `busy`.
    QCoro::Task<bool> updateMyMemberStatus(QString uid, std::optional<MemberStatus> status);
    QCoro::Task<> updateMyMemberPhotoUrl(QString uid, std::optional<QString> photoUrl);
    // Trimmed; a name empty after trimming clears it.
    QCoro::Task<> updateMyMemberDisplayName(QString uid, QString displayName);

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    WorkspaceStore();

    void _onWorkspaces(const std::vector<Workspace> &delivered);
    std::vector<Workspace> _ordered(const std::vector<Workspace> &delivered) const;
    void _remember();
    std::optional<Workspace> _activeWorkspaceLive() const;
    std::optional<Workspace> _findLoaded(const QString &workspaceId) const;
    // The workspaces of the list that have uid as a member, copied now.
    std::vector<QString> _workspacesOf(const QString &uid) const;
    // Runs one fan-out call per workspace together; true when all succeeded.
    QCoro::Task<bool> _fanOut(std::string operation, std::vector<QString> workspaceIds,
                              std::function<QCoro::Task<>(const QString &workspaceId)> call);

    std::optional<std::string> _uid;
    async::Subscription _workspacesSubscription;
    async::Subscription _invitesSubscription;
};

} // namespace veltrana
