/*
 * Filters a task list and sorts what is left, with one template serving both plain and shared
 * tasks. The public overloads without a time read the clock and forward to those that take one,
 * which call filterAndSortTaskList(). There each task goes through passes() on its board, and the
 * survivors are ordered by the chosen sort. filteredTaskOf() hides the difference between the
 * element types, so filters and comparators see a ProjectTask either way.
 */
#include "app/stores/task_filtering.h"

#include "app/data/document_conventions.h"

#include <algorithm>

namespace veltrana {

namespace {

// The rank is the enumerator's position, so reordering TaskPriority would change the priority
// sort.
int priorityRank(TaskPriority priority)
{
    return static_cast<int>(priority); // low 0, medium 1, high 2, urgent 3
}

bool anyOf(const std::set<QString> &wanted, const QStringList &present)
{
    return std::any_of(present.begin(), present.end(), [&](const QString &id) { return wanted.contains(id); });
}

// Filters of different kinds must all pass, while inside one kind a single match is enough. With
// labels {a, b} and priority {high}, a high task carrying only b passes and a low one carrying
// both does not.
bool passes(const ProjectTask &task, bool showCompleted, const TaskFilters &filters, const QString &board,
            const QDateTime &now)
{
    if (!showCompleted && task.completedAt)
        return false;
    if (!filters.assigneeIds.empty() && !anyOf(filters.assigneeIds, task.assigneeIds))
        return false;
    if (!filters.labelIds.empty() && !anyOf(filters.labelIds, task.labelIds))
        return false;
    if (!filters.priorities.empty() && !filters.priorities.contains(task.priority))
        return false;
    if (filters.columnId && task.columnIdOn(board) != filters.columnId)
        return false;
    if (filters.dueBucket && !inDueBucket(task, *filters.dueBucket, now))
        return false;
    return true;
}

} // namespace

bool inDueBucket(const ProjectTask &task, DueBucket bucket, const QDateTime &now)
{
    // Handled before the date check below, because this is the one bucket an undated task belongs
    // to. After that check the due date can be read without testing it again.
    if (bucket == DueBucket::noDate)
        return !task.dueDate.has_value();
    if (!task.dueDate)
        return false;
    const QDateTime due = task.dueDate->toLocalTime();
    const QDateTime localNow = now.toLocalTime();
    switch (bucket) {
    case DueBucket::overdue: return task.isOverdue(now);
    case DueBucket::today: return due.date() == localNow.date();
    case DueBucket::thisWeek: {
        // At 15:00 on a Wednesday the window ends at next Wednesday 00:00. A task due at 09:00
        // that same Wednesday still passes by its date, while one due on Tuesday does not. Since
        // elapsed seconds are added, a one-hour jump forward within the week moves the end to
        // 01:00.
        const QDateTime weekEnd = QDateTime(localNow.date(), QTime(0, 0)).addSecs(7 * 24 * 3600);
        return due < weekEnd && (due > localNow || due.date() == localNow.date());
    }
    case DueBucket::noDate: break;
    }
    return false;
}

namespace {

// These overloads must be declared before the template, which calls them for both element types.
// The shared one dereferences without a check, so the list must hold no null pointers.
const ProjectTask &filteredTaskOf(const ProjectTask &task)
{
    return task;
}

const ProjectTask &filteredTaskOf(const SharedTask &task)
{
    return *task;
}

template<typename T>
std::vector<T> filterAndSortTaskList(const std::vector<T> &tasks, bool showCompleted, TaskSort sortBy,
                                     const TaskFilters &filters, const QDateTime &now)
{
    // Returns a reference into the filters or the task, both of which outlive the call, so no id
    // is copied per comparison.
    const auto boardOf = [&](const ProjectTask &task) -> const QString & {
        return filters.onProjectId ? *filters.onProjectId : task.projectId;
    };
    std::vector<T> out;
    for (const auto &item : tasks) {
        const ProjectTask &task = filteredTaskOf(item);
        if (passes(task, showCompleted, filters, boardOf(task), now))
            out.push_back(item);
    }
    const auto order = [&](const ProjectTask &task) { return task.orderOn(boardOf(task)); };
    switch (sortBy) {
    case TaskSort::manualOrder: {
        const auto byOrder = [&](const T &x, const T &y) { return order(filteredTaskOf(x)) < order(filteredTaskOf(y)); };
        // The board's tasks come in their manual order already; sort only what is not.
        if (!std::is_sorted(out.begin(), out.end(), byOrder))
            std::stable_sort(out.begin(), out.end(), byOrder);
        break;
    }
    case TaskSort::dueDate:
        std::stable_sort(out.begin(), out.end(), [&](const T &x, const T &y) {
            const ProjectTask &a = filteredTaskOf(x);
            const ProjectTask &b = filteredTaskOf(y);
            // Board order decides only between two undated tasks. Two tasks due at the same moment
            // compare equal and stay in the caller's order.
            if (!a.dueDate && !b.dueDate)
                return order(a) < order(b);
            if (!a.dueDate || !b.dueDate)
                return a.dueDate.has_value(); // the dated one first
            return *a.dueDate < *b.dueDate;
        });
        break;
    case TaskSort::priority:
        // The strict "greater" puts urgent (3) ahead of low (0) and leaves equal priorities as
        // they came.
        std::stable_sort(out.begin(), out.end(), [](const T &a, const T &b) {
            return priorityRank(filteredTaskOf(a).priority) > priorityRank(filteredTaskOf(b).priority);
        });
        break;
    case TaskSort::title: {
        // Each title is lower-cased once, not at every comparison, and paired with its index in
        // out. The comparison goes by character code, not by language rules, so "éclair" comes
        // after "zebra".
        std::vector<std::pair<QString, std::size_t>> keys;
        keys.reserve(out.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            keys.emplace_back(filteredTaskOf(out[i]).title.toLower(), i);
        std::stable_sort(keys.begin(), keys.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<T> sorted;
        sorted.reserve(out.size());
        // Each index occurs once in keys, so no item is moved out twice.
        for (const auto &key : keys)
            sorted.push_back(std::move(out[key.second]));
        out = std::move(sorted);
        break;
    }
    }
    return out;
}

} // namespace

std::vector<ProjectTask> filterAndSortTasks(const std::vector<ProjectTask> &tasks, bool showCompleted, TaskSort sortBy,
                                            const TaskFilters &filters)
{
    // The clock is read here, once, so that all tasks are judged against the same moment.
    return filterAndSortTasks(tasks, showCompleted, sortBy, filters, nowForRecord().toLocalTime());
}

std::vector<ProjectTask> filterAndSortTasks(const std::vector<ProjectTask> &tasks, bool showCompleted, TaskSort sortBy,
                                            const TaskFilters &filters, const QDateTime &now)
{
    return filterAndSortTaskList(tasks, showCompleted, sortBy, filters, now);
}

std::vector<SharedTask> filterAndSortTasks(const std::vector<SharedTask> &tasks, bool showCompleted, TaskSort sortBy,
                                           const TaskFilters &filters)
{
    return filterAndSortTasks(tasks, showCompleted, sortBy, filters, nowForRecord().toLocalTime());
}

std::vector<SharedTask> filterAndSortTasks(const std::vector<SharedTask> &tasks, bool showCompleted, TaskSort sortBy,
                                           const TaskFilters &filters, const QDateTime &now)
{
    return filterAndSortTaskList(tasks, showCompleted, sortBy, filters, now);
}

} // namespace veltrana
