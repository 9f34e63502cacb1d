// users/{uid} and every document and object under it: only the signed-in user {uid}.
// The user document itself may change only "profileCard", "email", "phoneNumber",
// "accountCreationTime" and "googleCredential"; other fields ("roles", "deactivated",
// "firebaseMessagingTokens", ...) may be sent but not changed; it is never deleted by its
// user.

#include "backend/engine/rules/rule_areas.h"

#include <algorithm>
#include <array>

namespace veltrana::backend::access_rules {

namespace {

constexpr std::array<std::string_view, 5> kClientWritableUserFields{
    "profileCard", "email", "phoneNumber", "accountCreationTime", "googleCredential"};

// True when the segments lie under users/{caller}.
bool isOwnUserTree(const CallerContext &caller, const std::vector<std::string> &segments)
{
    return isSignedIn(caller) && segments.size() >= 2 && segments[0] == "users" && segments[1] == caller.uid;
}

RuleDecision readDocument(const CallerContext &caller, const DocumentPath &path, const RuleReader &)
{
    return isOwnUserTree(caller, path.segments()) ? RuleDecision::allow() : refuseOutsideRules();
}

RuleDecision runQuery(const CallerContext &caller, const Query &query, const RuleReader &)
{
    const auto &segments = query.collectionPath().segments();
    return segments.size() >= 3 && isOwnUserTree(caller, segments) ? RuleDecision::allow() : refuseOutsideRules();
}

RuleDecision writeDocument(const CallerContext &caller, const DocumentPath &path, const std::optional<Map> &before,
                           const std::optional<Map> &after, const RuleReader &)
{
    const auto &segments = path.segments();
    if (!isOwnUserTree(caller, segments))
        return refuseOutsideRules();
    if (segments.size() > 2)
        return RuleDecision::allow();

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
        if (!writable && !sameField(before, after, key))
            return RuleDecision::refuse("The field \"" + std::string(key)
                                        + "\" of the user document is managed by the server.");
    }
    return RuleDecision::allow();
}

RuleDecision writeObject(const CallerContext &caller, const ObjectPath &path, const RuleReader &)
{
    return path.segments().size() >= 3 && isOwnUserTree(caller, path.segments()) ? RuleDecision::allow()
                                                                                : refuseOutsideRules();
}

} // namespace

const RuleArea &userArea()
{
    static const RuleArea area{readDocument, runQuery, writeDocument, writeObject, writeObject};
    return area;
}

} // namespace veltrana::backend::access_rules
