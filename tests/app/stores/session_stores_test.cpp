// The session's store set against the in-process backend (rules on): the real workspace
// and invitations stores, with recording stores in the places of stores built elsewhere.

#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/stores/activity_store.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversation_read_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/notification_settings_store.h"
#include "app/stores/notifications_store.h"
#include "app/stores/presence_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/session_stores.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"

#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;
using namespace std::chrono_literals;

// Stands in for a session store built elsewhere: records its disposal.
template<SessionStoreSlot Slot>
class SlotStore final : public StoreBase
{
public:
    SlotStore() : StoreBase("SlotStore") {}
    static std::shared_ptr<SlotStore> create() { return std::make_shared<SlotStore>(); }
    static inline std::vector<std::string> *log = nullptr;
    static inline std::string tag;

protected:
    // The entry is written when disposal reaches this store, with no wait before it, so the order
    // of the entries is the order of disposal.
    QCoro::Task<> onDispose() override
    {
        log->push_back("dispose " + tag);
        co_return;
    }
};

using ConversationsStandIn = SlotStore<SessionStoreSlot::conversations>;
using NotificationsStandIn = SlotStore<SessionStoreSlot::notifications>;
using TaskMentionStandIn = SlotStore<SessionStoreSlot::taskMention>;

class SessionStoresTest : public ::testing::Test, public test::StoreFixture
{
protected:
    SessionStoresTest()
    {
        // Set again for each test, because every test runs on a new fixture object and the
        // pointers left by the previous one lead to a vector that is gone.
        ConversationsStandIn::log = NotificationsStandIn::log = TaskMentionStandIn::log = &calls;
        ConversationsStandIn::tag = "conversations";
        NotificationsStandIn::tag = "notifications";
        TaskMentionStandIn::tag = "taskMention";
    }

    // The App's entries plus stand-ins, listed out of order (the slots order them).
    std::vector<SessionStoreEntry> entries()
    {
        auto list = defaultSessionStoreEntries();
        // Put in front of everything although its binding is expected after that of conversations:
        // a set that followed the list instead of the slots would log the two the other way round.
        // With disposeAtEnd false, no "dispose taskMention" entry appears when the session ends.
        list.insert(list.begin(),
                    sessionStoreEntry<TaskMentionStandIn>(
                        SessionStoreSlot::taskMention,
                        {.bindWorkspace = [this](TaskMentionStandIn &, const std::string &id,
                                                 const SessionUser &) { calls.push_back("bind taskMention " + id); },
                         .unbind = [this](TaskMentionStandIn &) { calls.push_back("bind taskMention null"); },
                         .disposeAtEnd = false}));
        // Only listenToUser is given, so this store logs once for the user and stays silent when
        // the workspace changes. It is added before conversations, yet its disposal is expected
        // after it.
        list.push_back(sessionStoreEntry<NotificationsStandIn>(
            SessionStoreSlot::notifications,
            {.listenToUser = [this](NotificationsStandIn &, const std::string &uid) {
                 calls.push_back("listen notifications " + uid);
             }}));
        list.push_back(sessionStoreEntry<ConversationsStandIn>(
            SessionStoreSlot::conversations,
            {.bindWorkspace =
                 [this](ConversationsStandIn &, const std::string &id, const SessionUser &user) {
                     // A missing user id would be logged as "-", which keeps it distinct from an
                     // empty id.
                     calls.push_back("bind conversations " + id + " " + user.uid.value_or("-"));
                 },
             .unbind = [this](ConversationsStandIn &) { calls.push_back("unbind conversations"); }}));
        return list;
    }

    // The hooks write to this fixture's calls through this, so whatever session holds them has to
    // end before the fixture does. The tests keep their sessions in local variables for that.
    SessionShellHooks hooks()
    {
        // The user id handed to startPush is left out of the log. For the tab locations no
        // workspace is logged as "tabs null", which is a different entry from the "clear tabs" of
        // the session's end.
        return {.startPush = [this](const std::string &) { calls.push_back("start push"); },
                .stopPush = [this] { calls.push_back("stop push"); },
                .bindTabLocations =
                    [this](const std::optional<std::string> &id) { calls.push_back("tabs " + id.value_or("null")); },
                .clearTabLocations = [this] { calls.push_back("clear tabs"); }};
    }

