/*
 * Keeps one project's board live and carries out the edits made on it. listen() binds a workspace
 * and a project and opens three streams; _publishTasks() merges the board's own and shared tasks
 * into `tasks`, sorted by their order on this board, and the column reads and order calculations
 * rely on that sorting. Edits work on copies, go to the repositories and answer with a bool, while
 * `project` and `tasks` change when the streams deliver. Edits that need the bound ids or the
 * loaded project answer false until those are there. Comments use a fourth subscription, with a
 * request counter that drops late answers.
 */
#include "app/stores/board_store.h"

#include "app/core/locator/sl.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/records/record.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/stores/task_dependencies.h"
#include "lib/async/spawn.h"
#include "lib/async/timeout.h"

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

// How long the board's shared tasks may take to answer when a task's home is looked for.
constexpr async::Duration kHomeBoardReadTimeout{10'000};

// The home board of a task the board does not show (yet), read from the backend: the
// bound board when the task is one of its own, else the home of the task as it is shared
// onto the bound board; none when it is neither.
QCoro::Task<std::optional<QString>> readTaskHomeBoard(QString workspaceId, QString projectId, QString taskId)
{
    // Asked first because it settles the common case with one read; the shared stream is opened
    // only when the bound board has no such task of its own.
    const std::optional<ProjectTask> own = co_await taskRepository().fetchTask(workspaceId, projectId, taskId);
    if (own)
        co_return own->projectId;
    const std::vector<SharedTask> shared =
        co_await async::firstValue(taskRepository().listenToSharedTasks(workspaceId, projectId), kHomeBoardReadTimeout);
    // Only the first delivery of the shared stream is searched. The answer is the task's own
    // projectId, which differs from the bound board for a task shared onto it.
    for (const auto &task : shared) {
        if (task->id == taskId)
            co_return task->projectId;
    }
    co_return std::nullopt;
}

// Milliseconds since the epoch as an order, for a column whose last order may not be known here.
// At 1,700,000,000,000 it lies far above orders built in steps of 1024, so the task lands at the
// end, and one added later sorts after one added earlier. A double holds such whole numbers
// exactly.
double nowAsOrder()
{
    return double(nowForRecord().toMSecsSinceEpoch());
}

// Whether no double lies strictly between the two orders.
bool noRoomBetween(double before, double after)
{
    // Between 1024 and 2048 the middle is 1536, so there is room. Two equal orders, or two
    // neighbouring doubles, give a middle equal to one of them, and the strict comparison fails.
    const double middle = (before + after) / 2;
    return !(before < middle && middle < after);
}

// A message referring to the task (its home board, its title, whether it is done) with the
// trimmed comment, none when blank; stamped now, without a sender.
Message taskReferenceMessage(const ProjectTask &task, std::optional<QString> projectName, const QString &comment,
                             const QString &conversationId, const QString &workspaceId)
{
    // The content is a snapshot: title and completion are copied now, so later edits of the task
    // do not alter the message. The caller fills in the sender before sending.
    TaskRefMessageContent content;
    content.taskId = task.id;
    content.projectId = task.projectId;
    content.projectName = std::move(projectName);
    content.title = task.title;
    content.isComplete = task.completedAt.has_value();
    const QString trimmed = comment.trimmed();
    if (!trimmed.isEmpty())
        content.comment = trimmed;
    Message message;
    message.id = newRecordId();
    message.conversationId = conversationId;
    message.workspaceId = workspaceId;
    message.content = std::move(content);
    message.createdAt = nowForRecord();
    return message;
}

// Where a moved task lands in the target column of the board: its new order, or, when the
// two tasks it goes between leave no double between them, the moves that number the
// column afresh (1024.0, 2048.0, ...) with the task in its place.
struct BoardMovePlan
{
    // Read `unchanged` first: it may be true with no order set. Otherwise a set order means one
    // write is enough, and an empty one means the moves are in `renumbering`.
    std::optional<double> order;
    std::vector<TaskMove> renumbering;
    bool unchanged = false; // already in the column at that order: nothing to write
};

// `neighbours` must be the whole target column sorted by its order on `board`, since front(),
// back() and adjacent entries are taken as the true limits. Nothing is written here; moveTask()
// carries the plan out.
BoardMovePlan planBoardMove(std::vector<SharedTask> neighbours, const ProjectTask &task, const QString &columnId,
                            const std::optional<ProjectTask> &beforeTask, const QString &board)
{
    BoardMovePlan plan;
    // Already in its place: the last of the column and appended again, or right above the
    // task it is to go before.
    const auto at = std::find_if(neighbours.begin(), neighbours.end(), [&](const SharedTask &t) { return t->id == task.id; });
    // The list tells where the task stands, while the column comes from the caller's copy of the
    // task. Both must agree before the move counts as already done.
    if (at != neighbours.end() && task.columnIdOn(board) == columnId) {
        const auto next = at + 1;
        if (beforeTask ? (next != neighbours.end() && (*next)->id == beforeTask->id) : next == neighbours.end()) {
            plan.unchanged = true;
            return plan;
        }
    }
    // The moved task must not count as its own neighbour. With A 1024, B 2048 and C 3072,
    // appending B is measured against C and gives 4096.
    std::erase_if(neighbours, [&](const SharedTask &t) { return t->id == task.id; });
    std::size_t position = neighbours.size();
    if (neighbours.empty()) {
        plan.order = BoardStore::kOrderStep;
    } else if (!beforeTask) {
        plan.order = neighbours.back()->orderOn(board) + BoardStore::kOrderStep;
    } else {
        const auto found = std::find_if(neighbours.begin(), neighbours.end(),
                                        [&](const SharedTask &t) { return t->id == beforeTask->id; });
        const std::size_t i = std::size_t(found - neighbours.begin());
        // Going before the first task, or before one that is no longer in this column, puts the
        // task on top. With a first order of 1024 the new order is 0; later ones go negative,
        // which sorts just as well.
        if (found == neighbours.end() || i == 0) {
            position = 0;
            plan.order = neighbours.front()->orderOn(board) - BoardStore::kOrderStep;
        } else {
            position = i;
            const double previous = neighbours[i - 1]->orderOn(board);
            const double next = neighbours[i]->orderOn(board);
            // Halving the gap touches one task only: between 1024 and 2048 the new order is 1536.
            // When no double fits, `order` stays empty and the code falls through to the
            // renumbering below.
            if (!noRoomBetween(previous, next))
                plan.order = (previous + next) / 2;
        }
    }
    if (plan.order) {
        // The computed order can match what the task already has, for example a lone task at 1024
        // in its column, and then no write is needed.
        plan.unchanged = task.columnIdOn(board) == columnId && task.orderOn(board) == *plan.order;
        return plan;
    }
    // The gap is used up: the column is numbered afresh, the task in its place.
    neighbours.insert(neighbours.begin() + std::ptrdiff_t(position), SharedTask(task));
    // With A and B both at 1024 and X going before B, the column becomes A 1024, X 2048, B 3072. A
    // already has its number and is left out, so two moves are written.
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
        const double renumbered = BoardStore::kOrderStep * double(i + 1);
        const ProjectTask &t = neighbours[i];
        if (t.columnIdOn(board) != columnId || t.orderOn(board) != renumbered)
            plan.renumbering.push_back(TaskMove{t, columnId, renumbered});
    }
    return plan;
}

} // namespace

