// The workspace, preferences and presence repositories against the whole backend in this
// process (access rules on): the owner of a workspace, a member who joins it by invitation
// and an outsider.

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"
#include "app/data/repositories/presence_repository.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "lib/async/fake_clock.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/live_values.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;

using test::Live;

// Rethrows the stored exception so that its type can be matched: a BackendError gives its code
// name, anything else gives "other". The pointer must not be null, because rethrowing a null
// exception_ptr is undefined; callers first wait until an error has arrived.
std::string backendCode(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const backend::BackendError &e) {
        return std::string(e.codeName());
    } catch (...) {
    }
    return "other";
}

// The VeltranaException a task ends with.
VeltranaException failureOf(QCoro::Task<> task)
{
    // An exception of another type is not caught here and goes on to the test itself, so the wrong
    // kind of failure is not mistaken for the expected one.
    try {
        await(std::move(task));
    } catch (const VeltranaException &e) {
        return e;
    }
    // Reached when the task finished normally. ADD_FAILURE marks the test as failed without
    // leaving the function, so a placeholder still has to be returned; its message then fails the
    // caller's own checks too.
    ADD_FAILURE() << "no VeltranaException";
    return VeltranaException("none");
}

// One signed-in person: a backend client and the three repositories working through it. The users
// of the fixture get the same logger, so a log count in a test covers what the repositories of all
// three wrote.
struct User
{
    // Held by reference, so whatever owns the client must outlive the User. In the fixture the
    // backend is declared before the users and is therefore destroyed after them.
    test::InProcessBackend::Client &client;
    WorkspaceRepository workspaces;
    WorkspacePreferencesRepository preferences;
    PresenceRepository presence;

    User(test::InProcessBackend::Client &c, const std::shared_ptr<spdlog::logger> &logger)
        : client(c)
        , workspaces(*c.database, *c.functions, logger)
        , preferences(*c.database, logger)
        , presence(*c.database, logger)
    {
    }
    QString uid() const { return QString::fromStdString(client.uid); }
};

class WorkspaceRepositoriesTest : public ::testing::Test
{
protected:
    WorkspaceRepositoriesTest()
    {
        // The body runs after the members declared below are built, so backend, log and the three
        // users already exist when the locator is reset and the platform service is registered.
        sl().resetForTests();
        backend.useClient(backend.client("olga@example.com"));
        sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
    }
    // The destructor's body runs before the members are destroyed, so the locator is emptied while
    // the backend and the users' repositories still exist.
    ~WorkspaceRepositoriesTest() override { sl().resetForTests(); }

    // Olga's workspace, created through her repository.
    Workspace createWorkspace(const QString &name = QStringLiteral("Acme"))
    {
        Workspace workspace = Workspace::initial(owner.uid());
        workspace.name = name;
        await(owner.workspaces.createWorkspace(workspace));
        // This is the local value that was written, not one read back, so a test can compare it
        // with what a listener delivers.
        return workspace;
    }

    // Builds the invitation without sending it. The id is made from the workspace id and the
    // address, so two invitations to one person in one workspace share a document, however the
    // address is spelled in case or outer spaces.
    WorkspaceInvite inviteFor(const Workspace &workspace, const QString &email, const QString &invitedBy)
    {
        WorkspaceInvite invite;
        invite.workspaceId = workspace.id;
        invite.workspaceName = workspace.name;
        invite.email = WorkspaceInvite::normalizeEmail(email);
        invite.id = WorkspaceInvite::buildId(workspace.id, email);
        invite.invitedByUid = invitedBy;
        invite.createdAt = nowForRecord();
        return invite;
    }

    // Max joins the workspace by an invitation Olga sends.
    void join(const Workspace &workspace)
    {
        // The invitation has to be stored before it is accepted, since accepting also deletes it.
        // The entry's role is left at its default here.
        const WorkspaceInvite invite = inviteFor(workspace, "max@example.com", owner.uid());
        await(owner.workspaces.createInvite(invite));
        WorkspaceMember entry;
        entry.uid = member.uid();
        entry.displayName = QStringLiteral("Max");
        entry.email = QStringLiteral("max@example.com");
        entry.joinedAt = nowForRecord();
        await(member.workspaces.acceptInvite(invite, entry));
    }

