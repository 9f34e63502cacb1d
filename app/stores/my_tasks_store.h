#pragma once

// The tasks assigned to the signed-in member in the active workspace, across its boards,
// newest first, in a window that grows by pages of 40; the my-tasks screen's filters and
// sort; completing and reopening a task.
//
// Each page is a live query of its own that starts after the oldest task loaded, so a page
// reads only its own tasks (the pages before it stay as they are); the page that was oldest
// then ends where the new one starts, so that no task falls between them. A task made since
// joins the newest page.
//
// A session store: bound to the active workspace and the user with bindWorkspace(),
// released with unbind() and dispose(). Reads MyTasksRepository and writes through
// TaskRepository (fetched from sl at each call); changes come back through the query.
// It keeps no `busy` and no `exception`.
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/project_task.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/stores/store_base.h"
#include "app/stores/task_filter_state.h"

#include <deque>
#include <optional>
#include <vector>

namespace veltrana {

class MyTasksStore final : public StoreBase, public TaskFilterState
{
public:
    static constexpr int kPageSize = 40;

    static std::shared_ptr<MyTasksStore> create();

    // The member's tasks in the window, newest first.
    rx::ObservableList<ProjectTask> tasks{elementName("tasks")};
    rx::Observable<int> currentLimit{elementName("currentLimit"), kPageSize};
    // The filter and sort choices (filterAssigneeIds ... sortBy) and their actions come
    // from TaskFilterState; the column filter names a column of each task's home board and
    // the sort starts at dueDate.

    // The oldest page is full: more may follow.
    rx::Computed<bool> hasMore;
    // `tasks` filtered and sorted, each task judged on its home board.
    rx::Computed<std::vector<ProjectTask>> filteredSortedTasks;
    rx::Computed<bool> hasActiveFilters;

    // Binds to the workspace and user (window back to one page); the same ids with a
    // query open do nothing.
    void bindWorkspace(const QString &workspaceId, const QString &uid);
    void unbind();

    // One page more, unless loading or the oldest page is not full.
    void fetchMore();
    // Completes an open task (completedAt = now), reopens a completed one.
    QCoro::Task<bool> toggleTaskComplete(ProjectTask task);

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    MyTasksStore();

    // One page of the loaded tasks (the newest first).
    struct _Page
    {
        QueryRange range;
        async::Subscription subscription{};
        MyTasksWindow delivered{};
        bool arrived = false;
    };
    void _subscribe();
    void _listenPage(_Page &page);
    // The pages' tasks into `tasks`, loading and whether the oldest page is full.
    void _publishPages();

    // Never moved once added (listeners hold their page by address).
    std::deque<_Page> _pages;
    rx::Observable<bool> _oldestPageFull{elementName("_oldestPageFull"), false};
    bool _subscribed = false; // a query was started since the last binding change
    std::optional<QString> _workspaceId;
    std::optional<QString> _uid;
};

} // namespace veltrana