// The two computed values capture `this`, so they belong to this one object and read its current
// tasks and filters. The filter state starts with the manual order, the one that moving tasks
// changes.
BoardStore::BoardStore()
    : StoreBase("BoardStore"),
      TaskFilterState("_BoardStore", TaskSort::manualOrder),
      filteredSortedTasks(elementName("filteredSortedTasks"),
                          [this] { return _filterAndSort(tasks.items(), _projectId); }),
      hasActiveFilters(elementName("hasActiveFilters"), [this] { return _anyFilterActive(); })
{
}

std::shared_ptr<BoardStore> BoardStore::create()
{
    return std::shared_ptr<BoardStore>(new BoardStore());
}

// Each subscription the store opens has to be in this list. Their callbacks hold a bare `this`, so
// one left out could still deliver into a store that is going away.
QCoro::Task<> BoardStore::onDispose()
{
    return cancelInOrder({&_projectSubscription, &_ownTasksSubscription, &_sharedTasksSubscription,
                          &_commentsSubscription});
}

// Binds the store to a board and opens its three streams. The ids are set before the streams,
// because _publishTasks() uses _projectId to tell own tasks from shared ones and to sort.
void BoardStore::listen(const QString &workspaceId, const QString &projectId, std::optional<Project> initial)
{
    action("listen", [&] {
        _workspaceId = workspaceId;
        _projectId = projectId;
        // A preloaded project is shown at once, before the stream answers, but only when it really
        // is the project being bound.
        if (initial && initial->id == projectId)
            project.set(std::move(*initial));
        loading.set(true);
        _projectDelivered = false;
        projectDeleted.set(false);
        listenInto<std::optional<Project>>(
            _projectSubscription, projectRepository().listenToProject(workspaceId, projectId), "project",
            [this](const std::optional<Project> &delivered) {
                // An empty delivery means deletion only after a real project has come through;
                // before that it may just not be there yet. On deletion `project` keeps its last
                // value and only the flag changes.
                if (delivered) {
                    _projectDelivered = true;
                    project.set(*delivered);
                } else if (_projectDelivered) {
                    projectDeleted.set(true);
                }
            },
            [this](std::exception_ptr error) { logFailure(failureTag("project"), error); });
        listenInto<std::vector<SharedTask>>(
            _ownTasksSubscription, taskRepository().listenToTasks(workspaceId, projectId), "tasks",
            [this](const std::vector<SharedTask> &own) {
                // The own tasks alone decide when loading ends, on success and on failure alike.
                // The shared tasks may come later and are merged in when they do.
                _ownTasks = own;
                _publishTasks();
                loading.set(false);
            },
            [this](std::exception_ptr error) {
                logFailure(failureTag("tasks"), error);
                loading.set(false);
            });
        listenInto<std::vector<SharedTask>>(
            _sharedTasksSubscription, taskRepository().listenToSharedTasks(workspaceId, projectId), "sharedTasks",
            [this](const std::vector<SharedTask> &shared) {
                _sharedTasks = shared;
                _publishTasks();
            },
            [this](std::exception_ptr error) { logFailure(failureTag("sharedTasks"), error); });
    });
}

