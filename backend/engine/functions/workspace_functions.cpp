/*
 * Four functions that change a workspace document. Each opens the workspace named in the payload,
 * which yields its data and the caller's access, then checks rights and input, collects field
 * changes, and hands them to one shared commit that stamps the time. The two that act on another
 * member also resolve that target's access before deciding. Nothing is written until every check
 * has passed, so a refusal leaves the store as it was. Writes run under the system context, which
 * makes the checks here the ones that decide.
 */
#include "backend/engine/functions/workspace_functions.h"

#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/text_limits.h"
#include "backend/engine/workspace_documents.h"

#include <QDateTime>
#include <QString>

namespace veltrana::backend {

namespace {

using access_rules::WorkspaceAccess;
using access_rules::WorkspaceRole;

[[noreturn]] void refuse(ErrorCode code, const std::string &message)
{
    refuseCall(code, message);
}

std::string requiredText(const Map &payload, std::string_view key)
{
    return requiredPayloadText(payload, key);
}

// The value of a key that may be text (of at most maxBytes) or null; nullptr when the key
// is absent.
const Value *textOrNull(const Map &payload, std::string_view key, std::size_t maxBytes)
{
    // Absent and null stay apart: absent gives nullptr, which callers take as "leave the field
    // alone", while a present null comes back as a value and is stored to clear it.
    const Value *value = payload.find(key);
    if (value && !value->isNull() && !value->isString())
        refuse(ErrorCode::InvalidArgument, "\"" + std::string(key) + "\" must be a text or null.");
    // The bound counts bytes, not characters: in UTF-8 an accented letter such as "é" uses two of
    // them.
    if (value && value->isString() && value->asString().size() > maxBytes)
        refuse(ErrorCode::InvalidArgument, textTooLongMessage(key, maxBytes));
    return value;
}

// An absent key and a null both give a null value here, unlike textOrNull, because the status map
// that uses it is always written whole.
Value dateOrNull(const Value *value, std::string_view key)
{
    if (!value || value->isNull())
        return Value();
    if (value->isTimestamp())
        return *value;
    if (value->isString()) {
        // The text is turned into milliseconds since the epoch: "1970-01-01T00:00:01.500Z" gives
        // 1500. A text that does not parse falls through to the refusal below.
        const QDateTime date = QDateTime::fromString(QString::fromStdString(value->asString()), Qt::ISODateWithMs);
        if (date.isValid())
            return Value(Timestamp::fromMillis(date.toMSecsSinceEpoch()));
    }
    // Since refuse is marked noreturn, the function may end here without returning a value.
    refuse(ErrorCode::InvalidArgument, "\"" + std::string(key) + "\" must be an ISO-8601 date or null.");
}

// A smaller number is a higher rank, so a caller outranks a target when rank(caller) <
// rank(target). A role outside the enum's cases counts as the lowest.
int rank(WorkspaceRole role)
{
    switch (role) {
    case WorkspaceRole::owner: return 0;
    case WorkspaceRole::admin: return 1;
    case WorkspaceRole::member: return 2;
    }
    return 2;
}

// The texts stored in a member entry's "role"; they must match what setWorkspaceMemberRole accepts
// and writes.
const char *roleName(WorkspaceRole role)
{
    switch (role) {
    case WorkspaceRole::owner: return "owner";
    case WorkspaceRole::admin: return "admin";
    case WorkspaceRole::member: return "member";
    }
    return "member";
}

// One workspace as a function sees it: who the caller and the target are in it.
struct WorkspaceCall
{
    std::string id;
    DocumentPath path;
    // A copy of the document as read when the call was opened; the changes a function collects are
    // not reflected in it.
    Map data;

