// The rules of conversations, their messages, assets, typing markers, scheduled messages
// and attachment objects, and of the "messages" collection group.
//
// A participant of a conversation is a member of its workspace who is in its "memberIds",
// or any member of the workspace when it is a public channel. Participants read the
// conversation and everything under it (scheduled messages: only their own) and post in
// it.
//
// Conversations: created by a workspace member as "createdBy", among "memberIds", every
// member id a workspace member; a direct message's id is "dm_" and its sorted member ids
// joined by "_". Participants write the summary ("lastMessage*", "updatedAt") as its
// sender ("lastMessageSenderId" is the caller whenever the summary changes), pins and
// bookmarks; the creator or a workspace admin the details and membership ("name",
// "topic", "description", "memberIds", "memberNames", "isPrivate"), except that adding
// oneself to a private channel, or making it public, takes being its member or creator;
// anyone may remove themselves from a channel. The members of a direct message are fixed.
// Conversations are never deleted by clients. The backend keeps the audience revision.
// Every field a client writes is named, of its kind and bounded (text_limits.h: the shapes
// below), a message whole at kMaxMessageBytes; a conversation's fields are bounded so that
// the summary each message writes always fits. A write that changes nothing is judged too:
// it needs a participant (for messages as for conversations). A member may learn that a
// conversation is missing only where it is a direct message of their own; outside a
// conversation, a missing one and an existing one answer alike. Only direct messages take
// ids that start with "dm_".
//
// Messages: created by a participant as their own sender, ids as in the path, never as the
// bot; a reaction writes only the caller's entry; the sender edits ("content", "editedAt")
// and soft-deletes ("deletedAt", "deletedBy" = caller) a message not yet deleted; no hard
// delete. Audiences are the backend's. The "messages" group query must filter
// "workspaceId" of a workspace the caller belongs to and "audienceIds" array-contains
// "public" or the caller's id.
//
// Assets: written by participants for a message of the conversation (ids as in the path),
// deleted by that message's sender. Typing markers: one's own. Scheduled messages: one's
// own (the schedule's and the carried message's sender), pending, ids as in the path.
// Attachment objects (workspaces/{ws}/conversations/{c}/...): participants.

#include "backend/common/write.h"
#include "backend/engine/messaging_documents.h"
#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/text_limits.h"

#include <algorithm>
#include <array>
#include <set>
#include <vector>

namespace veltrana::backend::access_rules {

namespace {

// Where a document lies at or under a conversation: the ids of the path it was read from,
// as views into that path's segments (the path outlives the check that reads them), so that
// judging a write copies none of them. The places messaging::placeOf names.
struct PlaceInConversation
{
    std::string_view workspaceId;
    std::string_view conversationId;
    std::string_view collection; // empty for the conversation itself
    std::string_view id;         // the document id inside `collection`

    DocumentPath conversationPath() const { return messaging::conversationPath(workspaceId, conversationId); }
};

std::optional<PlaceInConversation> placeIn(const DocumentPath &path)
{
    const auto &s = path.segments();
    if ((s.size() != 4 && s.size() != 6) || !sameText(s[0], kWorkspaces) || !keyIs(s[2], "conversations"))
        return std::nullopt;
    if (s.size() == 4)
        return PlaceInConversation{s[1], s[3], {}, {}};
    return PlaceInConversation{s[1], s[3], s[4], s[5]};
}

bool textIs(const std::optional<Map> &data, std::string_view key, std::string_view expected)
{
    const std::string *text = textField(data, key);
    return text && *text == expected;
}

bool isNullOrAbsent(const std::optional<Map> &data, std::string_view key)
{
    const Value *value = field(data, key);
    return !value || value->isNull();
}

// The keys whose values differ between before and after.
std::set<std::string> changedKeys(const std::optional<Map> &before, const std::optional<Map> &after)
{
    std::set<std::string> keys;
    for (const auto *data : {&before, &after}) {
        if (!*data)
            continue;
        for (const auto &[key, value] : **data) {
            if (!sameField(before, after, key))
                keys.insert(key);
        }
    }
    return keys;
}

bool onlyAmong(const std::set<std::string> &keys, std::initializer_list<std::string_view> allowed)
{
    return std::all_of(keys.begin(), keys.end(), [&](const std::string &key) {
        return std::find(allowed.begin(), allowed.end(), key) != allowed.end();
    });
}

// ---- who belongs ----------------------------------------------------------------------

struct Conversation
{
    WorkspaceAccess workspace;
    std::optional<Map> data;

