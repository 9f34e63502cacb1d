/*
 * Drives a BoardStore against the fixture's backend and checks both what the board shows and what
 * is stored when tasks and columns move, writes are refused, a project is deleted or filters
 * change. Tests create projects and tasks, open a board on them, await an operation, then poll
 * until the board shows the expected result, because the answer and the board's update are checked
 * separately. Task positions are doubles normally 1024 apart: a move takes the mean of its two
 * neighbours or steps 1024 past an end. Expected numbers build on the moves before them, so steps
 * cannot be reordered freely.
 */
#include "app/stores/board_store.h"

#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// The helpers look tasks up in the store by id, so a test can keep using the copies it got at
// creation after moves have changed their column or order.
class BoardStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    BoardStoreTest() : StoreFixture({.timers = Timers::real, .acme = true}) {}
    // The ids of the column's tasks in board order, once the store shows `expected`.
    static QStringList waitForColumn(const BoardStore &store, const QString &columnId, const QStringList &expected)
    {
        QStringList ids;
        test::waitUntil([&] {
            ids.clear();
            // Titles are collected here, so the expected lists spell titles and the tasks of one
            // column need distinct ones.
            for (const auto &task : store.tasksIn(columnId))
                ids.append(task->title);
            return ids == expected;
        });
        // The last list read is returned even when the wait ran out, so a failing comparison in
        // the caller prints what the column held.
        return ids;
    }

    // The ids of the board's columns, in their order.
    static QStringList columnIdsOf(const BoardStore &store)
    {
        QStringList ids;
        for (const auto &column : store.project.peek()->columns)
            ids.append(column.id);
        return ids;
    }

    // The order is the one on the project this store is bound to, not the task's home order: a
    // shared task can have 3072 here and 5000 at home. The task must be on the board, since the
    // lookup is dereferenced.
    static double orderOf(const BoardStore &store, const ProjectTask &task)
    {
        return store.taskById(task.id)->orderOn(*store.projectId());
    }

    // Moves and waits until the board shows the task in the column.
    bool move(BoardStore &store, const ProjectTask &task, const QString &columnId,
              std::optional<ProjectTask> before = std::nullopt)
    {
        // The caller's copy may be out of date after earlier moves, so the store's current one is
        // what gets moved.
        const auto current = store.taskById(task.id);
        // The anchor is refreshed the same way. One the board does not hold falls back to the
        // caller's copy, which lets a test pass an anchor from outside the board. Only the answer
        // of the move is awaited, so callers follow up with waitForColumn.
        if (!await(store.moveTask(*current, columnId, before ? store.taskById(before->id).value_or(*before) : std::optional<ProjectTask>())))
            return false;
        return true;
    }
};

