#pragma once

// The store of one project board: the board's own tasks and the tasks of other boards of
// the workspace placed on it, in board order; where a task lands when it is created or
// moved; the board's columns, labels and custom fields; the comments of the open task;
// the view, filter and sort choices.
//
// The board and single-task screens each create one (create()), bind it with listen() and
// dispose it with the screen. Every change goes through ProjectRepository and
// TaskRepository (fetched from sl at each call) and comes back through the live queries;
// the store never edits `tasks` or `project` itself.
//
// Board order: a task's position on each board that shows it is a double, smaller first
// (ProjectTask::orderOn), placed in steps of 1024.0 or halfway between two neighbours.
// When two neighbours' orders are so close that no double lies between them, the move
// renumbers the target column instead (1024.0, 2048.0, ... with the moved task in its
// place), in one batch.
//
// Change actions return true or false and never throw; createTask and updateTask keep
// their failure in `exception`, the others only log it ("BoardStore.<operation> error").
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/stores/store_base.h"
#include "app/stores/task_filter_state.h"

#include <optional>
#include <vector>

namespace veltrana {

class BoardStore final : public StoreBase, public TaskFilterState
{
public:
    static constexpr double kOrderStep = 1024.0;

    static std::shared_ptr<BoardStore> create();

    // The bound project as last delivered (or as handed to listen()).
    rx::Observable<std::optional<Project>> project{elementName("project")};
    // The bound project was delivered and then was gone: deleted, here or elsewhere. Cleared
    // by listen().
    rx::Observable<bool> projectDeleted{elementName("projectDeleted"), false};
    // Own and shared tasks of the board, in board order, each the object the live query
    // decoded: a delivery replaces only the tasks whose documents changed.
    rx::ObservableList<SharedTask> tasks{elementName("tasks")};
    // Comments of the task whose details are open, oldest first.
    rx::ObservableList<TaskComment> activeTaskComments{elementName("activeTaskComments")};
    rx::Observable<BoardViewMode> viewMode{elementName("viewMode"), BoardViewMode::board};
    // The filter and sort choices (filterAssigneeIds ... sortBy) and their actions come
    // from TaskFilterState; the sort starts at manualOrder.

    // `tasks` filtered and sorted, columns and orders taken on the bound board (the same
    // shared objects).
    rx::Computed<std::vector<SharedTask>> filteredSortedTasks;
    // A filter set is non-empty, a column or due filter is set, or completed tasks are hidden.
    rx::Computed<bool> hasActiveFilters;

    const std::optional<QString> &workspaceId() const { return _workspaceId; }
    const std::optional<QString> &projectId() const { return _projectId; }

    // Binds the store and (re)starts the project, own-tasks and shared-tasks queries; an
    // `initial` project with this id shows at once. `loading` until the own tasks arrive.
    void listen(const QString &workspaceId, const QString &projectId, std::optional<Project> initial = std::nullopt);

    // The tasks in that column of the bound board (of each task's home board while none is
    // bound), in board order, unfiltered.
    std::vector<SharedTask> tasksIn(const QString &columnId) const;
    // The same over filteredSortedTasks, in its order.
    std::vector<SharedTask> visibleTasksIn(const QString &columnId) const;
    std::optional<ProjectTask> taskById(const QString &taskId) const;
    // The board's shared object of the task; empty when the board does not show it.
    SharedTask sharedTaskById(const QString &taskId) const;
    bool canDeleteColumn() const;

    // Moves the task to the column of the bound board, before `beforeTask` (appended
    // without one). False without a bound board or when the write fails.
    QCoro::Task<bool> moveTask(ProjectTask task, QString columnId, std::optional<ProjectTask> beforeTask = std::nullopt);

    QCoro::Task<bool> addColumn(QString title);
    QCoro::Task<bool> renameColumn(QString columnId, QString title);
    // Moves a column by delta positions; false without writing when out of range.
    QCoro::Task<bool> moveColumn(QString columnId, int delta);
    // Moves the column's tasks to the end of the first remaining column, then removes it.
    QCoro::Task<bool> deleteColumn(QString columnId);

    void setViewMode(BoardViewMode mode);

    // Task edits. Each returns true or false and never throws.
    // A new task at the top of the column of the bound board; false while unbound.
    QCoro::Task<bool> createTask(QString columnId, QString title, QString createdBy);
    // Writes what the editor changed: the fields where `task` differs from `original`, the
    // task as the editor read it (by default the board's copy of it), so that another
    // member's change to other fields stays. A new blocker that would close a cycle of
    // "blocked by" links is refused (false, `exception` set, nothing written).
    QCoro::Task<bool> updateTask(ProjectTask task, std::optional<ProjectTask> original = std::nullopt);
    // Deletes the task document (comments stay).
    QCoro::Task<bool> deleteTask(ProjectTask task);
    // completedAt = now when open, none when completed.
    QCoro::Task<bool> toggleTaskComplete(ProjectTask task);
    // Appends a sub-task with the trimmed title (false when blank), ordered after the last.
    QCoro::Task<bool> addSubtask(ProjectTask task, QString title);
    QCoro::Task<bool> deleteSubtask(ProjectTask task, QString subtaskId);
    QCoro::Task<bool> toggleSubtask(ProjectTask task, QString subtaskId);
    // True without writing when the task already has / lacks the label.
    QCoro::Task<bool> addLabelToTask(ProjectTask task, QString labelId);
    QCoro::Task<bool> removeLabelFromTask(ProjectTask task, QString labelId);

