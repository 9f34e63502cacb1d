#pragma once

// Sections of the task details view (task_details_view.h): the boards the task is on, who
// works on it, which of the board's labels it carries and its checklist of sub-tasks. Each
// is rendered by the view with the state of one render and rebuilds its chips only when what
// it shows has changed (so focus and typed text survive unrelated updates).
//
// Assignee changes rebuild the task and save it through the view; labels and sub-tasks use
// their own board-store actions; the boards section adds and removes placements. Main thread
// only.

#ifndef Q_MOC_RUN
#include "app/screens/task_details/task_details_view.h"
#endif

#include <QWidget>

class QAbstractButton;
class QLineEdit;
class QToolButton;

namespace veltrana {

class DetailsChip;
class PickerCheckRow;
class SectionCaption;
class TextLabel;
class WrapLayout;

// "BOARDS": the home board and the other boards as chips, "Add" while another project can
// take the task. Hidden when there is nothing to show.
class BoardsSection : public QWidget
{
    Q_OBJECT

public:
    explicit BoardsSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    QAbstractButton *addButton() const { return _add; }
    QList<DetailsChip *> chips() const;

    // The projects that can take the task: not showing it yet, with at least one column.
    static std::vector<Project> candidates(const ProjectTask &task, const std::vector<Project> &projects);

    QCoro::Task<> addToBoard();
    QCoro::Task<> removeFromBoard(QString projectId);

private:
    TaskDetailsView *_view;
    SectionCaption *_caption;
    QAbstractButton *_add;
    QWidget *_chipsBox;
    WrapLayout *_chipsLayout;
    QString _shownKey;
};

// "ASSIGNEES": one chip per assigned member, "Assign" / "Edit" opening the picker.
class AssigneesSection : public QWidget
{
    Q_OBJECT

public:
    explicit AssigneesSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    QAbstractButton *pickButton() const { return _pick; }
    TextLabel *emptyText() const { return _empty; }
    QList<DetailsChip *> chips() const;

    QCoro::Task<> unassign(QString memberId);
    // Adds the member when not assigned, else removes them.
    QCoro::Task<> toggle(WorkspaceMember member);
    QCoro::Task<> openPicker();

private:
    TaskDetailsView *_view;
    QAbstractButton *_pick;
    TextLabel *_empty;
    QWidget *_chipsBox;
    WrapLayout *_chipsLayout;
    QString _shownKey;
};

// "LABELS": the task's labels and enough others to show three, "Show more (n)" for the rest,
// "Manage" opening the catalogue editor.
class LabelsSection : public QWidget
{
    Q_OBJECT

public:
    explicit LabelsSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    TextLabel *emptyText() const { return _empty; }
    QList<DetailsChip *> chips() const;
    DetailsChip *showMoreChip() const { return _more; }

    // The labels shown for a task: its own in catalogue order, then unattached ones up to three.
    static QList<TaskLabel> visibleLabels(const QList<TaskLabel> &catalogue, const QStringList &attached);

    QCoro::Task<> toggle(QString labelId);
    QCoro::Task<> openPicker();

private:
    TaskDetailsView *_view;
    QAbstractButton *_manage;
    TextLabel *_empty;
    QWidget *_chipsBox;
    WrapLayout *_chipsLayout;
    DetailsChip *_more = nullptr;
    QString _shownKey;
};

// "SUBTASKS" with the done count: one row per sub-task (check box, title, remove) and the add
// row.
class SubtasksSection : public QWidget
{
    Q_OBJECT

public:
    explicit SubtasksSection(TaskDetailsView *view, QWidget *parent = nullptr);
    void render(const TaskDetailsState &state);

    SectionCaption *caption() const { return _caption; }
    QLineEdit *field() const { return _field; }
    QAbstractButton *addButton() const { return _add; }
    // The rows, in order (each has a check box, a title and a remove button).
    QList<QWidget *> rows() const;

    QCoro::Task<> addSubtask();

private:
    TaskDetailsView *_view;
    SectionCaption *_caption;
    QWidget *_rowsBox;
    QLineEdit *_field;
    QAbstractButton *_add;
    QString _shownKey;
};

// The picker sheets: rows that follow the saved task (looked up anew on every change).
class TaskPickerSheet : public QWidget
{
    Q_OBJECT

public:
    enum class Kind { assignees, labels };
    TaskPickerSheet(Kind kind, TaskDetailsView *view, QWidget *parent = nullptr);
    ~TaskPickerSheet() override;

    QList<PickerCheckRow *> rows() const { return _rows; }

private:
    void _render();

    Kind _kind;
    QPointer<TaskDetailsView> _view;
    std::shared_ptr<BoardStore> _store;
    QString _taskId;
    QList<PickerCheckRow *> _rows;
    QStringList _ids;
    QWidget *_list;
    rx::Disposer _watch;
};

} // namespace veltrana
