#include "app/stores/board_store.h"

#include "app/core/locator/sl.h"
#include "app/core/records/record.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"

#include <algorithm>
#include <map>

namespace veltrana {

namespace {

TaskRepository &taskRepository()
{
    return sl().get<TaskRepository>();
}

ProjectRepository &projectRepository()
{
    return sl().get<ProjectRepository>();
}

// Whether no double lies strictly between the two orders.
bool noRoomBetween(double before, double after)
{
    const double middle = (before + after) / 2;
    return !(before < middle && middle < after);
}

template<typename T>
std::string setText(const std::set<T> &items, const std::function<std::string(const T &)> &text)
{
    std::string out = "{";
    for (const auto &item : items)
        out += (out.size() > 1 ? ", " : "") + text(item);
    return out + "}";
}

std::string optionalText(const std::optional<QString> &text)
{
    return text ? text->toStdString() : "null";
}

} // namespace

BoardStore::BoardStore()
    : StoreBase("BoardStore"),
      filteredSortedTasks(elementName("filteredSortedTasks"),
                          [this] {
                              TaskFilters filters;
                              filters.assigneeIds = filterAssigneeIds.items();
                              filters.labelIds = filterLabelIds.items();
                              filters.priorities = filterPriorities.items();
                              filters.columnId = filterColumnId.get();
                              filters.dueBucket = filterDueBucket.get();
                              filters.onProjectId = _projectId;
                              return filterAndSortTasks(tasks.items(), showCompleted.get(), sortBy.get(), filters);
                          }),
      hasActiveFilters(elementName("hasActiveFilters"), [this] {
          return !filterAssigneeIds.empty() || !filterLabelIds.empty() || !filterPriorities.empty()
                 || filterColumnId.get().has_value() || filterDueBucket.get().has_value() || !showCompleted.get();
      })
{
}

std::shared_ptr<BoardStore> BoardStore::create()
{
    return std::shared_ptr<BoardStore>(new BoardStore());
}

QCoro::Task<> BoardStore::onDispose()
{
    return cancelInOrder({&_projectSubscription, &_ownTasksSubscription, &_sharedTasksSubscription,
                          &_commentsSubscription});
}

void BoardStore::listen(const QString &workspaceId, const QString &projectId, std::optional<Project> initial)
{
    action("listen", [&] {
        _workspaceId = workspaceId;
        _projectId = projectId;
        if (initial && initial->id == projectId)
            project.set(std::move(*initial));
        loading.set(true);
        listenInto<std::optional<Project>>(
            _projectSubscription, projectRepository().listenToProject(workspaceId, projectId), "project",
            [this](const std::optional<Project> &delivered) {
                if (delivered)
                    project.set(*delivered);
            },
            [this](std::exception_ptr error) { logFailure(failureTag("project"), error); });
        listenInto<std::vector<ProjectTask>>(
            _ownTasksSubscription, taskRepository().listenToTasks(workspaceId, projectId), "tasks",
            [this](const std::vector<ProjectTask> &own) {
                _ownTasks = own;
                _publishTasks();
                loading.set(false);
            },
            [this](std::exception_ptr error) {
                logFailure(failureTag("tasks"), error);
                loading.set(false);
            });
        listenInto<std::vector<ProjectTask>>(
            _sharedTasksSubscription, taskRepository().listenToSharedTasks(workspaceId, projectId), "sharedTasks",
            [this](const std::vector<ProjectTask> &shared) {
                _sharedTasks = shared;
                _publishTasks();
            },
            [this](std::exception_ptr error) { logFailure(failureTag("sharedTasks"), error); });
    });
}

void BoardStore::_publishTasks()
{
    std::vector<ProjectTask> merged = _ownTasks;
    std::map<QString, std::size_t> index;
    for (std::size_t i = 0; i < merged.size(); ++i)
        index.emplace(merged[i].id, i);
    for (const auto &task : _sharedTasks) {
        if (_projectId && task.projectId == *_projectId)
            continue; // the board's own task never counts twice
        const auto found = index.find(task.id);
        if (found != index.end()) {
            merged[found->second] = task;
        } else {
            index.emplace(task.id, merged.size());
            merged.push_back(task);
        }
    }
    if (_projectId) {
        const QString board = *_projectId;
        std::stable_sort(merged.begin(), merged.end(), [&](const ProjectTask &a, const ProjectTask &b) {
            return a.orderOn(board) < b.orderOn(board);
        });
    }
    tasks.replace(std::move(merged));
}

QString BoardStore::_boardOf(const ProjectTask &task) const
{
    return _projectId ? *_projectId : task.projectId;
}

std::vector<ProjectTask> BoardStore::tasksIn(const QString &columnId) const
{
    std::vector<ProjectTask> out;
    for (const auto &task : tasks.items()) {
        if (task.columnIdOn(_boardOf(task)) == columnId)
            out.push_back(task);
    }
    return out;
}

std::vector<ProjectTask> BoardStore::visibleTasksIn(const QString &columnId) const
{
    std::vector<ProjectTask> out;
    for (const auto &task : filteredSortedTasks.get()) {
        if (task.columnIdOn(_boardOf(task)) == columnId)
            out.push_back(task);
    }
    return out;
}

std::optional<ProjectTask> BoardStore::taskById(const QString &taskId) const
{
    for (const auto &task : tasks.items()) {
        if (task.id == taskId)
            return task;
    }
    return std::nullopt;
}

bool BoardStore::canDeleteColumn() const
{
    const auto &held = project.get();
    return held && held->columns.size() > 1;
}

double BoardStore::_prependOrder(const QString &columnId) const
{
    const auto column = tasksIn(columnId);
    return column.empty() ? kOrderStep : column.front().orderOn(_boardOf(column.front())) - kOrderStep;
}

double BoardStore::_appendOrder(const QString &columnId) const
{
    const auto column = tasksIn(columnId);
    return column.empty() ? kOrderStep : column.back().orderOn(_boardOf(column.back())) + kOrderStep;
}

QCoro::Task<bool> BoardStore::moveTask(ProjectTask task, QString columnId, std::optional<ProjectTask> beforeTask)
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName("moveTask"));
    if (!_projectId)
        co_return false;
    const QString board = *_projectId;
    std::vector<ProjectTask> neighbours = tasksIn(columnId);
    std::erase_if(neighbours, [&](const ProjectTask &t) { return t.id == task.id; });

    // Where the task goes among its neighbours, and its order there (none: renumber).
    std::size_t position = neighbours.size();
    std::optional<double> order;
    if (neighbours.empty()) {
        order = kOrderStep;
    } else if (!beforeTask) {
        order = neighbours.back().orderOn(board) + kOrderStep;
    } else {
        const auto found = std::find_if(neighbours.begin(), neighbours.end(),
                                        [&](const ProjectTask &t) { return t.id == beforeTask->id; });
        const std::size_t i = std::size_t(found - neighbours.begin());
        if (found == neighbours.end() || i == 0) {
            position = 0;
            order = neighbours.front().orderOn(board) - kOrderStep;
        } else {
            position = i;
            const double previous = neighbours[i - 1].orderOn(board);
            const double next = neighbours[i].orderOn(board);
            if (!noRoomBetween(previous, next))
                order = (previous + next) / 2;
        }
    }

    if (order && task.columnIdOn(board) == columnId && task.orderOn(board) == *order)
        co_return true;

    std::exception_ptr error;
    try {
        if (order) {
            QCoro::Task<> write = taskRepository().moveTask(task, columnId, board, *order);
            co_await action.await(std::move(write));
        } else {
            // The gap is used up: the column is numbered afresh, the task in its place.
            neighbours.insert(neighbours.begin() + std::ptrdiff_t(position), task);
            std::vector<TaskMove> moves;
            for (std::size_t i = 0; i < neighbours.size(); ++i) {
                const double renumbered = kOrderStep * double(i + 1);
                const ProjectTask &t = neighbours[i];
                if (t.columnIdOn(board) != columnId || t.orderOn(board) != renumbered)
                    moves.push_back(TaskMove{t, columnId, renumbered});
            }
            QCoro::Task<> write = taskRepository().moveTasks(board, std::move(moves));
            co_await action.await(std::move(write));
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        logFailure(failureTag("moveTask"), error);
    co_return !error;
}

QCoro::Task<bool> BoardStore::_writeColumns(std::string operation, Project held, QList<KanbanColumn> columns)
{
    held.columns = std::move(columns);
    return _writeProject(std::move(operation), std::move(held));
}

QCoro::Task<bool> BoardStore::addColumn(QString title)
{
    const auto held = project.peek();
    if (!held)
        co_return false;
    QList<KanbanColumn> columns = held->columns;
    columns.append(KanbanColumn::create(title));
    QCoro::Task<bool> write = _writeColumns("addColumn", *held, std::move(columns));
    co_return co_await std::move(write);
}

QCoro::Task<bool> BoardStore::renameColumn(QString columnId, QString title)
{
    const auto held = project.peek();
    const QString trimmed = title.trimmed();
    if (!held || trimmed.isEmpty())
        co_return false;
    QList<KanbanColumn> columns = held->columns;
    for (auto &column : columns) {
        if (column.id == columnId)
            column = KanbanColumn{column.id, trimmed};
    }
    QCoro::Task<bool> write = _writeColumns("renameColumn", *held, std::move(columns));
    co_return co_await std::move(write);
}

QCoro::Task<bool> BoardStore::moveColumn(QString columnId, int delta)
{
    const auto held = project.peek();
    if (!held)
        co_return false;
    QList<KanbanColumn> columns = held->columns;
    qsizetype index = 0;
    while (index < columns.size() && columns.at(index).id != columnId)
        ++index;
    if (index == columns.size())
        co_return false;
    const qsizetype target = index + delta;
    if (target < 0 || target >= columns.size())
        co_return false;
    columns.move(index, target);
    QCoro::Task<bool> write = _writeColumns("moveColumn", *held, std::move(columns));
    co_return co_await std::move(write);
}

QCoro::Task<bool> BoardStore::deleteColumn(QString columnId)
{
    auto self = keepAlive();
    const auto held = project.peek();
    if (!held || held->columns.size() <= 1)
        co_return false;
    QList<KanbanColumn> remaining;
    for (const auto &column : held->columns) {
        if (column.id != columnId)
            remaining.append(column);
    }
    if (remaining.isEmpty())
        co_return false;
    const QString target = remaining.front().id;
    const QString board = held->id;
    const std::vector<ProjectTask> moving = tasksIn(columnId);
    const double firstOrder = _appendOrder(target);
    Project updated = *held;
    updated.columns = remaining;
    QCoro::Task<bool> write =
        attempt("deleteColumn", failureTag("deleteColumn"), [moving, target, board, firstOrder, updated] {
            return _moveTasksThenWrite(moving, target, board, firstOrder, updated);
        });
    co_return co_await std::move(write);
}

QCoro::Task<> BoardStore::_moveTasksThenWrite(std::vector<ProjectTask> moving, QString target, QString board,
                                             double order, Project updated)
{
    for (const auto &task : moving) {
        QCoro::Task<> move = taskRepository().moveTask(task, target, board, order);
        co_await std::move(move);
        order += kOrderStep;
    }
    QCoro::Task<> write = projectRepository().updateProject(updated);
    co_await std::move(write);
}

void BoardStore::setViewMode(BoardViewMode mode)
{
    action("setViewMode", [&] { viewMode.set(mode); });
}

void BoardStore::setSortBy(TaskSort sort)
{
    action("setSortBy", [&] { sortBy.set(sort); });
}

void BoardStore::setShowCompleted(bool show)
{
    action("setShowCompleted", [&] { showCompleted.set(show); });
}

void BoardStore::setDueBucketFilter(std::optional<DueBucket> bucket)
{
    action("setDueBucketFilter", [&] { filterDueBucket.set(bucket); });
}

void BoardStore::setColumnFilter(std::optional<QString> columnId)
{
    action("setColumnFilter", [&] { filterColumnId.set(std::move(columnId)); });
}

void BoardStore::togglePriorityFilter(TaskPriority priority)
{
    action("togglePriorityFilter", [&] { filterPriorities.toggle(priority); });
}

void BoardStore::toggleLabelFilter(const QString &labelId)
{
    action("toggleLabelFilter", [&] { filterLabelIds.toggle(labelId); });
}

void BoardStore::toggleAssigneeFilter(const QString &uid)
{
    action("toggleAssigneeFilter", [&] { filterAssigneeIds.toggle(uid); });
}

void BoardStore::clearFilters()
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

std::string BoardStore::toString() const
{
    const auto text = [](const QString &s) { return s.toStdString(); };
    const auto &held = project.get();
    const auto bucket = filterDueBucket.get();
    return textForm({
        {"project", held ? records::toString(*held).toStdString() : "null"},
        {"tasks", std::to_string(tasks.size()) + " tasks"},
        {"loading", loading.get() ? "true" : "false"},
        {"busy", busy.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
        {"activeTaskComments", std::to_string(activeTaskComments.size()) + " comments"},
        {"viewMode", "BoardViewMode." + std::string(records::enumName(viewMode.get()))},
        {"filterAssigneeIds", setText<QString>(filterAssigneeIds.items(), text)},
        {"filterLabelIds", setText<QString>(filterLabelIds.items(), text)},
        {"filterPriorities", setText<TaskPriority>(filterPriorities.items(),
                                                   [](const TaskPriority &p) {
                                                       return "TaskPriority." + std::string(records::enumName(p));
                                                   })},
        {"filterColumnId", optionalText(filterColumnId.get())},
        {"filterDueBucket", bucket ? "DueBucket." + std::string(records::enumName(*bucket)) : "null"},
        {"showCompleted", showCompleted.get() ? "true" : "false"},
        {"sortBy", "TaskSort." + std::string(records::enumName(sortBy.get()))},
        {"filteredSortedTasks", std::to_string(filteredSortedTasks.get().size()) + " tasks"},
        {"hasActiveFilters", hasActiveFilters.get() ? "true" : "false"},
    });
}

} // namespace veltrana
