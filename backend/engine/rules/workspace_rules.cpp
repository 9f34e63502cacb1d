// The rules of workspaces, their presence, photos and invitations.
//
// workspaces/{ws}
//   read      by its members (workspaceAccess)
//   list      only as the query "memberIds array-contains <caller>" (other filters may follow)
//   create    only as {ownerId: caller, memberIds: [caller], members: {caller: entry with
//             role "owner"}}; the entry may carry the creator's profile fields
//   update    only to accept an invitation: the invitation workspaceInvites/{ws}_{caller's
//             verified address} exists and the same batch deletes it, and the update only
//             adds the caller ("memberIds" gains the caller, "members.<caller>" becomes an
//             entry with role "member", "updatedAt" may change). The owner never joins this way.
//   delete    never; every other change goes through the workspace functions
// workspaces/{ws}/presence/{uid}
//   read, list by the workspace's members; written and deleted by the member {uid} only,
//   with "id" = {uid} (a presence document says whose it is)
// workspaceInvites/{ws}_{address}
//   create, replace  by an owner or admin of "workspaceId" (of the replaced one, too), with
//                    "invitedByUid" = caller, "email" already trimmed and lower-cased, an
//                    address fit for an id (no "/", "\" or control characters), and the id
//                    {workspaceId}_{email}
//   read             by an owner or admin of its workspace, or by the invitee: the caller
//                    whose verified token e-mail, trimmed and lower-cased, is "email" (an
//                    unverified address matches nothing); a missing invitation by whoever
//                    may read it once it exists (the invitee, by the id's end; an admin of
//                    the workspace named before the id's first "_")
//   list             "workspaceId == <ws>" by its owners and admins, or "email == <own
//                    verified address>"
//   delete           by an owner or admin of its workspace, or by the invitee
// workspace objects
//   workspaces/{ws}/photos/...: written by owners and admins, read by members
// Anything else under workspaces/{ws} (but conversations and projects, which have their own
// areas) is closed. Every field a client writes is one the document has, of its kind and
// within its bounds (text_limits.h).

#include "backend/common/errors.h"
#include "backend/common/invite_address.h"
#include "backend/common/write.h"
#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/text_limits.h"

#include <QString>

#include <algorithm>
#include <array>

namespace veltrana::backend::access_rules {

namespace {

constexpr std::string_view kPresence = "presence";
constexpr std::string_view kPhotos = "photos";

// The keys a member entry written by its own member may hold: the creator's or joiner's
// profile, never anything else.
constexpr std::array<std::string_view, 7> kMemberEntryKeys{"uid",  "displayName", "email",   "photoUrl",
                                                           "role", "status",      "joinedAt"};

RuleDecision refuse(std::string reason)
{
    return RuleDecision::refuse(std::move(reason));
}

// An address as invitations hold it: trimmed and lower-cased.
std::string normalizedAddress(const std::string &email)
{
    return QString::fromStdString(email).trimmed().toLower().toStdString();
}

// The caller's verified token address, normalised; nothing when unverified or absent.
std::optional<std::string> verifiedAddress(const CallerContext &caller)
{
    if (!caller.emailVerified || caller.email.empty())
        return std::nullopt;
    std::string address = normalizedAddress(caller.email);
    if (address.empty())
        return std::nullopt;
    return address;
}

bool isAdministrator(const RuleReader &reader, std::string_view workspaceId, const CallerContext &caller)
{
    return !workspaceId.empty() && workspaceAccess(reader, workspaceId, caller.uid).canAdminister();
}

bool isMember(const RuleReader &reader, std::string_view workspaceId, const CallerContext &caller)
{
    return workspaceAccess(reader, workspaceId, caller.uid).member;
}

// A member entry the caller writes for themself: a map of profile keys whose "uid" is the
// caller and whose "role" is `role`.
bool isOwnMemberEntry(const Value *entry, const std::string &uid, std::string_view role)
{
    if (!entry || !entry->isMap())
        return false;
    for (const auto &[key, value] : entry->asMap()) {
        if (std::find(kMemberEntryKeys.begin(), kMemberEntryKeys.end(), key) == kMemberEntryKeys.end())
            return false;
    }
    const Value *entryUid = entry->asMap().find("uid");
    const Value *entryRole = entry->asMap().find("role");
    return entryUid && entryUid->isString() && entryUid->asString() == uid && entryRole && entryRole->isString()
           && entryRole->asString() == role;
}

constexpr FieldShape kMemberStatusFields[]{
    {"emoji", FieldKind::text, kMaxEmojiBytes}, {"text", FieldKind::text, kMaxStatusTextBytes},
    {"expiresAt", FieldKind::timestamp, kMaxTimestampBytes}};

constexpr FieldShape kMemberEntryFields[]{
    {"uid", FieldKind::text, kMaxIdBytes},          {"displayName", FieldKind::text, kMaxNameBytes},
    {"email", FieldKind::text, kMaxEmailBytes},     {"photoUrl", FieldKind::text, kMaxUrlBytes},
    {"role", FieldKind::text, 16},                  {"status", FieldKind::map, 2 * 1024},
    {"joinedAt", FieldKind::timestamp, kMaxTimestampBytes}};

// A workspace's fields as its creator or a joining member writes them; the member entries
// are judged one by one (kMemberEntryFields), the rest is written by the backend's functions.
constexpr FieldShape kWorkspaceFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"name", FieldKind::text, kMaxNameBytes},
    {"description", FieldKind::text, kMaxDescriptionBytes},
    {"photoUrl", FieldKind::text, kMaxUrlBytes},
    {"ownerId", FieldKind::text, kMaxIdBytes},
    {"memberIds", FieldKind::list, kMaxDocumentBytes, 0, FieldKind::text, kMaxIdBytes},
    {"members", FieldKind::map, kMaxDocumentBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"updatedAt", FieldKind::timestamp, kMaxTimestampBytes},
};

