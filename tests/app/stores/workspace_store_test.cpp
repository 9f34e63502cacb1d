// The workspace store against the in-process backend (rules on), on a fake clock.

#include "app/stores/session_preferences.h"
#include "app/stores/workspace_store.h"

#include "lib/async/spawn.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;
using namespace std::chrono_literals;

// Runs a WorkspaceStore against the fixture's backend, preferences and clock, and checks what it
// publishes, saves and logs. A test first prepares workspaces, saved preferences and the acting
// user, and then starts a store, because the first load already applies the saved order and the
// saved active id. From there changes arrive either through the store's own calls or from another
// person's repository, and the test waits until the live list shows them. Starting another store
// over the same preferences plays the part of an app restart.
class WorkspaceStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    using Person = test::Person;

    // Disposes the started stores while the fixture they work against still exists: a derived
    // destructor body runs before the base classes are destroyed. Some tests have disposed their
    // store by then, so dispose() has to accept a second call.
    ~WorkspaceStoreTest() override
    {
        for (auto &store : stores)
            await(store->dispose());
    }

    // Returns once the first load is over, so callers can check names and the active workspace
    // straight away. The saved order and active id must be written before this call. The wait uses
    // EXPECT_TRUE because gtest's ASSERT macros need a function returning void; a load that never
    // ends is reported, and the test carries on.
    std::shared_ptr<WorkspaceStore> startStore(const Person &person)
    {
        auto store = WorkspaceStore::create();
        stores.push_back(store);
        store->listenToWorkspaces(person.uid());
        EXPECT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
        return store;
    }

    static QStringList names(const WorkspaceStore &store)
    {
        QStringList out;
        for (const auto &workspace : store.workspaces.peek())
            out << workspace.name;
        return out;
    }

    // Reads activeWorkspaceLive, so a rename from the server shows here too. "-" stands for no
    // active workspace and keeps a failed comparison readable.
    static QString activeName(const WorkspaceStore &store)
    {
        const auto active = store.activeWorkspaceLive.get();
        return active ? active->name : QStringLiteral("-");
    }

    // The key contains the uid, so two users never share a remembered workspace. Reads through the
    // preferences pointer, so it can't be used once a test has reset it.
    QString savedActiveId(const Person &person)
    {
        return preferences->value(QString::fromStdString(SessionPreferenceKeys::activeWorkspaceId(person.uid().toStdString())))
            .toString();
    }

    // Shared with the tests' local variables, so a store that goes out of scope in a test stays
    // alive until the destructor has disposed it.
    std::vector<std::shared_ptr<WorkspaceStore>> stores;
};

TEST_F(WorkspaceStoreTest, FirstLoadFollowsTheSavedOrderAndNewWorkspacesComeLive)
{
    actAs(ann);
    const Workspace a = createWorkspace(ann, "A");
    const Workspace b = createWorkspace(ann, "B");
    const Workspace c = createWorkspace(ann, "C");
    // The saved order names C and A (and a workspace Ann no longer belongs to); B was
    // joined after the last reorder.
    writeWorkspaceOrder(ann.uid().toStdString(), {c.id.toStdString(), "gone", a.id.toStdString()});

    auto store = startStore(ann);
    // C and A come in their saved order, "gone" matches nothing and is skipped, and B, absent from
    // the saved order, goes to the end. With no saved active id the first entry of this sorted
    // list, C, becomes active and is saved.
    EXPECT_EQ(names(*store), QStringList({"C", "A", "B"}));
    EXPECT_EQ(activeName(*store), "C");
    EXPECT_EQ(savedActiveId(ann), c.id);
    EXPECT_TRUE(store->hasWorkspace.get());

    createWorkspace(ann, "D");
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 4; }));
    // A workspace arriving later is also appended behind the ordered ones, and leaves the active
    // one alone.
    EXPECT_EQ(names(*store), QStringList({"C", "A", "B", "D"}));
    EXPECT_EQ(activeName(*store), "C");

    // A change to the active workspace reaches activeWorkspaceLive.
    ASSERT_TRUE(await(store->updateDetails(c.id, "C renamed", std::nullopt)));
    ASSERT_TRUE(waitUntil([&] { return activeName(*store) == "C renamed"; }));
    EXPECT_EQ(store->activeWorkspace.peek()->name, "C renamed");
}