    bool participant(const std::string &uid) const
    {
        return workspace.member && data
               && (messaging::listContains(*data, "memberIds", uid) || messaging::isPublicChannel(*data));
    }
};

Conversation conversationOf(const RuleReader &reader, const PlaceInConversation &place, const std::string &uid,
                            bool afterBatch = false)
{
    Conversation c;
    c.workspace = workspaceAccess(reader, place.workspaceId, uid, afterBatch);
    const DocumentPath path = place.conversationPath();
    c.data = afterBatch ? reader.getAfter(path) : reader.get(path);
    return c;
}

RuleDecision refuseNotParticipant()
{
    return RuleDecision::refuse("Only members of the conversation may do this.");
}

bool allWorkspaceMembers(const RuleReader &reader, std::string_view workspaceId, const Value *ids)
{
    if (!ids || !ids->isArray())
        return false;
    for (const auto &id : ids->asArray()) {
        if (!id.isString() || !workspaceAccess(reader, workspaceId, id.asString(), true).member)
            return false;
    }
    return true;
}

std::string directMessageId(const Value &ids)
{
    std::vector<std::string> sorted;
    for (const auto &id : ids.asArray())
        sorted.push_back(id.isString() ? id.asString() : std::string());
    std::sort(sorted.begin(), sorted.end());
    std::string out = "dm_";
    for (std::size_t i = 0; i < sorted.size(); ++i)
        out += (i ? "_" : "") + sorted[i];
    return out;
}

// ---- the shapes of what clients write ---------------------------------------------------

// A conversation is shared by all its members and rewritten by every message (its summary):
// the fields any member may write are bounded so that, at their largest, the summary still
// fits (static_assert below). A channel's members, bookmarks and pins are bounded in
// entries too.
inline constexpr std::size_t kMaxConversationMembers = 5000;
inline constexpr std::size_t kMaxBookmarks = 100;
inline constexpr std::size_t kMaxPinnedMessages = 200;

constexpr FieldShape kBookmarkFields[]{{"id", FieldKind::text, kMaxIdBytes},
                                       {"title", FieldKind::text, kMaxNameBytes},
                                       {"url", FieldKind::text, kMaxUrlBytes},
                                       {"emoji", FieldKind::text, kMaxEmojiBytes}};

constexpr FieldShape kConversationFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"type", FieldKind::text, 16},
    {"name", FieldKind::text, kMaxNameBytes},
    {"topic", FieldKind::text, kMaxStatusTextBytes},
    {"description", FieldKind::text, kMaxDescriptionBytes},
    {"isPrivate", FieldKind::boolean, 1},
    {"createdBy", FieldKind::text, kMaxIdBytes},
    {"memberIds", FieldKind::list, 160 * 1024, kMaxConversationMembers, FieldKind::text, kMaxIdBytes},
    {"memberNames", FieldKind::map, 256 * 1024, kMaxConversationMembers, FieldKind::text, kMaxNameBytes},
    {"pinnedMessageIds", FieldKind::list, 16 * 1024, kMaxPinnedMessages, FieldKind::text, kMaxIdBytes},
    {"bookmarks", FieldKind::list, 64 * 1024, kMaxBookmarks, FieldKind::any, 0, kBookmarkFields},
    {"lastMessagePreview", FieldKind::text, kMaxPreviewBytes},
    {"lastMessageSenderName", FieldKind::text, kMaxNameBytes},
    {"lastMessageSenderId", FieldKind::text, kMaxIdBytes},
    {"lastMessageAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"updatedAt", FieldKind::timestamp, kMaxTimestampBytes},
    {messaging::kAudienceRevision, FieldKind::number, kMaxNumberBytes},
};

// The most a conversation takes with every field at its bound (one byte more per text).
constexpr std::size_t largestConversation()
{
    std::size_t bytes = 0;
    for (const auto &field : kConversationFields)
        bytes += field.key.size() + 1 + field.maxBytes + 1;
    return bytes;
}
static_assert(largestConversation() <= kMaxDocumentBytes,
              "a conversation at its bounds must leave room for the summary each message writes");

// A message is bounded whole (kMaxMessageBytes); its fields are those a message has.
constexpr FieldShape kMessageFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"conversationId", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"senderId", FieldKind::text, kMaxIdBytes},
    {"senderName", FieldKind::text, kMaxNameBytes},
    {"senderPhotoUrl", FieldKind::text, kMaxUrlBytes},
    {"content", FieldKind::map, kMaxMessageBytes},
    {"repliedMessage", FieldKind::map, kMaxMessageBytes},
    {"reactions", FieldKind::map, kMaxMessageBytes, kMaxConversationMembers, FieldKind::text, kMaxEmojiBytes},
    {"audienceIds", FieldKind::list, kMaxMessageBytes, 0, FieldKind::text, kMaxIdBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"editedAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"deletedAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"deletedBy", FieldKind::text, kMaxIdBytes},
    {"scheduledAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"isAiBot", FieldKind::boolean, 1},
    {messaging::kAudienceRevision, FieldKind::number, kMaxNumberBytes},
};

