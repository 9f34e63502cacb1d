#pragma once

// A workspace: a team space stored as workspaces/{id}, with its owner, the ids of its
// members (for the array-contains query of a user's workspaces) and a map of member
// entries keyed by user id, each with a role, optional profile fields and an optional
// status. Written whole, every key included (null where absent).
//
// Reading: "memberIds" and "members" absent read as empty; every member id must be text
// and every member entry a map; a member's "role" that is absent or not one of "owner",
// "admin", "member" reads as member; a member's "status", when present, must be a map.
// Dates read leniently (document_conventions.h).
//
// The time-dependent getters (displayStatus) read the App's clock through nowForRecord().

#include "app/core/records/record.h"
#include "app/data/document_conventions.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace veltrana {

struct UserAccount;

VELTRANA_ENUM(WorkspaceRole, owner, admin, member)

// Owner 0, admin 1, member 2: smaller ranks first.
int workspaceRoleRank(WorkspaceRole role);

struct MemberStatus
{
    std::optional<QString> emoji{};
    std::optional<QString> text{};
    std::optional<QDateTime> expiresAt{};

    // An emoji or a text that is not empty (blanks count).
    bool hasContent() const;
    // The emoji and the text, each trimmed, joined by one blank (those absent or empty left out).
    QString label() const;

    bool operator==(const MemberStatus &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<MemberStatus>("MemberStatus",
            records::field("emoji", &MemberStatus::emoji),
            records::field("text", &MemberStatus::text),
            records::field("expiresAt", &MemberStatus::expiresAt).via(timestampDateOptional));
        return s;
    }
};

struct WorkspaceMember
{
    QString uid{};
    std::optional<QString> displayName{};
    std::optional<QString> email{};
    std::optional<QString> photoUrl{};
    WorkspaceRole role = WorkspaceRole::member;
    std::optional<MemberStatus> status{};
    std::optional<QDateTime> joinedAt{};

    // The signed-in user's own entry: uid, the person name card's display name (trimmed,
    // when not empty), e-mail and profile photo of the account; the given role; joined now.
    static WorkspaceMember fromUserAccount(const UserAccount &account, WorkspaceRole role);

    // The display name trimmed when not empty; else the e-mail when present (even empty);
    // else the uid.
    QString displayLabel() const;
    // The status while it has content and has not expired (an expiry equal to now still shows).
    std::optional<MemberStatus> displayStatus() const;
    std::optional<MemberStatus> displayStatusAt(const QDateTime &now) const;

    bool operator==(const WorkspaceMember &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<WorkspaceMember>("WorkspaceMember",
            records::field("uid", &WorkspaceMember::uid),
            records::field("displayName", &WorkspaceMember::displayName),
            records::field("email", &WorkspaceMember::email),
            records::field("photoUrl", &WorkspaceMember::photoUrl),
            records::field("role", &WorkspaceMember::role)
                .orDefault(WorkspaceRole::member)
                .orFallback(WorkspaceRole::member),
            records::field("status", &WorkspaceMember::status),
            records::field("joinedAt", &WorkspaceMember::joinedAt).via(timestampDateOptional));
        return s;
    }
};

struct Workspace
{
    QString id{};
    QString name{};
    std::optional<QString> description{};
    std::optional<QString> photoUrl{};
    QString ownerId{};
    QList<QString> memberIds{};
    records::OrderedMap<QString, WorkspaceMember> members{};
    QDateTime createdAt{};
    std::optional<QDateTime> updatedAt{};

    // A new workspace owned by uid: a fresh random id, an empty name, uid as the only
    // member (entry with role owner and nothing else), created now.
    static Workspace initial(const QString &uid);

    int memberCount() const { return int(memberIds.size()); }
    bool isOwner(const QString &uid) const { return uid == ownerId; }
    // The member entry's role; without an entry, owner for the owner and member for anyone.
    WorkspaceRole roleOf(const QString &uid) const;
    bool canAdminister(const QString &uid) const;
    // The member entries by role rank, then by display label lower-cased.
    std::vector<WorkspaceMember> sortedMembers() const;

    bool operator==(const Workspace &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describeWritingNulls<Workspace>("Workspace",
            records::field("id", &Workspace::id),
            records::field("name", &Workspace::name),
            records::field("description", &Workspace::description),
            records::field("photoUrl", &Workspace::photoUrl),
            records::field("ownerId", &Workspace::ownerId),
            records::field("memberIds", &Workspace::memberIds),
            records::field("members", &Workspace::members),
            records::field("createdAt", &Workspace::createdAt).via(timestampDate),
            records::field("updatedAt", &Workspace::updatedAt).via(timestampDateOptional));
        return s;
    }
};

} // namespace veltrana