    // A board of owner's in the workspace with one task assigned to assignee; the task.
    ProjectTask boardWithTaskFor(const Workspace &workspace, test::Person &owner, const test::Person &assignee)
    {
        // Both writes go through the owner's own client, since the access rules apply. The board
        // is stored first, because the task refers to its id and to its first column.
        const Project board = Project::initial(workspace.id, "Board", std::nullopt, 0xFF336699, owner.uid());
        await(ProjectRepository(*owner.client.database, log.logger).createProject(board));
        ProjectTask task =
            ProjectTask::initial(workspace.id, board.id, board.columns[0].id, 1024, "For you", owner.uid());
        // The assignee is added before the task is stored, so the record carries it from the first
        // write. This entry is what later brings the task into Bob's MyTasksStore.
        task.assignees.set(assignee.uid(), "Bob");
        await(TaskRepository(*owner.client.database, *owner.client.auth, log.logger).createTask(task));
        return task;
    }

    // The calls since the last look.
    std::vector<std::string> take() { return std::exchange(calls, {}); }

    std::vector<std::string> calls;
};

// Follows one session through its whole life: start without a workspace, first binding, switch,
// loss of both workspaces, and end. The steps build on each other, since every take() expects
// exactly the calls made since the one before.
TEST_F(SessionStoresTest, CreatesBindsRebindsAndDisposesInOrder)
{
    const Workspace one = createWorkspace(ann, "One");
    const Workspace two = createWorkspace(ann, "Two");
    join(one, bob, ann);
    join(two, bob, ann);
    const ProjectTask bobsTask = boardWithTaskFor(one, ann, bob);
    actAs(bob);
    // Held by pointer so that the test can destroy the session midway and still look at its stores
    // through the handles it found earlier.
    auto session = std::make_unique<SessionStores>(SessionUser{bob.client.uid, bob.client.email}, entries(), hooks());
    auto workspaces = session->find<WorkspaceStore>();
    auto invites = session->find<IncomingInvitesStore>();
    ASSERT_TRUE(workspaces && invites);
    EXPECT_EQ(&session->workspaceStore(), workspaces.get());

    // Listeners first, then (no workspace yet) everything unbound.
    EXPECT_EQ(take(), (std::vector<std::string>{"listen notifications " + bob.client.uid, "start push", "tabs null",
                                                "unbind conversations", "bind taskMention null"}));
    // Bob belongs to two workspaces, but one set of three calls is expected: One becomes active,
    // and Two causes no binding of its own.
    const std::string u = bob.client.uid;
    ASSERT_TRUE(waitUntil([&] { return !workspaces->loading.peek(); }));
    EXPECT_EQ(take(), (std::vector<std::string>{"tabs " + one.id.toStdString(),
                                                "bind conversations " + one.id.toStdString() + " " + u,
                                                "bind taskMention " + one.id.toStdString()}));
    // The App's conversation-side stores follow too; the read cursors listen for the user.
    auto conversations = session->find<ConversationsStore>();
    // These handles are kept for the rest of the test, which checks the same objects after the
    // unbinding and again after the session's end.
    auto activity = session->find<ActivityStore>();
    auto presence = session->find<PresenceStore>();
    auto reads = session->find<ConversationReadStore>();
    auto mentions = session->find<TaskMentionStore>();
    ASSERT_TRUE(conversations && activity && presence && reads && mentions);
    EXPECT_EQ(conversations->boundWorkspaceId.peek(), one.id);
    EXPECT_EQ(activity->boundWorkspaceId.peek(), one.id);
    EXPECT_EQ(mentions->boundWorkspaceId(), one.id);
    // So do the projects and the user's tasks of the workspace.
    auto projects = session->find<ProjectsStore>();
    auto myTasks = session->find<MyTasksStore>();
    ASSERT_TRUE(projects && myTasks);
    EXPECT_EQ(projects->boundWorkspaceId.peek(), one.id);
    // The two lists load independently, so the wait holds until both have their one entry.
    // Checking either alone could read the other too early.
    ASSERT_TRUE(waitUntil([&] { return projects->projects.peek().size() == 1 && myTasks->tasks.peek().size() == 1; }));
    EXPECT_EQ(projects->projects.peek().front().id, bobsTask.projectId);
    EXPECT_EQ(myTasks->tasks.peek().front().id, bobsTask.id);
    ASSERT_TRUE(waitUntil([&] { return presence->presence.peek().count(bob.uid()) == 1; }));
    // Written through Bob's repository and not through the store, so the cursor can reach reads
    // only by its listener.
    await(bob.messaging.reads->markRead(bob.uid(), "c1", nowForRecord(), std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return reads->cursors.peek().size() == 1; }));
    // The notification inbox and rules listen for the user.
    auto inbox = session->find<NotificationsStore>();
    auto rules = session->find<NotificationSettingsStore>();
    ASSERT_TRUE(inbox && rules);
    NotificationSettings saved;
    saved.keywords = {"launch"};
    // The one keyword tells the saved settings from the defaults, so the wait ends only when the
    // listener has delivered the saved record.
    await(bob.notificationSettings->save(bob.uid(), saved));
    ASSERT_TRUE(waitUntil([&] { return !inbox->loading.peek() && rules->settings.peek().keywords.size() == 1; }));

    // Switching rebinds with no unbind between; a new copy of the same workspace does not.
    workspaces->setActiveWorkspace(two);
    // The rename gives the active workspace a new value under the same id. Waiting for the new
    // name makes sure that copy has arrived before take(): a rebinding caused by it would leave
    // six entries where three are expected.
    await(ann.workspaces->updateDetails(two.id, "Two renamed", std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return workspaces->activeWorkspaceLive.get()->name == "Two renamed"; }));
    EXPECT_EQ(take(), (std::vector<std::string>{"tabs " + two.id.toStdString(),
                                                "bind conversations " + two.id.toStdString() + " " + u,
                                                "bind taskMention " + two.id.toStdString()}));
    EXPECT_EQ(projects->boundWorkspaceId.peek(), two.id);
    // The board and the task belong to One, so both lists must be empty for Two. Waiting for
    // loading to end makes this the answer for Two and not just a list cleared for the switch.
    ASSERT_TRUE(waitUntil([&] { return !projects->loading.peek() && !myTasks->loading.peek(); }));
    EXPECT_TRUE(projects->projects.peek().empty());
    EXPECT_TRUE(myTasks->tasks.peek().empty());

    // The invitations listener runs with the user's address.
    const Workspace three = createWorkspace(ann, "Three");
    sendInvite(three, bob, ann);
    ASSERT_TRUE(waitUntil([&] { return invites->count.get() == 1; }));

    // Losing every workspace unbinds.
    await(ann.workspaces->removeMember(two.id, bob.uid()));
    // Two is the active workspace, so its removal makes One active again. The wait keeps the
    // removals apart: with both at once, the three calls that bind One might not appear before the
    // three that unbind.
    ASSERT_TRUE(waitUntil([&] { return workspaces->workspaces.peek().size() == 1; }));
    await(ann.workspaces->removeMember(one.id, bob.uid()));
    ASSERT_TRUE(waitUntil([&] { return workspaces->workspaces.peek().empty(); }));
    EXPECT_EQ(take(), (std::vector<std::string>{"tabs " + one.id.toStdString(),
                                                "bind conversations " + one.id.toStdString() + " " + u,
                                                "bind taskMention " + one.id.toStdString(), "tabs null",
                                                "unbind conversations", "bind taskMention null"}));
    EXPECT_EQ(conversations->boundWorkspaceId.peek(), std::nullopt);
    EXPECT_EQ(activity->boundWorkspaceId.peek(), std::nullopt);
    EXPECT_EQ(mentions->boundWorkspaceId(), std::nullopt);
    EXPECT_EQ(projects->boundWorkspaceId.peek(), std::nullopt);
    EXPECT_TRUE(projects->projects.peek().empty());
    EXPECT_TRUE(myTasks->tasks.peek().empty());
    // Without a workspace the presence store stops watching the application's lifecycle too,
    // although it is not disposed yet.
    EXPECT_FALSE(presence->observesLifecycle());

    // Sign-out: the stores are disposed in slot order (the task-mention store holds
    // nothing), then the shell's parts stop; nothing arrives afterwards.
    session->end();
    // Destroying the session after end() must add nothing: the four entries expected below cover
    // both steps, and a second disposal would show up as a repeated entry.
    session.reset();
    EXPECT_EQ(take(),
              (std::vector<std::string>{"dispose conversations", "dispose notifications", "stop push", "clear tabs"}));
    EXPECT_TRUE(workspaces->isDisposed());
    EXPECT_TRUE(invites->isDisposed());
    for (StoreBase *store : std::initializer_list<StoreBase *>{conversations.get(), activity.get(), projects.get(),
                                                               myTasks.get(), presence.get(), reads.get(), inbox.get(),
                                                               rules.get()})
        EXPECT_TRUE(store->isDisposed()) << store->storeName();
    // Bob gets a workspace and an invitation again, which live listeners would report. After the
    // events have run, the list is still empty and the count still 1, the invitation to Three:
    // disposal freezes the state and does not clear it.
    join(one, bob, ann);
    sendInvite(two, bob, ann);
    test::flushEvents();
    EXPECT_TRUE(workspaces->workspaces.peek().empty());
    EXPECT_EQ(invites->count.get(), 1);
    EXPECT_TRUE(take().empty());
}