constexpr FieldShape kPresenceFields[]{
    {"id", FieldKind::text, kMaxIdBytes}, {"lastActiveAt", FieldKind::timestamp, kMaxTimestampBytes}};

constexpr FieldShape kInviteFields[]{
    {"id", FieldKind::text, kMaxIdBytes},         {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"workspaceName", FieldKind::text, kMaxNameBytes}, {"email", FieldKind::text, kMaxEmailBytes},
    {"invitedByUid", FieldKind::text, kMaxIdBytes}, {"invitedByName", FieldKind::text, kMaxNameBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes}};

// A member entry's fields of their kinds and within their bounds: nothing, or why not.
std::optional<std::string> misshapenMemberEntry(const Value *entry)
{
    if (!entry || !entry->isMap())
        return std::nullopt;
    if (auto problem = misshapenChange(std::nullopt, entry->asMap(), kMemberEntryFields, "a member entry"))
        return problem;
    const Value *status = entry->asMap().find("status");
    if (status && status->isMap())
        return misshapenChange(std::nullopt, status->asMap(), kMemberStatusFields, "a member's status");
    return std::nullopt;
}

const Map &emptyMap()
{
    static const Map empty;
    return empty;
}

const Map &mapField(const std::optional<Map> &data, std::string_view key)
{
    const Value *value = field(data, key);
    return value && value->isMap() ? value->asMap() : emptyMap();
}

Array arrayField(const std::optional<Map> &data, std::string_view key)
{
    const Value *value = field(data, key);
    return value && value->isArray() ? value->asArray() : Array{};
}

bool holdsText(const Array &array, const std::string &text)
{
    return std::any_of(array.begin(), array.end(), [&](const Value &v) { return v.isString() && v.asString() == text; });
}

// workspaceInvites/{ws}_{address}; nothing when the two cannot form an id.
std::optional<DocumentPath> invitePath(const std::string &workspaceId, const std::string &address)
{
    if (workspaceId.empty() || inviteAddressProblem(address))
        return std::nullopt;
    try {
        return DocumentPath::fromSegments({std::string(kWorkspaceInvites), workspaceId + "_" + address});
    } catch (const BackendError &) {
        return std::nullopt;
    }
}

// ---- workspaces/{ws} -----------------------------------------------------------------