// Builds `tasks` from the latest delivery of both streams. Either stream calls it, so the result
// has to be the same whichever arrives first, and it is always rebuilt from the two kept lists.
void BoardStore::_publishTasks()
{
    std::vector<SharedTask> merged = _ownTasks;
    std::map<QString, std::size_t> index;
    for (std::size_t i = 0; i < merged.size(); ++i)
        index.emplace(merged[i]->id, i);
    for (const auto &task : _sharedTasks) {
        if (_projectId && task->projectId == *_projectId)
            continue; // the board's own task never counts twice
        const auto found = index.find(task->id);
        // A shared entry with a known id takes over the existing slot instead of being added, so
        // the id does not appear twice. New ones are indexed as they are added, which also catches
        // a repeat within the shared list.
        if (found != index.end()) {
            merged[found->second] = task;
        } else {
            index.emplace(task->id, merged.size());
            merged.push_back(task);
        }
    }
    if (_projectId) {
        const QString board = *_projectId;
        const auto byOrder = [&](const SharedTask &a, const SharedTask &b) {
            return a->orderOn(board) < b->orderOn(board);
        };
        // A delivery usually arrives in the board's order already (the query sorts by it).
        if (!std::is_sorted(merged.begin(), merged.end(), byOrder))
            std::stable_sort(merged.begin(), merged.end(), byOrder);
    }
    tasks.replace(std::move(merged));
}

// Column and order are held per board, so each lookup must name one. Before a project is bound,
// the task's home board stands in.
QString BoardStore::_boardOf(const ProjectTask &task) const
{
    return _projectId ? *_projectId : task.projectId;
}

// All tasks of the column in board order, including those the filters hide. Order calculations
// must use this one and not visibleTasksIn(), or a new order could collide with a hidden task.
std::vector<SharedTask> BoardStore::tasksIn(const QString &columnId) const
{
    std::vector<SharedTask> out;
    for (const auto &task : tasks.items()) {
        if (task->columnIdOn(_boardOf(task)) == columnId)
            out.push_back(task);
    }
    return out;
}

// What the filters and the chosen sort leave of the column, in that sort's order. It is therefore
// no basis for computing a task's place.
std::vector<SharedTask> BoardStore::visibleTasksIn(const QString &columnId) const
{
    std::vector<SharedTask> out;
    for (const auto &task : filteredSortedTasks.get()) {
        if (task->columnIdOn(_boardOf(task)) == columnId)
            out.push_back(task);
    }
    return out;
}

std::optional<ProjectTask> BoardStore::taskById(const QString &taskId) const
{
    if (const SharedTask task = sharedTaskById(taskId))
        return *task;
    return std::nullopt;
}

