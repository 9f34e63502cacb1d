// users/{uid}, the user's own collections under it and the user's stored objects: only the
// signed-in user {uid}.
// The user document itself may change only "profileCard", "email", "phoneNumber",
// "accountCreationTime" and "googleCredential"; other fields ("roles", "deactivated",
// "firebaseMessagingTokens", ...) may be sent but not changed (the rule judges what a write
// changes, not what it names: an empty list where the document has none is no change); it
// is never deleted by its user.
// The collections under it are a fixed list (anything else is refused): preferences,
// workspacePrefs and conversationReads belong to the user; notifications are written by
// the backend alone, their user may only set "readAt" to the server time; a push
// registration messagingTokens/{token} names its own token in "token".

#include "backend/engine/rules/rule_areas.h"

#include <algorithm>
#include <array>

namespace veltrana::backend::access_rules {

namespace {

constexpr std::array<std::string_view, 5> kClientWritableUserFields{
    "profileCard", "email", "phoneNumber", "accountCreationTime", "googleCredential"};

enum class UserCollection { none, ownedByUser, notifications, messagingTokens };

// The collections under users/{uid} its user fills as it likes.
constexpr std::array<std::string_view, 4> kAccountCollections{"preferences", "workspacePrefs", "conversationReads",
                                                              "messagingTokens"};

// Whether the two hold the same: equal values, where a missing value, null and an empty
// list or map all mean "none" (a client that writes its whole account back sends the
// server's empty lists as [] where the document has nothing, and changes nothing).
bool sameMeaning(const Value *a, const Value *b)
{
    const auto none = [](const Value *v) {
        return !v || v->isNull() || (v->isArray() && v->asArray().empty()) || (v->isMap() && v->asMap().empty());
    };
    if (none(a) || none(b))
        return none(a) && none(b);
    return *a == *b;
}

// What the collection users/{uid}/{name} is.
UserCollection userCollection(std::string_view name)
{
    if (name == "preferences" || name == "workspacePrefs" || name == "conversationReads")
        return UserCollection::ownedByUser;
    if (name == "notifications")
        return UserCollection::notifications;
    if (name == "messagingTokens")
        return UserCollection::messagingTokens;
    return UserCollection::none;
}

// True when the segments lie under users/{caller}.
bool isOwnUserTree(const CallerContext &caller, const std::vector<std::string> &segments)
{
    return isSignedIn(caller) && segments.size() >= 2 && segments[0] == "users" && segments[1] == caller.uid;
}

// The user document, or a document of one of the user's collections.
bool isOwnUserDocument(const CallerContext &caller, const std::vector<std::string> &segments)
{
    if (!isOwnUserTree(caller, segments))
        return false;
    return segments.size() == 2 || (segments.size() == 4 && userCollection(segments[2]) != UserCollection::none);
}

RuleDecision readUserDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &)
{
    return isOwnUserDocument(caller, path.segments()) ? RuleDecision::allow() : refuseOutsideRules();
}

RuleDecision runUserQuery(const CallerContext &caller, const Query &query, const RuleReader &)
{
    const auto &segments = query.collectionPath().segments();
    return segments.size() == 3 && isOwnUserTree(caller, segments) && userCollection(segments[2]) != UserCollection::none
               ? RuleDecision::allow()
               : refuseOutsideRules();
}

// A notification is the backend's: its user may only mark it read, with the server time.
RuleDecision writeNotification(const std::optional<Map> &before, const std::optional<Map> &after,
                               const RuleReader &reader)
{
    if (!before || !after)
        return RuleDecision::refuse("Notifications are created and removed by the server.");
    if (!onlyChanges(before, after, {"readAt"}))
        return RuleDecision::refuse("Only \"readAt\" of a notification may be changed.");
    const Value *readAt = field(after, "readAt");
    const auto now = reader.requestTime();
    if (!readAt || !readAt->isTimestamp() || !now || readAt->asTimestamp() != *now)
        return RuleDecision::refuse("A notification is marked read with the server time.");
    return RuleDecision::allow();
}

// A push registration is named by its token.
RuleDecision writeMessagingToken(const DocumentPath &path, const std::optional<Map> &after)
{
    if (!after)
        return RuleDecision::allow();
    const std::string *token = textField(after, "token");
    if (!token || *token != path.segments().back())
        return RuleDecision::refuse("A push registration must name its own token in \"token\".");
    return RuleDecision::allow();
}

RuleDecision writeUserDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                           const std::optional<Map> &after, const RuleReader &reader)
{
    const auto &segments = path.segments();
    if (!isOwnUserDocument(caller, segments))
        return refuseOutsideRules();
    if (segments.size() > 2) {
        switch (userCollection(segments[2])) {
        case UserCollection::notifications:
            return writeNotification(before, after, reader);
        case UserCollection::messagingTokens:
            return writeMessagingToken(path, after);
        case UserCollection::ownedByUser:
        case UserCollection::none:
            break;
        }
        return RuleDecision::allow();
    }

    // The user document itself.
    if (!after)
        return RuleDecision::refuse("The user document cannot be deleted by its user.");
    std::vector<std::string_view> keys;
    if (before)
        for (const auto &[key, value] : *before)
            keys.push_back(key);
    for (const auto &[key, value] : *after)
        keys.push_back(key);
    for (const auto key : keys) {
        const bool writable = std::find(kClientWritableUserFields.begin(), kClientWritableUserFields.end(), key)
                              != kClientWritableUserFields.end();
        if (!writable && !sameMeaning(field(before, key), field(after, key)))
            return RuleDecision::refuse("The field \"" + std::string(key)
                                        + "\" of the user document is managed by the server.");
    }
    return RuleDecision::allow();
}

RuleDecision writeUserObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &)
{
    return path.segments().size() >= 3 && isOwnUserTree(caller, path.segments()) ? RuleDecision::allow()
                                                                                : refuseOutsideRules();
}

} // namespace

std::vector<CollectionPath> accountCollections(const std::string &uid)
{
    std::vector<CollectionPath> collections;
    for (const std::string_view name : kAccountCollections)
        collections.push_back(CollectionPath::fromSegments({"users", uid, std::string(name)}));
    return collections;
}

std::vector<std::string> accountCollectionIds()
{
    return {kAccountCollections.begin(), kAccountCollections.end()};
}

bool isAccountPlace(const std::string &uid, const DocumentPath &path)
{
    const auto &segments = path.segments();
    if (uid.empty() || segments.size() < 2 || segments[0] != "users" || segments[1] != uid)
        return false;
    return segments.size() == 2
           || (segments.size() == 4
               && std::find(kAccountCollections.begin(), kAccountCollections.end(), segments[2]) != kAccountCollections.end());
}

const RuleArea &userArea()
{
    static const RuleArea area{readUserDocument, runUserQuery, writeUserDocument, writeUserObject, writeUserObject};
    return area;
}

} // namespace veltrana::backend::access_rules
