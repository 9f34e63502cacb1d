// The workspace store against the in-process backend (rules on), on a fake clock.

#include "app/stores/session_preferences.h"
#include "app/stores/workspace_store.h"

#include "lib/async/spawn.h"
#include "tests/app/stores/store_backend_fixture.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;
using namespace std::chrono_literals;

class WorkspaceStoreTest : public test::StoreBackendTest
{
protected:
    using Person = test::Person;

    ~WorkspaceStoreTest() override
    {
        for (auto &store : stores)
            await(store->dispose());
    }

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

    static QString activeName(const WorkspaceStore &store)
    {
        const auto active = store.activeWorkspaceLive.get();
        return active ? active->name : QStringLiteral("-");
    }

    QString savedActiveId(const Person &person)
    {
        return preferences->value(QString::fromStdString(SessionPreferenceKeys::activeWorkspaceId(person.uid().toStdString())))
            .toString();
    }

    std::vector<std::shared_ptr<WorkspaceStore>> stores;
};

TEST_F(WorkspaceStoreTest, FirstLoadFollowsTheSavedOrderAndNewWorkspacesComeLive)
{
    signInAs(olga);
    const Workspace a = createWorkspace(olga, "A");
    const Workspace b = createWorkspace(olga, "B");
    const Workspace c = createWorkspace(olga, "C");
    // The saved order names C and A (and a workspace Olga no longer belongs to); B was
    // joined after the last reorder.
    writeWorkspaceOrder(olga.uid().toStdString(), {c.id.toStdString(), "gone", a.id.toStdString()});

    auto store = startStore(olga);
    EXPECT_EQ(names(*store), QStringList({"C", "A", "B"}));
    EXPECT_EQ(activeName(*store), "C");
    EXPECT_EQ(savedActiveId(olga), c.id);
    EXPECT_TRUE(store->hasWorkspace.get());

    createWorkspace(olga, "D");
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 4; }));
    EXPECT_EQ(names(*store), QStringList({"C", "A", "B", "D"}));
    EXPECT_EQ(activeName(*store), "C");

    // A change to the active workspace reaches activeWorkspaceLive.
    ASSERT_TRUE(await(store->updateDetails(c.id, "C renamed", std::nullopt)));
    ASSERT_TRUE(waitUntil([&] { return activeName(*store) == "C renamed"; }));
    EXPECT_EQ(store->activeWorkspace.peek()->name, "C renamed");
}

TEST_F(WorkspaceStoreTest, TheActiveWorkspaceIsRememberedAcrossARestartOfTheStores)
{
    signInAs(olga);
    const Workspace a = createWorkspace(olga, "A");
    const Workspace b = createWorkspace(olga, "B");
    {
        auto store = startStore(olga);
        EXPECT_EQ(activeName(*store), "A");
        store->setActiveWorkspace(b);
        EXPECT_EQ(activeName(*store), "B");
        EXPECT_EQ(savedActiveId(olga), b.id);
        await(store->dispose());
    }
    auto restarted = startStore(olga);
    EXPECT_EQ(activeName(*restarted), "B");

    // A remembered id that matches no workspace falls back to the first, which is saved.
    preferences->setValue(QString::fromStdString(SessionPreferenceKeys::activeWorkspaceId(olga.uid().toStdString())),
                          "gone");
    auto third = startStore(olga);
    EXPECT_EQ(activeName(*third), "A");
    EXPECT_EQ(savedActiveId(olga), a.id);
}

TEST_F(WorkspaceStoreTest, WithoutPreferencesNothingIsRememberedAndNothingFails)
{
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
    signInAs(olga);
    createWorkspace(olga, "A");
    const Workspace b = createWorkspace(olga, "B");
    auto store = startStore(olga);
    store->setActiveWorkspace(b);
    await(store->reorderWorkspaces(1, 0));
    EXPECT_EQ(names(*store), QStringList({"B", "A"}));
    await(store->dispose());
    auto restarted = startStore(olga);
    EXPECT_EQ(names(*restarted), QStringList({"A", "B"}));
    EXPECT_EQ(activeName(*restarted), "A");
    EXPECT_EQ(log.count(spdlog::level::err), 0u);
}

TEST_F(WorkspaceStoreTest, ReorderingMovesOneWorkspaceAsTheListReportsTheDrop)
{
    signInAs(olga);
    for (const char *name : {"A", "B", "C"})
        createWorkspace(olga, name);
    struct Case
    {
        int oldIndex;
        int newIndex;
        QStringList expected;
    };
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
        preferences->clear();
        auto store = startStore(olga);
        await(store->reorderWorkspaces(c.oldIndex, c.newIndex));
        EXPECT_EQ(names(*store), c.expected);
        await(store->dispose());
        // The order survives a restart.
        auto restarted = startStore(olga);
        EXPECT_EQ(names(*restarted), c.expected);
        await(restarted->dispose());
    }
}

