/*
 * Models what a user may do: a role holds its key, a list of permissions, and optionally the grant
 * and a support department. UserAccount keeps these roles in a map by role key. The records only
 * carry the data; checking a permission is left to the code that reads them.
 */
#pragma once

// A user's roles: the role key, its permissions and who granted it.

#include "app/core/models/name_card.h"

#include <QDateTime>

namespace veltrana {

// admin is both a role key and a support department, two unrelated values, so the enum name in
// front matters.
VELTRANA_ENUM(VeltranaUserRoleKey, admin, superAdmin, clinician, user, owner, support)
VELTRANA_ENUM(VeltranaPermissionKey, functionsAdmin, clinicAdmin)
VELTRANA_ENUM(SupportDepartment, tech, admin, clinicLead, unknown)

struct VeltranaPermission
{
    // A default-constructed permission already names functionsAdmin, a real permission, so set the
    // key before adding it to a role.
    VeltranaPermissionKey key = VeltranaPermissionKey::functionsAdmin;
    QString description{};

    bool operator==(const VeltranaPermission &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaPermission>("VeltranaPermission",
            records::field("key", &VeltranaPermission::key),
            records::field("description", &VeltranaPermission::description));
        return s;
    }
};

struct UserRoleGrantDetails
{
    QDateTime grantedAt{}; // a missing time reads as the current time, with a warning
    QString grantedByUserId{};
    std::optional<NameCard> grantedByNameCard{};

    bool operator==(const UserRoleGrantDetails &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<UserRoleGrantDetails>("UserRoleGrantDetails",
            records::field("grantedAt", &UserRoleGrantDetails::grantedAt),
            records::field("grantedByUserId", &UserRoleGrantDetails::grantedByUserId),
            records::field("grantedByNameCard", &UserRoleGrantDetails::grantedByNameCard).via(nameCardOptionalConverter));
        return s;
    }
};

struct VeltranaUserRole
{
    // Starts as user; a role filed under another map key needs this set to match.
    VeltranaUserRoleKey key = VeltranaUserRoleKey::user;
    QList<VeltranaPermission> permissions{};
    std::optional<UserRoleGrantDetails> grantDetails{};
    // Empty and SupportDepartment::unknown are different values, so a test for unknown alone
    // misses roles without a department.
    std::optional<SupportDepartment> department{};

    bool operator==(const VeltranaUserRole &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaUserRole>("VeltranaUserRole",
            records::field("key", &VeltranaUserRole::key),
            records::field("permissions", &VeltranaUserRole::permissions),
            records::field("grantDetails", &VeltranaUserRole::grantDetails),
            records::field("department", &VeltranaUserRole::department).orFallback(SupportDepartment::unknown));
        return s;
    }
};

} // namespace veltrana
