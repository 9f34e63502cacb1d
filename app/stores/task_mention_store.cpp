/*
 * Keeps the bound workspace's tasks for mention search and finds titles for linked tasks.
 * ensureLoaded() fills the task list that search() and titleFor() read; a title found neither in
 * the cache nor in that list is fetched by _fetchTitle() and cached. bindWorkspace() must come
 * first, as without a workspace nothing is loaded or fetched. Both coroutines remember the
 * workspace they started with and compare it after waiting, so an answer for a former binding is
 * dropped.
 */
#include "app/stores/task_mention_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/task_repository.h"
#include "lib/async/spawn.h"

#include <QTimer>

#include <algorithm>

namespace veltrana {

TaskMentionStore::TaskMentionStore() : StoreBase("TaskMentionStore") {}

std::shared_ptr<TaskMentionStore> TaskMentionStore::create()
{
    return std::shared_ptr<TaskMentionStore>(new TaskMentionStore());
}

void TaskMentionStore::bindWorkspace(std::optional<QString> workspaceId)
{
    if (workspaceId == _workspaceId)
        return;
    // Clearing the started fetches along with the titles lets a linked task be asked for again
    // under the new binding.
    action("bindWorkspace", [&] {
        _workspaceId = std::move(workspaceId);
        _loaded = false;
        tasks.replace({});
        _linkedTitles.clear();
        _startedFetches.clear();
    });
}

QCoro::Task<> TaskMentionStore::ensureLoaded(QList<QString> projectIds)
{
    // Written without an early return: g++ 12 may destroy the locals of a coroutine that
    // returns before reaching them.
    auto self = keepAlive();
    if (_workspaceId && !_loaded && !loading.peek()) {
        rx::AsyncAction action(elementName("ensureLoaded"));
        loading.set(true);
        // A copy, because _workspaceId may change while the reads are awaited.
        const QString workspaceId = *_workspaceId;
        std::exception_ptr error;
        try {
            auto repository = sl().getShared<TaskRepository>();
            std::vector<QCoro::Task<std::vector<ProjectTask>>> reads;
            // QCoro tasks start running when called, so all boards are being read before the first
            // await. Awaiting them in the order of projectIds keeps the tasks board after board,
            // whichever read finishes first.
            for (const auto &projectId : projectIds)
                reads.push_back(repository->fetchTasks(workspaceId, projectId));
            std::vector<ProjectTask> all;
            for (auto &read : reads) {
                const std::vector<ProjectTask> board = co_await action.await(std::move(read));
                all.insert(all.end(), board.begin(), board.end());
            }
            // Reached only when every read succeeded. One failing board skips this step, so the
            // list is never replaced by a partial result and _loaded stays false.
            if (_workspaceId == workspaceId) {
                tasks.replace(std::move(all));
                _loaded = true;
            }
        } catch (...) {
            // The error is kept and logged after the handler, so that control still reaches the
            // reset of loading below.
            error = std::current_exception();
        }
        if (error)
            logFailure(failureTag("ensureLoaded"), error);
        loading.set(false);
    }
}

std::vector<ProjectTask> TaskMentionStore::search(const QString &query, int limit) const
{
    const QString needle = query.trimmed().toLower();
    std::vector<ProjectTask> found;
    for (const auto &task : tasks.items())
        if (task.title.toLower().contains(needle))
            found.push_back(task);
    // Only completion is compared, so a stable sort keeps loaded order within both groups: done A,
    // open B, open C becomes B, C, A.
    std::stable_sort(found.begin(), found.end(), [](const ProjectTask &a, const ProjectTask &b) {
        return !a.completedAt.has_value() && b.completedAt.has_value();
    });
    // A negative limit counts as 0, and taking the smaller size means resize() can only shorten
    // the list. The cut follows the sort, so completed tasks drop out first.
    found.resize(std::min(found.size(), std::size_t(std::max(limit, 0))));
    return found;
}

std::optional<QString> TaskMentionStore::titleFor(const QString &projectId, const QString &taskId)
{
    const QString key = projectId + QLatin1Char('/') + taskId;
    // The cache is asked first, so a fetched title wins over that of a loaded task.
    if (auto cached = _linkedTitles.get(key))
        return cached;
    for (const auto &task : tasks.items())
        if (task.id == taskId)
            return task.title;
    if (_workspaceId && !_startedFetches.contains(key)) {
        // Marked before the timer fires, so repeated reads in the meantime schedule no second
        // fetch.
        _startedFetches.insert(key);
        // Started on the next turn of the event loop: titleFor() is read inside observers,
        // which must not see the store change while they run.
        std::weak_ptr<StoreBase> weak = weak_from_this();
        // The weak pointer keeps a waiting timer from prolonging the store's life. The workspace
        // id is captured now, so a rebinding before the timer fires is noticed in _fetchTitle().
        QTimer::singleShot(0, [weak, workspaceId = *_workspaceId, projectId, taskId, key] {
            if (auto self = std::static_pointer_cast<TaskMentionStore>(weak.lock()))
                async::spawn(self->_fetchTitle(workspaceId, projectId, taskId, key), "TaskMentionStore.titleFor");
        });
    }
    return std::nullopt;
}

// The parameters are taken by value because the coroutine goes on after its caller's strings are
// gone.
QCoro::Task<> TaskMentionStore::_fetchTitle(QString workspaceId, QString projectId, QString taskId, QString key)
{
    auto self = keepAlive();
    auto repository = sl().getShared<TaskRepository>();
    QCoro::Task<std::optional<ProjectTask>> read = repository->fetchTask(workspaceId, projectId, taskId);
    const std::optional<ProjectTask> task = co_await std::move(read);
    // A task that was not found caches nothing, so titleFor() goes on answering none.
    if (task && _workspaceId == workspaceId)
        _setLinkedTitle(key, task->title);
}

void TaskMentionStore::_setLinkedTitle(const QString &key, const QString &title)
{
    action("_setLinkedTitle", [&] { _linkedTitles.set(key, title); });
}

std::string TaskMentionStore::toString() const
{
    return textForm({
        {"tasks", std::to_string(tasks.size()) + " tasks"},
        {"loading", loading.get() ? "true" : "false"},
        {"_linkedTitles", std::to_string(_linkedTitles.size()) + " titles"},
    });
}

} // namespace veltrana