constexpr FieldShape kAssetFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"conversationId", FieldKind::text, kMaxIdBytes},
    {"messageId", FieldKind::text, kMaxIdBytes},
    {"type", FieldKind::text, 16},
    {"url", FieldKind::text, kMaxUrlBytes},
    {"name", FieldKind::text, kMaxNameBytes},
    {"contentType", FieldKind::text, 256},
    {"sizeBytes", FieldKind::number, kMaxNumberBytes},
    {"addedBy", FieldKind::text, kMaxIdBytes},
    {"addedByName", FieldKind::text, kMaxNameBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
};

constexpr FieldShape kTypingFields[]{{"uid", FieldKind::text, kMaxIdBytes},
                                     {"name", FieldKind::text, kMaxNameBytes},
                                     {"updatedAt", FieldKind::timestamp, kMaxTimestampBytes}};

constexpr FieldShape kScheduledFields[]{
    {"id", FieldKind::text, kMaxIdBytes},
    {"workspaceId", FieldKind::text, kMaxIdBytes},
    {"conversationId", FieldKind::text, kMaxIdBytes},
    {"senderId", FieldKind::text, kMaxIdBytes},
    {"status", FieldKind::text, 16},
    {"scheduledAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"createdAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"sentAt", FieldKind::timestamp, kMaxTimestampBytes},
    {"sentMessageId", FieldKind::text, kMaxIdBytes},
    {"error", FieldKind::text, kMaxDescriptionBytes},
    {"message", FieldKind::map, kMaxMessageBytes},
};

// ---- conversations --------------------------------------------------------------------

// What a client writes of a conversation, each field of its kind and within its bounds.
RuleDecision checkConversationFields(const std::optional<Map> &before, const Map &after)
{
    return withinShape(RuleDecision::allow(), before, after, kConversationFields, "a conversation");
}

RuleDecision createConversation(const CallerContext &caller, const PlaceInConversation &place, const Map &after,
                                const RuleReader &reader)
{
    const std::optional<Map> data = after;
    if (!workspaceAccess(reader, place.workspaceId, caller.uid, true).member)
        return RuleDecision::refuse("Only members of the workspace may create conversations in it.");
    if (!textIs(data, "id", place.conversationId) || !textIs(data, "workspaceId", place.workspaceId))
        return RuleDecision::refuse("A conversation's \"id\" and \"workspaceId\" must be those of its path.");
    if (!textIs(data, "createdBy", caller.uid) || !messaging::listContains(after, "memberIds", caller.uid))
        return RuleDecision::refuse("A conversation is created by one of its members as \"createdBy\".");
    if (!allWorkspaceMembers(reader, place.workspaceId, after.find("memberIds")))
        return RuleDecision::refuse("Every member of a conversation must be a member of its workspace.");
    if (textIs(data, "type", "directMessage")) {
        if (place.conversationId != directMessageId(*after.find("memberIds")))
            return RuleDecision::refuse("A direct message's id is \"dm_\" and its sorted member ids joined by \"_\".");
    } else if (messaging::isDirectMessageId(place.conversationId)) {
        // A channel under such an id would keep its members from ever opening their
        // direct message.
        return RuleDecision::refuse("Only a direct message's id starts with \"dm_\".");
    } else if (!textIs(data, "type", "channel")) {
        return RuleDecision::refuse("A conversation is a \"channel\" or a \"directMessage\".");
    }
    if (!textIs(data, "lastMessageSenderId", caller.uid)
        && (!isNullOrAbsent(data, "lastMessagePreview") || !isNullOrAbsent(data, "lastMessageSenderName")))
        return RuleDecision::refuse("The last message's sender of a conversation is the caller.");
    return checkConversationFields(std::nullopt, after);
}

