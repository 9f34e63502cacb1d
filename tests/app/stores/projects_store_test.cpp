/*
 * Exercises the stores behind the project list and the user's own task list against an in-process
 * backend. Binding a store to a workspace starts a live query, and loading stays on until its
 * first answer; changes are written through the repositories and show up in the store when the
 * query delivers them. The tests therefore wait after a write, but check directly what a call
 * changes at once, such as loading or the bound workspace. Paging, filters, refused access and
 * bindings that are replaced or dropped while loading are covered too.
 */
#include "app/stores/my_tasks_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/session_binding.h"

#include "app/core/errors/veltrana_exception.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// Sets the options of the shared fixture for both groups of tests, since MyTasksStoreTest derives
// from this class.
class ProjectsStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    ProjectsStoreTest() : StoreFixture({.timers = Timers::real, .acme = true}) {}
};

TEST_F(ProjectsStoreTest, FollowsTheActiveWorkspaceAndFiltersArchivedProjects)
{
    const Project a = newProject("A"), b = newProject("B");
    Project archived = newProject("Old");
    // Archived by an update after creation, so the first query finds two open projects and one
    // archived.
    archived.archivedAt = fakeNow();
    await(sl().get<ProjectRepository>().updateProject(archived));

    auto store = ProjectsStore::create();
    rx::Observable<std::optional<std::string>> activeId{"active", std::string("w1")};
    // Bound through the session as well as by direct calls: the binding follows activeId and calls
    // the two functions given here, one to bind and one to unbind.
    SessionBinding binding(SessionUser{std::string(ann.client.uid), std::nullopt});
    binding.addStore(store);
    binding.addWorkspaceBound({"ProjectsStore",
                               [store](const std::string &id, const SessionUser &) {
                                   store->bindWorkspace(QString::fromStdString(id));
                               },
                               [store] { store->unbind(); }});
    // Everything is registered before start(), which binds at once to the workspace that is
    // already active. Reading activeId inside the function is what makes later changes to it take
    // effect.
    binding.start([&] { return activeId.get(); });

    EXPECT_EQ(store->boundWorkspaceId.peek(), QString("w1"));
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(test::waitUntil([&] { return store->projects.peek().size() == 3; }));
    EXPECT_FALSE(store->loading.peek());
    const auto names = [](const std::vector<Project> &projects) {
        QStringList out;
        for (const auto &p : projects)
            out.append(p.name);
        return out;
    };
    EXPECT_EQ(names(store->visibleProjects.get()), (QStringList{"A", "B"}));
    EXPECT_EQ(store->archivedCount.get(), 1);
    // Switches between the two groups and does not add one to the other: the open projects
    // disappear from the list. The archived count stays the same either way.
    store->toggleShowArchived();
    EXPECT_EQ(names(store->visibleProjects.get()), QStringList{"Old"});
    EXPECT_EQ(store->archivedCount.get(), 1);
    EXPECT_EQ(store->byId(b.id)->name, "B");

    // The same workspace again: no new query (loading would turn on).
    store->bindWorkspace("w1");
    EXPECT_FALSE(store->loading.peek());

    // Changes come back through the query.
    ASSERT_TRUE(await(store->setArchived(*store->byId(archived.id), false)));
    ASSERT_TRUE(await(store->setArchived(*store->byId(a.id), true)));
    // The list still shows archived projects, so the two changes together turn it from Old into A.
    ASSERT_TRUE(test::waitUntil([&] { return names(store->visibleProjects.get()) == QStringList{"A"}; }));
    // Stamped from the clock that fakeNow() reads, so the exact time can be compared.
    EXPECT_EQ(store->byId(a.id)->archivedAt, fakeNow());
    ASSERT_TRUE(await(store->updateProjectDetails(*store->byId(b.id), "Bee", QString("about"), 7)));
    ASSERT_TRUE(await(store->deleteProject(*store->byId(archived.id))));
    // The edit and the deletion may arrive in separate results, so the wait asks for both.
    ASSERT_TRUE(test::waitUntil([&] {
        return store->projects.peek().size() == 2 && store->byId(b.id)->name == "Bee";
    }));
    EXPECT_EQ(store->byId(b.id)->colorValue, 7);
    EXPECT_FALSE(store->busy.peek());

    // No workspace active: unbound, showArchived kept.
    activeId.set(std::nullopt);
    // Checked without waiting: setting activeId runs the unbinding before set() returns.
    EXPECT_EQ(store->boundWorkspaceId.peek(), std::nullopt);
    EXPECT_TRUE(store->projects.peek().empty());
    EXPECT_TRUE(store->showArchived.peek());
    // Bound again while the first result is awaited, then unbound: loading stays on.
    activeId.set(std::string("w1"));
    EXPECT_TRUE(store->loading.peek());
    store->unbind();
    EXPECT_TRUE(store->loading.peek());
    binding.end();
    // Unbinding in the middle of a query is no error, so nothing may have been logged under the
    // store's name.
    EXPECT_EQ(log.printedCount("ProjectsStore"), 0);
}