// Searches the list from the front and returns an empty pointer when the task is not on the board,
// so callers must test the result; taskById() turns that into nullopt and otherwise copies the
// task.
SharedTask BoardStore::sharedTaskById(const QString &taskId) const
{
    for (const auto &task : tasks.items()) {
        if (task->id == taskId)
            return task;
    }
    return {};
}

// A board keeps at least one column, because deleteColumn() needs somewhere to put the tasks of
// the column it removes.
bool BoardStore::canDeleteColumn() const
{
    const auto &held = project.get();
    return held && held->columns.size() > 1;
}

// One step above the first task: a first order of 1024 gives 0, the next one -1024. An empty
// column starts at the step itself. front() is the smallest order only because `tasks` is kept
// sorted.
double BoardStore::_prependOrder(const QString &columnId) const
{
    const auto column = tasksIn(columnId);
    return column.empty() ? kOrderStep : column.front()->orderOn(_boardOf(column.front())) - kOrderStep;
}

// One step below the last task: after 2048 comes 3072. This also counts on `tasks` being sorted.
double BoardStore::_appendOrder(const QString &columnId) const
{
    const auto column = tasksIn(columnId);
    return column.empty() ? kOrderStep : column.back()->orderOn(_boardOf(column.back())) + kOrderStep;
}

// Answers true when the task is in place, written or already there, and false when the write
// failed or no board is bound. Failures are logged here and not raised to the caller.
QCoro::Task<bool> BoardStore::moveTask(ProjectTask task, QString columnId, std::optional<ProjectTask> beforeTask)
{
    // One exit at the end: every path runs to the final co_return with the same locals.
    auto self = keepAlive();
    rx::AsyncAction action(elementName("moveTask"));
    bool moved = false;
    if (_projectId) {
        const QString board = *_projectId;
        // Planned against the full column, so a task dropped between two visible ones also takes
        // the hidden ones into account.
        BoardMovePlan plan = planBoardMove(tasksIn(columnId), task, columnId, beforeTask, board);
        if (plan.unchanged) {
            moved = true;
        } else {
            std::exception_ptr error;
            try {
                // A plan without an order carries the renumbering of several tasks, which goes to
                // the repository as one call.
                QCoro::Task<> write = plan.order ? taskRepository().moveTask(task, columnId, board, *plan.order)
                                                 : taskRepository().moveTasks(board, std::move(plan.renumbering));
                co_await action.await(std::move(write));
            } catch (...) {
                error = std::current_exception();
            }
            // The error is carried out of the handler so that the logging happens here and the
            // function still leaves by its single exit.
            if (error)
                logFailure(failureTag("moveTask"), error);
            moved = !error;
        }
    }
    co_return moved;
}

// Takes the project by value and swaps in the new columns. The observable `project` is left alone,
// so a failed write leaves nothing to undo.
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

// A blank title is refused. An id that matches no column leaves the list as it was, but the
// project is still written.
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

// Moves a column by `delta` places, negative towards the front. An unknown column, or a target
// outside the list, answers false without a write: the first column with -1 gives target -1 and is
// refused.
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
    // The column ends up at `target` and the ones between shift over: A, B, C with A moved by 2
    // becomes B, C, A.
    columns.move(index, target);
    QCoro::Task<bool> write = _writeColumns("moveColumn", *held, std::move(columns));
    co_return co_await std::move(write);
}

// Empties the column into the first remaining one and then writes the project without it. The
// tasks, target and first order are fixed here, before the first write, so deliveries arriving
// during the writes do not change the plan.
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
    // More than one column does not prove that one remains: if all carried the same id, the loop
    // would drop them all, and front() needs a non-empty list.
    if (remaining.isEmpty())
        co_return false;
    const QString target = remaining.front().id;
    const QString board = held->id;
    const std::vector<SharedTask> moving = tasksIn(columnId);
    // The moved tasks go below those already there. If the target ends at 2048, two moved tasks
    // get 3072 and 4096 and keep their order among themselves.
    const double firstOrder = _appendOrder(target);
    Project updated = *held;
    updated.columns = remaining;
    QCoro::Task<bool> write =
        attempt("deleteColumn", failureTag("deleteColumn"), [moving, target, board, firstOrder, updated] {
            return _moveTasksThenWrite(moving, target, board, firstOrder, updated);
        });
    co_return co_await std::move(write);
}