TEST_F(BoardStoreTest, MovesWithinAndAcrossColumnsOnTheHomeBoard)
{
    const Project p = newProject("Home");
    const QString todo = p.columns[0].id, doing = p.columns[1].id;
    const ProjectTask a = newTask(p, 0, 1024, "a"), b = newTask(p, 0, 2048, "b"), c = newTask(p, 0, 3072, "c");
    auto board = openBoard(p, 3);
    EXPECT_EQ(waitForColumn(*board, todo, {"a", "b", "c"}), (QStringList{"a", "b", "c"}));

    struct Step
    {
        const char *what;
        ProjectTask task;
        QString column;
        std::optional<ProjectTask> before;
        double order;
        QStringList todo, doing;
    };
    // A copy of a real task under an id the board lacks, so the lookup in move() falls back to it.
    const ProjectTask outside = [&] {
        ProjectTask t = a;
        t.id = "not-on-board";
        return t;
    }();
    // Each step starts from the order the previous one left. From a 1024, b 2048, c 3072: c lands
    // at (1024 + 2048) / 2 = 1536; b goes 1024 below a, to 0; c goes 1024 below b, to -1024; a
    // goes 1024 below c, to -2048. The empty column then starts at 1024, and c follows at 2048.
    const Step steps[] = {
        {"before the second: the mean", c, todo, b, 1536, {"a", "c", "b"}, {}},
        {"before the first", b, todo, a, 0, {"b", "a", "c"}, {}},
        {"before a task not in the column", c, todo, outside, -1024, {"c", "b", "a"}, {}},
        {"before itself: before the first neighbour", a, todo, a, -2048, {"a", "c", "b"}, {}},
        {"into an empty column", b, doing, std::nullopt, 1024, {"a", "c"}, {"b"}},
        {"appended", c, doing, std::nullopt, 2048, {"a"}, {"b", "c"}},
    };
    for (const auto &step : steps) {
        // A failed move ends the test, because the numbers of the later steps depend on it.
        ASSERT_TRUE(move(*board, step.task, step.column, step.before)) << step.what;
        EXPECT_EQ(waitForColumn(*board, todo, step.todo), step.todo) << step.what;
        EXPECT_EQ(waitForColumn(*board, doing, step.doing), step.doing) << step.what;
        EXPECT_EQ(orderOf(*board, step.task), step.order) << step.what;
        // The board's copy and the stored record have to agree on the same number.
        EXPECT_EQ(storedTask(step.task)->order, step.order) << step.what;
    }

    // Dropped where it already is: nothing written (a move runs to the end of its write).
    const auto before = storedTask(c);
    // c is already the last task in this column, so appending it changes no position. An unchanged
    // updatedAt is the sign that no write took place.
    ASSERT_TRUE(move(*board, c, doing));
    EXPECT_EQ(storedTask(c)->updatedAt, before->updatedAt);
    // Nor is anything written for a task put right above the task it already precedes.
    const auto aboveBefore = storedTask(b);
    // b precedes c at 2048, and working out its place again would give 2048 - 1024 = 1024, the
    // order it has. The order alone could not tell a skipped write from a repeated one; updatedAt
    // can.
    ASSERT_TRUE(move(*board, b, doing, c));
    EXPECT_EQ(storedTask(b)->updatedAt, aboveBefore->updatedAt);
    EXPECT_EQ(storedTask(b)->order, 1024);
    EXPECT_EQ(waitForColumn(*board, doing, {"b", "c"}), (QStringList{"b", "c"}));
    EXPECT_EQ(log.printedCount("BoardStore"), 0);

    // Without a bound board nothing moves.
    auto unbound = BoardStore::create();
    // Called directly, not through move(), which would look the task up in a store that holds
    // none.
    EXPECT_FALSE(await(unbound->moveTask(a, doing)));
}

TEST_F(BoardStoreTest, MovesASharedTaskOnlyOnTheBoardShowingIt)
{
    const Project home = newProject("Home");
    const Project other = newProject("Other");
    ProjectTask shared = newTask(home, 0, 5000, "shared");
    // The placement at 1024 puts the task above "own" at 2048 on the other board, while its home
    // order is 5000. The two numbers are far enough apart to show which board an order came from.
    await(sl().get<TaskRepository>().addToProject(shared, other.columns[0].id, other.id, 1024));
    newTask(other, 0, 2048, "own");

    auto board = openBoard(other, 2);
    EXPECT_EQ(waitForColumn(*board, other.columns[0].id, {"shared", "own"}), (QStringList{"shared", "own"}));
    // The local copy predates addToProject, so it is replaced by the one the board holds.
    shared = *board->taskById(shared.id);

    // Appended within the column.
    ASSERT_TRUE(move(*board, *board->taskById(shared.id), other.columns[0].id, std::nullopt));
    EXPECT_EQ(waitForColumn(*board, other.columns[0].id, {"own", "shared"}), (QStringList{"own", "shared"}));
    // "own" is last at 2048, so the end of the column is 2048 + 1024.
    EXPECT_EQ(orderOf(*board, shared), 3072);

    // Across columns.
    ASSERT_TRUE(move(*board, *board->taskById(shared.id), other.columns[2].id));
    EXPECT_EQ(waitForColumn(*board, other.columns[2].id, {"shared"}), QStringList{"shared"});
    const auto stored = storedTask(shared);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->placements.find(other.id));
    // The third column was empty, so the placement starts at 1024. The move rewrites this entry
    // for the other project and leaves columnId and order, which belong to the home board.
    EXPECT_EQ(*stored->placements.find(other.id), (TaskPlacement{other.columns[2].id, 1024}));
    EXPECT_EQ(stored->columnId, home.columns[0].id) << "the home board is untouched";
    EXPECT_EQ(stored->order, 5000);

    // The home board shows it where it always was.
    auto homeBoard = openBoard(home, 1);
    EXPECT_EQ(waitForColumn(*homeBoard, home.columns[0].id, {"shared"}), QStringList{"shared"});
    EXPECT_EQ(orderOf(*homeBoard, shared), 5000);
}

