#pragma once

// Tasks and their comments: workspaces/{ws}/projects/{projectId}/tasks/{taskId} and
// .../tasks/{taskId}/comments/{commentId}. Every task write addresses the task at its home
// path (its workspaceId, projectId and id), also when the caller works on another board.
//
// The acting user (Auth's current user, or none) is stamped into "updatedBy" by every
// task update. Writes fail as this layer reports them (failWrite through the
// repository's logger, source "TaskRepository"); addToProject and removeFromProject raise the same exception without
// logging. One-time reads log and answer empty. Live streams leave out documents that do
// not decode (one warning each) and pass query errors on.
//
// Concurrent editors: updateTask writes only what the editor changed (the fields that
// differ from the task as the editor read it; map entries one by one), so two members
// changing different fields of one task keep both changes. Moving writes one board's
// column and order, so the last move wins per board.
//
// Stateless; the Database and Auth must outlive the repository. Main thread only.

#include "app/data/models/project_task.h"

#include "app/data/typed_documents.h"
#include "backend/client/auth.h"
#include "backend/client/database.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace spdlog {
class logger;
}

namespace veltrana {

// One task's new column and order on a board (TaskRepository::moveTasks).
struct TaskMove
{
    ProjectTask task;
    QString columnId;
    double order = 0;
};

class TaskRepository
{
public:
    TaskRepository(backend::Database &database, backend::Auth &auth, std::shared_ptr<spdlog::logger> logger);

    // The board's own tasks by "order" ascending. Shared: a task whose document did not
    // change is the same object in each delivery of one listening.
    async::Stream<std::vector<SharedTask>> listenToTasks(QString workspaceId, QString projectId) const;
    // Tasks of other boards of the workspace shared onto this one (unordered), shared the
    // same way.
    async::Stream<std::vector<SharedTask>> listenToSharedTasks(QString workspaceId, QString projectId) const;
    // The board's 200 most recently created tasks, newest first; empty on failure (logged).
    QCoro::Task<std::vector<ProjectTask>> fetchTasks(QString workspaceId, QString projectId) const;
    // The task; nothing when it does not exist, does not decode or cannot be read (logged).
    QCoro::Task<std::optional<ProjectTask>> fetchTask(QString workspaceId, QString projectId, QString taskId) const;

    // Writes the whole task with assigneeIds = the keys of assignees and updatedBy = the
    // acting user. "Failed to create task".
    QCoro::Task<> createTask(ProjectTask task) const;
    // Writes what changed from `original` (the task as the editor read it) to `task`, with
    // assigneeIds following assignees, updatedBy = the acting user and updatedAt = now.
    // The task must exist. "Failed to update task".
    QCoro::Task<> updateTask(ProjectTask task, ProjectTask original) const;
    // One write: on the home board "columnId" and "order"; on another board the whole
    // placement "placements.<board>"; with updatedBy and updatedAt. "Failed to move task".
    QCoro::Task<> moveTask(ProjectTask task, QString columnId, QString projectId, double order) const;
    // Places several tasks on one board at once: each task's column and order there (as
    // moveTask writes them), committed together in batches of 500 tasks (one batch for a
    // column of up to 500). "Failed to move task".
    QCoro::Task<> moveTasks(QString projectId, std::vector<TaskMove> moves) const;
    // Shares the task onto another board with its placement there, in one write; nothing
    // for the home board. "Could not add the task to that board".
    QCoro::Task<> addToProject(ProjectTask task, QString columnId, QString projectId, double order) const;
    // Takes the task off another board and drops its placement there, in one write;
    // nothing for the home board. "Could not remove the task from that board".
    QCoro::Task<> removeFromProject(ProjectTask task, QString projectId) const;
    // Deletes the task document (not its comments). "Failed to delete task".
    QCoro::Task<> deleteTask(ProjectTask task) const;

    // The comments stored under the task on this board, oldest first.
    async::Stream<std::vector<TaskComment>> listenToComments(QString workspaceId, QString projectId,
                                                             QString taskId) const;
    // Writes the comment under the task on the given board. "Failed to add comment".
    QCoro::Task<> addComment(QString projectId, TaskComment comment) const;

private:
    TypedCollectionReference<ProjectTask> _collection(const QString &workspaceId, const QString &projectId) const;
    TypedDocumentReference<ProjectTask> _doc(const ProjectTask &task) const;
    backend::Value _actingUid() const;
    // Adds "updatedBy" = the acting user and "updatedAt" = now.
    void _stamp(backend::FieldUpdates &updates) const;
    // The updates that put the task in the column at the order on the board.
    static backend::FieldUpdates _moveUpdates(const ProjectTask &task, const QString &columnId,
                                              const QString &projectId, double order);
    // Applies the stamped updates to the task at its home path; the failure, if any.
    QCoro::Task<std::optional<std::exception_ptr>> _update(ProjectTask task, backend::FieldUpdates updates) const;

    backend::Database &_database;
    backend::Auth &_auth;
    std::shared_ptr<spdlog::logger> _logger;
};

// The updates that turn `original` into `task`: every top-level field whose value differs;
// the maps "assignees", "customFieldValues" and "placements" entry by entry; never
// "assigneeIds", "updatedBy" or "updatedAt" (TaskRepository writes those itself).
backend::FieldUpdates taskFieldChanges(const ProjectTask &original, const ProjectTask &task);

} // namespace veltrana
