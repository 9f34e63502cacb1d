// The notification inbox against the whole backend in this process (access rules and
// triggers on): notifications written by the backend's own task events, or stored directly
// as the backend writes them.

#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/stores/notifications_store.h"

#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using backend::CallerContext;
using backend::DocumentPath;
using backend::Map;
using backend::Value;
using backend::Write;
using test::await;
using test::waitUntil;
using namespace std::chrono_literals;

// Runs on top of the shared store fixture and acts as Bob from the constructor on, so the uid in
// path() belongs to the signed-in user. A test gets its store from listening() or creates it
// itself in the store member; the destructor disposes whatever is left there.
class NotificationsStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    NotificationsStoreTest() { actAs(bob); }
    // This body runs before the base classes are torn down, so the store ends its work while the
    // fixture's backend still exists. The pointer is null when a test stopped before creating a
    // store.
    ~NotificationsStoreTest() override
    {
        if (store)
            await(store->dispose());
    }

    std::string path(const std::string &id) const { return "users/" + bob.client.uid + "/notifications/" + id; }

    // `count` notifications of one type for Bob as the backend writes them, named
    // <prefix>0, <prefix>1, ..., each a second newer than the one before it.
    void addNotifications(const std::string &prefix, int count, const char *type = "taskAssigned")
    {
        // Commits go out in groups of 500 with the remainder afterwards: 1201 notifications make
        // commits of 500, 500 and 201. The exchange leaves writes empty for the next group, and
        // the check after the loop avoids an empty commit.
        std::vector<Write> writes;
        for (int i = 0; i < count; ++i) {
            const std::string id = prefix + std::to_string(i);
            writes.push_back(Write::set(DocumentPath::parse(path(id)),
                                        Map{{"id", Value(id)},
                                            {"recipientId", Value(bob.client.uid)},
                                            {"type", Value(type)},
                                            {"title", Value("T " + id)},
                                            {"body", Value("")},
                                            {"createdAt", Value(backend::Timestamp::fromMillis(++_createdSeconds * 1000))},
                                            {"readAt", Value()}}));
            if (writes.size() == 500)
                backend.serverStore().commit(CallerContext::system(), std::exchange(writes, {}));
        }
        if (!writes.empty())
            backend.serverStore().commit(CallerContext::system(), writes);
    }

    // Reads the backend's copy rather than the store's. A missing document counts as unread, and
    // so does the null readAt that addNotifications writes. A document that exists must have the
    // field, because the result of find is used at once.
    bool isRead(const std::string &id)
    {
        const auto data = stored(path(id));
        return data && data->find("readAt")->isTimestamp();
    }

    // A store listening for Bob, once its first window is in.
    std::shared_ptr<NotificationsStore> listening()
    {
        // listen() turns loading on before it returns, so the wait cannot end on the idle state
        // that came before it.
        store = NotificationsStore::create();
        store->listen(bob.uid());
        EXPECT_TRUE(waitUntil([&] { return !store->loading.peek(); })) << store->toString();
        return store;
    }

    // Grows the window and waits for it.
    void fetchMore()
    {
        // When there is nothing more to load, loading stays off and the wait ends at once.
        store->fetchMore();
        EXPECT_TRUE(waitUntil([&] { return !store->loading.peek(); })) << store->toString();
    }

    std::shared_ptr<NotificationsStore> store;

private:
    // Goes on counting across calls, so notifications added by a later call are newer than those
    // of an earlier one, whatever their prefix.
    std::int64_t _createdSeconds = 1'700'000'000;
};