    // Reads from the server's own store as the system caller, not through a user's client, so it
    // shows what was really committed and can look at documents a given user may not read. A
    // missing document gives nullopt, which lets tests check for absence with EXPECT_FALSE.
    std::optional<backend::Map> stored(const std::string &path)
    {
        const auto result = backend.serverStore().get(backend::CallerContext::system(), backend::DocumentPath::parse(path));
        return result.document ? std::optional<backend::Map>(result.document->data) : std::nullopt;
    }

    // The workspace must exist on the server: the optional is dereferenced without a check.
    Workspace storedWorkspace(const Workspace &workspace)
    {
        return records::fromJson<Workspace>(*stored("workspaces/" + workspace.id.toStdString()));
    }

    // The order of these members matters. The users take the logger from log and their clients
    // from backend, so both must be built first; destruction runs the other way round and removes
    // the users before what they refer to.
    test::LogCapture log;
    test::InProcessBackend backend;
    User owner{backend.client("olga@example.com"), log.logger};
    User member{backend.client("max@example.com"), log.logger};
    User outsider{backend.client("eve@example.com"), log.logger};
};

TEST_F(WorkspaceRepositoriesTest, CreatesAndListsOwnWorkspacesOnly)
{
    // Listening starts before anything is stored, so the first value has to be an empty list
    // rather than silence, and the new workspace must then arrive on the same stream.
    Live<std::vector<Workspace>> mine(owner.workspaces.listenToWorkspaces(owner.uid()));
    ASSERT_TRUE(mine.waitFor(1));
    EXPECT_TRUE(mine.last().empty());

    const Workspace workspace = createWorkspace();
    ASSERT_TRUE(waitUntil([&] { return mine.last().size() == 1; }));
    EXPECT_EQ(mine.last().front(), workspace);

    // Someone else's list, and a workspace claiming someone else as owner, are refused.
    Live<std::vector<Workspace>> spying(outsider.workspaces.listenToWorkspaces(owner.uid()));
    ASSERT_TRUE(spying.waitForError());
    EXPECT_EQ(backendCode(spying.error), "permission-denied");
    // The workspace names Olga as its owner while Eve's client sends it.
    Workspace forged = Workspace::initial(owner.uid());
    const VeltranaException refused = failureOf(outsider.workspaces.createWorkspace(forged));
    EXPECT_EQ(refused.message(), "Failed to create workspace");
    // Stops the test here if there is no source text, because the next line dereferences it.
    ASSERT_NE(refused.source().text(), nullptr);
    EXPECT_EQ(*refused.source().text(), "WorkspaceRepository");
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceRepository.create error"), 1u);
    // Asks the server directly, so the refusal is shown to have kept the document out and not just
    // to have raised an exception.
    EXPECT_FALSE(stored("workspaces/" + forged.id.toStdString()));

    // Nor may a creator list others as members at once.
    Workspace crowded = Workspace::initial(outsider.uid());
    // Eve is honestly the owner this time, so the extra member is what gets the write refused: the
    // list holds her uid followed by Olga's, where a new workspace may hold its creator alone.
    crowded.memberIds.append(owner.uid());
    EXPECT_EQ(failureOf(outsider.workspaces.createWorkspace(crowded)).message(), "Failed to create workspace");
}

TEST_F(WorkspaceRepositoriesTest, InvitationsAreSentAndSeenByAdminsAndTheInvitee)
{
    const Workspace workspace = createWorkspace();
    WorkspaceInvite invite = inviteFor(workspace, "  Max@Example.com ", owner.uid());
    await(owner.workspaces.createInvite(invite));
    EXPECT_EQ(invite.id, workspace.id + "_max@example.com");

    // Spelled differently from both the invitation's input and its stored form, so this matches
    // only if the listener normalises its argument as well.
    Live<std::vector<WorkspaceInvite>> incoming(member.workspaces.listenToMyInvites(" MAX@example.COM"));
    ASSERT_TRUE(incoming.waitFor(1));
    ASSERT_EQ(incoming.last().size(), 1u);
    EXPECT_EQ(incoming.last().front(), invite);
    Live<std::vector<WorkspaceInvite>> pending(owner.workspaces.listenToWorkspaceInvites(workspace.id));
    ASSERT_TRUE(pending.waitFor(1));
    EXPECT_EQ(pending.last().size(), 1u);

    // A second invitation to the same address replaces the first.
    invite.invitedByName = QStringLiteral("Olga");
    await(owner.workspaces.createInvite(invite));
    // A size of 1 was already true before the second write, so the wait also asks for the
    // inviter's name, which the first version lacked. If the second invitation had been added
    // beside the first, the size would be 2.
    ASSERT_TRUE(waitUntil([&] { return incoming.last().size() == 1 && incoming.last().front().invitedByName; }));

    // The outsider neither lists nor sends this workspace's invitations, nor lists Max's.
    Live<std::vector<WorkspaceInvite>> spying(outsider.workspaces.listenToWorkspaceInvites(workspace.id));
    ASSERT_TRUE(spying.waitForError());
    EXPECT_EQ(backendCode(spying.error), "permission-denied");
    Live<std::vector<WorkspaceInvite>> others(outsider.workspaces.listenToMyInvites("max@example.com"));
    ASSERT_TRUE(others.waitForError());
    EXPECT_EQ(failureOf(outsider.workspaces.createInvite(inviteFor(workspace, "eve2@example.com", outsider.uid())))
                  .message(),
              "Failed to send invite");
    // Counts one, for Eve's refused send. The two refused listens above do not log under this
    // message, and Olga's two sends succeeded.
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceRepository.createInvite error"), 1u);
}