// The tasks move first and the column goes last. If a move fails, the exception skips the project
// write, so the column still exists for the tasks left in it. Each move is awaited before the next
// starts.
QCoro::Task<> BoardStore::_moveTasksThenWrite(std::vector<SharedTask> moving, QString target, QString board,
                                             double order, Project updated)
{
    for (const auto &task : moving) {
        QCoro::Task<> move = taskRepository().moveTask(*task, target, board, order);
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

// Task edits, labels, custom fields, comments and other boards.

QCoro::Task<bool> BoardStore::createTask(QString columnId, QString title, QString createdBy)
{
    if (!_workspaceId || !_projectId)
        co_return false;
    // New tasks go on top of the column, one step above its present first task.
    const ProjectTask task =
        ProjectTask::initial(*_workspaceId, *_projectId, columnId, _prependOrder(columnId), title, createdBy);
    QCoro::Task<bool> change = run("createTask", failureTag("createTask"),
                           [task] { return taskRepository().createTask(task); });
    co_return co_await std::move(change);
}

// Hands the repository the new task together with a base to compare with. The base is the caller's
// original, else the copy on the board, else a bare one holding just the ids.
QCoro::Task<bool> BoardStore::updateTask(ProjectTask task, std::optional<ProjectTask> original)
{
    auto self = keepAlive();
    ProjectTask base;
    if (original) {
        base = std::move(*original);
    } else if (auto held = taskById(task.id)) {
        base = std::move(*held);
    } else {
        // Not on the board: every field is written.
        base.id = task.id;
        base.projectId = task.projectId;
        base.workspaceId = task.workspaceId;
    }
    // A new blocker that waits, directly or not, on this task would close a cycle.
    const TaskLookup lookup = [this](const QString &id) { return taskById(id); };
    for (const auto &blocker : task.blockedByIds) {
        // Blockers already in the base are not checked again. If B waits on A, adding B to A's
        // blockers is refused, since each would wait on the other. The lookup knows only this
        // board's tasks, so a chain through a task that is not loaded ends there.
        if (!base.blockedByIds.contains(blocker) && wouldCreateBlockerCycle(blocker, lookup, task.id)) {
            // The refusal is put in `exception` and nothing is written, so the caller sees false
            // with the reason in the store.
            action("updateTask", [&] {
                exception.set(std::make_exception_ptr(
                    VeltranaException("That would make the tasks wait on each other", std::string("blocker-cycle"))));
            });
            co_return false;
        }
    }
    QCoro::Task<bool> change = run("updateTask", failureTag("updateTask"),
                           [task, base] { return taskRepository().updateTask(task, base); });
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::deleteTask(ProjectTask task)
{
    QCoro::Task<bool> change = attempt(
        "deleteTask", failureTag("deleteTask"), [task] { return taskRepository().deleteTask(task); }, false);
    co_return co_await std::move(change);
}

// Like the other small edits below, it changes a copy and passes the untouched task as the
// original, so that the two differ in the edited field alone. Completing stamps the present time
// and reopening clears it.
QCoro::Task<bool> BoardStore::toggleTaskComplete(ProjectTask task)
{
    return action("toggleTaskComplete", [&] {
        ProjectTask changed = task;
        changed.completedAt = task.completedAt ? std::nullopt : std::optional<QDateTime>(nowForRecord());
        return updateTask(std::move(changed), std::move(task));
    });
}

namespace {

// A finished task with a fixed answer, for methods that are not coroutines themselves and so must
// return the same type as updateTask().
QCoro::Task<bool> resolved(bool value)
{
    co_return value;
}

} // namespace

QCoro::Task<bool> BoardStore::addSubtask(ProjectTask task, QString title)
{
    return action("addSubtask", [&] {
        const QString trimmed = title.trimmed();
        if (trimmed.isEmpty())
            return resolved(false);
        ProjectTask changed = task;
        // One step after the last entry of the list: subtasks at 1024 and 2048 give 3072, and the
        // first one gets 1024.
        const double order = task.subtasks.isEmpty() ? kOrderStep : task.subtasks.last().order + kOrderStep;
        changed.subtasks.append(Subtask::create(trimmed, order));
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::deleteSubtask(ProjectTask task, QString subtaskId)
{
    return action("deleteSubtask", [&] {
        ProjectTask changed = task;
        changed.subtasks.removeIf([&](const Subtask &s) { return s.id == subtaskId; });
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::toggleSubtask(ProjectTask task, QString subtaskId)
{
    return action("toggleSubtask", [&] {
        ProjectTask changed = task;
        for (auto &subtask : changed.subtasks) {
            if (subtask.id == subtaskId)
                subtask.isDone = !subtask.isDone;
        }
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::addLabelToTask(ProjectTask task, QString labelId)
{
    return action("addLabelToTask", [&] {
        // A label already present counts as success without a write, which also keeps the id from
        // being listed twice.
        if (task.labelIds.contains(labelId))
            return resolved(true);
        ProjectTask changed = task;
        changed.labelIds.append(labelId);
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::removeLabelFromTask(ProjectTask task, QString labelId)
{
    return action("removeLabelFromTask", [&] {
        if (!task.labelIds.contains(labelId))
            return resolved(true);
        ProjectTask changed = task;
        // Every occurrence goes, so a task that somehow listed the label twice is rid of it as
        // well.
        changed.labelIds.removeAll(labelId);
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::_writeProject(std::string operation, Project changed)
{
    // The tag is made before `operation` is moved into the call, since the string may be empty
    // afterwards.
    const std::string tag = failureTag(operation);
    return attempt(std::move(operation), tag, [changed] { return projectRepository().updateProject(changed); });
}

QCoro::Task<bool> BoardStore::addProjectLabel(QString name, std::int64_t colorValue)
{
    // peek() is copied into `held`, so the label is added to the copy. The new label shows on the
    // board once the project stream delivers it.
    auto held = project.peek();
    const QString trimmed = name.trimmed();
    if (!held || trimmed.isEmpty())
        co_return false;
    held->labels.append(TaskLabel::create(trimmed, colorValue));
    QCoro::Task<bool> change = _writeProject("addProjectLabel", std::move(*held));
    co_return co_await std::move(change);
}

// Name and colour are replaced while the id stays. Tasks refer to a label by its id, so none of
// them has to be written.
QCoro::Task<bool> BoardStore::renameProjectLabel(QString labelId, QString name, std::int64_t colorValue)
{
    auto held = project.peek();
    const QString trimmed = name.trimmed();
    if (!held || trimmed.isEmpty())
        co_return false;
    for (auto &label : held->labels) {
        if (label.id == labelId)
            label = TaskLabel{label.id, trimmed, colorValue};
    }
    QCoro::Task<bool> change = _writeProject("renameProjectLabel", std::move(*held));
    co_return co_await std::move(change);
}

// Takes the label off the project and then off this board's tasks. The lambdas hold `self` besides
// `this`, so the store is still there when the task list is read after the first write.
QCoro::Task<bool> BoardStore::deleteProjectLabel(QString labelId)
{
    auto self = keepAlive();
    auto held = project.peek();
    if (!held)
        co_return false;
    held->labels.removeIf([&](const TaskLabel &label) { return label.id == labelId; });
    const Project changed = std::move(*held);
    QCoro::Task<bool> change =
        attempt("deleteProjectLabel", failureTag("deleteProjectLabel"), [this, self, changed, labelId] {
            // The board's tasks carrying the label, as they stand when the project is written.
            return _writeProjectThenUnlabel(changed, labelId, [this, self] { return tasks.peek(); });
        });
    co_return co_await std::move(change);
}

// The project goes first, so a failure there leaves the tasks as they were. The task list is asked
// for only after that write and so includes tasks delivered in the meantime.
QCoro::Task<> BoardStore::_writeProjectThenUnlabel(Project changed, QString labelId,
                                                   std::function<std::vector<SharedTask>()> currentTasks)
{
    QCoro::Task<> write = projectRepository().updateProject(changed);
    co_await std::move(write);
    // Collected before the updates begin, so the loop below runs over a fixed list even if a
    // delivery replaces `tasks` while an update is awaited.
    std::vector<SharedTask> carrying;
    for (const auto &task : currentTasks()) {
        if (task->labelIds.contains(labelId))
            carrying.push_back(task);
    }
    for (const auto &task : carrying) {
        ProjectTask without = *task;
        without.labelIds.removeAll(labelId);
        QCoro::Task<> update = taskRepository().updateTask(without, *task);
        co_await std::move(update);
    }
}

// Replaces the whole list of definitions, so the caller must pass the ones to keep as well;
// addCustomField() does this by copying the held list and appending to it.
QCoro::Task<bool> BoardStore::updateCustomFields(QList<CustomFieldDefinition> fields)
{
    auto held = project.peek();
    if (!held)
        co_return false;
    held->customFields = std::move(fields);
    const Project changed = std::move(*held);
    QCoro::Task<bool> change = attempt(
        "updateCustomFields", failureTag("updateCustomFields"),
        [changed] { return projectRepository().updateProject(changed); }, false);
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::addCustomField(CustomFieldDefinition definition)
{
    const auto &held = project.peek();
    if (!held)
        return resolved(false);
    QList<CustomFieldDefinition> fields = held->customFields;
    fields.append(std::move(definition));
    return updateCustomFields(std::move(fields));
}

QCoro::Task<QString> BoardStore::_commentBoardOf(QString workspaceId, QString projectId, QString taskId,
                                                 std::optional<QString> loadedHome)
{
    // Comments live under the task's home board, so every board showing it sees them.
    if (loadedHome)
        co_return *loadedHome;
    // Costs a backend read, and only happens when the caller had no loaded task to take the home
    // from. A task found neither on the board nor shared onto it becomes an exception, which the
    // callers handle like a failed write or stream.
    const std::optional<QString> home = co_await readTaskHomeBoard(workspaceId, projectId, taskId);
    if (!home)
        throw VeltranaException("The task is not on this board", std::string("not-found"));
    co_return *home;
}

// Switches the comments to another task. A loaded task is followed at once; for others the home
// board is looked up in the background first, and the subscription opens when that answers.
void BoardStore::listenToComments(const QString &taskId)
{
    action("listenToComments", [&] {
        if (!_workspaceId || !_projectId)
            return;
        _commentsSubscription.cancel();
        // Each request gets its own number. If task A is asked for as 1 and task B as 2, A's late
        // answer finds the counter at 2 and is dropped, so it cannot replace B's comments.
        const std::uint64_t request = ++_commentsRequest;
        // Emptied at once, so the previous task's comments are not shown under the new one while
        // its own are on the way.
        activeTaskComments.replace({});
        if (const auto task = taskById(taskId)) {
            _listenToCommentsOn(*_workspaceId, task->projectId, taskId);
            return;
        }
        // Not shown yet: where its comments live is read first.
        async::spawn(_resolveThenListenToComments(request, *_workspaceId, *_projectId, taskId),
                     "BoardStore.listenToComments");
    });
}

QCoro::Task<> BoardStore::_resolveThenListenToComments(std::uint64_t request, QString workspaceId, QString projectId,
                                                      QString taskId)
{
    auto self = keepAlive();
    std::optional<QString> board;
    std::exception_ptr error;
    try {
        QCoro::Task<QString> resolving = _commentBoardOf(workspaceId, projectId, taskId, std::nullopt);
        board = co_await std::move(resolving);
    } catch (...) {
        error = std::current_exception();
    }
    // Checked before the error, so the failure of an outdated lookup is not logged either. After
    // disposal nothing would be left to cancel a subscription opened here.
    if (isDisposed() || request != _commentsRequest)
        co_return; // stopped, or another task's comments asked for meanwhile
    if (error) {
        logFailure(failureTag("comments"), error);
        co_return;
    }
    // The action of listenToComments() ended when the lookup was spawned, so the change after the
    // wait needs one of its own.
    action("listenToComments", [&] { _listenToCommentsOn(workspaceId, *board, taskId); });
}

void BoardStore::_listenToCommentsOn(const QString &workspaceId, const QString &board, const QString &taskId)
{
    listenInto<std::vector<TaskComment>>(
        _commentsSubscription, taskRepository().listenToComments(workspaceId, board, taskId), "comments",
        [this](const std::vector<TaskComment> &comments) { activeTaskComments.replace(comments); },
        [this](std::exception_ptr error) { logFailure(failureTag("comments"), error); });
}

void BoardStore::stopListeningToComments()
{
    action("stopListeningToComments", [&] {
        // Raising the counter also stops a lookup still under way, which would otherwise open a
        // subscription after this call.
        ++_commentsRequest;
        _commentsSubscription.cancel();
        activeTaskComments.replace({});
    });
}

QCoro::Task<bool> BoardStore::addComment(QString authorId, std::optional<QString> authorName, QString taskId,
                                         QString text, QList<MessageMention> mentions)
{
    if (!_workspaceId || !_projectId)
        co_return false;
    const TaskComment comment = TaskComment::create(authorId, authorName, mentions, taskId, text, *_workspaceId);
    const auto loaded = taskById(taskId);
    const std::optional<QString> loadedHome = loaded ? std::optional<QString>(loaded->projectId) : std::nullopt;
    // The home board is resolved inside the attempt, so a failed lookup is handled like a failed
    // write. The ids are captured by value, so binding another board meanwhile does not redirect
    // the comment. The lambda is a coroutine that reads its captures after suspending, so it must
    // outlive the task it returns.
    QCoro::Task<bool> change = attempt(
        "addComment", failureTag("addComment"),
        [ws = *_workspaceId, project = *_projectId, taskId, loadedHome, comment]() -> QCoro::Task<> {
            QCoro::Task<QString> resolving = _commentBoardOf(ws, project, taskId, loadedHome);
            const QString board = co_await std::move(resolving);
            co_await taskRepository().addComment(board, comment);
        },
        false);
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::addTaskToProject(ProjectTask task, QString columnId, QString projectId)
{
    // Already on that board counts as success, and its column and order there stay as they are.
    if (task.appearsOn(projectId))
        co_return true;
    const double order = nowAsOrder();
    QCoro::Task<bool> change = attempt("addTaskToProject", failureTag("addTaskToProject"), [task, columnId, projectId, order] {
        return taskRepository().addToProject(task, columnId, projectId, order);
    });
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::removeTaskFromProject(ProjectTask task, QString projectId)
{
    // A task cannot be taken off its home board, where it and its comments live; only boards it
    // was shared onto can drop it.
    if (task.isHomeBoard(projectId))
        co_return false;
    QCoro::Task<bool> change = attempt("removeTaskFromProject", failureTag("removeTaskFromProject"),
                               [task, projectId] { return taskRepository().removeFromProject(task, projectId); });
    co_return co_await std::move(change);
}

// Sends a message that refers to the task. Without a bound workspace nothing is sent and the
// answer is false; without a loaded project the message goes out with no project name.
QCoro::Task<bool> BoardStore::shareTaskToConversation(QString comment, QString conversationId, QString senderId,
                                                      std::optional<QString> senderName,
                                                      std::optional<QString> senderPhotoUrl, ProjectTask task)
{
    bool shared = false;
    if (_workspaceId) {
        const auto held = project.peek();
        Message message = taskReferenceMessage(task, held ? std::optional<QString>(held->name) : std::nullopt,
                                               comment, conversationId, *_workspaceId);
        message.senderId = std::move(senderId);
        message.senderName = std::move(senderName);
        message.senderPhotoUrl = std::move(senderPhotoUrl);
        QCoro::Task<bool> change = attempt("shareTaskToConversation", failureTag("shareTask"),
                                           [message] { return sl().get<MessageRepository>().sendMessage(message); });
        shared = co_await std::move(change);
    }
    co_return shared;
}

QCoro::Task<bool> BoardStore::setProjectArchived(bool archived)
{
    auto held = project.peek();
    if (!held)
        co_return false;
    // The archived state is this time stamp: set means archived, empty means active. Archiving an
    // archived project stamps it again.
    held->archivedAt = archived ? std::optional<QDateTime>(nowForRecord()) : std::nullopt;
    QCoro::Task<bool> change = _writeProject("setProjectArchived", std::move(*held));
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::deleteProject()
{
    const auto held = project.peek();
    if (!held)
        co_return false;
    // The ids are copied from the loaded project, so the delete targets that one even if the store
    // is bound to another board meanwhile.
    const QString workspaceId = held->workspaceId, projectId = held->id;
    QCoro::Task<bool> change = attempt("deleteProject", failureTag("deleteProject"), [workspaceId, projectId] {
        return projectRepository().deleteProject(workspaceId, projectId);
    });
    co_return co_await std::move(change);
}

// Tasks and comments are given as counts, not contents, which keeps the text short on a large
// board. A missing project or exception reads "null".
std::string BoardStore::toString() const
{
    const auto &held = project.get();
    std::vector<std::pair<std::string, std::string>> entries{
        {"project", held ? records::toString(*held).toStdString() : "null"},
        {"tasks", std::to_string(tasks.size()) + " tasks"},
        {"loading", loading.get() ? "true" : "false"},
        {"busy", busy.get() ? "true" : "false"},
        {"exception", exceptionMessage().value_or("null")},
        {"activeTaskComments", std::to_string(activeTaskComments.size()) + " comments"},
        {"viewMode", "BoardViewMode." + std::string(records::enumName(viewMode.get()))},
    };
    for (auto &entry : _filterTextEntries())
        entries.push_back(std::move(entry));
    entries.emplace_back("filteredSortedTasks", std::to_string(filteredSortedTasks.get().size()) + " tasks");
    entries.emplace_back("hasActiveFilters", hasActiveFilters.get() ? "true" : "false");
    return textForm(entries);
}

} // namespace veltrana