// Compared with the start of a full session, "listen notifications" and "start push" are missing,
// because both need the user id. The step for having no workspace runs all the same, so the stores
// still begin unbound.
TEST_F(SessionStoresTest, WithoutAUserIdNothingListens)
{
    actAs(bob);
    SessionStores session(SessionUser{std::nullopt, bob.client.email}, entries(), hooks());
    test::flushEvents();
    EXPECT_EQ(take(), (std::vector<std::string>{"tabs null", "unbind conversations", "bind taskMention null"}));
    EXPECT_TRUE(session.workspaceStore().workspaces.peek().empty());
}

// An AuthStore whose session the test sets by hand (no authentication repository: its
// start-up fails and it follows nothing).
std::shared_ptr<AuthStore> handDrivenAuthStore()
{
    auto store = AuthStore::create();
    // Runs the events of the start-up to their end, so that nothing left over from it mixes with
    // the sessions a test sets afterwards.
    test::flushEvents();
    return store;
}

// Without the account the session has an id and a token but no e-mail address, the state between
// sign-in and the loading of the account. Both times are set to now, so the session counts as
// fresh.
AuthSession sessionOf(const test::Person &person, bool withAccount)
{
    AuthSession session;
    session.uid = person.uid();
    session.token = "token";
    session.startedAt = nowForRecord();
    session.freshlyResolvedAt = nowForRecord();
    if (withAccount) {
        UserAccount account;
        account.id = person.uid();
        account.email = person.email();
        session.user = account;
    }
    return session;
}

