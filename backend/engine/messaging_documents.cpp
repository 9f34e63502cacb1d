/*
 * Splits a document path into its conversation parts, builds conversation paths, and works out
 * from a conversation's fields who may find its messages. The functions work on their arguments
 * alone; the one state kept between calls is the per-thread path cache in conversationPath. A
 * field that is absent or of another type counts as not set and raises no error.
 */
#include "backend/engine/messaging_documents.h"

#include "backend/engine/kept_paths.h"
#include "backend/engine/workspace_documents.h"

namespace veltrana::backend::messaging {

DocumentPath ConversationPlace::conversationPath() const
{
    return messaging::conversationPath(workspaceId, conversationId);
}

DocumentPath ConversationPlace::workspacePath() const
{
    return workspaceDocumentPath(workspaceId);
}

DocumentPath conversationPath(std::string_view workspaceId, std::string_view conversationId)
{
    // One commit asks for its conversation's path several times in a row: the last one
    // handed out is compared first.
    thread_local DocumentPath last;
    // `last` starts empty on each thread and has no segment 1 to read then, so the empty check
    // comes first. Afterwards it holds a four-segment path built below, whose segment 1 is the
    // workspace id.
    if (!last.isEmpty() && last.id() == conversationId && last.segments()[1] == workspaceId)
        return last;
    thread_local KeptPaths kept;
    thread_local std::string key;
    // Neither id holds a "/": the two joined by one name one conversation.
    key.assign(workspaceId).append(1, '/').append(conversationId);
    last = kept.get(key, [&] {
        return DocumentPath::fromSegments(
            {"workspaces", std::string(workspaceId), "conversations", std::string(conversationId)});
    });
    return last;
}

std::optional<ConversationPlace> placeOf(const DocumentPath &path)
{
    const auto &s = path.segments();
    // Four segments are the conversation itself, six a document below it:
    // workspaces/w1/conversations/c1/messages/m1 gives w1, c1, messages and m1. Five would name a
    // collection, which is no document.
    if ((s.size() != 4 && s.size() != 6) || s[0] != "workspaces" || s[2] != "conversations")
        return std::nullopt;
    if (s.size() == 4)
        return std::optional<ConversationPlace>(std::in_place, s[1], s[3], std::string(), std::string());
    return std::optional<ConversationPlace>(std::in_place, s[1], s[3], s[4], s[5]);
}

bool isPublicChannel(const Map &conversation)
{
    const Value *type = conversation.find("type");
    const Value *isPrivate = conversation.find("isPrivate");
    return type && type->isString() && type->asString() == "channel"
           && !(isPrivate && isPrivate->isBool() && isPrivate->asBool());
}

namespace {

constexpr std::string_view kDirectMessagePrefix = "dm_";

} // namespace

bool isDirectMessageId(std::string_view conversationId)
{
    return conversationId.starts_with(kDirectMessagePrefix);
}

bool mayLearnIsMissing(std::string_view conversationId, std::string_view uid)
{
    if (!isDirectMessageId(conversationId))
        return false;
    // The added separators make whole ids match: "dm_ana_bob" becomes "_ana_bob_", which holds
    // "_ana_" but not "_an_".
    const std::string members = "_" + std::string(conversationId.substr(kDirectMessagePrefix.size())) + "_";
    // An empty uid would search for "__", which the bare id "dm_" yields, so it is refused first.
    return !uid.empty() && members.find("_" + std::string(uid) + "_") != std::string::npos;
}

bool listContains(const Map &data, std::string_view key, std::string_view value)
{
    const Value *list = data.find(key);
    if (!list || !list->isArray())
        return false;
    for (const auto &element : list->asArray()) {
        if (element.isString() && element.asString() == value)
            return true;
    }
    return false;
}

Array audienceOf(const Map &conversation)
{
    if (isPublicChannel(conversation))
        return Array{Value(std::string(kPublicAudience))};
    // Without a member list the audience stays empty, which is not the same as public.
    Array audience;
    if (const Value *members = conversation.find("memberIds"); members && members->isArray()) {
        for (const auto &member : members->asArray()) {
            if (member.isString())
                audience.push_back(member);
        }
    }
    return audience;
}

std::int64_t audienceRevisionOf(const Map &conversation)
{
    const Value *revision = conversation.find(kAudienceRevision);
    return revision && revision->isInteger() ? revision->asInteger() : 0;
}

} // namespace veltrana::backend::messaging
