/*
 * Builds the paths and field maps of workspace documents without reading or writing the store.
 * newWorkspaceDocument() makes each member's entry through workspaceMemberEntry(), so the owner
 * and the others get the same keys.
 */
#include "backend/engine/workspace_documents.h"

#include "backend/engine/kept_paths.h"

namespace veltrana::backend {

namespace {

Value nullable(const std::optional<std::string> &text)
{
    return text ? Value(*text) : Value();
}

} // namespace

DocumentPath workspaceDocumentPath(std::string_view workspaceId)
{
    // One commit asks for its workspace's path several times in a row: the last one handed
    // out is compared first.
    thread_local DocumentPath last;
    // A fresh `last` is empty and has no id to compare, hence the first test. Both caches are per
    // thread, so they need no lock.
    if (!last.isEmpty() && last.id() == workspaceId)
        return last;
    thread_local KeptPaths kept;
    last = kept.get(workspaceId, [&] { return DocumentPath::fromSegments({"workspaces", std::string(workspaceId)}); });
    return last;
}

DocumentPath workspacePresencePath(const std::string &workspaceId, const std::string &uid)
{
    return DocumentPath::fromSegments({"workspaces", workspaceId, "presence", uid});
}

// "status" is null for each new entry; the profile has no field for it.
Map workspaceMemberEntry(const WorkspaceMemberProfile &member, std::optional<Timestamp> joinedAt)
{
    return Map{{"uid", Value(member.uid)},
               {"displayName", nullable(member.displayName)},
               {"email", nullable(member.email)},
               {"photoUrl", nullable(member.photoUrl)},
               {"role", Value(member.role)},
               {"status", Value()},
               {"joinedAt", joinedAt ? Value(*joinedAt) : Value()}};
}

Map newWorkspaceDocument(const std::string &id, const std::string &name, const WorkspaceMemberProfile &owner,
                         const std::vector<WorkspaceMemberProfile> &members, Timestamp createdAt)
{
    // "memberIds" and the keys of "members" must name the same users, so both grow together.
    Array memberIds{Value(owner.uid)};
    Map entries;
    entries.set(owner.uid, Value(workspaceMemberEntry(owner, createdAt)));
    for (const auto &member : members) {
        // The first entry for a uid wins. With owner A and members B, A, B the ids are A, B, and A
        // keeps the role given in `owner`.
        if (entries.find(member.uid))
            continue;
        memberIds.push_back(Value(member.uid));
        entries.set(member.uid, Value(workspaceMemberEntry(member, createdAt)));
    }
    return Map{{"id", Value(id)},
               {"name", Value(name)},
               {"description", Value()},
               {"photoUrl", Value()},
               {"ownerId", Value(owner.uid)},
               {"memberIds", Value(std::move(memberIds))},
               {"members", Value(std::move(entries))},
               {"createdAt", Value(createdAt)},
               {"updatedAt", Value()}};
}

} // namespace veltrana::backend
