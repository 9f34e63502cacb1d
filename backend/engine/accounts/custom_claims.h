#pragma once

// Custom claims of an account, carried in its identity token: the user's roles and the
// deactivation mark. Role names are the account role keys of the App's user record.

#include "backend/common/value.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

struct CustomClaims
{
    std::optional<std::vector<std::string>> roles;
    std::optional<bool> deactivated;

    bool operator==(const CustomClaims &) const = default;
};

// "admin", "superAdmin", "clinician", "user", "owner", "support".
const std::vector<std::string> &knownRoleNames();
bool isKnownRoleName(std::string_view name);

// {"roles": [...], "deactivated": b}, each key only when set.
nlohmann::json claimsToJson(const CustomClaims &claims);
// The same as a Value map.
Map claimsToMap(const CustomClaims &claims);
// Reads the two keys from a token payload or a stored claims object; other keys are
// ignored. Throws std::invalid_argument on an unknown role name or a wrong kind.
CustomClaims claimsFromJson(const nlohmann::json &json);

} // namespace veltrana::backend
