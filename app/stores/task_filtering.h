#pragma once

// Which tasks a task view shows and in which order: filterAndSortTasks, with the choices a
// user makes about it (DueBucket, TaskSort) and how a board is drawn (BoardViewMode).
//
// A task is judged on its board: the board named by `onProjectId` when given (the board
// being shown, also for tasks shared onto it), else its own home board. Columns and
// manual order are always taken there (ProjectTask::columnIdOn / orderOn).
//
// Pure: keeps no state, writes nothing, never fails; reads the local clock (async::clock())
// once per call unless `now` is given.

#include "app/core/records/enumeration.h"
#include "app/data/models/project_task.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace veltrana {

// Which due dates pass the due-date filter.
VELTRANA_ENUM(DueBucket, overdue, today, thisWeek, noDate)
// The ordering of a task list, in the order the filter sheet offers them.
VELTRANA_ENUM(TaskSort, manualOrder, dueDate, priority, title)
// How a board is drawn.
VELTRANA_ENUM(BoardViewMode, board, list, calendar, timeline)

// The optional filters; an empty set and an absent value both mean "no filter of this kind".
struct TaskFilters
{
    std::set<QString> assigneeIds{}; // any of them assigned
    std::set<QString> labelIds{};    // any of them carried
    std::set<TaskPriority> priorities{};
    std::optional<QString> columnId{}; // the column on the task's board
    std::optional<DueBucket> dueBucket{};
    std::optional<QString> onProjectId{}; // the board whose columns and orders count
};

// The tasks that pass every filter (completion first: completed ones only when
// showCompleted), in the caller's order, then sorted by sortBy:
// - manualOrder: order on the board, ascending;
// - dueDate: dated tasks by due date ascending, then the undated ones by order on the board;
// - priority: urgent first, low last;
// - title: lower-cased titles ascending.
// Tasks the sort finds equal keep the caller's order. The input is not changed.
std::vector<ProjectTask> filterAndSortTasks(const std::vector<ProjectTask> &tasks, bool showCompleted, TaskSort sortBy,
                                            const TaskFilters &filters = {});
// The same with the current time given.
std::vector<ProjectTask> filterAndSortTasks(const std::vector<ProjectTask> &tasks, bool showCompleted, TaskSort sortBy,
                                            const TaskFilters &filters, const QDateTime &now);
// The same over shared tasks: the result holds the very objects of the input.
std::vector<SharedTask> filterAndSortTasks(const std::vector<SharedTask> &tasks, bool showCompleted, TaskSort sortBy,
                                           const TaskFilters &filters = {});
std::vector<SharedTask> filterAndSortTasks(const std::vector<SharedTask> &tasks, bool showCompleted, TaskSort sortBy,
                                           const TaskFilters &filters, const QDateTime &now);

// Whether the task's due date falls in the bucket at `now`:
// - overdue: not completed and due before now;
// - today: due on today's local calendar day;
// - thisWeek: due from today's local midnight on (also earlier today) and before that
//   midnight plus 7 × 24 hours of elapsed time;
// - noDate: no due date.
bool inDueBucket(const ProjectTask &task, DueBucket bucket, const QDateTime &now);

} // namespace veltrana