TEST_F(BoardStoreTest, AThousandMovesIntoTheSameGapRenumberTheColumnRarely)
{
    const Project p = newProject("Home");
    const QString todo = p.columns[0].id;
    const ProjectTask first = newTask(p, 0, 1024, "first"), last = newTask(p, 0, 2048, "last");
    // x and y start in another column, so the first move of each crosses columns and the remaining
    // ones stay inside the first column.
    const ProjectTask x = newTask(p, 1, 1024, "x"), y = newTask(p, 1, 2048, "y");
    auto board = openBoard(p, 4);

    // Counts the moves that ended in a renumbering. Without one the gap before "last" halves: x
    // lands at 1536, y at 1792, x at 1920. After one the column reads 1024, 2048, 3072, 4096 and
    // the next move gives 3584, so 3072 is not reached by halving.
    int renumbered = 0;
    for (int i = 0; i < 1000; ++i) {
        // Alternating matters: a task already right above "last" would be left in place without a
        // write, and the gap would stop shrinking.
        const ProjectTask &moved = i % 2 ? y : x;
        const ProjectTask &other = i % 2 ? x : y;
        ASSERT_TRUE(move(*board, moved, todo, last)) << i;
        // The moved task now sits right before "last", after the other one.
        const QStringList expected =
            i == 0 ? QStringList{"first", "x", "last"} : QStringList{"first", other.title, moved.title, "last"};
        ASSERT_EQ(waitForColumn(*board, todo, expected), expected) << i;
        // Only a renumbering puts the moved task at 3 × 1024 (its neighbours at 1 and 2 × 1024).
        renumbered += orderOf(*board, moved) == 3072 ? 1 : 0;
    }
    // Neighbours must differ strictly, since two equal orders would leave no room between them.
    const auto column = board->tasksIn(todo);
    for (std::size_t i = 1; i < column.size(); ++i)
        EXPECT_LT(column[i - 1]->order, column[i]->order);
    // Each renumbering buys about forty halvings of the gap.
    EXPECT_GT(renumbered, 0);
    // The bound is 25, so up to 24 renumberings pass. Doubles just below 4096 lie 2^-41 apart,
    // which gives a gap of 1024 room for about fifty halvings; renumbering once in forty-odd moves
    // stays within that.
    EXPECT_LT(renumbered, 1000 / 40);
    // A renumbering gives the first task 1 × 1024, the number it started with.
    EXPECT_EQ(orderOf(*board, first), 1024);
    EXPECT_EQ(log.printedCount("BoardStore"), 0);
}

TEST_F(BoardStoreTest, ColumnOperations)
{
    const Project p = newProject("Cols");
    const QString c0 = p.columns[0].id, c1 = p.columns[1].id, c2 = p.columns[2].id;
    // The column starts at 4096, so a deletion that renumbered it from 1024 would show in the
    // orders checked below.
    newTask(p, 0, 4096, "keep");
    newTask(p, 0, 5120, "lastOfFirst");
    newTask(p, 1, 1024, "m1");
    newTask(p, 1, 2048, "m2");
    auto board = openBoard(p, 4);
    const auto columnIds = [&] { return columnIdsOf(*board); };

    // The first column cannot go further left, nor the last further right, and an unknown id is
    // refused as well.
    EXPECT_FALSE(await(board->moveColumn(c0, -1)));
    EXPECT_FALSE(await(board->moveColumn(c2, +1)));
    EXPECT_FALSE(await(board->moveColumn("missing", 0)));
    EXPECT_FALSE(board->busy.peek());

    ASSERT_TRUE(await(board->deleteColumn(c1)));
    ASSERT_TRUE(test::waitUntil([&] { return columnIds() == QStringList{c0, c2}; }));
    EXPECT_EQ(waitForColumn(*board, c0, {"keep", "lastOfFirst", "m1", "m2"}),
              (QStringList{"keep", "lastOfFirst", "m1", "m2"}));
    std::vector<double> orders;
    for (const auto &task : board->tasksIn(c0))
        orders.push_back(task->order);
    // The deleted column's tasks are appended in their own order behind 5120: 5120 + 1024 = 6144,
    // then 7168. The tasks already there keep their numbers.
    EXPECT_EQ(orders, (std::vector<double>{4096, 5120, 6144, 7168}));

    ASSERT_TRUE(await(board->moveColumn(c2, -1)));
    ASSERT_TRUE(test::waitUntil([&] { return columnIds() == QStringList{c2, c0}; }));
    ASSERT_TRUE(await(board->renameColumn(c2, "  Later ")));
    // The name is trimmed before use, so "  Later " is stored as "Later" and a name of blanks is
    // refused.
    EXPECT_FALSE(await(board->renameColumn(c2, "   ")));
    // Each column change writes the project as the board holds it: wait for the last one.
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->columns[0].title == "Later"; }));
    ASSERT_TRUE(await(board->addColumn("Review")));
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->columns.size() == 3; }));
    EXPECT_EQ(board->project.peek()->columns[0].title, "Later");
    EXPECT_EQ(board->project.peek()->columns[2].title, "Review");
    EXPECT_FALSE(board->busy.peek());

    // One column left: it stays.
    const Project single = newProject("Single", 1);
    auto lone = openBoard(single, 0);
    EXPECT_FALSE(lone->canDeleteColumn());
    EXPECT_FALSE(await(lone->deleteColumn(single.columns[0].id)));
    EXPECT_TRUE(board->canDeleteColumn());
}