TEST_F(NotificationsStoreTest, TheBadgeFollowsTheBackendsNotificationsAndTheirReadMarks)
{
    const Workspace team = createWorkspace(ann, "Team");
    join(team, bob, ann);
    listening();
    // The autorun runs once immediately and then on changes, so the list records the whole
    // sequence of badges, starting with none.
    std::vector<std::optional<QString>> badges;
    auto shell = rx::autorun("shell", [&] { badges.push_back(store->unreadBadge.get()); });

    // Ann assigns Bob two tasks: the backend tells him.
    ProjectRepository projects(*ann.client.database, log.logger);
    TaskRepository tasks(*ann.client.database, *ann.client.auth, log.logger);
    const Project board = Project::initial(team.id, "Launch", std::nullopt, 0xFF336699, ann.uid());
    await(projects.createProject(board));
    int assigned = 0;
    for (const QString &title : {QStringLiteral("Write notes"), QStringLiteral("Book room")}) {
        // The App's clock and the backend's clock are separate and both move on, which keeps the
        // two tasks a second apart for the newest-first check below.
        clock.advance(1s);
        backend.clock().advanceMillis(1000);
        ProjectTask task = ProjectTask::initial(team.id, board.id, board.columns[0].id, 1024, title, ann.uid());
        task.assignees.set(bob.uid(), "Bob");
        task.assigneeIds = {bob.uid()};
        await(tasks.createTask(task));
        ++assigned;
        // Waiting after each task makes the badge pass through "1". With both tasks created first,
        // one result could carry two notifications and the recorded sequence would differ.
        ASSERT_TRUE(waitUntil([&] { return store->unreadCount.get() == assigned; })) << store->toString();
    }
    const auto inbox = store->notifications.get();
    EXPECT_EQ(inbox[0].type, NotificationType::taskAssigned);
    EXPECT_EQ(inbox[0].body, "Book room"); // newest first
    EXPECT_EQ(store->unreadBadge.get(), "2");
    EXPECT_FALSE(store->hasMore.get());

    // Reading one: the server's mark comes back through the live query.
    await(store->markRead(inbox[0]));
    ASSERT_TRUE(waitUntil([&] { return store->unreadCount.get() == 1; }));
    EXPECT_TRUE(store->notifications.get()[0].readAt.has_value());

    // A notification already known as read is not marked again.
    const auto readAt = [&] { return *stored(path(inbox[0].id.toStdString()))->find("readAt"); };
    const Value firstMark = readAt();
    ASSERT_TRUE(firstMark.isTimestamp());
    // Taken from the store again, because inbox was copied before the mark and its entry still
    // says unread.
    const AppNotification alreadyRead = store->notifications.get()[0];
    // With the backend's time moved on by five seconds, a second write would leave a different
    // timestamp, so an equal value shows that the first mark was kept.
    backend.clock().advanceMillis(5000);
    await(store->markRead(alreadyRead));
    EXPECT_EQ(readAt(), firstMark);

    await(store->markAllRead());
    ASSERT_TRUE(waitUntil([&] { return store->unreadCount.get() == 0; }));
    EXPECT_EQ(store->unreadBadge.get(), std::nullopt);
    // No intermediate or repeated values are allowed: two arrivals, one read, then the rest read
    // at once.
    EXPECT_EQ(badges, (std::vector<std::optional<QString>>{std::nullopt, "1", "2", "1", std::nullopt}));
    shell.dispose();
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(NotificationsStoreTest, PagesInWindowsOfFortyAndMarksOnlyTheLoadedInbox)
{
    // The old ones get the five earliest times and the new ones the next forty, so the first
    // window of 40 runs from new39 down to new0 and leaves out the old ones.
    addNotifications("old", 5);
    addNotifications("new", 40);
    listening();
    EXPECT_EQ(store->allNotifications.peek().size(), 40u);
    EXPECT_EQ(store->allNotifications.peek().front().id, "new39");
    EXPECT_TRUE(store->hasMore.get());
    // The plus says that the count covers a full window and more unread ones may lie beyond it.
    EXPECT_EQ(store->unreadBadge.get(), "40+");

    // Marking all read reaches only the loaded window: the five oldest stay unread.
    await(store->markAllRead());
    ASSERT_TRUE(waitUntil([&] { return store->unreadCount.get() == 0; }));
    // Nothing unread in the window means no badge at all, not "0+", although five unread
    // notifications are still outside it.
    EXPECT_EQ(store->unreadBadge.get(), std::nullopt);
    fetchMore();
    // The window grows by 40. The 45 results do not fill 80, so hasMore turns off and the badge
    // loses its plus.
    EXPECT_EQ(store->currentLimit.peek(), 80);
    EXPECT_EQ(store->allNotifications.peek().size(), 45u);
    EXPECT_FALSE(store->hasMore.get());
    EXPECT_EQ(store->unreadBadge.get(), "5");

    // Nothing more to load: the window stays.
    store->fetchMore();
    EXPECT_EQ(store->currentLimit.peek(), 80);
    EXPECT_FALSE(store->loading.peek());
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(NotificationsStoreTest, AFullWindowMayHoldFewerInboxEntriesAndExactlyFortyLoadsOnceMore)
{
    // 28 task notifications and 12 of the four messaging types fill the window exactly.
    // allNotifications holds the 40, while notifications and the unread count leave the messaging
    // types out.
    addNotifications("task", 28);
    addNotifications("message", 3, "message");
    addNotifications("mention", 3, "mention");
    addNotifications("reply", 3, "reply");
    addNotifications("reaction", 3, "reaction");
    listening();
    ASSERT_EQ(store->allNotifications.peek().size(), 40u);
    EXPECT_EQ(store->notifications.get().size(), 28u);
    for (const auto &entry : store->notifications.get())
        EXPECT_EQ(entry.type, NotificationType::taskAssigned) << entry.id.toStdString();
    // Decided by the 40 loaded entries, not by the 28 shown; otherwise older inbox entries behind
    // a run of messages could not be reached.
    EXPECT_TRUE(store->hasMore.get());
    EXPECT_EQ(store->unreadBadge.get(), "28+");

    // Loading more delivers the same 40: now the window is known to be complete.
    fetchMore();
    EXPECT_EQ(store->allNotifications.peek().size(), 40u);
    EXPECT_FALSE(store->hasMore.get());
    EXPECT_EQ(store->unreadBadge.get(), "28");

    // Marking all read leaves the messaging notifications alone.
    await(store->markAllRead());
    ASSERT_TRUE(waitUntil([&] { return store->unreadCount.get() == 0; }));
    for (const char *id : {"message0", "mention2", "reply1", "reaction2"})
        EXPECT_FALSE(isRead(id)) << id;
    EXPECT_TRUE(isRead("task0"));
}

TEST_F(NotificationsStoreTest, MarksMoreThanOneBatchReadAtOnce)
{
    // More than twice the 500 writes that this fixture puts into one commit, so marking them has
    // to cope with several groups and a remainder.
    addNotifications("n", 1201);
    addNotifications("m", 2, "mention");
    listening();
    // The 1203 notifications still fill a window of 1200, so loading ends at 1240, after 30 calls.
    // Waiting inside fetchMore() matters, since a call made while loading is ignored.
    while (store->hasMore.get())
        fetchMore();
    ASSERT_EQ(store->notifications.get().size(), 1201u);
    EXPECT_EQ(store->unreadBadge.get(), "1201");

    await(store->markAllRead());
    ASSERT_TRUE(waitUntil([&] { return store->unreadCount.get() == 0; })) << store->toString();
    // Checked in the backend one by one, so an entry dropped at the edge between two groups would
    // show. The assertion stops at the first one missing.
    for (int i = 0; i < 1201; ++i)
        ASSERT_TRUE(isRead("n" + std::to_string(i))) << i;
    EXPECT_FALSE(isRead("m0"));
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(NotificationsStoreTest, DoesNothingBeforeListeningOrWhileLoading)
{
    addNotifications("n", 45);
    store = NotificationsStore::create();
    // Built by hand with the id of a stored notification and no read mark, so an unread n0
    // afterwards shows that markRead did nothing before listen().
    AppNotification first;
    first.id = "n0";
    await(store->markRead(first));
    await(store->markAllRead());
    store->fetchMore();
    EXPECT_FALSE(isRead("n0"));
    EXPECT_EQ(store->currentLimit.peek(), 40);
    EXPECT_FALSE(store->loading.peek());

    // The first window is still on its way: loading more waits for it.
    store->listen(bob.uid());
    // No events are processed between listen() and this line, so the first answer cannot have
    // arrived yet.
    ASSERT_TRUE(store->loading.peek());
    store->fetchMore();
    EXPECT_EQ(store->currentLimit.peek(), 40);
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(store->allNotifications.peek().size(), 40u);
}

TEST_F(NotificationsStoreTest, AFailedQueryIsLoggedAndKeepsTheLastWindow)
{
    addNotifications("n", 3);
    listening();
    ASSERT_EQ(store->allNotifications.peek().size(), 3u);

    // Ann's inbox is not Bob's to read.
    store->listen(ann.uid());
    ASSERT_TRUE(waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(log.count(spdlog::level::err, "NotificationsStore error"), 1u);
    EXPECT_EQ(store->allNotifications.peek().size(), 3u);
    EXPECT_EQ(store->unreadBadge.get(), "3");
}

} // namespace
} // namespace veltrana