// Removing oneself: "memberIds" loses exactly the caller and "memberNames" at most the
// caller's entry.
bool removesOnlyCaller(const Map &before, const Map &after, const std::string &uid)
{
    if (!messaging::listContains(before, "memberIds", uid) || messaging::listContains(after, "memberIds", uid))
        return false;
    const auto without = [&](const Map &data) {
        Array rest;
        if (const Value *ids = data.find("memberIds"); ids && ids->isArray())
            for (const auto &id : ids->asArray())
                if (!(id.isString() && id.asString() == uid))
                    rest.push_back(id);
        return rest;
    };
    if (without(before) != without(after))
        return false;
    const Value *namesBefore = before.find("memberNames");
    const Value *namesAfter = after.find("memberNames");
    Map a = namesBefore && namesBefore->isMap() ? namesBefore->asMap() : Map{};
    Map b = namesAfter && namesAfter->isMap() ? namesAfter->asMap() : Map{};
    a.erase(uid);
    b.erase(uid);
    return a == b;
}

RuleDecision updateConversation(const CallerContext &caller, const PlaceInConversation &place, const Map &before,
                                const Map &after, const RuleReader &reader)
{
    std::set<std::string> keys = changedKeys(before, after);
    keys.erase(std::string(messaging::kAudienceRevision)); // the backend keeps it
    const Conversation conversation{workspaceAccess(reader, place.workspaceId, caller.uid), before};
    // A write that changes nothing is still judged: it may not tell an outsider that what it
    // wrote is what is stored.
    if (keys.empty())
        return conversation.participant(caller.uid) ? RuleDecision::allow() : refuseNotParticipant();
    const bool directMessage = textIs(before, "type", "directMessage");
    const bool membershipChanged = keys.contains("memberIds") || keys.contains("memberNames");

    for (const auto &key : keys) {
        if (key == "id" || key == "workspaceId" || key == "type" || key == "createdBy" || key == "createdAt")
            return RuleDecision::refuse("The field \"" + key + "\" of a conversation never changes.");
    }
    // Leaving a channel.
    if (!directMessage && onlyAmong(keys, {"memberIds", "memberNames", "updatedAt"})
        && removesOnlyCaller(before, after, caller.uid))
        return RuleDecision::allow();

    const bool creator = textIs(before, "createdBy", caller.uid);
    const bool manager = conversation.workspace.member && (creator || conversation.workspace.canAdminister());
    // The summary names its writer: the last message's sender is the caller whenever the
    // summary changes, so nobody's name can stand over text they did not write.
    const bool summaryChanged = keys.contains("lastMessagePreview") || keys.contains("lastMessageSenderName")
                                || keys.contains("lastMessageSenderId") || keys.contains("lastMessageAt");
    if (summaryChanged
        && (!conversation.participant(caller.uid) || !textIs(after, "lastMessageSenderId", caller.uid)))
        return RuleDecision::refuse("The last message's sender of a conversation is the caller.");
    for (const auto &key : keys) {
        if (key == "lastMessagePreview" || key == "lastMessageSenderName" || key == "lastMessageAt"
            || key == "lastMessageSenderId" || key == "updatedAt" || key == "pinnedMessageIds" || key == "bookmarks") {
            if (!conversation.participant(caller.uid))
                return refuseNotParticipant();
        } else if (key == "name" || key == "topic" || key == "description" || key == "memberIds"
                   || key == "memberNames" || key == "isPrivate") {
            if (!manager)
                return RuleDecision::refuse("Only the channel's creator or a workspace admin may change \"" + key + "\".");
            if (directMessage && (key == "memberIds" || key == "memberNames" || key == "isPrivate"))
                return RuleDecision::refuse("The members of a direct message never change.");
        } else {
            return RuleDecision::refuse("The field \"" + key + "\" is not part of a conversation.");
        }
    }
    // An admin manages a private channel without reading it: joining it, or opening it to
    // everyone, takes being in it already or having created it.
    const bool privateBefore = !directMessage && !messaging::isPublicChannel(before);
    if (privateBefore && !creator && !messaging::listContains(before, "memberIds", caller.uid)) {
        if (messaging::listContains(after, "memberIds", caller.uid))
            return RuleDecision::refuse("Only a member or the creator of a private channel may add themselves to it.");
        if (messaging::isPublicChannel(after))
            return RuleDecision::refuse("Only a member or the creator of a private channel may make it public.");
    }
    if (membershipChanged && !allWorkspaceMembers(reader, place.workspaceId, after.find("memberIds")))
        return RuleDecision::refuse("Every member of a conversation must be a member of its workspace.");
    return checkConversationFields(before, after);
}

