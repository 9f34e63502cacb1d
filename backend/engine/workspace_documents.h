#pragma once

// The workspace documents as the App reads them, for server-side code that writes them
// (the workspace functions, the admin tool): workspaces/{ws} holds "id", "name",
// "description", "photoUrl", "ownerId", "memberIds" (for the array-contains query of a
// user's workspaces), "members" (uid -> member entry), "createdAt" and "updatedAt", every
// key written, null where absent; a member entry holds "uid", "displayName", "email",
// "photoUrl", "role" ("owner", "admin", "member"), "status" and "joinedAt".

#include "backend/common/path.h"
#include "backend/common/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

struct WorkspaceMemberProfile
{
    std::string uid;
    std::string role; // "owner", "admin" or "member"
    std::optional<std::string> displayName;
    std::optional<std::string> email;
    std::optional<std::string> photoUrl;
};

DocumentPath workspaceDocumentPath(std::string_view workspaceId);
DocumentPath workspacePresencePath(const std::string &workspaceId, const std::string &uid);

// A member entry; joinedAt null when not given.
Map workspaceMemberEntry(const WorkspaceMemberProfile &member, std::optional<Timestamp> joinedAt);

// A new workspace whose first member is the owner; members in the given order, each
// joined at createdAt.
Map newWorkspaceDocument(const std::string &id, const std::string &name, const WorkspaceMemberProfile &owner,
                         const std::vector<WorkspaceMemberProfile> &members, Timestamp createdAt);

} // namespace veltrana::backend