// Follows SignedInStores through sign-in, the late arrival of the account, sign-out and a second
// sign-in, while an observer counts how often the current session changes.
TEST_F(SessionStoresTest, SignedInStoresFollowTheSession)
{
    const Workspace team = createWorkspace(ann, "Team");
    // Sent before the session exists. The count of 0 seen further down is then due to the listener
    // not running and not to a lack of invitations.
    sendInvite(team, bob, ann);
    actAs(bob);
    auto auth = handDrivenAuthStore();
    // The entries come from a function and not as a finished list, so a later sign-in can be given
    // entries of its own.
    SignedInStores signedIn(auth, [this] { return entries(); }, hooks());
    // The autorun runs once when it is created, which makes 1. Sign-in makes 2, the arrival of the
    // account adds nothing, sign-out makes 3 and the second sign-in 4.
    int sessionsSeen = 0;
    auto observer = rx::autorun("observer", [&] {
        signedIn.current();
        ++sessionsSeen;
    });
    EXPECT_EQ(signedIn.current(), nullptr);
    EXPECT_TRUE(take().empty());

    // Partly authenticated (the account not loaded yet): the session starts without the
    // invitations listener, which starts once the address is known.
    auth->session.set(sessionOf(bob, false));
    SessionStores *first = signedIn.current();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(sessionsSeen, 2);
    auto invites = first->find<IncomingInvitesStore>();
    // Gives a listener, had one been started, the chance to deliver before the count is checked.
    test::flushEvents();
    EXPECT_EQ(invites->count.get(), 0);
    auth->session.set(sessionOf(bob, true));
    EXPECT_EQ(signedIn.current(), first);
    ASSERT_TRUE(waitUntil([&] { return invites->count.get() == 1; }));
    auto workspaces = first->find<WorkspaceStore>();
    // Drops the calls made by starting and binding, so that the next comparison holds those of the
    // sign-out alone.
    take();

    // Sign-out ends the session's stores.
    auth->session.set(std::nullopt);
    EXPECT_EQ(signedIn.current(), nullptr);
    EXPECT_EQ(sessionsSeen, 3);
    EXPECT_TRUE(workspaces->isDisposed());
    EXPECT_TRUE(invites->isDisposed());
    EXPECT_EQ(take(),
              (std::vector<std::string>{"dispose conversations", "dispose notifications", "stop push", "clear tabs"}));

    // A new sign-in gets new stores.
    auth->session.set(sessionOf(bob, true));
    ASSERT_NE(signedIn.current(), nullptr);
    // The old store is still held by workspaces, so its address cannot be used again, and a
    // different pointer really means a different store.
    EXPECT_NE(signedIn.current()->find<WorkspaceStore>(), workspaces);
    EXPECT_EQ(sessionsSeen, 4);
    // The observer refers to signedIn and sessionsSeen, so it is stopped before they go out of
    // scope.
    observer.dispose();
}

