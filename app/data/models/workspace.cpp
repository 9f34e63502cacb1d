/*
 * Builds member entries and new workspaces, and derives from them the labels, visible statuses,
 * roles and member order. Role lookups go to the members map first and fall back on ownerId, while
 * sorting combines the role's rank with the display label. Joining, creation and status expiry all
 * take their time from nowForRecord().
 */
#include "app/data/models/workspace.h"

#include "app/core/models/user_account.h"

#include <QUuid>

#include <algorithm>

namespace veltrana {

namespace {

bool isPresentAndNotEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

} // namespace

int workspaceRoleRank(WorkspaceRole role)
{
    switch (role) {
    case WorkspaceRole::owner: return 0;
    case WorkspaceRole::admin: return 1;
    case WorkspaceRole::member: return 2;
    }
    // Reached only by a value outside the three roles, which then ranks with the members.
    return 2;
}

bool MemberStatus::hasContent() const
{
    return isPresentAndNotEmpty(emoji) || isPresentAndNotEmpty(text);
}

QString MemberStatus::label() const
{
    QStringList parts;
    if (isPresentAndNotEmpty(emoji))
        parts << emoji->trimmed();
    if (isPresentAndNotEmpty(text))
        parts << text->trimmed();
    return parts.join(QLatin1Char(' '));
}

WorkspaceMember WorkspaceMember::fromUserAccount(const UserAccount &account, WorkspaceRole role)
{
    WorkspaceMember member;
    member.uid = account.id.value_or(QString());
    // Both levels are optional, and a card that is not a PersonNameCard leaves displayName unset;
    // displayLabel() then falls back to the e-mail or the uid.
    if (account.profileCard && account.profileCard->nameCard) {
        if (const auto *person = account.profileCard->nameCard->as<PersonNameCard>()) {
            const QString name = person->displayName().trimmed();
            if (!name.isEmpty())
                member.displayName = name;
        }
    }
    member.email = account.email;
    if (account.profileCard && account.profileCard->photo)
        member.photoUrl = account.profileCard->photo->resourceUrl;
    member.role = role;
    member.joinedAt = nowForRecord();
    return member;
}

QString WorkspaceMember::displayLabel() const
{
    if (displayName) {
        const QString trimmed = displayName->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    if (email)
        return *email;
    return uid;
}

std::optional<MemberStatus> WorkspaceMember::displayStatus() const
{
    return displayStatusAt(nowForRecord());
}

std::optional<MemberStatus> WorkspaceMember::displayStatusAt(const QDateTime &now) const
{
    if (!status || !status->hasContent())
        return std::nullopt;
    if (status->expiresAt && now > *status->expiresAt)
        return std::nullopt;
    return status;
}

Workspace Workspace::initial(const QString &uid)
{
    Workspace workspace;
    workspace.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    workspace.ownerId = uid;
    workspace.memberIds = {uid};
    // The uid has to stand in both places: memberIds serves the query and memberCount(), while
    // roleOf() and sortedMembers() read the members map.
    WorkspaceMember owner;
    owner.uid = uid;
    owner.role = WorkspaceRole::owner;
    workspace.members.set(uid, owner);
    workspace.createdAt = nowForRecord();
    return workspace;
}

WorkspaceRole Workspace::roleOf(const QString &uid) const
{
    if (const WorkspaceMember *member = members.find(uid))
        return member->role;
    // Reached only without an entry. An entry's role wins even for the owner: if ownerId is u1 and
    // the entry of u1 says admin, the result is admin.
    return uid == ownerId ? WorkspaceRole::owner : WorkspaceRole::member;
}

bool Workspace::canAdminister(const QString &uid) const
{
    const WorkspaceRole role = roleOf(uid);
    return role == WorkspaceRole::owner || role == WorkspaceRole::admin;
}

std::vector<WorkspaceMember> Workspace::sortedMembers() const
{
    std::vector<WorkspaceMember> sorted;
    sorted.reserve(members.size());
    for (const auto &[uid, member] : members)
        sorted.push_back(member);
    // Rank decides first, so admin "Zoe" (1) precedes member "adam" (2); members "adam" and "Bob"
    // are ordered by label. Entries equal in both keep the map's order, because the sort is
    // stable.
    std::stable_sort(sorted.begin(), sorted.end(), [](const WorkspaceMember &a, const WorkspaceMember &b) {
        const int rankA = workspaceRoleRank(a.role);
        const int rankB = workspaceRoleRank(b.role);
        if (rankA != rankB)
            return rankA < rankB;
        return a.displayLabel().toLower() < b.displayLabel().toLower();
    });
    return sorted;
}

} // namespace veltrana
