/*
 * Holds the filter and sort choices of a task view as observables and turns them into a filtered,
 * sorted task list. Changes go through named actions, which prefix the logic name to the method
 * name. On the way out, _filters() copies the current choices into a plain TaskFilters, which
 * _filterAndSort() hands to filterAndSortTasks together with the completion flag and the sort. The
 * same observables feed the check for active filters and the text form.
 */
#include "app/stores/task_filter_state.h"

namespace veltrana {

namespace {

// Writes a set as "{a, b}" in the set's own iteration order, and an empty one as "{}". The text
// callback turns one item into a string.
template<typename T, typename Text>
std::string setText(const std::set<T> &items, Text text)
{
    std::string out = "{";
    // The string starts with the brace alone, so a size above 1 means an item has been written and
    // a separator is due.
    for (const auto &item : items)
        out += (out.size() > 1 ? ", " : "") + text(item);
    return out + "}";
}

} // namespace

// Members are initialised in declaration order, whatever the order of this list. _logicName is
// declared last, so the observables have built their names before logicName is moved from;
// declaring it earlier would leave them with a moved-from prefix.
TaskFilterState::TaskFilterState(std::string logicName, TaskSort initialSort)
    : filterAssigneeIds(logicName + ".filterAssigneeIds"), filterLabelIds(logicName + ".filterLabelIds"),
      filterPriorities(logicName + ".filterPriorities"), filterColumnId(logicName + ".filterColumnId"),
      filterDueBucket(logicName + ".filterDueBucket"), showCompleted(logicName + ".showCompleted", true),
      sortBy(logicName + ".sortBy", initialSort), _logicName(std::move(logicName))
{
}

void TaskFilterState::setSortBy(TaskSort sort)
{
    _action("setSortBy", [&] { sortBy.set(sort); });
}

void TaskFilterState::setShowCompleted(bool show)
{
    _action("setShowCompleted", [&] { showCompleted.set(show); });
}

void TaskFilterState::setDueBucketFilter(std::optional<DueBucket> bucket)
{
    _action("setDueBucketFilter", [&] { filterDueBucket.set(bucket); });
}

void TaskFilterState::setColumnFilter(std::optional<QString> columnId)
{
    // The lambda holds the parameter by reference and moves it out, so it has to run before this
    // method returns, and only once.
    _action("setColumnFilter", [&] { filterColumnId.set(std::move(columnId)); });
}

void TaskFilterState::togglePriorityFilter(TaskPriority priority)
{
    _action("togglePriorityFilter", [&] { filterPriorities.toggle(priority); });
}

void TaskFilterState::toggleLabelFilter(const QString &labelId)
{
    _action("toggleLabelFilter", [&] { filterLabelIds.toggle(labelId); });
}

void TaskFilterState::toggleAssigneeFilter(const QString &uid)
{
    _action("toggleAssigneeFilter", [&] { filterAssigneeIds.toggle(uid); });
}

void TaskFilterState::clearFilters()
{
    // All six resets belong to one action. showCompleted goes back to true because hiding
    // completed tasks counts as a filter in _anyFilterActive().
    _action("clearFilters", [&] {
        filterAssigneeIds.clear();
        filterLabelIds.clear();
        filterPriorities.clear();
        filterColumnId.set(std::nullopt);
        filterDueBucket.set(std::nullopt);
        showCompleted.set(true);
    });
}

// The board is passed in by the caller, as it is no choice of the user; none means each task is
// judged on its home board.
TaskFilters TaskFilterState::_filters(std::optional<QString> onProjectId) const
{
    TaskFilters filters;
    filters.assigneeIds = filterAssigneeIds.items();
    filters.labelIds = filterLabelIds.items();
    filters.priorities = filterPriorities.items();
    filters.columnId = filterColumnId.get();
    filters.dueBucket = filterDueBucket.get();
    filters.onProjectId = std::move(onProjectId);
    return filters;
}

std::vector<ProjectTask> TaskFilterState::_filterAndSort(const std::vector<ProjectTask> &tasks,
                                                         std::optional<QString> onProjectId) const
{
    return filterAndSortTasks(tasks, showCompleted.get(), sortBy.get(), _filters(std::move(onProjectId)));
}

std::vector<SharedTask> TaskFilterState::_filterAndSort(const std::vector<SharedTask> &tasks,
                                                        std::optional<QString> onProjectId) const
{
    return filterAndSortTasks(tasks, showCompleted.get(), sortBy.get(), _filters(std::move(onProjectId)));
}

// The sort is left out, since it hides no task. Evaluation stops at the first active filter, so
// later observables are read only while the earlier ones are inactive; that is enough, because the
// answer cannot change before an earlier one does.
bool TaskFilterState::_anyFilterActive() const
{
    return !filterAssigneeIds.empty() || !filterLabelIds.empty() || !filterPriorities.empty()
           || filterColumnId.get().has_value() || filterDueBucket.get().has_value() || !showCompleted.get();
}

std::vector<std::pair<std::string, std::string>> TaskFilterState::_filterTextEntries() const
{
    const auto text = [](const QString &s) { return s.toStdString(); };
    const auto column = filterColumnId.get();
    const auto bucket = filterDueBucket.get();
    // Absent choices are written as "null", and enum values carry their type name, as in
    // "TaskSort.title". A new choice needs its own entry here.
    return {
        {"filterAssigneeIds", setText(filterAssigneeIds.items(), text)},
        {"filterLabelIds", setText(filterLabelIds.items(), text)},
        {"filterPriorities", setText(filterPriorities.items(),
                                     [](TaskPriority p) { return "TaskPriority." + std::string(records::enumName(p)); })},
        {"filterColumnId", column ? column->toStdString() : "null"},
        {"filterDueBucket", bucket ? "DueBucket." + std::string(records::enumName(*bucket)) : "null"},
        {"showCompleted", showCompleted.get() ? "true" : "false"},
        {"sortBy", "TaskSort." + std::string(records::enumName(sortBy.get()))},
    };
}

} // namespace veltrana