TEST_F(ProjectsStoreTest, CreatesProjectsAndTasksFromMessages)
{
    auto store = ProjectsStore::create();
    const auto project = await(store->createProject("Launch", std::nullopt, 0xFF00FF00, QString::fromStdString(ann.client.uid), "w1"));
    ASSERT_TRUE(project);
    EXPECT_EQ(project->columns.size(), 3);
    // Tasks refer to their column by id, so the default columns must not share one.
    EXPECT_NE(project->columns[0].id, project->columns[1].id);
    EXPECT_EQ(project->createdAt, fakeNow());

    const auto task = await(store->createTaskFromMessage(project->columns[1].id, *project, "From chat",
                                                         QString::fromStdString(ann.client.uid), QString("c1"), QString("m1")));
    ASSERT_TRUE(task);
    const auto stored = storedTask(*task);
    ASSERT_TRUE(stored);
    // The order is the creation time in milliseconds, so with orders sorted upwards a later task
    // from a message comes after an earlier one.
    EXPECT_EQ(stored->order, double(fakeNow().toMSecsSinceEpoch()));
    EXPECT_EQ(stored->priority, TaskPriority::medium);
    EXPECT_EQ(stored->sourceConversationId, QString("c1"));
    EXPECT_EQ(stored->sourceMessageId, QString("m1"));
    // The conversation and message ids are optional, and the stored task then has neither.
    const auto plain =
        await(store->createTaskFromMessage(project->columns[0].id, *project, "Quick", QString::fromStdString(ann.client.uid)));
    ASSERT_TRUE(plain);
    EXPECT_EQ(storedTask(*plain)->sourceConversationId, std::nullopt);
    EXPECT_EQ(storedTask(*plain)->sourceMessageId, std::nullopt);
    EXPECT_EQ(store->exception.peek(), nullptr);

    // A workspace the user is no member of: refused, kept in exception.
    EXPECT_EQ(await(store->createProject("Theirs", std::nullopt, 0, QString::fromStdString(ann.client.uid), "w2")),
              std::nullopt);
    ASSERT_TRUE(store->exceptionMessage());
    EXPECT_NE(store->exceptionMessage()->find("Failed to create project"), std::string::npos);
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(log.printedCount("ProjectsStore.create error"), 1);
    // Only the workspace differs from the real project. The column is still valid, so the refusal
    // comes from the workspace.
    Project foreign = *project;
    foreign.workspaceId = "w2";
    EXPECT_EQ(await(store->createTaskFromMessage(foreign.columns[0].id, foreign, "x", QString::fromStdString(ann.client.uid))),
              std::nullopt);
    EXPECT_EQ(log.printedCount("ProjectsStore.createTaskFromMessage error"), 1);
}

// Adds nothing to the fixture; it gives the tests of the other store their own group name.
class MyTasksStoreTest : public ProjectsStoreTest
{
};