    // The project's label catalogue and custom fields (the project as held when the action
    // starts is written whole).
    QCoro::Task<bool> addProjectLabel(QString name, std::int64_t colorValue);
    QCoro::Task<bool> renameProjectLabel(QString labelId, QString name, std::int64_t colorValue);
    // Removes the label from the project, then from every task of the board carrying it,
    // one after the other (a failure stops there).
    QCoro::Task<bool> deleteProjectLabel(QString labelId);
    QCoro::Task<bool> addCustomField(CustomFieldDefinition definition);
    QCoro::Task<bool> updateCustomFields(QList<CustomFieldDefinition> fields);

    // Comments of the open task. They are stored under the task's home board, so a task
    // shared onto several boards shows the same comments on each. The home is the board
    // of the task as this board shows it; a task it does not show yet is read first (its
    // own tasks, then the tasks shared onto it): until then nothing is listened to, and a
    // task on neither is logged ("BoardStore.comments error") and shows no comments. A
    // comment on such a task is refused (false, "BoardStore.addComment error").
    void listenToComments(const QString &taskId);
    void stopListeningToComments();
    QCoro::Task<bool> addComment(QString authorId, std::optional<QString> authorName, QString taskId, QString text,
                                 QList<MessageMention> mentions = {});

    // Other boards: shares the task onto a board in that column, after every task placed
    // in steps (order = now in epoch milliseconds); true at once when it is already there.
    QCoro::Task<bool> addTaskToProject(ProjectTask task, QString columnId, QString projectId);
    // Takes the task off another board; false for its home board.
    QCoro::Task<bool> removeTaskFromProject(ProjectTask task, QString projectId);

    // Posts a reference to the task (its home board, the bound board's name, its title and
    // whether it is complete) into a conversation of the bound workspace, with the trimmed
    // comment (none when blank). False while unbound or when the send fails (e.g. the
    // sender is not in the conversation); the board is left as it is.
    QCoro::Task<bool> shareTaskToConversation(QString comment, QString conversationId, QString senderId,
                                              std::optional<QString> senderName,
                                              std::optional<QString> senderPhotoUrl, ProjectTask task);

    QCoro::Task<bool> setProjectArchived(bool archived);
    // Deletes the project document; `project` keeps the deleted project.
    QCoro::Task<bool> deleteProject();

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    BoardStore();

    void _publishTasks();
    // The order that puts a task first / last in the column of the bound board.
    double _prependOrder(const QString &columnId) const;
    double _appendOrder(const QString &columnId) const;
    // The board whose columns count for a task: the bound one, else the task's home.
    QString _boardOf(const ProjectTask &task) const;
    // Moves the tasks to the target column one after the other from `order` in steps, then
    // writes the project.
    static QCoro::Task<> _moveTasksThenWrite(std::vector<SharedTask> moving, QString target, QString board,
                                             double order, Project updated);
    // The board the task's comments live under: loadedHome, else read from the backend
    // (raises when the task is on no board this one shows).
    static QCoro::Task<QString> _commentBoardOf(QString workspaceId, QString projectId, QString taskId,
                                                std::optional<QString> loadedHome);
    QCoro::Task<> _resolveThenListenToComments(std::uint64_t request, QString workspaceId, QString projectId,
                                               QString taskId);
    void _listenToCommentsOn(const QString &workspaceId, const QString &board, const QString &taskId);
    QCoro::Task<bool> _writeProject(std::string operation, Project changed);
    // Writes the project, then takes the label off every task currentTasks() gives then.
    static QCoro::Task<> _writeProjectThenUnlabel(Project changed, QString labelId,
                                                  std::function<std::vector<SharedTask>()> currentTasks);
    // Rewrites the project's columns (the project held when the action started).
    QCoro::Task<bool> _writeColumns(std::string operation, Project project, QList<KanbanColumn> columns);

    async::Subscription _projectSubscription;
    async::Subscription _ownTasksSubscription;
    async::Subscription _sharedTasksSubscription;
    async::Subscription _commentsSubscription;
    // Counts the requests for comments, so a late answer for an earlier task is dropped.
    std::uint64_t _commentsRequest = 0;
    std::optional<QString> _workspaceId;
    std::optional<QString> _projectId;
    bool _projectDelivered = false; // since listen()
    std::vector<SharedTask> _ownTasks;
    std::vector<SharedTask> _sharedTasks;
};

} // namespace veltrana
