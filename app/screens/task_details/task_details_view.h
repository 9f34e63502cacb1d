#pragma once

// The one place where a single task is read and edited, shown in two hosts: a sheet over a
// board (showTaskDetailsSheet, from the board, list, calendar and timeline views) and the
// task page, which embeds the view directly and starts and stops the comment stream itself.
//
// From the top: the completion button and the "More actions" menu (share, delete); the
// title with its rename button; the created-by line; the inline description; the field
// chips (column, priority, start and due date, score); the boards the task is on; then the
// assignees, labels and sub-tasks sections (task_details_sections.h), the dependencies and
// custom fields (task_fields_sections.h), the attachments (task_attachments_section.h, which
// also makes the whole view take dropped files) and the comments (task_comments_section.h).
//
// The view never caches the task: every change of the board store (or of the workspace or
// the projects) renders it anew from BoardStore::taskById, so an edit made elsewhere shows at
// once and a task deleted elsewhere turns the view into "Task no longer exists". Every edit
// goes to the board store: most rebuild the task and call updateTask with the task they were
// built from, so that only the fields this view changed are written and another member's
// change to another field of the same task stays.
//
// Store lookups (workspace, authentication, projects) go through the host context when one
// is given (the screen that opened the sheet), else through the view itself. After every
// awaited dialog or store call the view goes on only while it still exists. Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/data/models/workspace.h"
#include "app/shell/root/screen_context.h"
#include "lib/rx/reaction.h"

