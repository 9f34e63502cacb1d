/*
 * Checks how a uid becomes a display name or a photo address, and how a workspace's id list
 * becomes a roster of names. Small helpers build the workspaces and sessions in memory, so the
 * tests need no backend. The resolver cases vary which source is present, the workspace's member
 * map or the signed-in session, and expect the session to speak for its own uid "me" alone.
 */
#include "app/stores/display_names.h"

#include "app/core/models/name_card.h"
#include "app/core/models/profile_card.h"
#include "app/core/models/user_account.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

WorkspaceMember member(const QString &uid, std::optional<QString> name, std::optional<QString> email,
                       std::optional<QString> photo = std::nullopt)
{
    WorkspaceMember entry;
    entry.uid = uid;
    entry.displayName = std::move(name);
    entry.email = std::move(email);
    entry.photoUrl = std::move(photo);
    return entry;
}

// Without memberIds the id list follows the order of the members. A non-empty memberIds becomes
// the list as it stands, so a test can repeat an id or name one that has no entry in the member
// map.
Workspace workspaceWith(std::vector<WorkspaceMember> members, QList<QString> memberIds = {})
{
    Workspace workspace;
    workspace.id = "w1";
    for (auto &entry : members) {
        if (memberIds.isEmpty() || !memberIds.contains(entry.uid))
            workspace.memberIds.append(entry.uid);
        workspace.members.set(entry.uid, entry);
    }
    if (!memberIds.isEmpty())
        workspace.memberIds = memberIds;
    return workspace;
}

PersonNameCard person(const QString &first, const QString &sur)
{
    PersonNameCard card;
    card.firstName = first;
    card.surName = sur;
    return card;
}

// The signed-in user "me" with the given name card, e-mail and photo.
std::optional<AuthSession> session(std::optional<NameCard> card, std::optional<QString> email,
                                   std::optional<QString> photo = std::nullopt)
{
    AuthSession s;
    s.uid = "me";
    UserAccount account;
    account.id = "me";
    account.email = std::move(email);
    // With neither card nor photo the account gets no profile card at all; a photo alone gives a
    // profile card whose name card is unset.
    if (card || photo) {
        ProfileCard profile;
        profile.nameCard = std::move(card);
        // An empty string still counts as a photo here, which lets a test store an image with an
        // empty address.
        if (photo) {
            VeltranaImage image;
            image.resourceUrl = *photo;
            profile.photo = image;
        }
        account.profileCard = profile;
    }
    s.user = account;
    return s;
}

TEST(DisplayNames, ResolveDisplayName)
{
    const Workspace workspace = workspaceWith({
        member("ann", "  Ann Lee ", "ann@example.com"),
        member("blank", "   ", std::nullopt),
        member("emptyMail", std::nullopt, ""),
    });
    OrganizationNameCard organization;
    organization.name = "Acme";
    struct Case
    {
        const char *name;
        QString uid;
        // A pointer, so that a row can pass null for "no workspace".
        const Workspace *workspace;
        std::optional<AuthSession> session;
        QString expected;
    };
    // An empty e-mail is treated differently by source: stored on a member it is returned as the
    // name, while in the session it gives way to "Someone".
    const std::vector<Case> cases = {
        {"member's trimmed name", "ann", &workspace, std::nullopt, "Ann Lee"},
        {"blank name, no e-mail: the uid", "blank", &workspace, std::nullopt, "blank"},
        {"an empty stored e-mail is the name", "emptyMail", &workspace, std::nullopt, ""},
        {"signed-in user not yet a member: first name alone", "me", &workspace,
         session(NameCard(person(" Max ", "")), "max@example.com"), "Max"},
        {"organisation card: the e-mail", "me", &workspace, session(NameCard(organization), "max@example.com"),
         "max@example.com"},
        {"no person card, no e-mail", "me", &workspace, session(std::nullopt, std::nullopt), "Someone"},
        {"empty e-mail", "me", nullptr, session(std::nullopt, ""), "Someone"},
        {"someone else missing from the map", "zed", &workspace, session(std::nullopt, "max@example.com"), "Someone"},
        {"neither workspace nor session", "ann", nullptr, std::nullopt, "Someone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resolveDisplayName(c.uid, c.workspace, c.session), c.expected);
    }
}

TEST(DisplayNames, ResolvePhotoUrl)
{
    const Workspace workspace = workspaceWith({
        member("me", std::nullopt, std::nullopt, "https://example.com/member.png"),
        member("ann", std::nullopt, std::nullopt, ""),
    });
    // The member's photo wins over the session's own, which serves once there is no workspace. An
    // empty address comes out as no photo, and ann's is not filled in from the session because
    // that belongs to "me".
    const auto own = session(std::nullopt, std::nullopt, "https://example.com/own.png");
    EXPECT_EQ(resolvePhotoUrl(own, "me", &workspace), "https://example.com/member.png");
    EXPECT_EQ(resolvePhotoUrl(own, "me", nullptr), "https://example.com/own.png");
    EXPECT_EQ(resolvePhotoUrl(own, "ann", &workspace), std::nullopt);
    EXPECT_EQ(resolvePhotoUrl(session(std::nullopt, std::nullopt, ""), "me", nullptr), std::nullopt);
    EXPECT_EQ(resolvePhotoUrl(std::nullopt, "me", nullptr), std::nullopt);
}

TEST(DisplayNames, RosterMemberNamesFollowTheMemberIds)
{
    const Workspace workspace =
        workspaceWith({member("ann", "Ann", std::nullopt), member("bob", std::nullopt, "bob@example.com")},
                      {"bob", "ghost", "ann", "bob"});
    const auto names = rosterMemberNames(workspace);
    // Copied into a vector so that order is compared too: the second "bob" adds no entry, and
    // "ghost", having no member entry, is listed under its uid.
    std::vector<std::pair<QString, QString>> entries(names.begin(), names.end());
    EXPECT_EQ(entries, (std::vector<std::pair<QString, QString>>{
                           {"bob", "bob@example.com"}, {"ghost", "ghost"}, {"ann", "Ann"}}));
}

} // namespace
} // namespace veltrana
