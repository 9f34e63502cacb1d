// Task mentions: the tasks offered while typing a mention (open ones first, at most a
// limit), loading the boards once per workspace, and the titles of linked tasks fetched
// once each.

#include "app/stores/task_mention_store.h"

#include "tests/app/stores/held_reads.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;
using test::waitUntil;

class TaskMentionStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    TaskMentionStoreTest() : StoreFixture({.timers = Timers::real, .acme = true}) {}
    // A task on the board's first column, completed when asked.
    ProjectTask task(const Project &board, const QString &title, bool completed = false)
    {
        ProjectTask created = newTask(board, 0, 1024, title);
        if (completed) {
            ProjectTask done = created;
            done.completedAt = fakeNow();
            await(sl().get<TaskRepository>().updateTask(done, created));
            created = done;
        }
        return created;
    }

    // The store's task reads go through `reads` from now on.
    void readThrough(test::HeldReads &reads)
    {
        sl().resetForTests();
        sl().registerSingleton<spdlog::logger>(log.logger);
        sl().registerSingleton<TaskRepository>(std::make_shared<TaskRepository>(reads, *ann.client.auth, log.logger));
    }
};

TEST_F(TaskMentionStoreTest, OffersOpenTasksBeforeCompletedOnesUpToTheLimit)
{
    const Project launch = newProject("Launch");
    const Project hiring = newProject("Hiring");
    // Ten tasks holding "launch", four of them completed; fetched newest first per board.
    for (int i = 0; i < 10; ++i)
        task(launch, QStringLiteral("Launch step %1").arg(i), i == 1 || i == 4 || i == 6 || i == 9);
    task(hiring, "Interview plan");

    auto store = TaskMentionStore::create();
    store->bindWorkspace(QStringLiteral("w1"));
    EXPECT_TRUE(store->search("").empty()) << "nothing before the tasks are loaded";
    await(store->ensureLoaded({launch.id, hiring.id}));
    EXPECT_FALSE(store->loading.peek());
    ASSERT_EQ(store->tasks.peek().size(), 11u);
    EXPECT_EQ(store->tasks.peek().front().title, QStringLiteral("Launch step 9")) << "board after board, as fetched";
    EXPECT_EQ(store->tasks.peek().back().title, QStringLiteral("Interview plan"));

    struct Case
    {
        const char *query;
        int limit;
        QStringList titles;
    };
    const Case cases[] = {
        {"launch", TaskMentionStore::kDefaultSearchLimit,
         {"Launch step 8", "Launch step 7", "Launch step 5", "Launch step 3", "Launch step 2", "Launch step 0"}},
        {"  STEP 1 ", 6, {"Launch step 1"}},
        {"launch", 8,
         {"Launch step 8", "Launch step 7", "Launch step 5", "Launch step 3", "Launch step 2", "Launch step 0",
          "Launch step 9", "Launch step 6"}},
        {"", 7,
         {"Launch step 8", "Launch step 7", "Launch step 5", "Launch step 3", "Launch step 2", "Launch step 0",
          "Interview plan"}},
        {"nothing like it", 6, {}},
    };
    for (const Case &each : cases)
        EXPECT_EQ(test::textsOf(store->search(each.query, each.limit), &ProjectTask::title), each.titles) << each.query;
}

TEST_F(TaskMentionStoreTest, LoadsOncePerWorkspaceAndAgainAfterAFailure)
{
    const Project launch = newProject("Launch");
    task(launch, "Write notes");
    test::HeldReads reads(*ann.client.database);
    auto store = TaskMentionStore::create();

    // Nothing without a bound workspace.
    await(store->ensureLoaded({launch.id}));
    EXPECT_EQ(reads.issued(), 0);

    // A failure (here: no task repository to read through) is logged and loads nothing.
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    store->bindWorkspace(QStringLiteral("w1"));
    await(store->ensureLoaded({launch.id}));
    EXPECT_EQ(log.count(spdlog::level::err, "TaskMentionStore.ensureLoaded error"), 1u);
    EXPECT_FALSE(store->loading.peek());
    EXPECT_TRUE(store->tasks.peek().empty());

    // The next call loads; a second call while it runs does nothing.
    readThrough(reads);
    auto running = store->ensureLoaded({launch.id});
    EXPECT_TRUE(store->loading.peek());
    await(store->ensureLoaded({launch.id}));
    EXPECT_EQ(reads.issued(), 1);
    reads.release(1);
    await(std::move(running));
    EXPECT_FALSE(store->loading.peek());
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), QStringList{"Write notes"});

    // Loaded once: no more reads, also for the same workspace bound again.
    await(store->ensureLoaded({launch.id}));
    store->bindWorkspace(QStringLiteral("w1"));
    await(store->ensureLoaded({launch.id}));
    EXPECT_EQ(reads.issued(), 1);
    EXPECT_EQ(store->tasks.peek().size(), 1u);
}