    // Gives uid's entry in the "members" map, or nullptr when the map or the entry is missing or
    // is no map. The pointer leads into data, so it is valid only as long as this object is and
    // data stays unchanged.
    const Value *memberEntry(const std::string &uid) const
    {
        const Value *members = data.find("members");
        const Value *entry = members && members->isMap() ? members->asMap().find(uid) : nullptr;
        return entry && entry->isMap() ? entry : nullptr;
    }
    // Ownership counts from either source, the resolved role or the document's "ownerId", so the
    // owner stays protected even where only one of them says so.
    bool isOwner(const std::string &uid, const WorkspaceAccess &access) const
    {
        const Value *owner = data.find("ownerId");
        return access.role == WorkspaceRole::owner || (owner && owner->isString() && owner->asString() == uid);
    }
};

// The workspace named by the payload's "workspaceId", and the caller's access to it
// (a member, or "permission-denied": the same whether the workspace exists or not).
WorkspaceCall openWorkspace(DocumentStore &store, const FunctionCaller &caller, const Map &payload,
                            WorkspaceAccess &callerAccess)
{
    WorkspaceCall call;
    call.id = requiredText(payload, "workspaceId");
    try {
        // A malformed id makes the path throw; it is reported as a bad argument naming the key
        // instead of passing on the path's own error.
        call.path = workspaceDocumentPath(call.id);
    } catch (const BackendError &) {
        refuse(ErrorCode::InvalidArgument, "\"workspaceId\" is not a valid id.");
    }
    const StoreRuleReader reader(store);
    callerAccess = access_rules::workspaceAccess(reader, call.id, caller.uid);
    const std::optional<Map> data = reader.get(call.path);
    // Both conditions share one refusal, so the answer does not reveal whether a workspace with
    // that id exists.
    if (!callerAccess.member || !data)
        refuse(ErrorCode::PermissionDenied, "Only members of the workspace may do this.");
    call.data = *data;
    return call;
}

// Commits the changes to the workspace together with "updatedAt" now, and whatever further
// writes belong to the same change.
void commitWorkspaceChanges(DocumentStore &store, const Clock &clock, const WorkspaceCall &call,
                            std::vector<FieldChange> changes, std::vector<Write> further = {})
{
    // Added last to the caller's changes, so every commit made through here carries the time from
    // the injected clock.
    changes.push_back(FieldChange::set(FieldPath("updatedAt"), Value(Timestamp::fromMillis(clock.nowMillis()))));
    // The workspace update goes in front of the further writes, and all of them are passed to a
    // single commit, so a removal and its clean-up belong to the same batch.
    further.insert(further.begin(), Write::update(call.path, std::move(changes)));
    store.commit(CallerContext::system(), further);
}

// The changes that set fields of uid's member entry. A member without an entry (listed only
// in "memberIds", or the owner named by "ownerId") gets a whole one, holding the fields.
void setMemberFields(const WorkspaceCall &call, const std::string &uid, WorkspaceRole role, const Map &fields,
                     std::vector<FieldChange> &changes)
{
    if (call.memberEntry(uid)) {
        // Each field gets its own path, such as members / uid / "photoUrl", so the entry's other
        // fields are not rewritten.
        for (const auto &[key, value] : fields)
            changes.push_back(FieldChange::set(FieldPath{"members", uid, key}, value));
        return;
    }
    // Setting single fields would leave an entry holding nothing but those fields, so a full one
    // is built first and the given fields are laid over it. For a member listed only in
    // "memberIds" who is made admin, the profile starts with role "member" and the loop then sets
    // "admin".
    WorkspaceMemberProfile profile;
    profile.uid = uid;
    profile.role = roleName(role);
    Map entry = workspaceMemberEntry(profile, std::nullopt);
    for (const auto &[key, value] : fields)
        entry.set(key, value);
    changes.push_back(FieldChange::set(FieldPath{"members", uid}, Value(std::move(entry))));
}

// The body has no co_await, so it never suspends midway; adding one would require the referenced
// caller and payload to stay alive across the suspension.
QCoro::Task<FunctionReply> updateWorkspaceDetails(DocumentStore &store, const Clock &clock,
                                                  const FunctionCaller &caller, const Map &payload)
{
    WorkspaceAccess access;
    const WorkspaceCall call = openWorkspace(store, caller, payload, access);
    if (!access.canAdminister())
        refuse(ErrorCode::PermissionDenied, "Only the workspace's owner and admins change its details.");
    std::vector<FieldChange> changes;
    if (const Value *name = payload.find("name")) {
        // Null is refused here, before textOrNull would let it pass: a workspace's name may be
        // replaced but not cleared. The call to textOrNull then serves only to check the length.
        if (!name->isString())
            refuse(ErrorCode::InvalidArgument, "\"name\" must be a text.");
        textOrNull(payload, "name", kMaxNameBytes);
        changes.push_back(FieldChange::set(FieldPath("name"), *name));
    }
    for (const TextBound bound : {TextBound{"description", kMaxDescriptionBytes}, TextBound{"photoUrl", kMaxUrlBytes}}) {
        if (const Value *value = textOrNull(payload, bound.key, bound.maxBytes))
            changes.push_back(FieldChange::set(FieldPath(std::string(bound.key)), *value));
    }
    // A payload that names no known key still succeeds, but writes nothing and leaves "updatedAt"
    // alone.
    if (!changes.empty())
        commitWorkspaceChanges(store, clock, call, std::move(changes));
    co_return FunctionReply{"Workspace details updated", std::nullopt};
}

QCoro::Task<FunctionReply> updateMyWorkspaceMemberProfile(DocumentStore &store, const Clock &clock,
                                                          const FunctionCaller &caller, const Map &payload)
{
    WorkspaceAccess access;
    const WorkspaceCall call = openWorkspace(store, caller, payload, access);
    // Collected by key first and turned into changes at the end, because the form of the write
    // depends on whether the caller already has a member entry.
    Map fields;
    for (const TextBound bound : {TextBound{"displayName", kMaxNameBytes}, TextBound{"photoUrl", kMaxUrlBytes}}) {
        if (const Value *value = textOrNull(payload, bound.key, bound.maxBytes))
            fields.set(std::string(bound.key), *value);
    }
    if (const Value *status = payload.find("status")) {
        // Stays null when "status" is null, which clears the stored status.
        Value stored;
        if (status->isMap()) {
            const Map &given = status->asMap();
            const Value *emoji = textOrNull(given, "emoji", kMaxEmojiBytes);
            const Value *text = textOrNull(given, "text", kMaxStatusTextBytes);
            // The status is replaced as a whole, not merged: {text: "Lunch"} is stored as {emoji:
            // null, text: "Lunch", expiresAt: null}, so an earlier emoji or expiry does not
            // linger.
            stored = Value(Map{{"emoji", emoji ? *emoji : Value()},
                               {"text", text ? *text : Value()},
                               {"expiresAt", dateOrNull(given.find("expiresAt"), "expiresAt")}});
        } else if (!status->isNull()) {
            refuse(ErrorCode::InvalidArgument, "\"status\" must be a map or null.");
        }
        fields.set("status", std::move(stored));
    }
    if (!fields.empty()) {
        std::vector<FieldChange> changes;
        // The uid is the caller's own, never one from the payload, so nobody can edit another
        // member's profile through this function.
        setMemberFields(call, caller.uid, access.role, fields, changes);
        commitWorkspaceChanges(store, clock, call, std::move(changes));
    }
    co_return FunctionReply{"Member profile updated", std::nullopt};
}

// The access of the member named by "targetUid"; "not-found" when it is no member.
WorkspaceAccess openTarget(DocumentStore &store, const WorkspaceCall &call, const std::string &target)
{
    const StoreRuleReader reader(store);
    const WorkspaceAccess access = access_rules::workspaceAccess(reader, call.id, target);
    if (!access.member)
        refuse(ErrorCode::NotFound, "The target is no member of the workspace.");
    return access;
}

QCoro::Task<FunctionReply> setWorkspaceMemberRole(DocumentStore &store, const Clock &clock,
                                                  const FunctionCaller &caller, const Map &payload)
{
    // The role is checked before the store is read. "owner" is not among the accepted values, so
    // ownership cannot be handed over this way.
    const std::string role = requiredText(payload, "role");
    if (role != "admin" && role != "member")
        refuse(ErrorCode::InvalidArgument, "\"role\" must be \"admin\" or \"member\".");
    WorkspaceAccess access;
    const WorkspaceCall call = openWorkspace(store, caller, payload, access);
    const std::string target = requiredText(payload, "targetUid");
    const WorkspaceAccess targetAccess = openTarget(store, call, target);
    if (call.isOwner(target, targetAccess))
        refuse(ErrorCode::PermissionDenied, "The owner's role never changes.");
    // Equal ranks are refused too: an admin (1) acting on an admin (1) fails, as does anyone
    // acting on themself, while an owner (0) acting on an admin (1) passes.
    if (rank(access.role) >= rank(targetAccess.role))
        refuse(ErrorCode::PermissionDenied, "Only a member of higher rank changes another member's role.");
    std::vector<FieldChange> changes;
    setMemberFields(call, target, targetAccess.role, Map{{"role", Value(role)}}, changes);
    commitWorkspaceChanges(store, clock, call, std::move(changes));
    co_return FunctionReply{"Member role updated", std::nullopt};
}

QCoro::Task<FunctionReply> removeWorkspaceMember(DocumentStore &store, const Clock &clock,
                                                 const FunctionCaller &caller, const Map &payload)
{
    WorkspaceAccess access;
    const WorkspaceCall call = openWorkspace(store, caller, payload, access);
    const std::string target = requiredText(payload, "targetUid");
    const WorkspaceAccess targetAccess = openTarget(store, call, target);
    // Checked before the self-removal case below, so the owner cannot leave the workspace either.
    if (call.isOwner(target, targetAccess))
        refuse(ErrorCode::PermissionDenied, "The owner cannot be removed from the workspace.");
    // Unlike a role change, ranks are not compared: whoever may administer the workspace may
    // remove any member but the owner, including another admin.
    if (target != caller.uid && !access.canAdminister())
        refuse(ErrorCode::PermissionDenied, "Only the workspace's owner and admins remove other members.");
    // The presence document and the places in private conversations go in the same commit as the
    // membership, so no trace of the member there outlives a successful removal.
    std::vector<Write> further{Write::remove(workspacePresencePath(call.id, target))};
    for (auto &write : writesRemovingMemberFromPrivateConversations(store, call.id, target))
        further.push_back(std::move(write));
    // Membership is recorded in both the "memberIds" array and the "members" map, so both must be
    // cleared together.
    commitWorkspaceChanges(store, clock, call,
                           {FieldChange::arrayRemove(FieldPath("memberIds"), Array{Value(target)}),
                            FieldChange::remove(FieldPath{"members", target})},
                           std::move(further));
    co_return FunctionReply{"Member removed", std::nullopt};
}

} // namespace

void registerWorkspaceFunctions(FunctionRegistry &registry, DocumentStore &store, const Clock &clock)
{
    // Adapts a function taking (store, clock, caller, payload) to the registry's (caller, payload)
    // form. The store and clock are captured by reference and the function pointer by value, since
    // the inner lambda outlives this call.
    const auto bind = [&store, &clock](auto function) {
        return [&store, &clock, function](const FunctionCaller &caller, const Map &payload) {
            return function(store, clock, caller, payload);
        };
    };
    registry.add("updateWorkspaceDetails", bind(updateWorkspaceDetails));
    registry.add("updateMyWorkspaceMemberProfile", bind(updateMyWorkspaceMemberProfile));
    registry.add("setWorkspaceMemberRole", bind(setWorkspaceMemberRole));
    registry.add("removeWorkspaceMember", bind(removeWorkspaceMember));
}

} // namespace veltrana::backend