// ---- messages -------------------------------------------------------------------------

// An allowed write of a message, within the size and the fields of a message.
RuleDecision withinMessageSize(RuleDecision decision, const Map &message,
                               const std::optional<Map> &before = std::nullopt)
{
    if (!decision.allowed)
        return decision;
    // Its size and its fields in one walk; a message over its size is refused for that first.
    std::size_t size = 0;
    auto problem = misshapenChange(before, message, kMessageFields, "a message", size);
    if (problem)
        size = documentSize(message);
    if (size > kMaxMessageBytes)
        return RuleDecision::invalid("A message may take at most " + std::to_string(kMaxMessageBytes / 1024) + " KiB.");
    if (problem)
        return RuleDecision::invalid(*problem);
    return decision;
}

// The fields of a new message its rules look at, found in one pass over it (the first
// entry of a key, as Map::find finds it).
struct NewMessageFields
{
    const Value *senderId = nullptr;
    const Value *id = nullptr;
    const Value *conversationId = nullptr;
    const Value *workspaceId = nullptr;
    const Value *isAiBot = nullptr;
    const Value *deletedAt = nullptr;
    const Value *deletedBy = nullptr;
    const Value *content = nullptr;

    explicit NewMessageFields(const Map &message)
    {
        for (const auto &[key, value] : message) {
            const Value **slot = nullptr;
            switch (key.size()) {
            case 2: slot = keyIs(key, "id") ? &id : nullptr; break;
            case 7: slot = keyIs(key, "content") ? &content : keyIs(key, "isAiBot") ? &isAiBot : nullptr; break;
            case 8: slot = keyIs(key, "senderId") ? &senderId : nullptr; break;
            case 9: slot = keyIs(key, "deletedAt") ? &deletedAt : keyIs(key, "deletedBy") ? &deletedBy : nullptr; break;
            case 11: slot = keyIs(key, "workspaceId") ? &workspaceId : nullptr; break;
            case 14: slot = keyIs(key, "conversationId") ? &conversationId : nullptr; break;
            default: break;
            }
            if (slot && !*slot)
                *slot = &value;
        }
    }

    static bool textIs(const Value *value, std::string_view expected)
    {
        return value && value->isString() && sameText(value->asString(), expected);
    }
    static bool isNullOrAbsent(const Value *value) { return !value || value->isNull(); }
};

RuleDecision checkNewMessage(const CallerContext &caller, const PlaceInConversation &place, const Map &message,
                             const RuleReader &reader)
{
    const NewMessageFields m(message);
    if (!m.textIs(m.senderId, caller.uid))
        return RuleDecision::refuse("A message is sent by the caller as \"senderId\".");
    if (!m.textIs(m.id, place.id) || !m.textIs(m.conversationId, place.conversationId)
        || !m.textIs(m.workspaceId, place.workspaceId))
        return RuleDecision::refuse("A message's \"id\", \"conversationId\" and \"workspaceId\" must be those of its path.");
    if (const Value *bot = m.isAiBot; bot && !(bot->isBool() && !bot->asBool()) && !bot->isNull())
        return RuleDecision::refuse("Only the backend posts as the AI teammate.");
    if (!m.isNullOrAbsent(m.deletedAt) || !m.isNullOrAbsent(m.deletedBy))
        return RuleDecision::refuse("A message is not sent deleted.");
    if (!m.content || !m.content->isMap())
        return RuleDecision::refuse("A message carries its content as a map.");
    if (!conversationOf(reader, place, caller.uid, true).participant(caller.uid))
        return refuseNotParticipant();
    return withinMessageSize(RuleDecision::allow(), message);
}