// A session that goes stale but keeps its user id starts a grace period instead of ending the
// stores. The test covers a return within it, a drop that outlasts it, and a sign-out in the
// middle of it.
TEST_F(SessionStoresTest, AMomentaryDropOfTheSameUsersSessionKeepsTheStores)
{
    const Workspace team = createWorkspace(ann, "Team");
    sendInvite(team, bob, ann);
    actAs(bob);
    auto auth = handDrivenAuthStore();
    SignedInStores signedIn(auth, [this] { return entries(); }, hooks());
    auth->session.set(sessionOf(bob, true));
    SessionStores *first = signedIn.current();
    ASSERT_NE(first, nullptr);
    auto workspaces = first->find<WorkspaceStore>();
    // The first binding has to be over before take(), or its calls would turn up later in a
    // stretch that must be empty.
    ASSERT_TRUE(waitUntil([&] { return !workspaces->loading.peek(); }));
    take();

    // The token goes stale (the session still names Bob) and is refreshed a few seconds
    // later: the same stores, nothing ended or started again.
    AuthSession stale = sessionOf(bob, true);
    // Ten minutes back is old enough to end the authenticated state, which the ASSERT below
    // confirms. Without that there would be no drop to test.
    stale.freshlyResolvedAt = nowForRecord().addSecs(-600);
    auth->session.set(stale);
    ASSERT_FALSE(auth->isSomewhatAuthenticated.get());
    EXPECT_EQ(signedIn.current(), first);
    test::advance(clock, 3s, 1s);
    auth->session.set(sessionOf(bob, true));
    EXPECT_EQ(signedIn.current(), first);
    // The drop began three seconds before the session came back, so a countdown that was still
    // running would end within this stretch. The stores surviving it shows that the return called
    // the countdown off.
    test::advance(clock, SignedInStores::kMomentaryDropGrace, 1s);
    EXPECT_EQ(signedIn.current(), first);
    EXPECT_FALSE(workspaces->isDisposed());
    EXPECT_TRUE(take().empty());

    // A drop that lasts: the stores end when the grace is over.
    auth->session.set(stale);
    // Checks both sides of the limit: one second before the end of the grace the stores are still
    // there, and with the next second they are gone.
    test::advance(clock, SignedInStores::kMomentaryDropGrace - 1s, 1s);
    EXPECT_EQ(signedIn.current(), first);
    test::advance(clock, 1s, 1s);
    EXPECT_EQ(signedIn.current(), nullptr);
    EXPECT_TRUE(workspaces->isDisposed());
    EXPECT_EQ(take(),
              (std::vector<std::string>{"dispose conversations", "dispose notifications", "stop push", "clear tabs"}));

    // Signing in again, then signing out: the stores end at once.
    auth->session.set(sessionOf(bob, true));
    ASSERT_NE(signedIn.current(), nullptr);
    auth->session.set(stale);
    // No user is named any more, so the running grace does not delay the end. Moving the clock
    // past it afterwards must not end anything a second time, which the empty take() at the end
    // shows.
    auth->session.set(std::nullopt);
    EXPECT_EQ(signedIn.current(), nullptr);
    take();
    test::advance(clock, SignedInStores::kMomentaryDropGrace + 1s, 1s);
    EXPECT_EQ(signedIn.current(), nullptr);
    EXPECT_TRUE(take().empty());
}

} // namespace
} // namespace veltrana
