#include "backend/engine/triggers/application_indexes.h"

namespace veltrana::backend {

namespace {

IndexDefinition scopedToCollection(std::string id, std::vector<IndexField> fields)
{
    return IndexDefinition{std::move(id), false, std::move(fields)};
}

IndexDefinition scopedToGroup(std::string id, std::vector<IndexField> fields)
{
    return IndexDefinition{std::move(id), true, std::move(fields)};
}

using M = IndexField::Mode;

} // namespace

std::vector<IndexDefinition> applicationIndexes()
{
    return {
        scopedToCollection("workspaces", {{"memberIds", M::Contains}}),
        scopedToCollection("workspaceInvites", {{"email", M::Ascending}}),
        scopedToCollection("workspaceInvites", {{"workspaceId", M::Ascending}}),
        scopedToCollection("conversations", {{"type", M::Ascending}, {"memberIds", M::Contains}}),
        scopedToCollection("conversations", {{"type", M::Ascending}, {"isPrivate", M::Ascending}}),
        scopedToCollection("messages", {{"createdAt", M::Descending}}),
        // The messages a change of their conversation's audience has not reached yet.
        scopedToCollection("messages", {{"audienceRevision", M::Ascending}}),
        scopedToGroup("messages", {{"workspaceId", M::Ascending}, {"audienceIds", M::Contains}, {"createdAt", M::Descending}}),
        scopedToCollection("assets", {{"messageId", M::Ascending}}),
        scopedToCollection("assets", {{"createdAt", M::Descending}}),
        scopedToCollection("scheduledMessages", {{"senderId", M::Ascending}}),
        scopedToCollection("projects", {{"createdAt", M::Ascending}}),
        scopedToCollection("tasks", {{"order", M::Ascending}}),
        scopedToCollection("tasks", {{"createdAt", M::Descending}}),
        scopedToGroup("tasks", {{"workspaceId", M::Ascending}, {"sharedProjectIds", M::Contains}}),
        scopedToGroup("tasks", {{"workspaceId", M::Ascending}, {"assigneeIds", M::Contains}, {"createdAt", M::Descending}}),
        scopedToCollection("comments", {{"createdAt", M::Ascending}}),
        scopedToGroup("comments", {{"workspaceId", M::Ascending}, {"taskId", M::Ascending}}),
        scopedToCollection("notifications", {{"createdAt", M::Descending}}),
        scopedToCollection("conversationReads", {{"createdAt", M::Descending}}),
        scopedToGroup("messagingTokens", {{"token", M::Ascending}}),
        scopedToCollection("privacyPolicies", {{"publishedAt", M::Descending}}),
        scopedToCollection("conversationWebhooks",
                        {{"workspaceId", M::Ascending}, {"conversationId", M::Ascending}, {"createdAt", M::Ascending}}),
        scopedToCollection("backendJobs", {{"status", M::Ascending}, {"runAt", M::Ascending}}),
        scopedToCollection("mcpGrants", {{"uid", M::Ascending}, {"createdAt", M::Descending}}),
        scopedToCollection("mcpTokens", {{"grantId", M::Ascending}}),
    };
}

} // namespace veltrana::backend