RuleDecision writeMessage(const CallerContext &caller, const PlaceInConversation &place, const std::optional<Map> &before,
                          const std::optional<Map> &after, const RuleReader &reader)
{
    if (!after)
        return RuleDecision::refuse("Messages are deleted by marking them deleted, never removed.");
    if (!before)
        return checkNewMessage(caller, place, *after, reader);

    const std::set<std::string> keys = changedKeys(before, after);
    const bool ownMessage = textIs(before, "senderId", caller.uid);
    const bool deleted = !isNullOrAbsent(before, "deletedAt");
    if (keys.empty()) // judged all the same: it may not confirm an outsider's guess
        return conversationOf(reader, place, caller.uid).participant(caller.uid) ? RuleDecision::allow()
                                                                                : refuseNotParticipant();
    if (onlyAmong(keys, {"reactions"})) {
        const Value *a = field(before, "reactions");
        const Value *b = field(after, "reactions");
        Map mine = a && a->isMap() ? a->asMap() : Map{};
        Map theirs = b && b->isMap() ? b->asMap() : Map{};
        if (const Value *emoji = theirs.find(caller.uid); emoji && !emoji->isString())
            return RuleDecision::refuse("A reaction is one emoji.");
        mine.erase(caller.uid);
        theirs.erase(caller.uid);
        if (mine != theirs)
            return RuleDecision::refuse("A member sets only their own reaction.");
        return conversationOf(reader, place, caller.uid).participant(caller.uid) ? RuleDecision::allow()
                                                                                : refuseNotParticipant();
    }
    if (!ownMessage)
        return RuleDecision::refuse("Only its sender may change a message.");
    if (deleted)
        return RuleDecision::refuse("A deleted message cannot be changed.");
    if (onlyAmong(keys, {"content", "editedAt"})) {
        const Value *content = field(after, "content");
        if (!content || !content->isMap() || isNullOrAbsent(after, "editedAt"))
            return RuleDecision::refuse("An edit replaces the content and stamps \"editedAt\".");
        return RuleDecision::allow();
    }
    if (onlyAmong(keys, {"deletedAt", "deletedBy"})) {
        if (!textIs(after, "deletedBy", caller.uid) || isNullOrAbsent(after, "deletedAt"))
            return RuleDecision::refuse("A deletion stamps \"deletedAt\" and names the caller as \"deletedBy\".");
        return RuleDecision::allow();
    }
    // Sent again whole: the rules of a new message (the backend sets its audience again).
    return checkNewMessage(caller, place, *after, reader);
}

// ---- assets, typing, scheduled messages -----------------------------------------------

RuleDecision writeAsset(const CallerContext &caller, const PlaceInConversation &place, const std::optional<Map> &before,
                        const std::optional<Map> &after, const RuleReader &reader)
{
    if (!after) {
        if (!before)
            return conversationOf(reader, place, caller.uid).participant(caller.uid) ? RuleDecision::allow()
                                                                                    : refuseNotParticipant();
        const std::string *messageId = textField(before, "messageId");
        const std::optional<Map> message =
            messageId ? reader.get(place.conversationPath().collection("messages").document(*messageId)) : std::nullopt;
        return textIs(message, "senderId", caller.uid)
                   ? RuleDecision::allow()
                   : RuleDecision::refuse("An asset is removed by the sender of its message.");
    }
    const std::string *messageId = textField(after, "messageId");
    if (!textIs(after, "id", place.id) || !textIs(after, "workspaceId", place.workspaceId)
        || !textIs(after, "conversationId", place.conversationId) || !messageId
        || place.id.rfind(*messageId + "_", 0) != 0)
        return RuleDecision::refuse("An asset's ids must be those of its path and of its message.");
    if (!reader.getAfter(place.conversationPath().collection("messages").document(*messageId)))
        return RuleDecision::refuse("An asset belongs to a message of the conversation.");
    return conversationOf(reader, place, caller.uid, true).participant(caller.uid) ? RuleDecision::allow()
                                                                                  : refuseNotParticipant();
}