// The address becomes part of a document id, so a slash would split it into further path segments.
// The cases are an address with slashes and "..", one with a backslash, and one that is blank once
// trimmed.
TEST_F(WorkspaceRepositoriesTest, AnAddressWithPathCharactersIsRefusedBeforeWriting)
{
    const Workspace workspace = createWorkspace();
    for (const char *address : {"x/../../users/eve@example.com", "a\\b@example.com", "  "}) {
        // Adds the address to the message of a check that fails inside the loop, which would
        // otherwise not tell which of the three was at fault.
        SCOPED_TRACE(address);
        WorkspaceInvite invite = inviteFor(workspace, QString::fromUtf8(address), owner.uid());
        const VeltranaException refused = failureOf(owner.workspaces.createInvite(invite));
        EXPECT_EQ(refused.message(), "Failed to send invite");
        // The code separates this from a refusal by the access rules, which would be
        // "permission-denied": the argument itself is rejected, although Olga may send
        // invitations.
        EXPECT_EQ(refused.code(), "invalid-argument");
        EXPECT_FALSE(refused.details().asMap().find("error")->asString().empty());
    }
    // Searches the whole collection as the system caller instead of looking up ids, since a
    // mangled address could have ended up under an id the test would not think to ask for.
    EXPECT_TRUE(backend.serverStore()
                    .run(backend::CallerContext::system(),
                         backend::Query::collection(backend::CollectionPath::parse("workspaceInvites")))
                    .documents.empty());
}

TEST_F(WorkspaceRepositoriesTest, AcceptingJoinsAndDeletesTheInvitationTogether)
{
    const Workspace workspace = createWorkspace();
    const WorkspaceInvite invite = inviteFor(workspace, "max@example.com", owner.uid());
    await(owner.workspaces.createInvite(invite));

    // The outsider cannot use Max's invitation: nothing of the batch is applied.
    WorkspaceMember eve;
    eve.uid = outsider.uid();
    const VeltranaException refused = failureOf(outsider.workspaces.acceptInvite(invite, eve));
    EXPECT_EQ(refused.message(), "Failed to join workspace");
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceRepository.acceptInvite error"), 1u);
    // Accepting changes two documents, the workspace and the invitation. Both are checked, because
    // a half-applied batch would either use up Max's invitation or let Eve in.
    EXPECT_TRUE(stored("workspaceInvites/" + invite.id.toStdString()));
    EXPECT_FALSE(storedWorkspace(workspace).memberIds.contains(outsider.uid()));

    // Max may not make himself an admin while joining.
    WorkspaceMember entry;
    entry.uid = member.uid();
    entry.displayName = QStringLiteral("Max");
    // The same entry is sent twice, first with this role and below with the role member. The first
    // attempt is refused and the second accepted, so the role alone makes the difference; the
    // refusal must also leave the invitation usable.
    entry.role = WorkspaceRole::admin;
    EXPECT_EQ(failureOf(member.workspaces.acceptInvite(invite, entry)).message(), "Failed to join workspace");

    Live<std::vector<Workspace>> mine(member.workspaces.listenToWorkspaces(member.uid()));
    entry.role = WorkspaceRole::member;
    await(member.workspaces.acceptInvite(invite, entry));
    // No first value was awaited on this listener, so the wait checks that one exists before it
    // calls last(). An empty list may come before the joined workspace.
    ASSERT_TRUE(waitUntil([&] { return !mine.values.empty() && mine.last().size() == 1; }));
    const Workspace joined = mine.last().front();
    // The joiner is appended, so the owner stays first; the comparison depends on that order.
    EXPECT_EQ(joined.memberIds, (QList<QString>{owner.uid(), member.uid()}));
    EXPECT_EQ(*joined.members.find(member.uid()), entry);
    EXPECT_TRUE(joined.updatedAt.has_value());
    EXPECT_FALSE(stored("workspaceInvites/" + invite.id.toStdString()));

    // Accepting again (a new invitation) keeps one id and replaces the entry.
    await(owner.workspaces.createInvite(invite));
    entry.displayName = QStringLiteral("Max M.");
    await(member.workspaces.acceptInvite(invite, entry));
    const Workspace again = storedWorkspace(workspace);
    EXPECT_EQ(again.memberIds.count(member.uid()), 1);
    EXPECT_EQ(again.members.find(member.uid())->displayName, "Max M.");
}