TEST_F(BoardStoreTest, RefusedMovesAndColumnChangesAnswerFalseAndLeaveTheBoardAsItWas)
{
    const Project p = newProject("Refused");
    const QString c0 = p.columns[0].id, c1 = p.columns[1].id, c2 = p.columns[2].id;
    newTask(p, 0, 4096, "keep");
    newTask(p, 0, 5120, "lastOfFirst");
    const ProjectTask m1 = newTask(p, 1, 1024, "m1");
    const ProjectTask m2 = newTask(p, 1, 2048, "m2");
    newTask(p, 1, 3072, "m3");
    auto board = openBoard(p, 5);
    const auto columnIds = [&] { return columnIdsOf(*board); };

    // Every write of a task or of the project refused: each change answers false, logs
    // once under its own tag, leaves `busy` off and changes nothing.
    refuseWrites([](const backend::Write &) { return true; });
    struct Case
    {
        // The operation is wrapped in a function because a QCoro task starts running as soon as it
        // is created; a list of ready tasks would run them together before the loop.
        const char *tag;
        std::function<QCoro::Task<bool>()> change;
    };
    const std::vector<Case> cases = {
        {"BoardStore.moveTask error", [&] { return board->moveTask(*board->taskById(m1.id), c2); }},
        {"BoardStore.addColumn error", [&] { return board->addColumn("Review"); }},
        {"BoardStore.renameColumn error", [&] { return board->renameColumn(c0, "Later"); }},
        {"BoardStore.moveColumn error", [&] { return board->moveColumn(c0, +1); }},
        {"BoardStore.deleteColumn error", [&] { return board->deleteColumn(c2); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_FALSE(await(c.change()));
        // The tags differ from case to case, so each count starts at zero here.
        EXPECT_EQ(log.printedCount(c.tag), 1);
        EXPECT_FALSE(board->busy.peek());
        EXPECT_EQ(board->exception.peek(), nullptr);
    }
    // Nothing is expected to change, so there is no update to wait for. Pending events run first
    // to let a late change show itself.
    test::flushEvents();
    EXPECT_EQ(columnIds(), (QStringList{c0, c1, c2}));
    EXPECT_EQ(waitForColumn(*board, c1, {"m1", "m2", "m3"}), (QStringList{"m1", "m2", "m3"}));

    // Deleting the middle column stops at the first refused move (the second task): the
    // task moved before it stays moved, the others and the column stay where they were.
    refuseWrites([&](const backend::Write &write) { return writesTo(write, m2.id); });
    EXPECT_FALSE(await(board->deleteColumn(c1)));
    // The log is not cleared in between: one line comes from the loop above, one from this
    // deletion.
    EXPECT_EQ(log.printedCount("BoardStore.deleteColumn error"), 2);
    EXPECT_FALSE(board->busy.peek());
    EXPECT_EQ(waitForColumn(*board, c0, {"keep", "lastOfFirst", "m1"}), (QStringList{"keep", "lastOfFirst", "m1"}));
    // m1 was appended behind "lastOfFirst" before m2 was refused: 5120 + 1024.
    EXPECT_EQ(orderOf(*board, m1), 6144);
    EXPECT_EQ(waitForColumn(*board, c1, {"m2", "m3"}), (QStringList{"m2", "m3"}));
    EXPECT_EQ(columnIds(), (QStringList{c0, c1, c2}));
    EXPECT_TRUE(stored("workspaces/w1/projects/" + p.id.toStdString()));
    EXPECT_EQ(storedTask(m2)->columnId, c1);

    // Accepted again: the same deletion finishes what is left.
    refuseWrites({});
    // Tasks already moved are no longer in the column, so a repeated deletion takes only m2 and m3
    // and appends them behind m1.
    ASSERT_TRUE(await(board->deleteColumn(c1)));
    ASSERT_TRUE(test::waitUntil([&] { return columnIds() == QStringList{c0, c2}; }));
    EXPECT_EQ(waitForColumn(*board, c0, {"keep", "lastOfFirst", "m1", "m2", "m3"}),
              (QStringList{"keep", "lastOfFirst", "m1", "m2", "m3"}));
}

TEST_F(BoardStoreTest, BindingSharedTasksAndTheDeletedProject)
{
    const Project p = newProject("Home");
    const Project other = newProject("Other");
    ProjectTask own = newTask(p, 0, 1024, "own");
    // A task listed among the board's shared tasks although its home is this board.
    own.sharedProjectIds = {p.id};
    serverWrite("workspaces/w1/projects/" + p.id.toStdString() + "/tasks/" + own.id.toStdString(),
                documentConverter<ProjectTask>().write(own));

    // Only the name is changed; the id is still that of the other project, which is what makes the
    // store turn it down.
    Project stranger = other;
    stranger.name = "Stranger";
    auto board = BoardStore::create();
    board->listen("w1", p.id, stranger);
    EXPECT_EQ(board->project.peek(), std::nullopt) << "an initial project of another id is not shown";
    EXPECT_TRUE(board->loading.peek());
    // The task reaches the board both by its home and by its sharing, and has to appear once.
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek() && board->tasks.peek().size() == 1; }));
    EXPECT_FALSE(board->loading.peek());

    await(sl().get<ProjectRepository>().deleteProject("w1", p.id));
    ASSERT_TRUE(test::waitUntil([&] { return board->projectDeleted.peek(); }));
    ASSERT_TRUE(board->project.peek());
    EXPECT_EQ(board->project.peek()->id, p.id) << "the last project seen stays";
    await(board->dispose());
}

