// The incoming invitations store against the in-process backend (rules on).

#include "app/core/models/user_account.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/workspace_store.h"

#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;

class IncomingInvitesStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    // The stores below are already built when this body runs, because member initialisers come
    // before it.
    IncomingInvitesStoreTest() { actAs(bob); }
    // Both disposals are awaited here while the stores and the fixture still exist; members and
    // base classes are destroyed only after this body.
    ~IncomingInvitesStoreTest() override
    {
        await(store->dispose());
        await(workspaces->dispose());
    }

    // Carries just the uid and e-mail. Passing another person than the one acting is how a test
    // provokes a refused accept.
    UserAccount account(const test::Person &person)
    {
        UserAccount account;
        account.id = person.uid();
        account.email = person.email();
        return account;
    }

    std::shared_ptr<IncomingInvitesStore> store = IncomingInvitesStore::create();
    std::shared_ptr<WorkspaceStore> workspaces = WorkspaceStore::create();
};

TEST_F(IncomingInvitesStoreTest, ListsNewestFirstAndAcceptsOrDeclines)
{
    // Gives bob an active workspace before he joins another, so that the later check can tell
    // whether accepting switched it.
    const Workspace own = createWorkspace(bob, "Own");
    const Workspace team = createWorkspace(ann, "Team");
    const Workspace club = createWorkspace(ann, "Club");
    workspaces->listenToWorkspaces(bob.uid());
    ASSERT_TRUE(waitUntil([&] { return workspaces->activeWorkspace.peek().has_value(); }));

    // Listening starts before the invitations are sent, so both have to arrive through the running
    // subscription.
    store->listenToMyInvites(bob.email());
    const WorkspaceInvite older = sendInvite(team, bob, ann);
    const WorkspaceInvite newer = sendInvite(club, bob, ann);
    ASSERT_TRUE(waitUntil([&] { return store->count.get() == 2; }));
    EXPECT_EQ(store->invites.peek().front().id, newer.id);
    EXPECT_EQ(store->invites.peek().back().id, older.id);

    // Accepting joins the workspace and drops the invitation; the active workspace stays.
    ASSERT_TRUE(await(store->accept(older, account(bob))));
    EXPECT_FALSE(store->busy.peek());
    // The invitation list and the workspace list belong to separate stores, so the wait covers
    // both changes.
    ASSERT_TRUE(waitUntil([&] { return store->count.get() == 1 && workspaces->workspaces.peek().size() == 2; }));
    EXPECT_EQ(workspaces->activeWorkspace.peek()->id, own.id);
    EXPECT_FALSE(stored("workspaceInvites/" + older.id.toStdString()));
    // Reads the stored document itself, so the membership is confirmed in the backend and not just
    // in a store's state.
    const auto joined = records::fromJson<Workspace>(*stored("workspaces/" + team.id.toStdString()));
    ASSERT_TRUE(joined.members.contains(bob.uid()));
    EXPECT_EQ(joined.members.find(bob.uid())->role, WorkspaceRole::member);

    // Declining deletes the invitation only.
    ASSERT_TRUE(await(store->decline(newer)));
    ASSERT_TRUE(waitUntil([&] { return store->count.get() == 0; }));
    EXPECT_FALSE(records::fromJson<Workspace>(*stored("workspaces/" + club.id.toStdString())).members.contains(bob.uid()));
}

TEST_F(IncomingInvitesStoreTest, AFailedAcceptKeepsTheInvitationAndItsErrorUntilTheNextAnswer)
{
    const Workspace team = createWorkspace(ann, "Team");
    store->listenToMyInvites(bob.email());
    const WorkspaceInvite invite = sendInvite(team, bob, ann);
    ASSERT_TRUE(waitUntil([&] { return store->count.get() == 1; }));

    // An entry for someone else is refused by the backend.
    EXPECT_FALSE(await(store->accept(invite, account(ann))));
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "Failed to join workspace");
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(log.count(spdlog::level::err, "IncomingInvitesStore.accept error"), 1u);
    // Waiting for a count of 1 would succeed at once and prove nothing; flushing first gives
    // pending events a chance to change the list before it is checked.
    test::flushEvents();
    EXPECT_EQ(store->count.get(), 1);
    EXPECT_TRUE(stored("workspaceInvites/" + invite.id.toStdString()));

    EXPECT_TRUE(await(store->decline(invite)));
    // The successful decline has cleared the error left by the failed accept.
    EXPECT_EQ(store->exception.peek(), nullptr);
}

TEST_F(IncomingInvitesStoreTest, ListeningAgainReplacesTheSubscription)
{
    const Workspace team = createWorkspace(ann, "Team");
    store->listenToMyInvites(bob.email());
    sendInvite(team, bob, ann);
    ASSERT_TRUE(waitUntil([&] { return store->count.get() == 1; }));

    // Someone else's address is refused: logged only, the list shown stays, and the
    // earlier subscription delivers no more.
    store->listenToMyInvites("ann@example.com");
    // The log line is the sign to wait for, since the refusal changes neither the list nor the
    // store's exception.
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::err, "IncomingInvitesStore error") == 1; }));
    EXPECT_EQ(store->count.get(), 1);
    EXPECT_EQ(store->exception.peek(), nullptr);
    // This invitation is addressed to bob, so an earlier subscription that was still delivering
    // would raise the count to 2.
    const Workspace club = createWorkspace(ann, "Club");
    sendInvite(club, bob, ann);
    test::flushEvents();
    EXPECT_EQ(store->count.get(), 1);
}

} // namespace
} // namespace veltrana
