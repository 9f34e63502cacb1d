/*
 * Converts account claims between CustomClaims, JSON and the Value map, and holds the role names
 * that reading accepts. Writing leaves out the key of an unset field, and reading leaves a field
 * unset when its key is missing or null, so unset stays distinct from an empty list or false. Role
 * names are checked only on reading; the two writers pass on what the struct holds.
 */
#include "backend/engine/accounts/custom_claims.h"

#include <algorithm>
#include <stdexcept>

namespace veltrana::backend {

const std::vector<std::string> &knownRoleNames()
{
    static const std::vector<std::string> names{"admin", "superAdmin", "clinician",
                                                "user",  "owner",      "support"};
    return names;
}

bool isKnownRoleName(std::string_view name)
{
    const auto &names = knownRoleNames();
    return std::find(names.begin(), names.end(), name) != names.end();
}

nlohmann::json claimsToJson(const CustomClaims &claims)
{
    nlohmann::json json = nlohmann::json::object();
    if (claims.roles)
        json["roles"] = *claims.roles;
    if (claims.deactivated)
        json["deactivated"] = *claims.deactivated;
    return json;
}

Map claimsToMap(const CustomClaims &claims)
{
    Map map;
    if (claims.roles) {
        Array roles;
        for (const auto &role : *claims.roles)
            roles.push_back(Value(role));
        map.set("roles", Value(std::move(roles)));
    }
    if (claims.deactivated)
        map.set("deactivated", Value(*claims.deactivated));
    return map;
}

CustomClaims claimsFromJson(const nlohmann::json &json)
{
    if (!json.is_object())
        throw std::invalid_argument("claims must be an object");
    CustomClaims claims;
    if (auto it = json.find("roles"); it != json.end() && !it->is_null()) {
        if (!it->is_array())
            throw std::invalid_argument("claim \"roles\" must be a list");
        // Roles gather in a local list and reach the claims only after each entry has passed.
        // Order and duplicates are kept, and an empty JSON list gives a set but empty roles field.
        std::vector<std::string> roles;
        for (const auto &role : *it) {
            if (!role.is_string() || !isKnownRoleName(role.get<std::string>()))
                throw std::invalid_argument("unknown role in claim \"roles\"");
            roles.push_back(role.get<std::string>());
        }
        claims.roles = std::move(roles);
    }
    if (auto it = json.find("deactivated"); it != json.end() && !it->is_null()) {
        if (!it->is_boolean())
            throw std::invalid_argument("claim \"deactivated\" must be a boolean");
        claims.deactivated = it->get<bool>();
    }
    return claims;
}

} // namespace veltrana::backend