RuleDecision createWorkspace(const CallerContext &caller, const Map &after)
{
    const std::optional<Map> data = after;
    const std::string *owner = textField(data, "ownerId");
    if (!owner || *owner != caller.uid)
        return refuse("A workspace is created with the caller as \"ownerId\".");
    const Value *memberIds = field(data, "memberIds");
    if (!memberIds || !memberIds->isArray() || memberIds->asArray() != Array{Value(caller.uid)})
        return refuse("A workspace is created with the caller as its only member id.");
    const Value *members = field(data, "members");
    if (!members || !members->isMap() || members->asMap().size() != 1
        || !isOwnMemberEntry(members->asMap().find(caller.uid), caller.uid, "owner"))
        return refuse("A workspace is created with the caller's own owner entry as its only member.");
    if (auto problem = misshapenMemberEntry(members->asMap().find(caller.uid)))
        return RuleDecision::invalid(*problem);
    return withinShape(RuleDecision::allow(), std::nullopt, after, kWorkspaceFields, "a workspace");
}

RuleDecision acceptInvite(const CallerContext &caller, const std::string &workspaceId, const std::optional<Map> &before,
                          const std::optional<Map> &after, const RuleReader &reader)
{
    const auto address = verifiedAddress(caller);
    if (!address)
        return refuse("Joining a workspace needs a verified e-mail address.");
    if (const std::string *owner = textField(before, "ownerId"); owner && *owner == caller.uid)
        return refuse("The owner does not join their own workspace by invitation.");
    const auto path = invitePath(workspaceId, *address);
    const std::optional<Map> invite = path ? reader.get(*path) : std::nullopt;
    const std::string *inviteWorkspace = textField(invite, "workspaceId");
    const std::string *inviteAddress = textField(invite, "email");
    if (!invite || !inviteWorkspace || *inviteWorkspace != workspaceId || !inviteAddress || *inviteAddress != *address)
        return refuse("Only an invitation to the caller's verified e-mail address lets them join.");
    if (reader.getAfter(*path))
        return refuse("The invitation must be deleted in the same batch that joins the workspace.");
    if (!onlyChanges(before, after, {"memberIds", "members", "updatedAt"}))
        return refuse("Joining a workspace changes only \"memberIds\", \"members\" and \"updatedAt\".");

    Array expectedIds = arrayField(before, "memberIds");
    if (!holdsText(expectedIds, caller.uid))
        expectedIds.push_back(Value(caller.uid));
    const Value *afterIds = field(after, "memberIds");
    if (!afterIds || !afterIds->isArray() || afterIds->asArray() != expectedIds)
        return refuse("Joining a workspace adds only the caller to \"memberIds\".");

    const Map &beforeMembers = mapField(before, "members");
    const Value *afterMembersValue = field(after, "members");
    if (!afterMembersValue || !afterMembersValue->isMap())
        return refuse("Joining a workspace adds the caller's member entry.");
    const Map &afterMembers = afterMembersValue->asMap();
    const std::size_t added = beforeMembers.find(caller.uid) ? 0 : 1;
    if (afterMembers.size() != beforeMembers.size() + added)
        return refuse("Joining a workspace adds only the caller's member entry.");
    for (const auto &[uid, entry] : beforeMembers) {
        const Value *now = afterMembers.find(uid);
        if (uid != caller.uid && (!now || *now != entry))
            return refuse("Joining a workspace leaves the other members' entries unchanged.");
    }
    if (!isOwnMemberEntry(afterMembers.find(caller.uid), caller.uid, "member"))
        return refuse("A joining member's entry holds their own profile and the role \"member\".");
    if (auto problem = misshapenMemberEntry(afterMembers.find(caller.uid)))
        return RuleDecision::invalid(*problem);
    return withinShape(RuleDecision::allow(), before, after, kWorkspaceFields, "a workspace");
}

RuleDecision writeWorkspace(const CallerContext &caller, const std::string &workspaceId,
                            const std::optional<Map> &before, const std::optional<Map> &after,
                            const RuleReader &reader)
{
    if (!isSignedIn(caller))
        return refuse("Workspaces are written by signed-in users only.");
    if (!after)
        return refuse("Workspaces are not deleted by clients.");
    if (!before)
        return createWorkspace(caller, *after);
    return acceptInvite(caller, workspaceId, before, after, reader);
}