TEST_F(WorkspaceStoreTest, TheActiveWorkspaceIsRememberedAcrossARestartOfTheStores)
{
    actAs(ann);
    const Workspace a = createWorkspace(ann, "A");
    const Workspace b = createWorkspace(ann, "B");
    {
        auto store = startStore(ann);
        EXPECT_EQ(activeName(*store), "A");
        store->setActiveWorkspace(b);
        EXPECT_EQ(activeName(*store), "B");
        EXPECT_EQ(savedActiveId(ann), b.id);
        // Disposed before the next store starts, so the choice of B can reach that one through the
        // preferences alone.
        await(store->dispose());
    }
    auto restarted = startStore(ann);
    EXPECT_EQ(activeName(*restarted), "B");

    // A remembered id that matches no workspace falls back to the first, which is saved.
    preferences->setValue(QString::fromStdString(SessionPreferenceKeys::activeWorkspaceId(ann.uid().toStdString())),
                          "gone");
    auto third = startStore(ann);
    EXPECT_EQ(activeName(*third), "A");
    EXPECT_EQ(savedActiveId(ann), a.id);
}

TEST_F(WorkspaceStoreTest, WithoutPreferencesNothingIsRememberedAndNothingFails)
{
    // Must happen before the store is started, as the first load would otherwise find saved
    // values.
    preferences.reset(); // none registered
    actAs(ann);
    createWorkspace(ann, "A");
    const Workspace b = createWorkspace(ann, "B");
    auto store = startStore(ann);
    store->setActiveWorkspace(b);
    await(store->reorderWorkspaces(1, 0));
    // The new order and the choice of B still hold within this store, in memory; the restart below
    // loses both and returns to A, B with the first active.
    EXPECT_EQ(names(*store), QStringList({"B", "A"}));
    await(store->dispose());
    auto restarted = startStore(ann);
    EXPECT_EQ(names(*restarted), QStringList({"A", "B"}));
    EXPECT_EQ(activeName(*restarted), "A");
    EXPECT_EQ(log.count(spdlog::level::err), 0u);
}

TEST_F(WorkspaceStoreTest, ReorderingMovesOneWorkspaceAsTheListReportsTheDrop)
{
    actAs(ann);
    for (const char *name : {"A", "B", "C"})
        createWorkspace(ann, name);
    struct Case
    {
        int oldIndex;
        int newIndex;
        QStringList expected;
    };
    // newIndex counts positions before the moved entry is taken out, so a downward move lands one
    // lower. For {0, 2}, taking A out leaves B, C, and inserting at 2 - 1 = 1 gives B, A, C. With
    // three entries oldIndex may be 0 to 2 and newIndex 0 to 3, where 3 means behind the last;
    // anything else changes nothing.
    const std::vector<Case> cases = {
        {2, 0, {"C", "A", "B"}},  // up to the top
        {0, 3, {"B", "C", "A"}},  // down into the last slot
        {1, 3, {"A", "C", "B"}},  // the middle one into the last slot
        {0, 2, {"B", "A", "C"}},  // down one: lands before the entry it was dropped on
        {1, 1, {"A", "B", "C"}},  // same place
        {1, 2, {"A", "B", "C"}},  // just below itself: same place
        {3, 0, {"A", "B", "C"}},  // outside the list
        {0, 4, {"A", "B", "C"}},
        {-1, 0, {"A", "B", "C"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.oldIndex << " -> " << c.newIndex);
        // Without this the order saved by the previous case would be the starting point, and the
        // expected lists all assume A, B, C.
        preferences->clear();
        auto store = startStore(ann);
        await(store->reorderWorkspaces(c.oldIndex, c.newIndex));
        EXPECT_EQ(names(*store), c.expected);
        await(store->dispose());
        // The order survives a restart.
        auto restarted = startStore(ann);
        EXPECT_EQ(names(*restarted), c.expected);
        await(restarted->dispose());
    }
}

TEST_F(WorkspaceStoreTest, ACreatedWorkspaceIsActiveAtOnceAndAFailedChangeKeepsItsError)
{
    actAs(ann);
    createWorkspace(ann, "A");
    auto store = startStore(ann);

    clock.advance(1s);
    Workspace fresh = Workspace::initial(ann.uid());
    fresh.name = "Fresh";
    ASSERT_TRUE(await(store->createWorkspace(fresh)));
    // Checked without waiting: the created workspace becomes active when the call returns, and
    // need not have arrived in the live list, which is awaited further down.
    EXPECT_EQ(store->activeWorkspace.peek()->id, fresh.id);
    EXPECT_EQ(savedActiveId(ann), fresh.id);
    EXPECT_FALSE(store->busy.peek());
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 2; }));
    EXPECT_EQ(activeName(*store), "Fresh");

    // A workspace claiming someone else as owner is refused by the backend.
    Workspace forged = Workspace::initial(bob.uid());
    EXPECT_FALSE(await(store->createWorkspace(forged)));
    // The exception holds a general message for the user, while the log gets the error entry. The
    // refused workspace never becomes active.
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "Failed to create workspace");
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(store->activeWorkspace.peek()->id, fresh.id);
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceStore mutation error"), 1u);

    // The next change clears it.
    EXPECT_TRUE(await(store->updateWorkspacePhotoUrl(fresh.id, "https://example.com/p.png")));
    EXPECT_EQ(store->exception.peek(), nullptr);
}