RuleDecision writeTyping(const CallerContext &caller, const PlaceInConversation &place, const std::optional<Map> &after,
                         const RuleReader &reader)
{
    if (place.id != caller.uid)
        return RuleDecision::refuse("A typing marker is its user's own.");
    if (!after)
        return RuleDecision::allow();
    if (!textIs(after, "uid", caller.uid))
        return RuleDecision::refuse("A typing marker's \"uid\" is its user's.");
    return conversationOf(reader, place, caller.uid).participant(caller.uid) ? RuleDecision::allow()
                                                                            : refuseNotParticipant();
}

RuleDecision writeScheduled(const CallerContext &caller, const PlaceInConversation &place,
                            const std::optional<Map> &before, const std::optional<Map> &after, const RuleReader &reader)
{
    // Participants only, whatever the write: deleting a schedule that is not there tells an
    // outsider nothing either.
    if (!conversationOf(reader, place, caller.uid).participant(caller.uid))
        return refuseNotParticipant();
    if (before && !textIs(before, "senderId", caller.uid))
        return RuleDecision::refuse("A scheduled message is its sender's own.");
    if (!after)
        return RuleDecision::allow();
    const Value *carried = field(after, "message");
    if (!carried || !carried->isMap())
        return RuleDecision::refuse("A scheduled message carries its message as a map.");
    const Map &message = carried->asMap();
    if (!textIs(after, "senderId", caller.uid) || !textIs(message, "senderId", caller.uid))
        return RuleDecision::refuse("A scheduled message is sent by the caller as its \"senderId\".");
    if (!textIs(after, "id", place.id) || !textIs(after, "conversationId", place.conversationId)
        || !textIs(after, "workspaceId", place.workspaceId))
        return RuleDecision::refuse("A scheduled message's ids must be those of its path.");
    if (!(isNullOrAbsent(after, "status") || textIs(after, "status", "pending")) || !isNullOrAbsent(after, "sentAt")
        || !isNullOrAbsent(after, "sentMessageId") || !isNullOrAbsent(after, "error"))
        return RuleDecision::refuse("A scheduled message is written pending; the backend sends it.");
    // The carried message must be one the caller may send here.
    return checkNewMessage(caller, place, message, reader);
}

// ---- dispatch -------------------------------------------------------------------------

RuleDecision readMessagingDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &reader)
{
    const auto place = placeIn(path);
    if (!place || !isSignedIn(caller))
        return refuseOutsideRules();
    const Conversation conversation = conversationOf(reader, *place, caller.uid);
    if (!conversation.workspace.member)
        return RuleDecision::refuse("Only members of the workspace may read its conversations.");
    if (!conversation.data) // nothing to see: a direct message not opened yet, say
        return messaging::mayLearnIsMissing(place->conversationId, caller.uid) ? RuleDecision::allow()
                                                                               : refuseNotParticipant();
    if (!conversation.participant(caller.uid))
        return refuseNotParticipant();
    if (place->collection == "scheduledMessages") {
        const auto scheduled = reader.get(path);
        if (scheduled && !textIs(scheduled, "senderId", caller.uid))
            return RuleDecision::refuse("A scheduled message is its sender's own.");
    }
    return RuleDecision::allow();
}

const Filter *findFilter(const Query &query, std::string_view field, FilterOp op)
{
    for (const auto &filter : query.filters()) {
        if (filter.op == op && filter.field == FieldPath(field))
            return &filter;
    }
    return nullptr;
}

bool filtersTextEqual(const Query &query, std::string_view field, FilterOp op, std::string_view value)
{
    const Filter *filter = findFilter(query, field, op);
    return filter && filter->value.isString() && filter->value.asString() == value;
}

RuleDecision runGroupQuery(const CallerContext &caller, const Query &query, const RuleReader &reader)
{
    const Filter *workspace = findFilter(query, "workspaceId", FilterOp::Equal);
    if (!workspace || !workspace->value.isString()
        || !workspaceAccess(reader, workspace->value.asString(), caller.uid).member)
        return RuleDecision::refuse("A query of messages across conversations must filter \"workspaceId\" of a "
                                    "workspace the caller belongs to.");
    if (!filtersTextEqual(query, "audienceIds", FilterOp::ArrayContains, messaging::kPublicAudience)
        && !filtersTextEqual(query, "audienceIds", FilterOp::ArrayContains, caller.uid))
        return RuleDecision::refuse("A query of messages across conversations must filter \"audienceIds\" "
                                    "array-contains \"public\" or the caller's id.");
    return RuleDecision::allow();
}

