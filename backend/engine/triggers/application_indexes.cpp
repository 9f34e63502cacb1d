/*
 * Builds the list of indexes as plain data, anew at each call, and passes on the access rules'
 * list of collections to total. An entry fits a query by its collection id, its scope, its fields
 * and their order, so the list has to change together with the queries made elsewhere in the
 * backend.
 */
#include "backend/engine/triggers/application_indexes.h"

#include "backend/engine/rules/access_rules.h"

namespace veltrana::backend {

namespace {

// The false limits the index to one collection at a time, such as the messages of a single
// conversation.
IndexDefinition scopedToCollection(std::string id, std::vector<IndexField> fields)
{
    return IndexDefinition{std::move(id), false, std::move(fields)};
}

// The true makes one index over every collection with this id, whatever document it lies under, so
// a query can span all conversations of a workspace.
IndexDefinition scopedToGroup(std::string id, std::vector<IndexField> fields)
{
    return IndexDefinition{std::move(id), true, std::move(fields)};
}

using Mode = IndexField::Mode;

} // namespace

std::vector<IndexDefinition> applicationIndexes()
{
    // Fields matched by value stand first and the sort field last. The backendJobs entry, for
    // example, fits the job queue's query: status equal to "pending", ordered by runAt. The
    // audienceRevision entry is ascending because the audience job reads the messages furthest
    // behind first.
    return {
        scopedToCollection("workspaces", {{"memberIds", Mode::Contains}}),
        scopedToCollection("workspaceInvites", {{"email", Mode::Ascending}}),
        scopedToCollection("workspaceInvites", {{"workspaceId", Mode::Ascending}}),
        scopedToCollection("conversations", {{"type", Mode::Ascending}, {"memberIds", Mode::Contains}}),
        scopedToCollection("conversations", {{"type", Mode::Ascending}, {"isPrivate", Mode::Ascending}}),
        scopedToCollection("messages", {{"createdAt", Mode::Descending}}),
        // The messages a change of their conversation's audience has not reached yet.
        scopedToCollection("messages", {{"audienceRevision", Mode::Ascending}}),
        scopedToGroup("messages",
                      {{"workspaceId", Mode::Ascending}, {"audienceIds", Mode::Contains}, {"createdAt", Mode::Descending}}),
        scopedToCollection("assets", {{"messageId", Mode::Ascending}}),
        scopedToCollection("assets", {{"createdAt", Mode::Descending}}),
        scopedToCollection("scheduledMessages", {{"senderId", Mode::Ascending}}),
        scopedToCollection("projects", {{"createdAt", Mode::Ascending}}),
        scopedToCollection("tasks", {{"order", Mode::Ascending}}),
        scopedToCollection("tasks", {{"createdAt", Mode::Descending}}),
        scopedToGroup("tasks", {{"workspaceId", Mode::Ascending}, {"sharedProjectIds", Mode::Contains}}),
        scopedToGroup("tasks",
                      {{"workspaceId", Mode::Ascending}, {"assigneeIds", Mode::Contains}, {"createdAt", Mode::Descending}}),
        scopedToCollection("comments", {{"createdAt", Mode::Ascending}}),
        scopedToGroup("comments", {{"workspaceId", Mode::Ascending}, {"taskId", Mode::Ascending}}),
        scopedToCollection("notifications", {{"createdAt", Mode::Descending}}),
        scopedToCollection("conversationReads", {{"createdAt", Mode::Descending}}),
        scopedToGroup("messagingTokens", {{"token", Mode::Ascending}}),
        scopedToCollection("privacyPolicies", {{"publishedAt", Mode::Descending}}),
        scopedToCollection("conversationWebhooks",
                           {{"workspaceId", Mode::Ascending},
                            {"conversationId", Mode::Ascending},
                            {"createdAt", Mode::Ascending}}),
        scopedToCollection("backendJobs", {{"status", Mode::Ascending}, {"runAt", Mode::Ascending}}),
        scopedToCollection("mcpGrants", {{"uid", Mode::Ascending}, {"createdAt", Mode::Descending}}),
        scopedToCollection("mcpTokens", {{"grantId", Mode::Ascending}}),
    };
}

std::vector<std::string> applicationTotalledCollections()
{
    // Taken from the access rules instead of repeated here, so the totals kept and the rules' own
    // list cannot drift apart.
    return access_rules::accountCollectionIds();
}

} // namespace veltrana::backend
