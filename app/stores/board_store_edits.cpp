// The board store's task edits, labels, custom fields, comments and sharing (the rest of
// BoardStore is in board_store.cpp).

#include "app/stores/board_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/stores/task_dependencies.h"

namespace veltrana {

namespace {

// Looked up at each use rather than kept as a reference, so the lambdas handed to run() and
// attempt() fetch the repository when they execute.
TaskRepository &taskRepository()
{
    return sl().get<TaskRepository>();
}

ProjectRepository &projectRepository()
{
    return sl().get<ProjectRepository>();
}

// Epoch milliseconds are in the trillions, while stepped orders grow by 1024.0 per task (1000
// tasks reach 1,024,000), so this value sorts after them. A double holds whole milliseconds
// exactly, and a later call gives a larger order as long as the clock moves forward.
double nowAsOrder()
{
    return double(nowForRecord().toMSecsSinceEpoch());
}

} // namespace

// The task is built in full, with the bound ids and its order, before run() is called, and the
// lambda holds its own copy. Binding the store to another board meanwhile does not change where
// this task goes. The title is passed on as given, without trimming or a blank check.
QCoro::Task<bool> BoardStore::createTask(QString columnId, QString title, QString createdBy)
{
    if (!_workspaceId || !_projectId)
        co_return false;
    const ProjectTask task =
        ProjectTask::initial(*_workspaceId, *_projectId, columnId, _prependOrder(columnId), title, createdBy);
    QCoro::Task<bool> change = run("createTask", failureTag("createTask"),
                           [task] { return taskRepository().createTask(task); });
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::updateTask(ProjectTask task, std::optional<ProjectTask> original)
{
    auto self = keepAlive();
    // The state `task` is compared with, taken from the caller's original first, then the board's
    // copy. The nearer it is to what the editor really read, the fewer fields count as changed and
    // overwrite someone else's edit.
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
    // Only blockers missing from `base` are checked, so a link that already exists never stops an
    // edit to other fields. Example: task A gains blocker B while B is already blocked by A;
    // following B's links leads back to A, so the edit is refused. The links are followed through
    // the board's own copies of the tasks, without reading the backend.
    for (const auto &blocker : task.blockedByIds) {
        if (!base.blockedByIds.contains(blocker) && wouldCreateBlockerCycle(blocker, lookup, task.id)) {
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

// The caller's copy decides the direction: if it has a completion time the task is reopened, even
// when the board has moved on since. Passing that same copy as the original leaves completedAt as
// the only difference, so other members' edits to the task survive.
QCoro::Task<bool> BoardStore::toggleTaskComplete(ProjectTask task)
{
    return action("toggleTaskComplete", [&] {
        ProjectTask changed = task;
        changed.completedAt = task.completedAt ? std::nullopt : std::optional<QDateTime>(nowForRecord());
        // Both tasks move into by-value parameters, so the returned coroutine owns them and does
        // not depend on the lambda's reference captures. `changed` must be copied from `task`
        // before this move. The other task edits below rely on the same pattern.
        return updateTask(std::move(changed), std::move(task));
    });
}

namespace {

// Wraps a value that is already known in a finished task. The lambdas below need it because both
// of their branches must return the same type as updateTask().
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
        // One step after the last list entry: with no sub-tasks the order is 1024.0, and after a
        // last one at 2048.0 it is 3072.0. The list's final element is used, not a search for the
        // largest order, so this relies on the list being kept in order.
        const double order = task.subtasks.isEmpty() ? kOrderStep : task.subtasks.last().order + kOrderStep;
        changed.subtasks.append(Subtask::create(trimmed, order));
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::deleteSubtask(ProjectTask task, QString subtaskId)
{
    return action("deleteSubtask", [&] {
        ProjectTask changed = task;
        // An unknown id removes nothing, and updateTask() is then called with two equal tasks. The
        // result is that call's result, not whether a sub-task was found.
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
        // Drops every occurrence, so an id that got into the list twice is gone after one call.
        changed.labelIds.removeAll(labelId);
        return updateTask(std::move(changed), std::move(task));
    });
}

QCoro::Task<bool> BoardStore::_writeProject(std::string operation, Project changed)
{
    // The tag is made first because the next line moves `operation` away; building it among the
    // same call's arguments could read a string already moved from.
    const std::string tag = failureTag(operation);
    return attempt(std::move(operation), tag, [changed] { return projectRepository().updateProject(changed); });
}

QCoro::Task<bool> BoardStore::addProjectLabel(QString name, std::int64_t colorValue)
{
    // A copy, so appending the label leaves the observable as it is; the new label shows up once
    // the live query delivers the written project. The same holds for the other project edits
    // below.
    auto held = project.peek();
    const QString trimmed = name.trimmed();
    if (!held || trimmed.isEmpty())
        co_return false;
    held->labels.append(TaskLabel::create(trimmed, colorValue));
    QCoro::Task<bool> change = _writeProject("addProjectLabel", std::move(*held));
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::renameProjectLabel(QString labelId, QString name, std::int64_t colorValue)
{
    auto held = project.peek();
    const QString trimmed = name.trimmed();
    if (!held || trimmed.isEmpty())
        co_return false;
    for (auto &label : held->labels) {
        // The id stays the same, so tasks carrying the label need no write. An id that matches no
        // label changes nothing, but the project is still written.
        if (label.id == labelId)
            label = TaskLabel{label.id, trimmed, colorValue};
    }
    QCoro::Task<bool> change = _writeProject("renameProjectLabel", std::move(*held));
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::deleteProjectLabel(QString labelId)
{
    auto self = keepAlive();
    auto held = project.peek();
    if (!held)
        co_return false;
    held->labels.removeIf([&](const TaskLabel &label) { return label.id == labelId; });
    const Project changed = std::move(*held);
    // The inner lambda reads `tasks` only after the project write has finished, when this call's
    // caller may have dropped the store. Capturing `self` along with `this` keeps the store alive
    // until then.
    QCoro::Task<bool> change =
        attempt("deleteProjectLabel", failureTag("deleteProjectLabel"), [this, self, changed, labelId] {
            // The board's tasks carrying the label, as they stand when the project is written.
            return _writeProjectThenUnlabel(changed, labelId, [this, self] { return tasks.peek(); });
        });
    co_return co_await std::move(change);
}

QCoro::Task<> BoardStore::_writeProjectThenUnlabel(Project changed, QString labelId,
                                                   std::function<std::vector<ProjectTask>()> currentTasks)
{
    // The project goes first: if this write throws, no task has been touched. currentTasks() is
    // called only after it, so a task that gained the label during the wait is included.
    QCoro::Task<> write = projectRepository().updateProject(changed);
    co_await std::move(write);
    std::vector<ProjectTask> carrying;
    for (const auto &task : currentTasks()) {
        if (task.labelIds.contains(labelId))
            carrying.push_back(task);
    }
    // Each task is its own write, with the unchanged task as base so that only labelIds differs.
    // If the third of five writes fails, two tasks are done and three still carry the id; calling
    // deleteProjectLabel() again picks up those that remain.
    for (const auto &task : carrying) {
        ProjectTask without = task;
        without.labelIds.removeAll(labelId);
        QCoro::Task<> update = taskRepository().updateTask(without, task);
        co_await std::move(update);
    }
}

QCoro::Task<bool> BoardStore::updateCustomFields(QList<CustomFieldDefinition> fields)
{
    auto held = project.peek();
    if (!held)
        co_return false;
    // Replaces the whole list, so a field the caller leaves out is removed and an empty list
    // removes them all. Pass the complete set, as addCustomField() does by copying the held fields
    // and appending one.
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

QString BoardStore::_commentBoardOf(const QString &taskId) const
{
    // Comments live under the task's home board, so every board showing it sees them.
    const auto task = taskById(taskId);
    // The fallback dereferences _projectId, so callers must first check that the store is bound,
    // as listenToComments() and addComment() do.
    return task ? task->projectId : *_projectId;
}

void BoardStore::listenToComments(const QString &taskId)
{
    action("listenToComments", [&] {
        if (!_workspaceId || !_projectId)
            return;
        // Cancelling before clearing keeps a delivery for the previous task from refilling the
        // list, and clearing at once keeps that task's comments from showing under the new one.
        // While the store is unbound, the return above leaves the current subscription and list
        // untouched.
        _commentsSubscription.cancel();
        activeTaskComments.replace({});
        listenInto<std::vector<TaskComment>>(
            _commentsSubscription, taskRepository().listenToComments(*_workspaceId, _commentBoardOf(taskId), taskId),
            "comments", [this](const std::vector<TaskComment> &comments) { activeTaskComments.replace(comments); },
            [this](std::exception_ptr error) { logFailure(failureTag("comments"), error); });
    });
}

void BoardStore::stopListeningToComments()
{
    action("stopListeningToComments", [&] {
        _commentsSubscription.cancel();
        activeTaskComments.replace({});
    });
}

QCoro::Task<bool> BoardStore::addComment(QString authorId, std::optional<QString> authorName, QString taskId,
                                         QString text, QList<MessageMention> mentions)
{
    if (!_workspaceId || !_projectId)
        co_return false;
    // The comment and its board are fixed before the write starts, so opening another task or
    // board meanwhile does not redirect it. The text is stored as given; unlike sub-task titles,
    // it is neither trimmed nor refused when blank.
    const TaskComment comment = TaskComment::create(authorId, authorName, mentions, taskId, text, *_workspaceId);
    const QString board = _commentBoardOf(taskId);
    QCoro::Task<bool> change = attempt(
        "addComment", failureTag("addComment"), [board, comment] { return taskRepository().addComment(board, comment); },
        false);
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::addTaskToProject(ProjectTask task, QString columnId, QString projectId)
{
    // `columnId` is ignored in this case: a task already on that board stays in its present
    // column. Use moveTask() to change the column on the bound board.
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
    // The home board is where the task itself belongs, so it cannot be taken off there;
    // deleteTask() is the way to remove it.
    if (task.isHomeBoard(projectId))
        co_return false;
    QCoro::Task<bool> change = attempt("removeTaskFromProject", failureTag("removeTaskFromProject"),
                               [task, projectId] { return taskRepository().removeFromProject(task, projectId); });
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::setProjectArchived(bool archived)
{
    auto held = project.peek();
    if (!held)
        co_return false;
    // Archiving a project that is already archived replaces its time with the current one.
    // Restoring clears the time, so the earlier archive date is not kept.
    held->archivedAt = archived ? std::optional<QDateTime>(nowForRecord()) : std::nullopt;
    QCoro::Task<bool> change = _writeProject("setProjectArchived", std::move(*held));
    co_return co_await std::move(change);
}

QCoro::Task<bool> BoardStore::deleteProject()
{
    const auto held = project.peek();
    if (!held)
        co_return false;
    // The ids are copied from the held project rather than from _workspaceId and _projectId, and
    // before the call, so a listen() to another board during the delete cannot change which
    // project is removed.
    const QString workspaceId = held->workspaceId, projectId = held->id;
    QCoro::Task<bool> change = attempt("deleteProject", failureTag("deleteProject"), [workspaceId, projectId] {
        return projectRepository().deleteProject(workspaceId, projectId);
    });
    co_return co_await std::move(change);
}

} // namespace veltrana