TEST_F(WorkspaceRepositoriesTest, InvitationsAreRevokedByAdminsAndDeclinedByTheInvitee)
{
    const Workspace workspace = createWorkspace();
    const WorkspaceInvite invite = inviteFor(workspace, "max@example.com", owner.uid());
    await(owner.workspaces.createInvite(invite));

    // Refused for someone who is neither an admin nor the invitee; the stored invitation is then
    // checked to be still there.
    EXPECT_EQ(failureOf(outsider.workspaces.deleteInvite(invite.id)).message(), "Failed to revoke invite");
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceRepository.deleteInvite error"), 1u);
    EXPECT_TRUE(stored("workspaceInvites/" + invite.id.toStdString()));

    await(member.workspaces.deleteInvite(invite.id)); // declined
    EXPECT_FALSE(stored("workspaceInvites/" + invite.id.toStdString()));
    // Deleting a missing invitation is no error, so an admin's revoking does not fail when the
    // invitee has just declined.
    await(owner.workspaces.deleteInvite(invite.id)); // revoking what is gone already succeeds

    // Sent again under the same id, because the decline above left nothing for the owner's own
    // revoking to remove.
    await(owner.workspaces.createInvite(invite));
    await(owner.workspaces.deleteInvite(invite.id)); // revoked
    EXPECT_FALSE(stored("workspaceInvites/" + invite.id.toStdString()));
}