TEST_F(WorkspaceStoreTest, LosingTheActiveWorkspaceMovesToTheFirstAndLosingAllLeavesNoneActive)
{
    const Workspace one = createWorkspace(ann, "One");
    const Workspace two = createWorkspace(ann, "Two");
    join(one, bob, ann);
    join(two, bob, ann);
    actAs(bob);
    auto store = startStore(bob);
    ASSERT_EQ(names(*store), QStringList({"One", "Two"}));
    store->setActiveWorkspace(two);

    // Ann removes Bob from the active workspace.
    await(ann.workspaces->removeMember(two.id, bob.uid()));
    // The removal was made through Ann's repository, so Bob's store learns of it from its live
    // query. It falls back to the first remaining workspace and saves that id in place of the lost
    // one.
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 1; }));
    EXPECT_EQ(activeName(*store), "One");
    EXPECT_EQ(savedActiveId(bob), one.id);

    // Bob leaves the last one himself.
    ASSERT_TRUE(await(store->removeMember(one.id, bob.uid())));
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().empty(); }));
    EXPECT_FALSE(store->hasWorkspace.get());
    EXPECT_EQ(store->activeWorkspace.peek(), std::nullopt);
    EXPECT_EQ(store->activeWorkspaceLive.get(), std::nullopt);

    // Invited again, he gets a workspace active once more.
    join(one, bob, ann);
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 1; }));
    EXPECT_EQ(activeName(*store), "One");
}

