#pragma once

// The user's workspaces and invitations.
//
// Live lists (documents that fail to decode are left out with a warning; query errors,
// such as a refused permission, pass through the stream; no ordering):
//   listenToWorkspaces(uid)            the workspaces whose "memberIds" hold uid
//   listenToMyInvites(email)           the invitations to the address, trimmed and lower-cased
//   listenToWorkspaceInvites(ws)       the pending invitations of one workspace
// Writes, each failing with VeltranaException (source "WorkspaceRepository", details
// {"error"}) after logging "WorkspaceRepository.<op> error":
//   createWorkspace     sets the whole workspace document        "Failed to create workspace"
//   createInvite        sets the whole invitation document       "Failed to send invite"
//                       (an address that holds "/", "\" or a control character is refused
//                       before anything is written, with code "invalid-argument")
//   deleteInvite        deletes an invitation (revoke, decline)  "Failed to revoke invite"
//   acceptInvite        one batch: adds the member to the workspace ("memberIds" and
//                       "members.<uid>", "updatedAt" now) and deletes the invitation
//                                                                "Failed to join workspace"
// Changes to workspace details and to member entries go through the backend functions
// "updateWorkspaceDetails", "updateMyWorkspaceMemberProfile", "setWorkspaceMemberRole" and
// "removeWorkspaceMember"; their failures are the VeltranaException of
// makeCloudFunctionsCall, unchanged. Values are sent as given, null included.
//
// Stateless. The Database and Functions must outlive the repository. Main thread only.

#include "app/data/models/workspace.h"
#include "app/data/models/workspace_invite.h"

#include "app/data/typed_documents.h"
#include "backend/client/database.h"
#include "backend/client/functions.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QVariant>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

class WorkspaceRepository
{
public:
    WorkspaceRepository(backend::Database &database, backend::Functions &functions,
                        std::shared_ptr<spdlog::logger> logger);

    async::Stream<std::vector<Workspace>> listenToWorkspaces(const QString &uid) const;
    async::Stream<std::vector<WorkspaceInvite>> listenToMyInvites(const QString &email) const;
    async::Stream<std::vector<WorkspaceInvite>> listenToWorkspaceInvites(const QString &workspaceId) const;

    QCoro::Task<> createWorkspace(Workspace workspace);
    QCoro::Task<> createInvite(WorkspaceInvite invite);
    QCoro::Task<> deleteInvite(QString inviteId);
    QCoro::Task<> acceptInvite(WorkspaceInvite invite, WorkspaceMember member);

    QCoro::Task<> updateDetails(QString workspaceId, QString name, std::optional<QString> description);
    QCoro::Task<> updateWorkspacePhotoUrl(QString workspaceId, std::optional<QString> photoUrl);
    QCoro::Task<> updateMemberDisplayName(QString workspaceId, std::optional<QString> displayName);
    QCoro::Task<> updateMemberPhotoUrl(QString workspaceId, std::optional<QString> photoUrl);
    QCoro::Task<> updateMemberStatus(QString workspaceId, std::optional<MemberStatus> status);
    QCoro::Task<> setMember(QString workspaceId, WorkspaceMember member);
    QCoro::Task<> removeMember(QString workspaceId, QString targetUid);

private:
    TypedCollectionReference<Workspace> _collection() const;
    TypedCollectionReference<WorkspaceInvite> _invites() const;
    // makeCloudFunctionsCall with these parameters; its result is not used.
    QCoro::Task<> _call(const char *function, std::vector<std::pair<const char *, QVariant>> params);

    backend::Database &_database;
    backend::Functions &_functions;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