TEST_F(WorkspaceRepositoriesTest, DetailsAndMemberEntriesChangeThroughTheFunctions)
{
    const Workspace workspace = createWorkspace();
    join(workspace);

    Live<std::vector<Workspace>> seenByMax(member.workspaces.listenToWorkspaces(member.uid()));
    // The first value has to be there before the wait below calls last().front().
    ASSERT_TRUE(seenByMax.waitFor(1));
    await(owner.workspaces.updateDetails(workspace.id, QStringLiteral("Acme Ltd"), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return seenByMax.last().front().name == "Acme Ltd"; }));
    await(owner.workspaces.updateWorkspacePhotoUrl(workspace.id, QStringLiteral("https://example.com/w.png")));
    EXPECT_EQ(storedWorkspace(workspace).photoUrl, "https://example.com/w.png");
    await(owner.workspaces.updateWorkspacePhotoUrl(workspace.id, std::nullopt));
    EXPECT_EQ(storedWorkspace(workspace).photoUrl, std::nullopt);
    // Setting and clearing the photo must leave the name from the earlier call alone.
    EXPECT_EQ(storedWorkspace(workspace).name, "Acme Ltd");

    // A member is no admin: the backend's refusal arrives as the call's exception.
    const VeltranaException refused =
        failureOf(member.workspaces.updateDetails(workspace.id, QStringLiteral("Mine"), std::nullopt));
    EXPECT_EQ(refused.code(), "permission-denied");
    EXPECT_EQ(refused.cloudFunction(), "updateWorkspaceDetails");

    // Members change their own entry.
    await(member.workspaces.updateMemberDisplayName(workspace.id, QStringLiteral("Maximilian")));
    await(member.workspaces.updateMemberPhotoUrl(workspace.id, QStringLiteral("https://example.com/m.png")));
    // The time carries 123 milliseconds past a whole second, so the comparison below would fail if
    // the value were cut to seconds on its way through the function and the store.
    const QDateTime expires = QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, QTimeZone::utc());
    await(member.workspaces.updateMemberStatus(workspace.id, MemberStatus{QStringLiteral(":)"), std::nullopt, expires}));
    // A copy taken before the status is cleared, so later checks read the stored workspace again
    // instead of relying on it.
    WorkspaceMember entry = *storedWorkspace(workspace).members.find(member.uid());
    EXPECT_EQ(entry.displayName, "Maximilian");
    EXPECT_EQ(entry.photoUrl, "https://example.com/m.png");
    EXPECT_EQ(entry.status, (MemberStatus{QStringLiteral(":)"), std::nullopt, expires}));
    await(member.workspaces.updateMemberStatus(workspace.id, std::nullopt));
    EXPECT_EQ(storedWorkspace(workspace).members.find(member.uid())->status, std::nullopt);
    // Olga's entry still has no display name, which shows that Max's changes went to his own
    // entry.
    EXPECT_EQ(storedWorkspace(workspace).members.find(owner.uid())->displayName, std::nullopt);
    EXPECT_EQ(failureOf(outsider.workspaces.updateMemberDisplayName(workspace.id, QStringLiteral("Eve"))).code(),
              "permission-denied");

    // Roles: the owner promotes Max; Max, now an admin, still cannot touch the owner.
    entry.role = WorkspaceRole::admin;
    // The promotion comes first so that the refusal below is about the owner's entry and not about
    // Max lacking the admin role.
    await(owner.workspaces.setMember(workspace.id, entry));
    EXPECT_EQ(storedWorkspace(workspace).roleOf(member.uid()), WorkspaceRole::admin);
    WorkspaceMember olga = *storedWorkspace(workspace).members.find(owner.uid());
    olga.role = WorkspaceRole::member;
    EXPECT_EQ(failureOf(member.workspaces.setMember(workspace.id, olga)).code(), "permission-denied");
    EXPECT_EQ(storedWorkspace(workspace).roleOf(owner.uid()), WorkspaceRole::owner);
}

TEST_F(WorkspaceRepositoriesTest, ARemovedMemberLosesTheWorkspaceAndItsListeners)
{
    const Workspace workspace = createWorkspace();
    join(workspace);
    // Leaves a presence document behind before the removal, so that its absence at the end proves
    // the removal cleaned it up.
    await(member.presence.beat(workspace.id, member.uid()));
    ASSERT_TRUE(stored("workspaces/" + workspace.id.toStdString() + "/presence/" + member.client.uid));

    EXPECT_EQ(failureOf(member.workspaces.removeMember(workspace.id, owner.uid())).code(), "permission-denied");
    EXPECT_EQ(failureOf(outsider.workspaces.removeMember(workspace.id, member.uid())).code(), "permission-denied");

    // Both are captured by reference in the callbacks, so they are declared before the
    // subscription and outlive it.
    backend::DocumentSnapshot last;
    std::exception_ptr ended;
    auto subscription = member.client.database
                            ->snapshots(member.client.database->doc("workspaces/" + workspace.id.toStdString()))
                            .listen([&](const backend::DocumentSnapshot &s) { last = s; },
                                    [&](std::exception_ptr e) { ended = e; });
    ASSERT_TRUE(waitUntil([&] { return last.exists(); }));
    // A second listener, on the list instead of the document. The two end differently on removal:
    // the document stream fails with "permission-denied", while the list turns empty and carries
    // on without an error.
    Live<std::vector<Workspace>> mine(member.workspaces.listenToWorkspaces(member.uid()));
    ASSERT_TRUE(mine.waitFor(1));
    ASSERT_EQ(mine.last().size(), 1u);

    await(owner.workspaces.removeMember(workspace.id, member.uid()));
    ASSERT_TRUE(waitUntil([&] { return ended != nullptr; }));
    EXPECT_EQ(backendCode(ended), "permission-denied");
    ASSERT_TRUE(waitUntil([&] { return mine.last().empty(); }));
    EXPECT_EQ(mine.error, nullptr);
    EXPECT_FALSE(stored("workspaces/" + workspace.id.toStdString() + "/presence/" + member.client.uid));
    const Workspace after = storedWorkspace(workspace);
    EXPECT_FALSE(after.memberIds.contains(member.uid()));
    EXPECT_EQ(after.members.find(member.uid()), nullptr);
}