TEST_F(WorkspaceStoreTest, EnsureActiveWorkspaceWaitsForTheWorkspaceOrTimesOut)
{
    const Workspace one = createWorkspace(ann, "One");
    const Workspace later = createWorkspace(ann, "Later");
    join(one, bob, ann);
    actAs(bob);
    auto store = startStore(bob);

    // Neither a null nor an empty id names a workspace to wait for, so both succeed without
    // changing the active one.
    EXPECT_TRUE(test::drive(clock, store->ensureActiveWorkspace(std::nullopt)));
    EXPECT_TRUE(test::drive(clock, store->ensureActiveWorkspace(QString())));
    EXPECT_TRUE(test::drive(clock, store->ensureActiveWorkspace(one.id)));

    // The workspace arrives a second later: it becomes active at the next poll.
    auto outcome = std::make_shared<test::detail::AwaitOutcome<bool>>();
    // Started without awaiting it, so the test can move the clock and send the invitation while
    // the call is still polling; the result lands in outcome.
    auto runner = test::detail::runToEnd<bool>(store->ensureActiveWorkspace(later.id), outcome, nullptr);
    const auto started = clock.now();
    test::advance(clock, 1s);
    EXPECT_FALSE(outcome->finished);
    join(later, bob, ann);
    // The list must hold the workspace before the clock moves on, or the next poll could still
    // miss it and the single interval below would not be enough.
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 2; }));
    test::advance(clock, WorkspaceStore::kDefaultPollInterval);
    ASSERT_TRUE(outcome->finished);
    EXPECT_TRUE(*outcome->value);
    // (Sending the invitation moved the clock by a second too.)
    EXPECT_LE(clock.now() - started, 2s + 2 * WorkspaceStore::kDefaultPollInterval);
    EXPECT_EQ(activeName(*store), "Later");
    EXPECT_EQ(savedActiveId(bob), later.id);

    // An id that never arrives: false after the time-out, with the warning.
    const auto before = clock.now();
    EXPECT_FALSE(test::drive(clock, store->ensureActiveWorkspace("never")));
    // Lower and upper bound together: it must not give up before the time-out, and may overrun it
    // by at most two poll intervals. The active workspace stays "Later" afterwards.
    EXPECT_GE(clock.now() - before, WorkspaceStore::kDefaultEnsureTimeout);
    EXPECT_LE(clock.now() - before, WorkspaceStore::kDefaultEnsureTimeout + 2 * WorkspaceStore::kDefaultPollInterval);
    EXPECT_EQ(log.lines("warning"),
              std::vector<std::string>({"Workspace never never resolved \u2014 not navigating rather than opening a "
                                        "screen bound to the wrong workspace."}));
    EXPECT_EQ(activeName(*store), "Later");
}

TEST_F(WorkspaceStoreTest, MemberFanOutChangesTheUsersEntryInEveryWorkspace)
{
    const Workspace one = createWorkspace(ann, "One");
    const Workspace two = createWorkspace(ann, "Two");
    join(one, bob, ann);
    join(two, bob, ann);
    actAs(bob);
    auto store = startStore(bob);
    ASSERT_EQ(store->workspaces.peek().size(), 2u);
    // Reads the stored document instead of the store's list, so the checks see what was really
    // written. The entry is returned as a copy because the parsed workspace ends with the lambda;
    // nullopt means the user is no member. The document itself must exist.
    auto member = [&](const Workspace &workspace) {
        const auto data = stored("workspaces/" + workspace.id.toStdString());
        const auto current = records::fromJson<Workspace>(*data);
        const auto *entry = current.members.find(bob.uid());
        return entry ? std::optional<WorkspaceMember>(*entry) : std::nullopt;
    };

    await(store->updateMyMemberDisplayName(bob.uid(), "  Maximilian "));
    // The name is trimmed before it is written. Three blanks trim to nothing, which removes the
    // name instead of storing an empty one.
    EXPECT_EQ(member(one)->displayName, "Maximilian");
    EXPECT_EQ(member(two)->displayName, "Maximilian");
    await(store->updateMyMemberDisplayName(bob.uid(), "   "));
    EXPECT_EQ(member(one)->displayName, std::nullopt);
    EXPECT_EQ(member(two)->displayName, std::nullopt);
    await(store->updateMyMemberPhotoUrl(bob.uid(), "https://example.com/bob.png"));
    EXPECT_EQ(member(two)->photoUrl, "https://example.com/bob.png");

    MemberStatus status;
    status.emoji = "🌴";
    status.text = "Away";
    EXPECT_TRUE(await(store->updateMyMemberStatus(bob.uid(), status)));
    EXPECT_EQ(member(one)->status->text, "Away");
    EXPECT_EQ(member(two)->status->text, "Away");
    EXPECT_FALSE(store->busy.peek());

    // Removed from "Two" on the server before the store heard of it: that call fails, the
    // other still goes through, and only the failure is logged.
    await(ann.workspaces->removeMember(two.id, bob.uid()));
    // Confirms that the store still lists both workspaces, so the next call really does try "Two"
    // and run into the refusal.
    EXPECT_EQ(store->workspaces.peek().size(), 2u);
    EXPECT_FALSE(await(store->updateMyMemberStatus(bob.uid(), std::nullopt)));
    EXPECT_EQ(member(one)->status, std::nullopt);
    // The first count covers a failure for any workspace, the second one for "Two" alone; both
    // being 1 shows that "One" did not fail. Unlike a refused createWorkspace, this leaves
    // exception empty.
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceStore.updateMyMemberStatus error for "), 1u);
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceStore.updateMyMemberStatus error for " + two.id.toStdString()), 1u);
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(store->exception.peek(), nullptr);

    // Someone in no workspace has nothing to change.
    EXPECT_TRUE(await(store->updateMyMemberStatus("nobody", status)));
}