TEST_F(MyTasksStoreTest, PagesPastFortyAndCompletesATask)
{
    const Project board = newProject("Mine");
    const QString me = QString::fromStdString(ann.client.uid);
    std::vector<ProjectTask> created;
    // Creation time and manual order both rise with i, so the two sortings put opposite ends
    // first: t44 when newest comes first, t0 by manual order. That tells the checks below which
    // sorting is in use.
    for (int i = 0; i < 45; ++i) {
        ProjectTask task = ProjectTask::initial("w1", board.id, board.columns[0].id, 1024.0 * (i + 1),
                                                QString("t%1").arg(i), me);
        task.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i, QTimeZone::utc());
        // The assignment puts the task into Ann's list; having created it is not enough, as the
        // task added after the loop shows.
        task.assignees.set(me, "Ann");
        await(sl().get<TaskRepository>().createTask(task));
        created.push_back(task);
    }
    // Its order of 1 is below the 1024 of t0, so it would head the sorted list if it slipped in.
    newTask(board, 0, 1, "not mine");

    auto store = MyTasksStore::create();
    store->bindWorkspace("w1", me);
    EXPECT_TRUE(store->loading.peek());
    ASSERT_TRUE(test::waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(store->tasks.peek().size(), 40u);
    EXPECT_EQ(store->tasks.peek().front().title, "t44") << "newest first";
    EXPECT_TRUE(store->hasMore.get());

    store->bindWorkspace("w1", me); // the same binding: nothing restarts
    EXPECT_FALSE(store->loading.peek());

    store->fetchMore();
    EXPECT_EQ(store->currentLimit.peek(), 80);
    EXPECT_TRUE(store->loading.peek());
    store->fetchMore(); // while loading: nothing
    EXPECT_EQ(store->currentLimit.peek(), 80);
    ASSERT_TRUE(test::waitUntil([&] { return !store->loading.peek(); }));
    // All 45 fit into the window of 80, which is not full, so there is nothing more to load.
    EXPECT_EQ(store->tasks.peek().size(), 45u);
    EXPECT_FALSE(store->hasMore.get());
    store->fetchMore(); // the window is not full: nothing
    EXPECT_EQ(store->currentLimit.peek(), 80);

    // Sorted by due date (none here: manual order on each home board).
    EXPECT_EQ(store->filteredSortedTasks.get().front().title, "t0");

    // Completing and reopening from my tasks.
    const ProjectTask target = store->tasks.peek().back();
    ASSERT_TRUE(await(store->toggleTaskComplete(target)));
    ASSERT_TRUE(test::waitUntil([&] { return store->tasks.peek().back().completedAt.has_value(); }));
    EXPECT_EQ(store->tasks.peek().back().completedAt, fakeNow());
    EXPECT_EQ(storedTask(target)->updatedBy, me);
    store->setShowCompleted(false);
    // Hiding the completed task leaves 44 of 45, and hiding counts as an active filter.
    EXPECT_EQ(store->filteredSortedTasks.get().size(), 44u);
    EXPECT_TRUE(store->hasActiveFilters.get());
    store->setSortBy(TaskSort::title);
    // Clearing the filters shows completed tasks again but leaves the sorting alone, because
    // sorting does not count as a filter.
    store->clearFilters();
    EXPECT_FALSE(store->hasActiveFilters.get());
    EXPECT_EQ(store->sortBy.peek(), TaskSort::title);
    ASSERT_TRUE(await(store->toggleTaskComplete(store->tasks.peek().back())));
    ASSERT_TRUE(test::waitUntil([&] { return !store->tasks.peek().back().completedAt.has_value(); }));

    // A task that no longer exists: false, logged.
    ProjectTask gone = target;
    // An id without a document makes the write fail; the failure becomes false and a log entry,
    // not an exception.
    gone.id = "gone";
    EXPECT_FALSE(await(store->toggleTaskComplete(gone)));
    EXPECT_EQ(log.printedCount("MyTasksStore.toggleTaskComplete error"), 1);

    store->unbind();
    EXPECT_TRUE(store->tasks.peek().empty());
    // Unbinding drops the tasks and returns the window to its first size, while the chosen sorting
    // outlives the binding.
    EXPECT_EQ(store->currentLimit.peek(), 40);
    EXPECT_EQ(store->sortBy.peek(), TaskSort::title);
    await(store->dispose());
}