RuleDecision runMessagingQuery(const CallerContext &caller, const Query &query, const RuleReader &reader)
{
    if (!isSignedIn(caller))
        return refuseOutsideRules();
    if (query.isCollectionGroup())
        return runGroupQuery(caller, query, reader);
    const auto &s = query.collectionPath().segments();
    if (s.size() == 3) {
        if (!workspaceAccess(reader, s[1], caller.uid).member)
            return RuleDecision::refuse("Only members of the workspace may list its conversations.");
        const bool ownOnly = filtersTextEqual(query, "memberIds", FilterOp::ArrayContains, caller.uid);
        const Filter *isPrivate = findFilter(query, "isPrivate", FilterOp::Equal);
        const bool publicOnly = filtersTextEqual(query, "type", FilterOp::Equal, "channel") && isPrivate
                                && isPrivate->value == Value(false);
        return ownOnly || publicOnly ? RuleDecision::allow()
                                     : RuleDecision::refuse("A list of conversations must filter \"memberIds\" "
                                                            "array-contains the caller, or public channels.");
    }
    if (s.size() != 5)
        return refuseOutsideRules();
    const PlaceInConversation place{s[1], s[3], s[4], {}};
    if (place.collection == "scheduledMessages") {
        if (!filtersTextEqual(query, "senderId", FilterOp::Equal, caller.uid))
            return RuleDecision::refuse("A list of scheduled messages must filter \"senderId\" == the caller.");
    } else if (place.collection != "messages" && place.collection != "assets" && place.collection != "typing") {
        return refuseOutsideRules();
    }
    return conversationOf(reader, place, caller.uid).participant(caller.uid) ? RuleDecision::allow()
                                                                            : refuseNotParticipant();
}

RuleDecision writeMessagingDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                           const std::optional<Map> &after, const RuleReader &reader)
{
    const auto place = placeIn(path);
    if (!place || !isSignedIn(caller))
        return refuseOutsideRules();
    if (place->collection.empty()) {
        if (!after)
            return RuleDecision::refuse("Conversations are never deleted by clients.");
        if (!before)
            return createConversation(caller, *place, *after, reader);
        return updateConversation(caller, *place, *before, *after, reader);
    }
    if (keyIs(place->collection, "messages")) {
        // A new message is judged whole by checkNewMessage, its size and fields included:
        // judging them again would only repeat the same answer.
        if (!after || !before)
            return writeMessage(caller, *place, before, after, reader);
        return withinMessageSize(writeMessage(caller, *place, before, after, reader), *after, before);
    }
    if (place->collection == "assets")
        return withinShape(writeAsset(caller, *place, before, after, reader), before, after, kAssetFields, "an asset");
    if (place->collection == "typing")
        return withinShape(writeTyping(caller, *place, after, reader), before, after, kTypingFields, "a typing marker");
    if (place->collection == "scheduledMessages")
        return withinShape(writeScheduled(caller, *place, before, after, reader), before, after, kScheduledFields,
                           "a scheduled message");
    return refuseOutsideRules();
}

// workspaces/{ws}/conversations/{c}/<file>...: the conversation's participants.
RuleDecision messagingObjectAccess(const CallerContext &caller, const ObjectPath &path, const RuleReader &reader)
{
    const auto &s = path.segments();
    if (!isSignedIn(caller) || s.size() < 5)
        return refuseOutsideRules();
    const PlaceInConversation place{s[1], s[3], {}, {}};
    return conversationOf(reader, place, caller.uid).participant(caller.uid) ? RuleDecision::allow()
                                                                            : refuseNotParticipant();
}

} // namespace

const RuleArea &messagingArea()
{
    static const RuleArea area{readMessagingDocument, runMessagingQuery, writeMessagingDocument, messagingObjectAccess, messagingObjectAccess};
    return area;
}

} // namespace veltrana::backend::access_rules