TEST_F(WorkspaceStoreTest, ACreatedWorkspaceIsActiveAtOnceAndAFailedChangeKeepsItsError)
{
    signInAs(olga);
    createWorkspace(olga, "A");
    auto store = startStore(olga);

    clock.advance(1s);
    Workspace fresh = Workspace::initial(olga.uid());
    fresh.name = "Fresh";
    ASSERT_TRUE(await(store->createWorkspace(fresh)));
    EXPECT_EQ(store->activeWorkspace.peek()->id, fresh.id);
    EXPECT_EQ(savedActiveId(olga), fresh.id);
    EXPECT_FALSE(store->busy.peek());
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 2; }));
    EXPECT_EQ(activeName(*store), "Fresh");

    // A workspace claiming someone else as owner is refused by the backend.
    Workspace forged = Workspace::initial(max.uid());
    EXPECT_FALSE(await(store->createWorkspace(forged)));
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
    const Workspace one = createWorkspace(olga, "One");
    const Workspace two = createWorkspace(olga, "Two");
    join(one, max, olga);
    join(two, max, olga);
    signInAs(max);
    auto store = startStore(max);
    ASSERT_EQ(names(*store), QStringList({"One", "Two"}));
    store->setActiveWorkspace(two);

    // Olga removes Max from the active workspace.
    await(olga.workspaces->removeMember(two.id, max.uid()));
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 1; }));
    EXPECT_EQ(activeName(*store), "One");
    EXPECT_EQ(savedActiveId(max), one.id);

    // Max leaves the last one himself.
    ASSERT_TRUE(await(store->removeMember(one.id, max.uid())));
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().empty(); }));
    EXPECT_FALSE(store->hasWorkspace.get());
    EXPECT_EQ(store->activeWorkspace.peek(), std::nullopt);
    EXPECT_EQ(store->activeWorkspaceLive.get(), std::nullopt);

    // Invited again, he gets a workspace active once more.
    join(one, max, olga);
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 1; }));
    EXPECT_EQ(activeName(*store), "One");
}

TEST_F(WorkspaceStoreTest, EnsureActiveWorkspaceWaitsForTheWorkspaceOrTimesOut)
{
    const Workspace one = createWorkspace(olga, "One");
    const Workspace later = createWorkspace(olga, "Later");
    join(one, max, olga);
    signInAs(max);
    auto store = startStore(max);

    EXPECT_TRUE(test::drive(clock, store->ensureActiveWorkspace(std::nullopt)));
    EXPECT_TRUE(test::drive(clock, store->ensureActiveWorkspace(QString())));
    EXPECT_TRUE(test::drive(clock, store->ensureActiveWorkspace(one.id)));

    // The workspace arrives a second later: it becomes active at the next poll.
    auto outcome = std::make_shared<test::detail::AwaitOutcome<bool>>();
    auto runner = test::detail::runToEnd<bool>(store->ensureActiveWorkspace(later.id), outcome, nullptr);
    const auto started = clock.now();
    test::advance(clock, 1s);
    EXPECT_FALSE(outcome->finished);
    join(later, max, olga);
    ASSERT_TRUE(waitUntil([&] { return store->workspaces.peek().size() == 2; }));
    test::advance(clock, WorkspaceStore::kDefaultPollInterval);
    ASSERT_TRUE(outcome->finished);
    EXPECT_TRUE(*outcome->value);
    // (Sending the invitation moved the clock by a second too.)
    EXPECT_LE(clock.now() - started, 2s + 2 * WorkspaceStore::kDefaultPollInterval);
    EXPECT_EQ(activeName(*store), "Later");
    EXPECT_EQ(savedActiveId(max), later.id);

    // An id that never arrives: false after the time-out, with the warning.
    const auto before = clock.now();
    EXPECT_FALSE(test::drive(clock, store->ensureActiveWorkspace("never")));
    EXPECT_GE(clock.now() - before, WorkspaceStore::kDefaultEnsureTimeout);
    EXPECT_LE(clock.now() - before, WorkspaceStore::kDefaultEnsureTimeout + 2 * WorkspaceStore::kDefaultPollInterval);
    EXPECT_EQ(log.lines("warning"),
              std::vector<std::string>({"Workspace never never resolved \u2014 not navigating rather than opening a "
                                        "screen bound to the wrong workspace."}));
    EXPECT_EQ(activeName(*store), "Later");
}

