/*
 * Decides whether a caller may read, query or write a document or object, by handing the question
 * to the rule area that its path or collection group belongs to. Each check lets a privileged
 * caller through first, then looks up the area, and refuses when there is none. Decisions travel
 * as plain values until require() turns a refusal into an exception. The helpers in the second
 * half compare a document before and after a write and work out a caller's standing in a
 * workspace, for the areas to build their rules on.
 */
#include "backend/engine/rules/access_rules.h"

#include "backend/common/errors.h"
#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/workspace_documents.h"

#include <algorithm>

namespace veltrana::backend::access_rules {

namespace {

constexpr std::string_view kUsers = "users";
constexpr std::string_view kPrivacyPolicies = "privacyPolicies";
constexpr std::string_view kConversations = "conversations";
constexpr std::string_view kProjects = "projects";

// The area of a document, collection or object path given by its segments; null: none.
const RuleArea *areaOf(const std::vector<std::string> &segments)
{
    if (segments.empty())
        return nullptr;
    if (sameText(segments[0], kUsers))
        return &userArea();
    if (sameText(segments[0], kWorkspaceInvites))
        return &workspaceArea();
    // Privacy policies end here as well, so a client's write to one finds no area and is refused;
    // the read and query checks let them through before asking for an area.
    if (!sameText(segments[0], kWorkspaces))
        return nullptr;
    // Segment 2 is the collection below the workspace. Three segments are enough because a
    // collection path such as workspaces/w1/conversations must reach the same area as the
    // documents in it.
    if (segments.size() >= 3 && sameText(segments[2], kConversations))
        return &messagingArea();
    if (segments.size() >= 3 && sameText(segments[2], kProjects))
        return &projectArea();
    // The workspace itself and any other collection below it, known or not, are left to the
    // workspace area to judge.
    return &workspaceArea();
}

const RuleArea *groupAreaOf(std::string_view collectionId)
{
    // A group query spans many parents, so the collection id alone picks the area.
    if (collectionId == "messages")
        return &messagingArea();
    if (collectionId == "tasks")
        return &projectArea();
    return nullptr;
}

bool isPrivacyPolicy(const std::vector<std::string> &segments)
{
    return !segments.empty() && segments[0] == kPrivacyPolicies;
}

} // namespace

RuleDecision canReadDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &reader)
{
    if (caller.privileged)
        return RuleDecision::allow();
    const auto &segments = path.segments();
    // The exact length opens only the policy document itself, not anything nested under it.
    if (segments.size() == 2 && isPrivacyPolicy(segments))
        return RuleDecision::allow();
    const RuleArea *area = areaOf(segments);
    return area ? area->readDocument(caller, path, reader) : refuseOutsideRules();
}

RuleDecision canRunQuery(const CallerContext &caller, const Query &query, const RuleReader &reader)
{
    if (caller.privileged)
        return RuleDecision::allow();
    if (query.isCollectionGroup()) {
        const RuleArea *area = groupAreaOf(query.collectionId());
        return area ? area->runQuery(caller, query, reader)
                    : RuleDecision::refuse("Collection-group queries of \"" + query.collectionId()
                                           + "\" are not open to clients.");
    }
    const auto &segments = query.collectionPath().segments();
    if (segments.size() == 1 && isPrivacyPolicy(segments))
        return RuleDecision::allow();
    const RuleArea *area = areaOf(segments);
    return area ? area->runQuery(caller, query, reader) : refuseOutsideRules();
}

RuleDecision canWriteDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                              const std::optional<Map> &after, const RuleReader &reader)
{
    if (caller.privileged)
        return RuleDecision::allow();
    const RuleArea *area = areaOf(path.segments());
    if (!area)
        return refuseOutsideRules();
    // For example, an outsider editing a message is refused by the write rule because only its
    // sender may change it, but hears the read refusal about workspace membership instead. A
    // member who can read the message gets the write rule's own reason.
    RuleDecision decision = area->writeDocument(caller, path, before, after, reader);
    // A caller who may not read the document hears only that: why the write itself would be
    // refused depends on what is stored (whether the document exists, what its fields hold)
    // and would tell it. A write refused for its values ("invalid-argument") comes only
    // after the caller was found to be allowed the write.
    if (!decision.allowed && decision.code == ErrorCode::PermissionDenied) {
        RuleDecision read = area->readDocument(caller, path, reader);
        if (!read.allowed)
            return read;
    }
    return decision;
}

RuleDecision canWriteObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    if (caller.privileged)
        return RuleDecision::allow();
    const RuleArea *area = areaOf(path.segments());
    return area ? area->writeObject(caller, path, reader) : refuseOutsideRules();
}

RuleDecision canReadObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    if (caller.privileged)
        return RuleDecision::allow();
    const RuleArea *area = areaOf(path.segments());
    return area ? area->readObject(caller, path, reader) : refuseOutsideRules();
}