TEST_F(MyTasksStoreTest, PagesFollowOneAnotherWithoutGapsWhileTasksComeAndGo)
{
    const Project board = newProject("Mine");
    const QString me = QString::fromStdString(ann.client.uid);
    // Creates task number i for Ann, a second newer than number i - 1. Titles are padded to two
    // digits, so 7 becomes t07 and matches what titles() builds.
    const auto mine = [&](int i) {
        ProjectTask task = ProjectTask::initial("w1", board.id, board.columns[0].id, 1024.0 * (i + 1),
                                                QString("t%1").arg(i, 2, 10, QLatin1Char('0')), me);
        task.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + i * 1000, QTimeZone::utc());
        task.assignees.set(me, "Ann");
        await(sl().get<TaskRepository>().createTask(task));
        return task;
    };
    std::vector<ProjectTask> created;
    // Ninety tasks make two full pages and a rest: t89 to t50, t49 to t10, and t09 to t00.
    for (int i = 0; i < 90; ++i)
        created.push_back(mine(i));
    // The titles t<from> down to t<to>, newest first.
    const auto titles = [](int from, int to) {
        QStringList out;
        for (int i = from; i >= to; --i)
            out << QString("t%1").arg(i, 2, 10, QLatin1Char('0'));
        return out;
    };

    auto store = MyTasksStore::create();
    store->bindWorkspace("w1", me);
    ASSERT_TRUE(test::waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), titles(89, 50));
    store->fetchMore();
    ASSERT_TRUE(test::waitUntil([&] { return !store->loading.peek(); }));
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), titles(89, 10));
    EXPECT_TRUE(store->hasMore.get());

    // A task made now joins the newest page; the older page stays as it was.
    mine(90);
    // The list now holds 81 entries although the limit is 80: the new task does not push t10 out
    // of the older page.
    ASSERT_TRUE(test::waitUntil([&] { return store->tasks.peek().size() == 81; }));
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), titles(90, 10));

    // The task where the second page starts is no longer Ann's: nothing falls in its place,
    // nothing goes missing around it.
    ProjectTask boundary = *storedTask(created[50]);
    ProjectTask unassigned = boundary;
    // Without an assignee the task no longer matches Ann's query, though it still exists.
    unassigned.assignees = {};
    await(sl().get<TaskRepository>().updateTask(unassigned, boundary));
    ASSERT_TRUE(test::waitUntil([&] { return store->tasks.peek().size() == 80; }));
    // From t90 to t10 are 81 titles, and 80 remain without t50. A t09 moving up to fill the gap
    // would fail this comparison.
    QStringList expected = titles(90, 10);
    expected.removeAll("t50");
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), expected);

    // The last page: everything once, and nothing more to load.
    store->fetchMore();
    ASSERT_TRUE(test::waitUntil([&] { return !store->loading.peek(); }));
    // 91 titles without t50 leave 90 tasks. The limit has grown in steps of 40 to 120, and the
    // last page was not full.
    expected = titles(90, 0);
    expected.removeAll("t50");
    EXPECT_EQ(test::textsOf(store->tasks.peek(), &ProjectTask::title), expected);
    EXPECT_FALSE(store->hasMore.get());
    EXPECT_EQ(store->currentLimit.peek(), 120);

    // Binding again starts over with one page.
    store->unbind();
    store->bindWorkspace("w1", me);
    ASSERT_TRUE(test::waitUntil([&] { return !store->loading.peek(); }));
    // The pages loaded earlier are not restored: the first forty come alone, and more can be
    // loaded again.
    EXPECT_EQ(store->tasks.peek().size(), 40u);
    EXPECT_TRUE(store->hasMore.get());
    await(store->dispose());
}

