/*
 * Checks how task lists are filtered and sorted and how blocking links between tasks are followed,
 * on tasks built in memory. The list tests pass kNow as the current time, so day limits do not
 * depend on the day of the run, and they compare ids, which checks membership and order together.
 * A task shared onto a second board can have a column and order there besides its own; onProjectId
 * selects which pair counts. The blocker tests read tasks through a lookup over a map.
 */
#include "app/stores/task_dependencies.h"
#include "app/stores/task_filtering.h"

#include <gtest/gtest.h>

#include <map>

namespace veltrana {
namespace {

// Wednesday 2024-03-13 10:00, local time.
const QDateTime kNow(QDate(2024, 3, 13), QTime(10, 0));

// The offset counts calendar days from kNow's date and the hour is wall-clock time, so local(1, 0)
// is the midnight that ends today, one minute after local(0, 23, 59).
QDateTime local(int dayOffset, int hour, int minute = 0)
{
    return QDateTime(kNow.date().addDays(dayOffset), QTime(hour, minute));
}

ProjectTask task(const QString &id, double order = 0)
{
    ProjectTask t;
    t.id = id;
    t.projectId = "home";
    t.workspaceId = "w";
    t.columnId = "todo";
    t.order = order;
    t.title = id;
    return t;
}

QStringList idsOf(const std::vector<ProjectTask> &tasks)
{
    QStringList ids;
    for (const auto &t : tasks)
        ids.append(t.id);
    return ids;
}

struct FilterCase
{
    const char *name;
    TaskFilters filters;
    bool showCompleted;
    QStringList expected; // ids, in manual order
};

TEST(TaskFilteringTest, FiltersKeepTheTasksThatPassEveryTest)
{
    std::vector<ProjectTask> tasks;
    // The returned pointer is for use in the same statement only: the next push_back may
    // reallocate the vector and leave it dangling.
    auto add = [&](ProjectTask t) { tasks.push_back(std::move(t)); return &tasks.back(); };
    add(task("plain", 1));
    add(task("done", 2))->completedAt = local(-1, 9);
    {
        ProjectTask t = task("bc", 3);
        t.assigneeIds = {"b", "c"};
        t.labelIds = {"bug"};
        t.priority = TaskPriority::urgent;
        add(t);
    }
    {
        // Home board "other", shared onto "home" in column "doing".
        ProjectTask t = task("shared", 4);
        t.projectId = "other";
        t.columnId = "backlog";
        t.sharedProjectIds = {"home"};
        // With "home" as the shown board this column and order count. With no onProjectId the
        // task's own "backlog" and order 4 do, so the unfiltered rows list it after "bc".
        t.placements.set("home", TaskPlacement{"doing", 0.5});
        add(t);
    }
    {
        ProjectTask t = task("unplaced", 5); // shared onto "home" without a placement
        t.projectId = "other";
        t.columnId = "backlog";
        t.sharedProjectIds = {"home"};
        add(t);
    }
    // The due dates sit on both sides of the day limits. With now at 10:00 on the 13th,
    // "dueEarlier" (08:00) is both overdue and due today. "This week" is today and the six days
    // after it, up to 23:59 on the 19th, so "dueDay7" at 00:00 on the 20th falls outside.
    add(task("dueLate", 6))->dueDate = local(0, 23, 59);
    add(task("dueTomorrow", 7))->dueDate = local(1, 0);
    add(task("dueEarlier", 8))->dueDate = local(0, 8);
    add(task("dueYesterday", 9))->dueDate = local(-1, 12);
    add(task("dueDay6", 10))->dueDate = local(6, 23, 59);
    add(task("dueDay7", 11))->dueDate = local(7, 0);
    {
        ProjectTask t = task("doneOverdue", 12);
        t.dueDate = local(-3, 12);
        t.completedAt = local(-2, 12);
        add(t);
    }
    const std::vector<ProjectTask> input = tasks;

    const FilterCase cases[] = {
        {"no filters", {}, true,
         {"plain", "done", "bc", "shared", "unplaced", "dueLate", "dueTomorrow", "dueEarlier", "dueYesterday", "dueDay6",
          "dueDay7", "doneOverdue"}},
        {"completed hidden", {}, false,
         {"plain", "bc", "shared", "unplaced", "dueLate", "dueTomorrow", "dueEarlier", "dueYesterday", "dueDay6",
          "dueDay7"}},
        {"assignees any-of", {.assigneeIds = {"a", "b"}}, true, {"bc"}},
        {"labels any-of", {.labelIds = {"bug", "idea"}}, true, {"bc"}},
        {"priority", {.priorities = {TaskPriority::urgent, TaskPriority::high}}, true, {"bc"}},
        {"column on the shown board", {.columnId = QString("doing"), .onProjectId = QString("home")}, true, {"shared"}},
        {"column on the home board", {.columnId = QString("backlog")}, true, {"shared", "unplaced"}},
        {"overdue: never a completed task", {.dueBucket = DueBucket::overdue}, true, {"dueEarlier", "dueYesterday"}},
        {"today", {.dueBucket = DueBucket::today}, true, {"dueLate", "dueEarlier"}},
        {"this week", {.dueBucket = DueBucket::thisWeek}, true, {"dueLate", "dueTomorrow", "dueEarlier", "dueDay6"}},
        {"no date", {.dueBucket = DueBucket::noDate}, true, {"plain", "done", "bc", "shared", "unplaced"}},
    };
    for (const auto &c : cases) {
        const auto result = filterAndSortTasks(tasks, c.showCompleted, TaskSort::manualOrder, c.filters, kNow);
        EXPECT_EQ(idsOf(result), c.expected) << c.name;
    }
    EXPECT_EQ(tasks, input) << "the input is not changed";
}

TEST(TaskFilteringTest, SortsTable)
{
    std::vector<ProjectTask> tasks;
    auto add = [&](const QString &id, double order, TaskPriority priority, std::optional<QDateTime> due,
                   const QString &title) {
        ProjectTask t = task(id, order);
        t.priority = priority;
        t.dueDate = due;
        t.title = title;
        tasks.push_back(t);
    };
    add("1", 4096, TaskPriority::low, std::nullopt, "cherry");
    add("2", 1024, TaskPriority::urgent, local(3, 9), "Banana");
    add("3", 3072, TaskPriority::medium, std::nullopt, "apple");
    add("4", 2048, TaskPriority::high, local(1, 9), "date");

    // Titles compare without regard to case: by character code "Banana" would come before "apple".
    const std::map<TaskSort, QStringList> expected{
        {TaskSort::manualOrder, {"2", "4", "3", "1"}},
        {TaskSort::dueDate, {"4", "2", "3", "1"}}, // dated by date, then undated by order
        {TaskSort::priority, {"2", "4", "3", "1"}},
        {TaskSort::title, {"3", "2", "1", "4"}}, // apple, Banana, cherry, date
    };
    for (const auto &[sort, ids] : expected)
        EXPECT_EQ(idsOf(filterAndSortTasks(tasks, true, sort, {}, kNow)), ids) << records::enumName(sort);

    // The shown board's orders count for a task shared onto it.
    ProjectTask shared = task("s", 99999);
    shared.projectId = "other";
    shared.sharedProjectIds = {"home"};
    shared.placements.set("home", TaskPlacement{"todo", 1500});
    tasks.push_back(shared);
    // The placement's 1500 falls between task 2 (1024) and task 4 (2048).
    EXPECT_EQ(idsOf(filterAndSortTasks(tasks, true, TaskSort::manualOrder, {.onProjectId = QString("home")}, kNow)),
              (QStringList{"2", "s", "4", "3", "1"}));
    // With no shown board the task's own 99999 counts, which is beyond task 1's 4096.
    EXPECT_EQ(idsOf(filterAndSortTasks(tasks, true, TaskSort::manualOrder, {}, kNow)).last(), "s");
}

TEST(TaskFilteringTest, BlockerCycles)
{
    // a is blocked by b, b by c; d is free.
    std::map<QString, ProjectTask> board;
    for (const char *id : {"a", "b", "c", "d"})
        board[id] = task(id);
    board["a"].blockedByIds = {"b"};
    // The map has no "gone", so the lookup answers none for it: a link to an unknown task leads
    // nowhere.
    board["b"].blockedByIds = {"c", "gone"};
    const TaskLookup lookup = [&](const QString &id) -> std::optional<ProjectTask> {
        auto it = board.find(id);
        return it == board.end() ? std::nullopt : std::optional<ProjectTask>(it->second);
    };
    // Each row asks whether making candidate a blocker of task closes a cycle, which it does when
    // following blockedByIds from candidate reaches task. From a the path runs a, b, c, so a may
    // not block c; c has no blockers, so it may block a.
    struct Case
    {
        const char *candidate;
        const char *task;
        bool cycle;
    } cases[] = {
        {"a", "a", true},  // itself
        {"a", "c", true},  // c blocked by a closes c <- b <- a <- c
        {"b", "c", true},
        {"c", "a", false}, // a already waits on c through b: no cycle
        {"d", "a", false},
        {"gone", "a", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wouldCreateBlockerCycle(c.candidate, lookup, c.task), c.cycle) << c.candidate << " -> " << c.task;
}

TEST(TaskFilteringTest, OpenBlockersLeaveOutDoneAndUnknownTasks)
{
    std::map<QString, ProjectTask> board;
    const auto add = [&](const QString &id, QStringList blockedBy, bool done) {
        ProjectTask entry;
        entry.id = id;
        entry.blockedByIds = blockedBy;
        if (done)
            entry.completedAt = kNow;
        board[id] = entry;
    };
    add("t", {"a", "gone", "b", "c"}, false);
    add("a", {}, false);
    add("b", {}, true);
    // t and c wait on each other, so this board already holds a cycle. c still counts as an open
    // blocker of t because it is not completed, and the cycle checks below must end in spite of
    // the loop.
    add("c", {"t"}, false);
    const TaskLookup lookup = [&](const QString &id) -> std::optional<ProjectTask> {
        const auto found = board.find(id);
        return found == board.end() ? std::nullopt : std::optional(found->second);
    };
    QStringList open;
    for (const ProjectTask &blocker : openBlockersOf(board["t"], lookup))
        open << blocker.id;
    // The blockers come in the order of t's blockedByIds, without "gone" (unknown) and "b"
    // (completed).
    EXPECT_EQ(open, (QStringList{"a", "c"}));
    EXPECT_TRUE(wouldCreateBlockerCycle(QStringLiteral("t"), lookup, QStringLiteral("t")));
    EXPECT_TRUE(wouldCreateBlockerCycle(QStringLiteral("c"), lookup, QStringLiteral("t")));
    // a has no blockers, so no path leads from it back to t, although t already lists it.
    EXPECT_FALSE(wouldCreateBlockerCycle(QStringLiteral("a"), lookup, QStringLiteral("t")));
    EXPECT_FALSE(wouldCreateBlockerCycle(QStringLiteral("gone"), lookup, QStringLiteral("t")));
}

} // namespace
} // namespace veltrana
