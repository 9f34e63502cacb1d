#include "app/stores/my_tasks_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/task_repository.h"

namespace veltrana {

MyTasksStore::MyTasksStore()
    : StoreBase("MyTasksStore"),
      TaskFilterState("_MyTasksStore", TaskSort::dueDate),
      hasMore(elementName("hasMore"), [this] { return int(tasks.size()) >= currentLimit.get(); }),
      filteredSortedTasks(elementName("filteredSortedTasks"),
                          [this] { return _filterAndSort(tasks.items(), std::nullopt); }),
      hasActiveFilters(elementName("hasActiveFilters"), [this] { return _anyFilterActive(); })
{
}

std::shared_ptr<MyTasksStore> MyTasksStore::create()
{
    return std::shared_ptr<MyTasksStore>(new MyTasksStore());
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

std::string MyTasksStore::toString() const
{
    std::vector<std::pair<std::string, std::string>> entries{
        {"tasks", std::to_string(tasks.size()) + " tasks"},
        {"loading", loading.get() ? "true" : "false"},
        {"currentLimit", std::to_string(currentLimit.get())},
    };
    for (auto &entry : _filterTextEntries())
        entries.push_back(std::move(entry));
    entries.emplace_back("hasMore", hasMore.get() ? "true" : "false");
    entries.emplace_back("filteredSortedTasks", std::to_string(filteredSortedTasks.get().size()) + " tasks");
    entries.emplace_back("hasActiveFilters", hasActiveFilters.get() ? "true" : "false");
    return textForm(entries);
}

} // namespace veltrana