// ---- workspaces/{ws}/presence/{uid} ----------------------------------------------------

RuleDecision writePresence(const CallerContext &caller, const std::string &workspaceId, const std::string &uid,
                           const std::optional<Map> &before, const std::optional<Map> &after, const RuleReader &reader)
{
    if (!isSignedIn(caller) || uid != caller.uid)
        return refuse("A member writes only their own presence.");
    if (!isMember(reader, workspaceId, caller))
        return refuse("Only members write presence in a workspace.");
    if (after) {
        const std::string *id = textField(after, "id");
        if (!id || *id != caller.uid)
            return refuse("A presence document's \"id\" is its member's uid.");
    }
    return withinShape(RuleDecision::allow(), before, after, kPresenceFields, "a presence document");
}

// ---- workspaceInvites/{id} -------------------------------------------------------------

bool isInvitee(const CallerContext &caller, const std::optional<Map> &invite)
{
    const auto address = verifiedAddress(caller);
    const std::string *email = textField(invite, "email");
    return address && email && *email == *address;
}

bool administersInvite(const CallerContext &caller, const std::optional<Map> &invite, const RuleReader &reader)
{
    const std::string *workspaceId = textField(invite, "workspaceId");
    return workspaceId && isAdministrator(reader, *workspaceId, caller);
}

// Whether the caller could read or delete the invitation with this id, were it there.
bool mayAddressMissingInvite(const CallerContext &caller, const std::string &id, const RuleReader &reader)
{
    if (const auto address = verifiedAddress(caller)) {
        const std::string suffix = "_" + *address;
        if (id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0)
            return true;
    }
    const auto underscore = id.find('_');
    return underscore != std::string::npos && underscore > 0
           && isAdministrator(reader, std::string_view(id).substr(0, underscore), caller);
}

RuleDecision readInvite(const CallerContext &caller, const DocumentPath &path, const RuleReader &reader)
{
    if (!isSignedIn(caller))
        return refuse("Invitations are read by signed-in users only.");
    const std::optional<Map> invite = reader.get(path);
    if (invite ? isInvitee(caller, invite) || administersInvite(caller, invite, reader)
               : mayAddressMissingInvite(caller, path.id(), reader))
        return RuleDecision::allow();
    return refuse("Invitations are read by their workspace's owners and admins and by the invitee.");
}

RuleDecision writeInvite(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                         const std::optional<Map> &after, const RuleReader &reader)
{
    if (!isSignedIn(caller))
        return refuse("Invitations are written by signed-in users only.");
    if (!after) {
        if (before ? isInvitee(caller, before) || administersInvite(caller, before, reader)
                   : mayAddressMissingInvite(caller, path.id(), reader))
            return RuleDecision::allow();
        return refuse("Invitations are deleted by their workspace's owners and admins and by the invitee.");
    }
    if (!administersInvite(caller, after, reader) || (before && !administersInvite(caller, before, reader)))
        return refuse("Invitations are sent by the workspace's owners and admins.");
    const std::string *invitedBy = textField(after, "invitedByUid");
    if (!invitedBy || *invitedBy != caller.uid)
        return refuse("An invitation names its sender as \"invitedByUid\".");
    const std::string *email = textField(after, "email");
    if (!email)
        return refuse("An invitation holds the invited \"email\".");
    if (const auto problem = inviteAddressProblem(*email))
        return refuse("Invalid argument: " + *problem);
    if (normalizedAddress(*email) != *email)
        return refuse("Invalid argument: an invitation's \"email\" is trimmed and lower-cased.");
    if (path.id() != *textField(after, "workspaceId") + "_" + *email)
        return refuse("Invalid argument: an invitation's id is its workspace id, \"_\" and its e-mail address.");
    return withinShape(RuleDecision::allow(), before, after, kInviteFields, "an invitation");
}