#include <QCoro/QCoroTask>
#endif

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace veltrana {

class AssigneesSection;
class AttachmentsSection;
class BoardStore;
class BoardsSection;
class CommentsSection;
class CustomFieldsSection;
class DependenciesSection;
class DetailsChip;
class DropdownChip;
class LabelsSection;
class ProjectsStore;
class SubtasksSection;
class TextLabel;
class WorkspaceStore;

// What one render of the view shows: the task, its board's project, the active workspace
// (null without one) and the workspace's projects.
struct TaskDetailsState
{
    const ProjectTask &task;
    const Project &project;
    const Workspace *workspace;
    const std::vector<Project> &projects;
};

// The inline description: a tappable box with the text (or "Add a description…"), and, while
// editing, a field with "Cancel" and "Save".
class InlineDescription : public QWidget
{
    Q_OBJECT

public:
    using SaveCallback = std::function<QCoro::Task<>(QString text)>;

    InlineDescription(SaveCallback save, QWidget *parent = nullptr);

    // The stored description (replaces the field text while not editing).
    void setDescription(const std::optional<QString> &description);
    bool isEditing() const { return _editing; }
    QAbstractButton *box() const { return _box; }
    TextLabel *shownText() const { return _text; }
    QPlainTextEdit *field() const { return _field; }
    QPushButton *cancelButton() const { return _cancel; }
    QPushButton *saveButton() const { return _save; }

    void startEditing();
    void cancel();
    QCoro::Task<> save();

private:
    void _show();

    SaveCallback _saveCallback;
    QString _stored;
    bool _editing = false;
    bool _saving = false;
    QAbstractButton *_box;
    TextLabel *_text;
    QWidget *_editor;
    QPlainTextEdit *_field;
    QPushButton *_cancel;
    QPushButton *_save;
    QWidget *_saveLoader;
};

class TaskDetailsView : public QWidget
{
    Q_OBJECT

public:
    TaskDetailsView(std::shared_ptr<BoardStore> store, QString taskId, QWidget *hostContext = nullptr,
                    QWidget *parent = nullptr);
    ~TaskDetailsView() override;

    const std::shared_ptr<BoardStore> &store() const { return _store; }
    const QString &taskId() const { return _taskId; }
    // The task as the board holds it now.
    std::optional<ProjectTask> currentTask() const;
    // The active workspace now (none without one).
    std::optional<Workspace> workspace() const;
    // The workspace's projects now (empty without the projects store).
    std::vector<Project> knownProjects() const;
    // The viewer and the authentication store, as found from the host context.
    const ScreenContext &screen() const { return _screen; }
    // Where the view's lookups and dialogs start: the host context, else the view.
    QWidget *lookupContext() const;

    // The parts, for the hosts and tests.
    QScrollArea *scrollArea() const { return _scroll; }
    TextLabel *notFoundText() const { return _notFound; }
    bool showsTask() const;
    QAbstractButton *completeButton() const { return _complete; }
    QToolButton *menuButton() const { return _menuButton; }
    TextLabel *titleText() const { return _title; }
    QToolButton *renameButton() const { return _renameButton; }
    TextLabel *createdByText() const { return _createdBy; }
    InlineDescription *description() const { return _description; }
    DropdownChip *columnChip() const { return _columnChip; }
    DropdownChip *priorityChip() const { return _priorityChip; }
    DetailsChip *startDateChip() const { return _startChip; }
    DetailsChip *dueDateChip() const { return _dueChip; }
    DetailsChip *scoreChip() const { return _scoreChip; }
    BoardsSection *boardsSection() const { return _boards; }
    AssigneesSection *assigneesSection() const { return _assignees; }
    LabelsSection *labelsSection() const { return _labels; }
    SubtasksSection *subtasksSection() const { return _subtasks; }
    DependenciesSection *dependenciesSection() const { return _dependencies; }
    CustomFieldsSection *customFieldsSection() const { return _customFields; }
    AttachmentsSection *attachmentsSection() const { return _attachments; }
    CommentsSection *commentsSection() const { return _comments; }

    // What the controls call.
    void openMenu();
    QCoro::Task<> rename();
    QCoro::Task<> shareToConversation();
    QCoro::Task<> confirmDelete();
    QCoro::Task<> saveDescription(QString text);
    QCoro::Task<> chooseColumn(QString columnId);
    QCoro::Task<> choosePriority(TaskPriority priority);
    QCoro::Task<> pickDate(bool due);
    QCoro::Task<> editScore();

    // The write of every field edit: the changed task against the task it was built from
    // (only the fields that differ are written). False when the store refused it.
    QCoro::Task<bool> saveTask(ProjectTask changed, ProjectTask base);
    // The same for an edit whose caller has nothing more to do: a refusal is told to the user
    // ("Could not update task"), and the view goes on showing the stored task.
    QCoro::Task<> saveEdit(ProjectTask changed, ProjectTask base);

    // Closes the host: the sheet holding the view, else the page (the router goes back).
    void closeHost();

    // The first and last selectable day of the date pickers.
    static QDate firstPickableDay();
    static QDate lastPickableDay();
    // "Dec 15": the locale's abbreviated month and day.
    static QString shortDate(const QDateTime &moment);

private:
    void _build();
    QWidget *_buildNotFound();
    void _buildHeader(QVBoxLayout *column);
    void _buildTitleRow(QVBoxLayout *column);
    void _buildCreatedByLine(QVBoxLayout *column);
    QWidget *_buildFieldChips();
    void _buildSections(QVBoxLayout *column);
    void _render();
    void _renderHeader(const TaskDetailsState &state);
    void _renderFields(const TaskDetailsState &state);

    std::shared_ptr<BoardStore> _store;
    QString _taskId;
    QPointer<QWidget> _hostContext;
    std::shared_ptr<WorkspaceStore> _workspaces;
    ScreenContext _screen;
    std::shared_ptr<ProjectsStore> _projects;

    QStackedLayout *_stack = nullptr;
    TextLabel *_notFound = nullptr;
    QScrollArea *_scroll = nullptr;
    QWidget *_content = nullptr;
    QAbstractButton *_complete = nullptr;
    QToolButton *_menuButton = nullptr;
    TextLabel *_title = nullptr;
    QToolButton *_renameButton = nullptr;
    QWidget *_createdByAvatarBox = nullptr;
    TextLabel *_createdBy = nullptr;
    InlineDescription *_description = nullptr;
    DropdownChip *_columnChip = nullptr;
    DropdownChip *_priorityChip = nullptr;
    DetailsChip *_startChip = nullptr;
    DetailsChip *_dueChip = nullptr;
    DetailsChip *_scoreChip = nullptr;
    BoardsSection *_boards = nullptr;
    AssigneesSection *_assignees = nullptr;
    LabelsSection *_labels = nullptr;
    SubtasksSection *_subtasks = nullptr;
    DependenciesSection *_dependencies = nullptr;
    CustomFieldsSection *_customFields = nullptr;
    AttachmentsSection *_attachments = nullptr;
    CommentsSection *_comments = nullptr;
    QList<QString> _columnIds;
    QString _creatorKey;

    rx::Disposer _watch;
};

// Opens the details of the task over the current screen: starts the store's comment stream,
// shows the view in a sheet (0.85 of the window's height, dragged by its handle between 0.5
// and 0.95, closing when dragged to its smallest) and stops the stream when the sheet closes,
// by any means. Completes when the sheet has closed.
QCoro::Task<> showTaskDetailsSheet(QWidget *context, std::shared_ptr<BoardStore> store, QString taskId);

} // namespace veltrana
