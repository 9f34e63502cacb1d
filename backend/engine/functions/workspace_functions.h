#pragma once

// The functions that change a workspace where the access rules let no client write:
//   "updateWorkspaceDetails"          {workspaceId, name?, description?, photoUrl?}
//       by an owner or admin; only the keys present change, a present null clears
//       ("name" cannot be cleared: it must be text)
//   "updateMyWorkspaceMemberProfile"  {workspaceId, displayName?, photoUrl?, status?}
//       by a member, on their own member entry only; a present null clears; "status" is
//       null or {emoji?, text?, expiresAt?} with "expiresAt" an ISO-8601 text (or null)
//   "setWorkspaceMemberRole"          {workspaceId, targetUid, role}
//       role "admin" or "member"; the caller must outrank the target (owner > admin >
//       member), so nobody changes their own role and the owner's never changes
//   "removeWorkspaceMember"           {workspaceId, targetUid}
//       by an owner or admin, or by the member themself (leaving); never the owner; also
//       removes the member's presence and, through
//       writesRemovingMemberFromPrivateConversations, their place in private conversations
// Each stamps the workspace's "updatedAt". The caller comes from the verified token only.
// Refusals (BackendError, details {"errorCode": the code's name}):
//   "invalid-argument"   a missing or ill-typed key, an unknown role, a text over its
//                        bound (text_limits.h: names, status texts, descriptions)
//   "not-found"          no such workspace, or the target is no member
//   "permission-denied"  the caller is no member, or lacks the rank the change needs

#include "backend/common/write.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/functions/function_registry.h"

#include <string>
#include <vector>

namespace veltrana::backend {

// The writes that take a member removed from a workspace out of its private conversations,
// committed in the same batch as the removal; `store` is read as the server. Defined with the
// messaging area (messaging_functions.cpp).
std::vector<Write> writesRemovingMemberFromPrivateConversations(DocumentStore &store, const std::string &workspaceId,
                                                                const std::string &uid);

// `store` and `clock` must outlive the registry.
void registerWorkspaceFunctions(FunctionRegistry &registry, DocumentStore &store, const Clock &clock);

} // namespace veltrana::backend