RuleDecision listInvites(const CallerContext &caller, const Query &query, const RuleReader &reader)
{
    if (!isSignedIn(caller))
        return refuse("Invitations are listed by signed-in users only.");
    const auto address = verifiedAddress(caller);
    for (const Filter &filter : query.filters()) {
        if (filter.op != FilterOp::Equal || filter.field.segments().size() != 1 || !filter.value.isString())
            continue;
        const std::string &key = filter.field.segments().front();
        if (key == "email" && address && filter.value.asString() == *address)
            return RuleDecision::allow();
        if (key == "workspaceId" && isAdministrator(reader, filter.value.asString(), caller))
            return RuleDecision::allow();
    }
    return refuse("Invitations are listed by \"workspaceId\" by the workspace's owners and admins, or by "
                  "\"email\" (the caller's own verified address, trimmed and lower-cased).");
}

// ---- the area --------------------------------------------------------------------------

RuleDecision readWorkspaceDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &reader)
{
    const auto &segments = path.segments();
    if (segments[0] == kWorkspaceInvites)
        return segments.size() == 2 ? readInvite(caller, path, reader) : refuseOutsideRules();
    if (segments.size() == 2 || (segments.size() == 4 && segments[2] == kPresence)) {
        return isMember(reader, segments[1], caller)
                   ? RuleDecision::allow()
                   : refuse("A workspace and its presence are read by its members only.");
    }
    return refuseOutsideRules();
}

RuleDecision runWorkspaceQuery(const CallerContext &caller, const Query &query, const RuleReader &reader)
{
    if (query.isCollectionGroup())
        return refuseOutsideRules();
    const auto &segments = query.collectionPath().segments();
    if (segments.size() == 1 && segments[0] == kWorkspaceInvites)
        return listInvites(caller, query, reader);
    if (segments.size() == 1 && segments[0] == kWorkspaces) {
        const bool ownList = isSignedIn(caller)
                             && std::any_of(query.filters().begin(), query.filters().end(), [&](const Filter &f) {
                                    return f.op == FilterOp::ArrayContains && f.field == FieldPath("memberIds")
                                           && f.value.isString() && f.value.asString() == caller.uid;
                                });
        return ownList ? RuleDecision::allow()
                       : refuse("Workspaces are listed only as \"memberIds array-contains\" the caller.");
    }
    if (segments.size() == 3 && segments[0] == kWorkspaces && segments[2] == kPresence) {
        return isMember(reader, segments[1], caller) ? RuleDecision::allow()
                                                     : refuse("A workspace's presence is listed by its members only.");
    }
    return refuseOutsideRules();
}

RuleDecision writeWorkspaceDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                           const std::optional<Map> &after, const RuleReader &reader)
{
    const auto &segments = path.segments();
    if (segments[0] == kWorkspaceInvites)
        return segments.size() == 2 ? writeInvite(caller, path, before, after, reader) : refuseOutsideRules();
    if (segments.size() == 2)
        return writeWorkspace(caller, segments[1], before, after, reader);
    if (segments.size() == 4 && segments[2] == kPresence)
        return writePresence(caller, segments[1], segments[3], before, after, reader);
    return refuseOutsideRules();
}

bool isWorkspacePhoto(const ObjectPath &path)
{
    const auto &segments = path.segments();
    return segments.size() >= 4 && segments[0] == kWorkspaces && segments[2] == kPhotos;
}

RuleDecision writeWorkspaceObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    if (!isWorkspacePhoto(path))
        return refuseOutsideRules();
    return isAdministrator(reader, path.segments()[1], caller)
               ? RuleDecision::allow()
               : refuse("Workspace photos are stored by the workspace's owners and admins.");
}

RuleDecision readWorkspaceObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    if (!isWorkspacePhoto(path))
        return refuseOutsideRules();
    return isMember(reader, path.segments()[1], caller) ? RuleDecision::allow()
                                                        : refuse("Workspace photos are read by its members only.");
}

} // namespace

const RuleArea &workspaceArea()
{
    static const RuleArea area{readWorkspaceDocument, runWorkspaceQuery, writeWorkspaceDocument, writeWorkspaceObject, readWorkspaceObject};
    return area;
}

} // namespace veltrana::backend::access_rules