TEST_F(WorkspaceRepositoriesTest, AMemberLeavesByRemovingThemself)
{
    const Workspace workspace = createWorkspace();
    join(workspace);
    await(member.workspaces.removeMember(workspace.id, member.uid()));
    EXPECT_FALSE(storedWorkspace(workspace).memberIds.contains(member.uid()));
    // The owner cannot leave in the same way, so a workspace is not left without its owner.
    EXPECT_EQ(failureOf(owner.workspaces.removeMember(workspace.id, owner.uid())).code(), "permission-denied");
}

TEST_F(WorkspaceRepositoriesTest, PreferencesReadAsEmptyUntilSaved)
{
    // No workspace "w1" is created: preferences are stored beneath the user, at
    // users/<uid>/workspacePrefs/w1, and can be read and saved without one.
    Live<WorkspacePreferences> prefs(member.preferences.listen(member.uid(), QStringLiteral("w1")));
    ASSERT_TRUE(prefs.waitFor(1));
    EXPECT_EQ(prefs.last(), WorkspacePreferences::empty());

    // The ids are given out of alphabetical order, so the check below would notice if the pinned
    // order were not kept.
    await(member.preferences.save(member.uid(), QStringLiteral("w1"), WorkspacePreferences{{"c2", "c1"}}));
    ASSERT_TRUE(prefs.waitFor(2));
    EXPECT_EQ(prefs.last().pinnedConversationIds, (QList<QString>{"c2", "c1"}));
    // The document's path already carries the id, so it must not be repeated among the stored
    // fields.
    EXPECT_FALSE(stored("users/" + member.client.uid + "/workspacePrefs/w1")->contains("id"));

    const VeltranaException refused =
        failureOf(outsider.preferences.save(member.uid(), QStringLiteral("w1"), WorkspacePreferences{}));
    EXPECT_EQ(refused.message(), "Failed to save workspace preferences");
    EXPECT_EQ(*refused.source().text(), "WorkspacePreferencesRepository");
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspacePreferencesRepository.save error"), 1u);

    // A refused listen is logged and dropped: the stream never errors.
    Live<WorkspacePreferences> spying(outsider.preferences.listen(member.uid(), QStringLiteral("w1")));
    // The stream shows neither a value nor an error, so the log entry is the one sign that the
    // refusal has happened; checking the stream earlier would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::err, "WorkspacePreferencesRepository.listen error") == 1; }));
    EXPECT_EQ(spying.error, nullptr);
    EXPECT_TRUE(spying.values.empty());
}

TEST_F(WorkspaceRepositoriesTest, PresenceIsWrittenByMembersForThemselves)
{
    const Workspace workspace = createWorkspace();
    join(workspace);
    // Time now moves when the test advances it, so lastActiveAt can be compared exactly with
    // nowForRecord(). The clock is declared before the override and so outlives it.
    async::FakeClock clock;
    async::ScopedTimeOverride time(clock, clock);

    Live<std::vector<MemberPresence>> seen(owner.presence.listenPresence(workspace.id));
    ASSERT_TRUE(seen.waitFor(1));
    await(member.presence.beat(workspace.id, member.uid()));
    clock.advance(std::chrono::seconds(60));
    await(member.presence.beat(workspace.id, member.uid()));
    // The second beat comes 60 seconds after the first, so the wait ends with the later time and
    // cannot be satisfied by the first beat. One entry remains, because a member's beats overwrite
    // the same document.
    ASSERT_TRUE(waitUntil([&] { return !seen.last().empty() && seen.last().front().lastActiveAt == nowForRecord(); }));
    EXPECT_EQ(seen.last().size(), 1u);
    EXPECT_EQ(seen.last().front().id, member.uid());

    // The outsider's beat, or a member beating for someone else, is logged and ignored.
    await(outsider.presence.beat(workspace.id, outsider.uid()));
    await(member.presence.beat(workspace.id, owner.uid()));
    EXPECT_EQ(log.count(spdlog::level::err, "PresenceRepository.beat error"), 2u);
    EXPECT_EQ(seen.last().size(), 1u);
    Live<std::vector<MemberPresence>> spying(outsider.presence.listenPresence(workspace.id));
    ASSERT_TRUE(spying.waitForError());
    EXPECT_EQ(backendCode(spying.error), "permission-denied");
}

} // namespace
} // namespace veltrana