TEST_F(TaskMentionStoreTest, SwitchingWorkspacesWhileLoadingKeepsNothingOfTheOldOne)
{
    const Project launch = newProject("Launch");
    task(launch, "Write notes");
    serverWrite("workspaces/w2",
                backend::Map{{"id", "w2"},
                             {"name", "Other"},
                             {"ownerId", ann.client.uid},
                             {"memberIds", backend::Array{ann.client.uid}},
                             {"members", backend::Map{{ann.client.uid, backend::Map{{"uid", ann.client.uid}, {"role", "owner"}}}}},
                             {"createdAt", backend::Timestamp::fromMillis(1)}});
    Project other = Project::initial("w2", "Elsewhere", std::nullopt, 0xFF336699, QString::fromStdString(ann.client.uid));
    await(sl().get<ProjectRepository>().createProject(other));
    ProjectTask otherTask =
        ProjectTask::initial("w2", other.id, other.columns[0].id, 1024, "Other task", QString::fromStdString(ann.client.uid));
    await(sl().get<TaskRepository>().createTask(otherTask));

    test::HeldReads reads(*ann.client.database);
    readThrough(reads);
    auto store = TaskMentionStore::create();
    store->bindWorkspace(QStringLiteral("w1"));
    auto running = store->ensureLoaded({launch.id});
    store->bindWorkspace(QStringLiteral("w2"));
    reads.release(1);
    await(std::move(running));
    EXPECT_TRUE(store->tasks.peek().empty());
    EXPECT_FALSE(store->loading.peek());
    EXPECT_TRUE(store->search("").empty());

    // The new workspace loads on the next call.
    reads.release(2);
    await(store->ensureLoaded({other.id}));
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), QStringList{"Other task"});

    // Unbound: everything is dropped and nothing loads.
    store->bindWorkspace(std::nullopt);
    EXPECT_TRUE(store->tasks.peek().empty());
    await(store->ensureLoaded({other.id}));
    EXPECT_EQ(reads.issued(), 2);
}

TEST_F(TaskMentionStoreTest, LinkedTitlesAreFetchedOnceAndReachObservers)
{
    const Project launch = newProject("Launch");
    const ProjectTask linked = task(launch, "Book venue");
    const ProjectTask loaded = task(launch, "Write notes");
    test::HeldReads reads(*ann.client.database);
    readThrough(reads);
    auto store = TaskMentionStore::create();
    store->bindWorkspace(QStringLiteral("w1"));

    // An observer of the title, as a message tile is.
    std::vector<std::optional<QString>> seen;
    rx::Disposer observer =
        rx::autorun("test.tile", [&] { seen.push_back(store->titleFor(launch.id, linked.id)); });
    EXPECT_EQ(seen, (std::vector<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(store->titleFor(launch.id, linked.id), std::nullopt) << "the fetch has started already";
    ASSERT_TRUE(waitUntil([&] { return seen.back().has_value(); })) << store->toString();
    EXPECT_EQ(seen.back(), QStringLiteral("Book venue"));
    EXPECT_EQ(reads.documentReads(), 1);
    EXPECT_EQ(store->titleFor(launch.id, linked.id), QStringLiteral("Book venue"));

    // A task that does not exist (or cannot be read) is asked once per binding.
    EXPECT_EQ(store->titleFor(launch.id, "missing"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return reads.documentReads() == 2; }));
    await(test::sleepMs(20));
    EXPECT_EQ(reads.documentReads(), 2);
    // Ids from message markup that make no valid path answer none as well.
    EXPECT_EQ(store->titleFor("no/such/board", "t"), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return log.count(spdlog::level::err, "TaskRepository.fetchTask error for no/such/board") == 1; }));
    EXPECT_EQ(store->titleFor("no/such/board", "t"), std::nullopt);
    EXPECT_EQ(log.count(spdlog::level::err, "TaskMentionStore"), 0u);

    // A loaded task needs no fetch.
    reads.release(1);
    await(store->ensureLoaded({launch.id}));
    const int before = reads.documentReads();
    EXPECT_EQ(store->titleFor(launch.id, loaded.id), QStringLiteral("Write notes"));
    await(test::sleepMs(20));
    EXPECT_EQ(reads.documentReads(), before);

    // A fetch answering after the workspace changed keeps nothing; the new binding asks again.
    store->bindWorkspace(QStringLiteral("w2"));
    store->bindWorkspace(QStringLiteral("w1"));
    EXPECT_EQ(store->titleFor(launch.id, linked.id), std::nullopt);
    store->bindWorkspace(QStringLiteral("w2"));
    await(test::sleepMs(20));
    store->bindWorkspace(QStringLiteral("w1"));
    EXPECT_EQ(store->titleFor(launch.id, linked.id), std::nullopt) << "the answer for the old binding was dropped";
    ASSERT_TRUE(waitUntil([&] { return store->titleFor(launch.id, linked.id).has_value(); }));
    observer.dispose();
}

} // namespace
} // namespace veltrana
