/*
 * Checks the records around a workspace: roles and member order, statuses, presence, invite ids,
 * members made from an account, and how these are stored as maps. Time never has to pass for real:
 * status checks take an instant as argument, and the others replace the application clock with a
 * fake one for the length of a test. The reading tests mark the line between values that fall back
 * to a default and shapes that fail the whole document.
 */
#include "app/core/models/user_account.h"
#include "app/core/records/record_errors.h"
#include "app/data/models/member_presence.h"
#include "app/data/models/workspace.h"
#include "app/data/models/workspace_invite.h"
#include "app/data/models/workspace_preferences.h"
#include "lib/async/fake_clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using backend::Array;
using backend::Map;
using backend::Value;

// Counts from the epoch, which keeps the expiry cases down to small round numbers.
QDateTime at(qint64 millis)
{
    return QDateTime::fromMSecsSinceEpoch(millis, QTimeZone::utc());
}

// Leaves the other fields at their defaults. The test of a new workspace relies on this when it
// compares the owner's entry with a member that has just a uid and a role.
WorkspaceMember member(const QString &uid, WorkspaceRole role, std::optional<QString> name = std::nullopt,
                       std::optional<QString> email = std::nullopt)
{
    WorkspaceMember m;
    m.uid = uid;
    m.role = role;
    m.displayName = std::move(name);
    m.email = std::move(email);
    return m;
}

TEST(WorkspaceRecordsTest, RolesLabelsAndSorting)
{
    Workspace workspace;
    workspace.ownerId = "olga";
    // The id list and the member map differ on purpose: olga is listed without an entry, and dee
    // has an entry without being listed.
    workspace.memberIds = {"olga", "ann", "bob", "cid"};
    workspace.members.set("bob", member("bob", WorkspaceRole::member, "Bob"));
    workspace.members.set("ann", member("ann", WorkspaceRole::admin, "  ", "ann@example.com"));
    workspace.members.set("cid", member("cid", WorkspaceRole::member, "alice"));
    workspace.members.set("dee", member("dee", WorkspaceRole::admin, std::nullopt, QString()));

    EXPECT_EQ(workspace.roleOf("olga"), WorkspaceRole::owner); // owner without an entry
    EXPECT_EQ(workspace.roleOf("ann"), WorkspaceRole::admin);
    // A uid that is not known gets the lowest role instead of an error, so roleOf does not tell
    // whether someone belongs to the workspace.
    EXPECT_EQ(workspace.roleOf("eve"), WorkspaceRole::member);
    EXPECT_TRUE(workspace.canAdminister("olga"));
    EXPECT_TRUE(workspace.canAdminister("ann"));
    EXPECT_FALSE(workspace.canAdminister("bob"));
    EXPECT_TRUE(workspace.isOwner("olga"));
    EXPECT_EQ(workspace.memberCount(), 4);

    EXPECT_EQ(workspace.members.find("ann")->displayLabel(), "ann@example.com"); // blank name
    EXPECT_EQ(workspace.members.find("dee")->displayLabel(), ""); // an empty e-mail is still taken

    // "alice" comes before "bob" only because case is ignored; compared as written, the capital in
    // "Bob" would sort first. Olga is missing from the result because she has no entry in the map.
    QStringList order;
    for (const auto &m : workspace.sortedMembers())
        order << m.uid;
    // Admins first (the empty label before the e-mail), then members by lower-cased label.
    EXPECT_EQ(order, (QStringList{"dee", "ann", "cid", "bob"}));
}