TEST_F(BoardStoreTest, FiltersAndSort)
{
    const Project p = newProject("F");
    ProjectTask urgent = newTask(p, 0, 1024, "Urgent");
    ProjectTask done = newTask(p, 1, 2048, "done");
    auto board = openBoard(p, 2);
    EXPECT_FALSE(board->hasActiveFilters.get());

    ProjectTask changed = urgent;
    changed.priority = TaskPriority::urgent;
    await(sl().get<TaskRepository>().updateTask(changed, urgent));
    changed = done;
    changed.completedAt = QDateTime::currentDateTimeUtc();
    await(sl().get<TaskRepository>().updateTask(changed, done));
    // Both edits have to reach the board before filtering, and the completion was written last.
    ASSERT_TRUE(test::waitUntil([&] { return board->taskById(done.id)->completedAt.has_value(); }));

    board->setShowCompleted(false);
    EXPECT_EQ(board->filteredSortedTasks.get().size(), 1u);
    EXPECT_TRUE(board->hasActiveFilters.get());
    board->setShowCompleted(true);
    // Neither task has low priority, so the list empties. Toggling the same priority again takes
    // the filter off.
    board->togglePriorityFilter(TaskPriority::low);
    EXPECT_TRUE(board->filteredSortedTasks.get().empty());
    board->togglePriorityFilter(TaskPriority::low);
    board->setColumnFilter(p.columns[1].id);
    EXPECT_EQ(board->visibleTasksIn(p.columns[1].id).size(), 1u);
    EXPECT_TRUE(board->visibleTasksIn(p.columns[0].id).empty());
    // Sorting and view mode are set among the filters to show that clearFilters() leaves both
    // alone.
    board->setSortBy(TaskSort::title);
    board->setViewMode(BoardViewMode::calendar);
    board->toggleLabelFilter("l");
    board->toggleAssigneeFilter("u");
    board->setDueBucketFilter(DueBucket::noDate);
    board->clearFilters();
    EXPECT_FALSE(board->hasActiveFilters.get());
    EXPECT_EQ(board->sortBy.peek(), TaskSort::title);
    EXPECT_EQ(board->viewMode.peek(), BoardViewMode::calendar);
    EXPECT_EQ(board->filteredSortedTasks.get().size(), 2u);
    // "done" comes before "Urgent" only when case is ignored; by character code the capital U
    // would sort first.
    EXPECT_EQ(board->filteredSortedTasks.get()[0]->title, "done");
}

} // namespace
} // namespace veltrana