TEST_F(WorkspaceStoreTest, MemberFanOutChangesTheUsersEntryInEveryWorkspace)
{
    const Workspace one = createWorkspace(olga, "One");
    const Workspace two = createWorkspace(olga, "Two");
    join(one, max, olga);
    join(two, max, olga);
    signInAs(max);
    auto store = startStore(max);
    ASSERT_EQ(store->workspaces.peek().size(), 2u);
    auto member = [&](const Workspace &workspace) {
        const auto data = stored("workspaces/" + workspace.id.toStdString());
        const auto current = records::fromJson<Workspace>(*data);
        const auto *entry = current.members.find(max.uid());
        return entry ? std::optional<WorkspaceMember>(*entry) : std::nullopt;
    };

    await(store->updateMyMemberDisplayName(max.uid(), "  Maximilian "));
    EXPECT_EQ(member(one)->displayName, "Maximilian");
    EXPECT_EQ(member(two)->displayName, "Maximilian");
    await(store->updateMyMemberDisplayName(max.uid(), "   "));
    EXPECT_EQ(member(one)->displayName, std::nullopt);
    EXPECT_EQ(member(two)->displayName, std::nullopt);
    await(store->updateMyMemberPhotoUrl(max.uid(), "https://example.com/max.png"));
    EXPECT_EQ(member(two)->photoUrl, "https://example.com/max.png");

    MemberStatus status;
    status.emoji = "🌴";
    status.text = "Away";
    EXPECT_TRUE(await(store->updateMyMemberStatus(max.uid(), status)));
    EXPECT_EQ(member(one)->status->text, "Away");
    EXPECT_EQ(member(two)->status->text, "Away");
    EXPECT_FALSE(store->busy.peek());

    // Removed from "Two" on the server before the store heard of it: that call fails, the
    // other still goes through, and only the failure is logged.
    await(olga.workspaces->removeMember(two.id, max.uid()));
    EXPECT_EQ(store->workspaces.peek().size(), 2u);
    EXPECT_FALSE(await(store->updateMyMemberStatus(max.uid(), std::nullopt)));
    EXPECT_EQ(member(one)->status, std::nullopt);
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceStore.updateMyMemberStatus error for "), 1u);
    EXPECT_EQ(log.count(spdlog::level::err, "WorkspaceStore.updateMyMemberStatus error for " + two.id.toStdString()), 1u);
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(store->exception.peek(), nullptr);

    // Someone in no workspace has nothing to change.
    EXPECT_TRUE(await(store->updateMyMemberStatus("nobody", status)));
}

TEST_F(WorkspaceStoreTest, InvitationsOfAWorkspaceAreListedOldestFirstUntilStopped)
{
    signInAs(olga);
    const Workspace one = createWorkspace(olga, "One");
    auto store = startStore(olga);
    store->listenToActiveWorkspaceInvites(one.id);
    const WorkspaceInvite first = inviteFor(one, max, olga);
    ASSERT_TRUE(await(store->createInvite(first)));
    Person eve{backend.client("eve@example.com"), log.logger};
    const WorkspaceInvite second = inviteFor(one, eve, olga);
    ASSERT_TRUE(await(store->createInvite(second)));
    ASSERT_TRUE(waitUntil([&] { return store->activeWorkspaceInvites.peek().size() == 2; }));
    EXPECT_EQ(store->activeWorkspaceInvites.peek().front().id, first.id);
    EXPECT_EQ(store->activeWorkspaceInvites.peek().back().id, second.id);

    ASSERT_TRUE(await(store->deleteInvite(first.id)));
    ASSERT_TRUE(waitUntil([&] { return store->activeWorkspaceInvites.peek().size() == 1; }));

    store->stopListeningToActiveWorkspaceInvites();
    EXPECT_TRUE(store->activeWorkspaceInvites.peek().empty());
    await(olga.workspaces->createInvite(first));
    test::flushEvents();
    EXPECT_TRUE(store->activeWorkspaceInvites.peek().empty());

    // A workspace the user may not see: logged only.
    store->listenToActiveWorkspaceInvites("someone-elses");
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::err, "WorkspaceStore.activeInvites error") == 1; }));
    EXPECT_EQ(store->exception.peek(), nullptr);
}

TEST_F(WorkspaceStoreTest, NothingArrivesAfterDispose)
{
    signInAs(olga);
    createWorkspace(olga, "A");
    auto store = startStore(olga);
    await(store->dispose());
    createWorkspace(olga, "B");
    test::flushEvents();
    EXPECT_EQ(names(*store), QStringList({"A"}));
}

TEST_F(WorkspaceStoreTest, AFailedWorkspacesQueryIsKeptAndEndsLoading)
{
    createWorkspace(olga, "Team");
    signInAs(max);
    auto store = WorkspaceStore::create();
    stores.push_back(store);

    // Another user's workspaces: refused, logged once, kept in exception, loading over.
    store->listenToWorkspaces(olga.uid());
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(log.printedCount("WorkspaceStore.listen error"), 1);
    EXPECT_TRUE(store->exceptionMessage());
    EXPECT_FALSE(store->hasWorkspace.get());
    EXPECT_EQ(store->activeWorkspaceLive.get(), std::nullopt);

    // Listening as the user starts over.
    const Workspace own = createWorkspace(max, "Max's");
    store->listenToWorkspaces(max.uid());
    ASSERT_TRUE(waitUntil([&] { return names(*store) == QStringList{"Max's"}; }));
    EXPECT_EQ(store->activeWorkspaceLive.get()->id, own.id);
    EXPECT_EQ(log.printedCount("WorkspaceStore.listen error"), 1);
}

} // namespace
} // namespace veltrana