TEST_F(WorkspaceStoreTest, InvitationsOfAWorkspaceAreListedOldestFirstUntilStopped)
{
    actAs(ann);
    const Workspace one = createWorkspace(ann, "One");
    auto store = startStore(ann);
    store->listenToActiveWorkspaceInvites(one.id);
    const WorkspaceInvite first = inviteFor(one, bob, ann);
    ASSERT_TRUE(await(store->createInvite(first)));
    Person &eve = person("eve@example.com");
    const WorkspaceInvite second = inviteFor(one, eve, ann);
    ASSERT_TRUE(await(store->createInvite(second)));
    ASSERT_TRUE(waitUntil([&] { return store->activeWorkspaceInvites.peek().size() == 2; }));
    EXPECT_EQ(store->activeWorkspaceInvites.peek().front().id, first.id);
    EXPECT_EQ(store->activeWorkspaceInvites.peek().back().id, second.id);

    ASSERT_TRUE(await(store->deleteInvite(first.id)));
    ASSERT_TRUE(waitUntil([&] { return store->activeWorkspaceInvites.peek().size() == 1; }));

    store->stopListeningToActiveWorkspaceInvites();
    // Stopping empties the list at once. The invitation created next must not bring it back, and
    // the flush gives a late delivery its chance to show up before the second check.
    EXPECT_TRUE(store->activeWorkspaceInvites.peek().empty());
    await(ann.workspaces->createInvite(first));
    test::flushEvents();
    EXPECT_TRUE(store->activeWorkspaceInvites.peek().empty());

    // A workspace the user may not see: logged only.
    store->listenToActiveWorkspaceInvites("someone-elses");
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::err, "WorkspaceStore.activeInvites error") == 1; }));
    EXPECT_EQ(store->exception.peek(), nullptr);
}

TEST_F(WorkspaceStoreTest, NothingArrivesAfterDispose)
{
    actAs(ann);
    createWorkspace(ann, "A");
    auto store = startStore(ann);
    await(store->dispose());
    createWorkspace(ann, "B");
    test::flushEvents();
    // Dispose keeps the last list as it was; it neither clears it nor lets B in.
    EXPECT_EQ(names(*store), QStringList({"A"}));
}

TEST_F(WorkspaceStoreTest, AFailedWorkspacesQueryIsKeptAndEndsLoading)
{
    createWorkspace(ann, "Team");
    actAs(bob);
    // Not started through startStore, since this test has to see loading switch on and then end
    // through a failure. The store is added to the list by hand so that it still gets disposed.
    auto store = WorkspaceStore::create();
    stores.push_back(store);

    // Another user's workspaces: refused, logged once, kept in exception, loading over.
    store->listenToWorkspaces(ann.uid());
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(log.printedCount("WorkspaceStore.listen error"), 1);
    EXPECT_TRUE(store->exceptionMessage());
    EXPECT_FALSE(store->hasWorkspace.get());
    EXPECT_EQ(store->activeWorkspaceLive.get(), std::nullopt);

    // Listening as the user starts over.
    const Workspace own = createWorkspace(bob, "Bob's");
    store->listenToWorkspaces(bob.uid());
    ASSERT_TRUE(waitUntil([&] { return names(*store) == QStringList{"Bob's"}; }));
    EXPECT_EQ(store->activeWorkspaceLive.get()->id, own.id);
    // Still 1: listening for another user replaced the refused query, which was not reported
    // again.
    EXPECT_EQ(log.printedCount("WorkspaceStore.listen error"), 1);
}

} // namespace
} // namespace veltrana