TEST(WorkspaceRecordsTest, StatusContentLabelAndExpiry)
{
    // hasContent looks at the raw text, so blanks count as content, while label trims them away. A
    // status can thus have content and still an empty label.
    MemberStatus blanks{QStringLiteral("  "), std::nullopt, std::nullopt};
    EXPECT_TRUE(blanks.hasContent());
    EXPECT_EQ(blanks.label(), "");
    // Each part is trimmed and the two are joined by one space.
    EXPECT_EQ((MemberStatus{QStringLiteral(" :) "), QStringLiteral(" lunch "), std::nullopt}.label()), ":) lunch");
    EXPECT_FALSE((MemberStatus{QString(), QString(), std::nullopt}.hasContent()));

    WorkspaceMember m = member("u", WorkspaceRole::member);
    EXPECT_EQ(m.displayStatusAt(at(0)), std::nullopt);
    m.status = MemberStatus{std::nullopt, QStringLiteral("away"), at(10'000)};
    EXPECT_EQ(m.displayStatusAt(at(10'000)), m.status); // the expiry instant still shows it
    EXPECT_EQ(m.displayStatusAt(at(11'000)), std::nullopt);
    // Without an expiry the status stays visible however late it is.
    m.status->expiresAt.reset();
    EXPECT_EQ(m.displayStatusAt(at(99'000'000)), m.status);
    // A status with neither emoji nor text is treated like no status at all.
    m.status = MemberStatus{};
    EXPECT_EQ(m.displayStatusAt(at(0)), std::nullopt);
}

TEST(WorkspaceRecordsTest, PresenceByTheAppClock)
{
    async::FakeClock clock;
    // Must come before the presence is built, because nowForRecord and presenceType both read the
    // replaced time. It ends with the scope, so other tests are not affected.
    async::ScopedTimeOverride time(clock, clock);
    const MemberPresence presence{"u1", nowForRecord()};
    struct Case
    {
        int seconds;
        PresenceType type;
    };
    int elapsed = 0;
    // The cases sit on both sides of each limit: online below 120 seconds, idle from 120 up to
    // 599, offline from 600.
    for (const Case &c : {Case{0, PresenceType::online}, Case{119, PresenceType::online}, Case{120, PresenceType::idle},
                          Case{599, PresenceType::idle}, Case{600, PresenceType::offline}}) {
        // The clock moves by steps, so only the difference from the last case is added: from 120
        // to 599 that is 479 seconds.
        clock.advance(std::chrono::seconds(c.seconds - elapsed));
        elapsed = c.seconds;
        EXPECT_EQ(presence.presenceType(), c.type) << c.seconds << " s";
    }
    // Seen from 30 seconds before the last beat, the age is negative, as can happen when two
    // clocks disagree. That counts as online.
    EXPECT_EQ(presence.presenceTypeAt(presence.lastActiveAt->addSecs(-30)), PresenceType::online); // a future beat
    EXPECT_EQ((MemberPresence{"u2", std::nullopt}.presenceType()), PresenceType::offline);
}

TEST(WorkspaceRecordsTest, InviteIdsAndAddresses)
{
    // The address is trimmed and lower-cased before it goes into the id, so different spellings of
    // one address in the same workspace lead to the same invite.
    EXPECT_EQ(WorkspaceInvite::buildId("w1", "  Ada.Lovelace@Example.COM \n"), "w1_ada.lovelace@example.com");
    EXPECT_EQ(WorkspaceInvite::buildId("w1", "ada@example.com"), WorkspaceInvite::buildId("w1", " ADA@example.com"));
    EXPECT_EQ(WorkspaceInvite::addressProblem(" Ada@Example.com "), std::nullopt);
    // The address becomes part of the id, so slashes, backslashes, control characters and blank
    // input are reported as problems. In the last entry the escape ends before the @, which is no
    // hex digit.
    for (const char *bad : {"../../users/x@example.com", "a/b@example.com", "a\\b@example.com", "   ", "a\x01@x.y"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(WorkspaceInvite::addressProblem(QString::fromUtf8(bad)).has_value());
    }
}

TEST(WorkspaceRecordsTest, WorkspaceDocumentForm)
{
    async::FakeClock clock;
    async::ScopedTimeOverride time(clock, clock);
    const Workspace initial = Workspace::initial("olga");
    // A UUID written with hyphens and without braces has 36 characters.
    EXPECT_EQ(initial.id.size(), 36);
    EXPECT_NE(Workspace::initial("olga").id, initial.id);
    EXPECT_EQ(initial.memberIds, QList<QString>{"olga"});
    ASSERT_NE(initial.members.find("olga"), nullptr);
    EXPECT_EQ(*initial.members.find("olga"), member("olga", WorkspaceRole::owner));
    // Exact equality works because the fake clock stands still between the two readings.
    EXPECT_EQ(initial.createdAt, nowForRecord());
    EXPECT_EQ(initial.name, "");

    // Every key is written, null included, and read back equal.
    const Map written = records::toJsonMap(initial);
    for (const char *key : {"id", "name", "description", "photoUrl", "ownerId", "memberIds", "members", "createdAt",
                            "updatedAt"})
        EXPECT_NE(written.find(key), nullptr) << key;
    EXPECT_TRUE(written.find("createdAt")->isTimestamp());
    EXPECT_EQ(records::fromJson<Workspace>(written), initial);

    // Lenient reading: no member lists, an unknown role, a status map.
    const Workspace sparse = records::fromJson<Workspace>(Map{
        {"id", Value("w")}, {"name", Value("n")}, {"ownerId", Value("o")}, {"createdAt", Value("2024-01-01T00:00:00Z")}});
    EXPECT_TRUE(sparse.memberIds.isEmpty());
    EXPECT_TRUE(sparse.members.empty());
    const Map withMember{{"id", Value("w")},
                         {"name", Value("n")},
                         {"ownerId", Value("o")},
                         {"members", Value(Map{{"u", Value(Map{{"uid", Value("u")},
                                                               {"role", Value("wizard")},
                                                               {"status", Value(Map{{"emoji", Value("x")}})}})}})}};
    const Workspace read = records::fromJson<Workspace>(withMember);
    // An unknown role name drops to plain member, so a misspelt or newer role does not give
    // administrator rights.
    EXPECT_EQ(read.members.find("u")->role, WorkspaceRole::member);
    EXPECT_EQ(read.members.find("u")->status->emoji, "x");

    // A status that is text, a member that is not a map, a member id that is not text: the document fails.
    Map badStatus = withMember;
    badStatus.set("members", Value(Map{{"u", Value(Map{{"uid", Value("u")}, {"status", Value("busy")}})}}));
    EXPECT_THROW(records::fromJson<Workspace>(badStatus), records::RecordError);
    Map badMember = withMember;
    badMember.set("members", Value(Map{{"u", Value("u")}}));
    EXPECT_THROW(records::fromJson<Workspace>(badMember), records::RecordError);
    // A number is not turned into text, and one bad id is enough to fail the list.
    Map badIds = withMember;
    badIds.set("memberIds", Value(Array{Value(1)}));
    EXPECT_THROW(records::fromJson<Workspace>(badIds), records::RecordError);
}

TEST(WorkspaceRecordsTest, MemberFromTheSignedInAccount)
{
    async::FakeClock clock;
    async::ScopedTimeOverride time(clock, clock);
    UserAccount account;
    account.id = "u1";
    account.email = "ada@example.com";
    ProfileCard card;
    PersonNameCard name;
    name.firstName = "Ada";
    name.surName = "Lovelace";
    card.nameCard = NameCard(name);
    VeltranaImage photo;
    photo.resourceUrl = "https://example.com/ada.png";
    card.photo = photo;
    account.profileCard = card;

    // The role comes from the argument, as the account carries none. The display name joins first
    // name and surname with a space.
    const WorkspaceMember m = WorkspaceMember::fromUserAccount(account, WorkspaceRole::member);
    EXPECT_EQ(m.uid, "u1");
    EXPECT_EQ(m.displayName, "Ada Lovelace");
    EXPECT_EQ(m.email, "ada@example.com");
    EXPECT_EQ(m.photoUrl, "https://example.com/ada.png");
    EXPECT_EQ(m.role, WorkspaceRole::member);
    EXPECT_EQ(m.status, std::nullopt);
    EXPECT_EQ(m.joinedAt, nowForRecord());

    // Another kind of name card, or none: no display name; no id: the empty uid.
    account.id.reset();
    // Only the name card is replaced. An organization's card is not used for a person's display
    // name, which stays empty.
    account.profileCard->nameCard = NameCard(OrganizationNameCard{});
    const WorkspaceMember other = WorkspaceMember::fromUserAccount(account, WorkspaceRole::admin);
    EXPECT_EQ(other.uid, "");
    EXPECT_EQ(other.displayName, std::nullopt);
    EXPECT_EQ(other.role, WorkspaceRole::admin);
}

TEST(WorkspaceRecordsTest, PreferencesAndPresenceDocuments)
{
    EXPECT_TRUE(records::fromJson<WorkspacePreferences>(Map{}).pinnedConversationIds.isEmpty());
    // An empty document is the same as having no preferences, so a reader needs no separate case
    // for it.
    EXPECT_EQ(records::fromJson<WorkspacePreferences>(Map{}), WorkspacePreferences::empty());
    const WorkspacePreferences pinned{{"c2", "c1"}};
    EXPECT_TRUE(pinned.isPinned("c1"));
    EXPECT_FALSE(pinned.isPinned("c3"));
    // The list is replaced as a whole and its order counts: the same two ids in a different order
    // make a different value.
    EXPECT_EQ(records::copyWith(pinned, records::change(&WorkspacePreferences::pinnedConversationIds,
                                                        QList<QString>{"c1", "c2"}))
                  .pinnedConversationIds,
              (QList<QString>{"c1", "c2"}));

    // A member never seen is stored with an explicit null, which reads back as an empty time and
    // not as an error.
    const Map presence = records::toJsonMap(MemberPresence{"u1", std::nullopt});
    EXPECT_TRUE(presence.find("lastActiveAt")->isNull());
    EXPECT_EQ(records::fromJson<MemberPresence>(presence), (MemberPresence{"u1", std::nullopt}));
}

} // namespace
} // namespace veltrana
