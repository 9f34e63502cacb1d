#pragma once

// The filter and sort choices of a task view (the board store and the my-tasks store):
// observables named after the store's logic class ("_BoardStore.filterLabelIds"), the
// actions that change them, and what they add up to for filterAndSortTasks.
//
// Thread rules: main thread only. Neither copyable nor movable.

#include "app/stores/task_filtering.h"
#include "lib/rx/rx.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltrana {

class TaskFilterState
{
public:
    // logicName names the observables and actions, as "_BoardStore".
    TaskFilterState(std::string logicName, TaskSort initialSort);
    TaskFilterState(const TaskFilterState &) = delete;
    TaskFilterState &operator=(const TaskFilterState &) = delete;

    rx::ObservableSet<QString> filterAssigneeIds;
    rx::ObservableSet<QString> filterLabelIds;
    rx::ObservableSet<TaskPriority> filterPriorities;
    rx::Observable<std::optional<QString>> filterColumnId;
    rx::Observable<std::optional<DueBucket>> filterDueBucket;
    rx::Observable<bool> showCompleted;
    rx::Observable<TaskSort> sortBy;

    void setSortBy(TaskSort sort);
    void setShowCompleted(bool show);
    void setDueBucketFilter(std::optional<DueBucket> bucket);
    void setColumnFilter(std::optional<QString> columnId);
    void togglePriorityFilter(TaskPriority priority);
    void toggleLabelFilter(const QString &labelId);
    void toggleAssigneeFilter(const QString &uid);
    // Empties the filters and shows completed tasks; the sort stays.
    void clearFilters();

protected:
    // filterAndSortTasks of the tasks with these choices (tracked reads).
    std::vector<ProjectTask> _filterAndSort(const std::vector<ProjectTask> &tasks,
                                            std::optional<QString> onProjectId) const;
    std::vector<SharedTask> _filterAndSort(const std::vector<SharedTask> &tasks,
                                           std::optional<QString> onProjectId) const;
    // A filter set is non-empty, a column or due filter is set, or completed tasks are
    // hidden (tracked reads).
    bool _anyFilterActive() const;
    // The text form entries of the choices, in declaration order.
    std::vector<std::pair<std::string, std::string>> _filterTextEntries() const;

private:
    // The filters chosen, judged on that board (tracked reads).
    TaskFilters _filters(std::optional<QString> onProjectId) const;

    template<typename F>
    void _action(std::string_view name, F &&change)
    {
        rx::runInAction(_logicName + "." + std::string(name), std::forward<F>(change));
    }

    std::string _logicName;
};

} // namespace veltrana
