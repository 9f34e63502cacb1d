/*
 * Keeps a growing window of tasks as a deque of pages, with one live query per page.
 * bindWorkspace() opens the first page through _subscribe(), and fetchMore() closes the oldest
 * page at its last task and opens another behind it. Every delivery is stored in its page, after
 * which _publishPages() rebuilds `tasks` from all pages; `filteredSortedTasks` and `hasMore` are
 * computed from that state. Listeners hold the address of their page, so pages may be added at the
 * end or all cleared, but not moved.
 */
#include "app/stores/my_tasks_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/task_repository.h"

namespace veltrana {

// The computed values get functions that read other members through `this`. `_oldestPageFull` is
// declared after `hasMore` and so is built later: these functions must not run before construction
// is complete.
MyTasksStore::MyTasksStore()
    : StoreBase("MyTasksStore"),
      TaskFilterState("_MyTasksStore", TaskSort::dueDate),
      hasMore(elementName("hasMore"), [this] { return _oldestPageFull.get(); }),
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
    // The pointers lead into `_pages`, so the pages must stay in place until the cancelling is
    // done.
    std::vector<async::Subscription *> subscriptions;
    for (auto &page : _pages)
        subscriptions.push_back(&page.subscription);
    return cancelInOrder(std::move(subscriptions));
}

void MyTasksStore::bindWorkspace(const QString &workspaceId, const QString &uid)
{
    action("bindWorkspace", [&] {
        // Rebinding to the same ids keeps the loaded window. After unbind() the ids are empty, so
        // the same workspace opens a new query.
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
    _pages.clear(); // cancels their queries
    _oldestPageFull.set(false);
    _subscribed = true;
    loading.set(true);
    _pages.push_back(_Page{QueryRange{std::nullopt, std::nullopt, kPageSize}});
    _listenPage(_pages.back());
}

void MyTasksStore::_listenPage(_Page &page)
{
    // Also called a second time for a page whose range has changed. Its earlier tasks stay in
    // `delivered`, and so in the list, until the new query answers.
    listenInto<MyTasksWindow>(
        page.subscription, sl().get<MyTasksRepository>().listenToMyTaskRange(*_workspaceId, *_uid, page.range),
        "tasks",
        [this, at = &page](const MyTasksWindow &delivered) {
            at->delivered = delivered;
            at->arrived = true;
            _publishPages();
        },
        [this](std::exception_ptr error) {
            logFailure("MyTasksStore error", error);
            loading.set(false);
        });
}

void MyTasksStore::_publishPages()
{
    std::size_t count = 0;
    for (const auto &page : _pages)
        count += page.delivered.tasks.size();
    std::vector<ProjectTask> all;
    all.reserve(count);
    // Loading ends only when every page has answered at least once; an older page that delivers
    // again does not end it while the new one is still waiting.
    bool arrived = true;
    for (const auto &page : _pages) {
        all.insert(all.end(), page.delivered.tasks.begin(), page.delivered.tasks.end());
        arrived = arrived && page.arrived;
    }
    tasks.replace(std::move(all));
    const _Page &oldest = _pages.back();
    // A full page suggests more: 40 tasks for a limit of 40 give true, 39 give false. A closed
    // page has limit 0, which any size would reach, so the first test keeps it from counting as
    // full should it deliver before its successor is added.
    _oldestPageFull.set(oldest.range.limit > 0 && int(oldest.delivered.tasks.size()) >= oldest.range.limit);
    if (arrived)
        loading.set(false);
}

void MyTasksStore::unbind()
{
    action("unbind", [&] {
        _pages.clear();
        _oldestPageFull.set(false);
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
        // Without the cursor of the oldest task there is no place for a new page to start.
        if (loading.peek() || !hasMore.get() || _pages.empty() || !_pages.back().delivered.oldest)
            return;
        // A copy, because the query restarted below may replace `delivered`, where the cursor is
        // kept.
        const backend::QueryCursor place = *_pages.back().delivered.oldest;
        currentLimit.set(currentLimit.peek() + kPageSize);
        loading.set(true);
        // The page that was oldest ends where the new one starts (see the header).
        _Page &previous = _pages.back();
        previous.range.endAt = place;
        // From here the page is bounded by its end instead of a count, so a new task can join it
        // without pushing its oldest one out. After one call the ranges are start to `place`
        // without a limit, and `place` onward with 40.
        previous.range.limit = 0;
        _listenPage(previous);
        // Adding at the end of a deque leaves references to its elements valid, so `previous` and
        // the addresses held by listeners survive this.
        _pages.push_back(_Page{QueryRange{place, std::nullopt, kPageSize}});
        _listenPage(_pages.back());
    });
}

QCoro::Task<bool> MyTasksStore::toggleTaskComplete(ProjectTask task)
{
    // Works on a copy, since the repository is given both the changed task and the one it came
    // from. `tasks` is not touched here.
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
    // The filter entries go between the window's own state and the values computed from it.
    for (auto &entry : _filterTextEntries())
        entries.push_back(std::move(entry));
    entries.emplace_back("hasMore", hasMore.get() ? "true" : "false");
    entries.emplace_back("filteredSortedTasks", std::to_string(filteredSortedTasks.get().size()) + " tasks");
    entries.emplace_back("hasActiveFilters", hasActiveFilters.get() ? "true" : "false");
    return textForm(entries);
}

} // namespace veltrana