void require(const RuleDecision &decision)
{
    if (decision.allowed)
        return;
    // Other codes carry their reason unchanged; only a permission refusal gets the fixed opening
    // sentence.
    if (decision.code != ErrorCode::PermissionDenied)
        throw BackendError(decision.code, decision.reason);
    throw BackendError(ErrorCode::PermissionDenied, "Missing or insufficient permissions. " + decision.reason);
}

// ---- shared helpers ------------------------------------------------------------------

bool isSignedIn(const CallerContext &caller)
{
    return !caller.uid.empty();
}

RuleDecision refuseOutsideRules()
{
    return RuleDecision::refuse("No rule allows this operation.");
}

// Null means either no document or no such key. The pointer reaches into data, so it must not
// outlive it: a plain Map passed here becomes a temporary optional that is gone when the statement
// ends.
const Value *field(const std::optional<Map> &data, std::string_view key)
{
    return data ? data->find(key) : nullptr;
}

const std::string *textField(const std::optional<Map> &data, std::string_view key)
{
    const Value *value = field(data, key);
    // A value of another kind counts as missing, so a rule that requires a text refuses it.
    return value && value->isString() ? &value->asString() : nullptr;
}

bool sameField(const std::optional<Map> &before, const std::optional<Map> &after, std::string_view key)
{
    const Value *a = field(before, key);
    const Value *b = field(after, key);
    // With at least one side missing, the pointers are equal only when both are null. A key
    // holding a null value therefore differs from an absent key.
    if (!a || !b)
        return a == b;
    return *a == *b;
}

bool onlyChanges(const std::optional<Map> &before, const std::optional<Map> &after,
                 std::initializer_list<std::string_view> allowed)
{
    // Both sides are walked because each shows what the other lacks. With "name" allowed, going
    // from {name, x} to {name} removes x, which only the walk over before finds; added keys show
    // up only in after.
    const auto check = [&](const std::optional<Map> &data) {
        if (!data)
            return true;
        for (const auto &[key, value] : *data) {
            if (std::find(allowed.begin(), allowed.end(), key) == allowed.end() && !sameField(before, after, key))
                return false;
        }
        return true;
    };
    return check(before) && check(after);
}

RuleDecision withinShape(RuleDecision decision, const std::optional<Map> &before, const std::optional<Map> &after,
                         std::span<const FieldShape> fields, std::string_view document)
{
    // A refusal passes through untouched, so problems with the values are reported only to a
    // caller who was allowed the write. A deletion has no values to check.
    if (!decision.allowed || !after)
        return decision;
    if (auto problem = misshapenChange(before, *after, fields, document))
        return RuleDecision::invalid(*problem);
    return decision;
}

WorkspaceAccess workspaceAccess(const RuleReader &reader, std::string_view workspaceId, std::string_view uid,
                                bool afterBatch)
{
    WorkspaceAccess access;
    // Without this, an empty text in "memberIds" or "ownerId" would match a caller who is not
    // signed in.
    if (uid.empty())
        return access;
    const DocumentPath path = workspaceDocumentPath(workspaceId);
    const std::optional<Map> workspace = afterBatch ? reader.getAfter(path) : reader.get(path);
    if (!workspace)
        return access;
    // Set apart from membership, so that callers can tell a missing workspace from one the user
    // does not belong to.
    access.exists = true;
    // "memberIds", "members" and "ownerId" in one pass (the first entry of each, as find()
    // would find it).
    const Value *memberIds = nullptr;
    const Value *members = nullptr;
    const Value *owner = nullptr;
    for (const auto &[key, value] : *workspace) {
        if (keyIs(key, "memberIds")) {
            if (!memberIds)
                memberIds = &value;
        } else if (keyIs(key, "members")) {
            if (!members)
                members = &value;
        } else if (keyIs(key, "ownerId")) {
            if (!owner)
                owner = &value;
        }
    }
    // Being listed makes a member but gives no role; the role comes from the entry in "members" or
    // from "ownerId" below.
    if (memberIds && memberIds->isArray()) {
        const auto &ids = memberIds->asArray();
        access.member = std::any_of(ids.begin(), ids.end(),
                                    [&](const Value &id) { return id.isString() && sameText(id.asString(), uid); });
    }
    const Value *entry = members && members->isMap() ? members->asMap().find(uid) : nullptr;
    if (entry && entry->isMap()) {
        // An entry that is a map is enough for membership, even when "memberIds" lacks the user. A
        // missing or unknown role leaves the default one.
        access.member = true;
        const Value *role = entry->asMap().find("role");
        if (role && role->isString() && keyIs(role->asString(), "owner"))
            access.role = WorkspaceRole::owner;
        else if (role && role->isString() && keyIs(role->asString(), "admin"))
            access.role = WorkspaceRole::admin;
    }
    // Without a member entry, the owner named by "ownerId" is the owner.
    if (owner && owner->isString() && sameText(owner->asString(), uid)) {
        access.member = true;
        // An entry's role wins over "ownerId": a user named there whose entry says "admin" stays
        // an admin, and one whose entry has no role is a member with the default role.
        if (!(entry && entry->isMap()))
            access.role = WorkspaceRole::owner;
    }
    return access;
}

} // namespace veltrana::backend::access_rules