TEST_F(MyTasksStoreTest, FailedQueriesEndLoadingAndBindingsMadeWhileLoadingWin)
{
    const Project board = newProject("Mine");
    const QString me = QString::fromStdString(ann.client.uid);
    ProjectTask mine = ProjectTask::initial("w1", board.id, board.columns[0].id, 1024, "mine", me);
    mine.assignees.set(me, "Ann");
    // Gives the later bindings to w1 something to find, so an empty list there would mean that no
    // answer arrived.
    await(sl().get<TaskRepository>().createTask(mine));

    // A workspace Ann is not in: both stores log the refused query once and stop loading.
    auto projects = ProjectsStore::create();
    auto tasks = MyTasksStore::create();
    projects->bindWorkspace("w2");
    tasks->bindWorkspace("w2", me);
    EXPECT_TRUE(projects->loading.peek());
    EXPECT_TRUE(tasks->loading.peek());
    ASSERT_TRUE(test::waitUntil([&] { return !projects->loading.peek() && !tasks->loading.peek(); }));
    // Exact counts, so a refused query that was retried or reported twice would fail here.
    EXPECT_EQ(log.printedCount("ProjectsStore.listen error"), 1);
    EXPECT_EQ(log.printedCount("MyTasksStore error"), 1);
    EXPECT_TRUE(projects->projects.peek().empty());
    EXPECT_TRUE(tasks->tasks.peek().empty());

    // Rebound while still loading: only the last binding's tasks ever arrive.
    tasks->bindWorkspace("w2", me);
    tasks->bindWorkspace("w1", me);
    EXPECT_TRUE(tasks->loading.peek());
    ASSERT_TRUE(test::waitUntil([&] { return !tasks->loading.peek(); }));
    EXPECT_EQ(test::textsOf(tasks->tasks.peek(), &ProjectTask::title), QStringList{"mine"});
    // Gives a late error from the replaced query the chance to arrive before the log is counted
    // again.
    test::flushEvents();
    EXPECT_EQ(log.printedCount("MyTasksStore error"), 1) << "the abandoned query reported nothing";

    // Unbound while loading: loading stays, nothing arrives (a store bound to the same tasks
    // just after has had its answer), and binding again subscribes.
    tasks->unbind();
    tasks->bindWorkspace("w1", me);
    EXPECT_TRUE(tasks->loading.peek());
    tasks->unbind();
    auto later = MyTasksStore::create();
    later->bindWorkspace("w1", me);
    // That nothing arrives cannot be waited for directly, so the answer to a second store, bound
    // later to the same tasks, marks the point by which the first would have had its own.
    ASSERT_TRUE(test::waitUntil([&] { return !later->loading.peek(); }));
    EXPECT_EQ(later->tasks.peek().size(), 1u);
    await(later->dispose());
    EXPECT_TRUE(tasks->loading.peek());
    EXPECT_TRUE(tasks->tasks.peek().empty());
    // Same workspace and user as before, yet this starts a new query, because unbind() dropped the
    // earlier binding.
    tasks->bindWorkspace("w1", me);
    ASSERT_TRUE(test::waitUntil([&] { return !tasks->loading.peek(); }));
    EXPECT_EQ(tasks->tasks.peek().size(), 1u);

    // Projects: rebinding to the workspace ends the failure's effect.
    projects->bindWorkspace("w1");
    // Waits for the project as well as for loading to end, since loading also ended after the
    // refused query, with an empty list.
    ASSERT_TRUE(test::waitUntil([&] { return !projects->loading.peek() && projects->projects.peek().size() == 1; }));
    await(projects->dispose());
    await(tasks->dispose());
}

} // namespace
} // namespace veltrana
