#include "backend/engine/rules/access_rules.h"

#include "backend/common/errors.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace veltrana::backend::access_rules {

namespace {

constexpr std::string_view kUsers = "users";
constexpr std::string_view kPrivacyPolicies = "privacyPolicies";
constexpr std::array<std::string_view, 5> kClientWritableUserFields{
    "profileCard", "email", "phoneNumber", "accountCreationTime", "googleCredential"};

bool isSignedIn(const CallerContext &caller)
{
    return !caller.uid.empty();
}

// True when the segments lie under users/{caller}.
bool isOwnUserTree(const CallerContext &caller, const std::vector<std::string> &segments)
{
    return isSignedIn(caller) && segments.size() >= 2 && segments[0] == kUsers
        && segments[1] == caller.uid;
}

RuleDecision refuseOutsideRules()
{
    return RuleDecision::refuse("No rule allows this operation.");
}

const Value *field(const std::optional<Map> &data, std::string_view key)
{
    return data ? data->find(key) : nullptr;
}

bool sameField(const std::optional<Map> &before, const std::optional<Map> &after,
               std::string_view key)
{
    const Value *a = field(before, key);
    const Value *b = field(after, key);
    if (!a || !b)
        return a == b;
    return *a == *b;
}

} // namespace

RuleDecision canReadDocument(const CallerContext &caller, const DocumentPath &path)
{
    if (caller.privileged)
        return RuleDecision::allow();
    const auto &segments = path.segments();
    if (segments.size() == 2 && segments[0] == kPrivacyPolicies)
        return RuleDecision::allow();
    if (isOwnUserTree(caller, segments))
        return RuleDecision::allow();
    return refuseOutsideRules();
}

RuleDecision canRunQuery(const CallerContext &caller, const Query &query)
{
    if (caller.privileged)
        return RuleDecision::allow();
    if (query.isCollectionGroup())
        return RuleDecision::refuse("Collection-group queries are not open to clients.");
    const auto &segments = query.collectionPath().segments();
    if (segments.size() == 1 && segments[0] == kPrivacyPolicies)
        return RuleDecision::allow();
    if (segments.size() >= 3 && isOwnUserTree(caller, segments))
        return RuleDecision::allow();
    return refuseOutsideRules();
}

RuleDecision canWriteDocument(const CallerContext &caller, const DocumentPath &path,
                              const std::optional<Map> &before, const std::optional<Map> &after)
{
    if (caller.privileged)
        return RuleDecision::allow();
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
        const bool writable = std::find(kClientWritableUserFields.begin(),
                                        kClientWritableUserFields.end(), key)
            != kClientWritableUserFields.end();
        if (!writable && !sameField(before, after, key))
            return RuleDecision::refuse("The field \"" + std::string(key)
                                        + "\" of the user document is managed by the server.");
    }
    return RuleDecision::allow();
}

RuleDecision canWriteObject(const CallerContext &caller, const ObjectPath &path)
{
    if (caller.privileged)
        return RuleDecision::allow();
    if (path.segments().size() >= 3 && isOwnUserTree(caller, path.segments()))
        return RuleDecision::allow();
    return refuseOutsideRules();
}

RuleDecision canReadObject(const CallerContext &caller, const ObjectPath &path)
{
    return canWriteObject(caller, path);
}

void require(const RuleDecision &decision)
{
    if (!decision.allowed)
        throw BackendError(ErrorCode::PermissionDenied,
                           "Missing or insufficient permissions. " + decision.reason);
}

} // namespace veltrana::backend::access_rules
