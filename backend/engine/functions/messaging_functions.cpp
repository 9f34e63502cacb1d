// What the workspace functions need of the messaging area: taking a removed member out of
// the workspace's private channels (see workspace_functions.h).

#include "backend/engine/functions/workspace_functions.h"
#include "backend/engine/messaging_documents.h"

namespace veltrana::backend {

// One update per private channel the member is in: out of "memberIds" and "memberNames".
// The messaging triggers see the change of audience in the same batch and carry it to the
// channel's messages (messaging_triggers.h). Direct messages keep their fixed members; a
// former member of the workspace reads none of them anyway.
std::vector<Write> writesRemovingMemberFromPrivateConversations(DocumentStore &store, const std::string &workspaceId,
                                                                const std::string &uid)
{
    const auto channels = store.run(CallerContext::system(),
                                    Query::collection(CollectionPath::fromSegments({"workspaces", workspaceId, "conversations"}))
                                        .whereEqualTo("type", Value("channel"))
                                        .whereArrayContains("memberIds", Value(uid)));
    std::vector<Write> writes;
    for (const auto &channel : channels.documents) {
        if (messaging::isPublicChannel(channel.data))
            continue;
        writes.push_back(Write::update(
            channel.path, {FieldChange::arrayRemove(FieldPath("memberIds"), Array{Value(uid)}),
                           FieldChange::remove(FieldPath{"memberNames", uid})}));
    }
    return writes;
}

} // namespace veltrana::backend
