#include "app/stores/my_tasks_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/task_repository.h"

namespace veltrana {

MyTasksStore::MyTasksStore()
    : StoreBase("MyTasksStore"),
      hasMore(elementName("hasMore"), [this] { return int(tasks.size()) >= currentLimit.get(); }),
      filteredSortedTasks(elementName("filteredSortedTasks"),
                          [this] {
                              TaskFilters filters;
                              filters.assigneeIds = filterAssigneeIds.items();
                              filters.labelIds = filterLabelIds.items();
                              filters.priorities = filterPriorities.items();
                              filters.columnId = filterColumnId.get();
                              filters.dueBucket = filterDueBucket.get();
                              return filterAndSortTasks(tasks.items(), showCompleted.get(), sortBy.get(), filters);
                          }),
      hasActiveFilters(elementName("hasActiveFilters"), [this] {
          return !filterAssigneeIds.empty() || !filterLabelIds.empty() || !filterPriorities.empty()
                 || filterColumnId.get().has_value() || filterDueBucket.get().has_value() || !showCompleted.get();
      })
{
}

std::shared_ptr<MyTasksStore> MyTasksStore::create()
{
    return std::shared_ptr<MyTasksStore>(new MyTasksStore());
}

WorkspaceBound MyTasksStore::workspaceBound(std::shared_ptr<MyTasksStore> store)
{
    return WorkspaceBound{"MyTasksStore",
                          [store](const std::string &workspaceId, const SessionUser &user) {
                              if (user.uid)
                                  store->bindWorkspace(QString::fromStdString(workspaceId),
                                                       QString::fromStdString(*user.uid));
                          },
                          [store] { store->unbind(); }};
}

QCoro::Task<> MyTasksStore::onDispose()
{
    return cancelInOrder({&_tasksSubscription});
}

void MyTasksStore::bindWorkspace(const QString &workspaceId, const QString &uid)
{
    action("bindWorkspace", [&] {
        if (_workspaceId == workspaceId && _uid == uid && _subscribed)
            return;
        _workspaceId = workspaceId;
        _uid = uid;
        currentLimit.set(kPageSize);
        _subscribe();
    });
}

void MyTasksStore::_subscribe()
{
    if (!_workspaceId || !_uid)
        return;
    _tasksSubscription.cancel();
    _subscribed = true;
    loading.set(true);
    listenInto<std::vector<ProjectTask>>(
        _tasksSubscription, sl().get<MyTasksRepository>().listenToMyTasks(*_workspaceId, *_uid, currentLimit.peek()),
        "tasks",
        [this](const std::vector<ProjectTask> &delivered) {
            tasks.replace(delivered);
            loading.set(false);
        },
        [this](std::exception_ptr error) {
            logFailure("MyTasksStore error", error);
            loading.set(false);
        });
}

void MyTasksStore::unbind()
{
    action("unbind", [&] {
        _tasksSubscription.cancel();
        _subscribed = false;
        _workspaceId.reset();
        _uid.reset();
        tasks.replace({});
        currentLimit.set(kPageSize);
    });
}

void MyTasksStore::fetchMore()
{
    action("fetchMore", [&] {
        if (loading.peek() || !hasMore.get())
            return;
        currentLimit.set(currentLimit.peek() + kPageSize);
        _subscribe();
    });
}

QCoro::Task<bool> MyTasksStore::toggleTaskComplete(ProjectTask task)
{
    ProjectTask changed = task;
    changed.completedAt = task.completedAt ? std::nullopt : std::optional<QDateTime>(nowForRecord());
    QCoro::Task<bool> change = attempt(
        "toggleTaskComplete", failureTag("toggleTaskComplete"),
        [changed, task] { return sl().get<TaskRepository>().updateTask(changed, task); }, false);
    co_return co_await std::move(change);
}

void MyTasksStore::setSortBy(TaskSort sort)
{
    action("setSortBy", [&] { sortBy.set(sort); });
}

void MyTasksStore::setShowCompleted(bool show)
{
    action("setShowCompleted", [&] { showCompleted.set(show); });
}

void MyTasksStore::setDueBucketFilter(std::optional<DueBucket> bucket)
{
    action("setDueBucketFilter", [&] { filterDueBucket.set(bucket); });
}

void MyTasksStore::setColumnFilter(std::optional<QString> columnId)
{
    action("setColumnFilter", [&] { filterColumnId.set(std::move(columnId)); });
}

void MyTasksStore::togglePriorityFilter(TaskPriority priority)
{
    action("togglePriorityFilter", [&] { filterPriorities.toggle(priority); });
}

void MyTasksStore::toggleLabelFilter(const QString &labelId)
{
    action("toggleLabelFilter", [&] { filterLabelIds.toggle(labelId); });
}

void MyTasksStore::toggleAssigneeFilter(const QString &uid)
{
    action("toggleAssigneeFilter", [&] { filterAssigneeIds.toggle(uid); });
}

void MyTasksStore::clearFilters()
{
    action("clearFilters", [&] {
        filterAssigneeIds.clear();
        filterLabelIds.clear();
        filterPriorities.clear();
        filterColumnId.set(std::nullopt);
        filterDueBucket.set(std::nullopt);
        showCompleted.set(true);
    });
}

std::string MyTasksStore::toString() const
{
    const auto column = filterColumnId.get();
    const auto bucket = filterDueBucket.get();
    return textForm({
        {"tasks", std::to_string(tasks.size()) + " tasks"},
        {"loading", loading.get() ? "true" : "false"},
        {"currentLimit", std::to_string(currentLimit.get())},
        {"filterAssigneeIds", std::to_string(filterAssigneeIds.size()) + " ids"},
        {"filterLabelIds", std::to_string(filterLabelIds.size()) + " ids"},
        {"filterPriorities", std::to_string(filterPriorities.size()) + " priorities"},
        {"filterColumnId", column ? column->toStdString() : "null"},
        {"filterDueBucket", bucket ? "DueBucket." + std::string(records::enumName(*bucket)) : "null"},
        {"showCompleted", showCompleted.get() ? "true" : "false"},
        {"sortBy", "TaskSort." + std::string(records::enumName(sortBy.get()))},
        {"hasMore", hasMore.get() ? "true" : "false"},
        {"filteredSortedTasks", std::to_string(filteredSortedTasks.get().size()) + " tasks"},
        {"hasActiveFilters", hasActiveFilters.get() ? "true" : "false"},
    });
}

} // namespace veltrana
