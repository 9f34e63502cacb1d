#pragma once

// The filter and sort sheet of a task list (the project board in all four views, my tasks):
// "Filter & sort" with "Clear all", then the sections "Sort by", "Assignee", "Priority",
// "Label", "Due" and "Column" as chips, the "Show completed" switch and "Done".
//
// The sheet keeps no state: every chip reads and changes the filter state of the store it is
// given (so the list behind it changes at once), and closing it any way keeps every choice.
// "Assignee" shows only with members (and showAssigneeFilter), "Label" only with labels,
// "Column" only with columns. A sort chip cannot be deselected; choosing the selected due
// bucket or column again clears that filter. The content stays within 0.8 of the window's
// height and scrolls past it.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/workspace.h"
#include "app/stores/task_filter_state.h"
#include "lib/rx/reaction.h"

#include <QCoro/QCoroTask>
#endif

#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"

#include <QAbstractButton>
#include <QToolButton>
#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace veltrana {

class BoardStore;
class MyTasksStore;
class ToggleSwitch;
class WrapLayout;

// The filter state a sheet works on, with its store kept alive while the sheet is open.
struct TaskFilterTarget
{
    TaskFilterState *filters = nullptr;
    const rx::Computed<bool> *hasActiveFilters = nullptr;
    std::shared_ptr<void> keepAlive{};

    static TaskFilterTarget of(const std::shared_ptr<BoardStore> &store);
    static TaskFilterTarget of(const std::shared_ptr<MyTasksStore> &store);
};

class TaskFilterSheet : public QWidget
{
    Q_OBJECT

public:
    TaskFilterSheet(TaskFilterTarget target, std::vector<WorkspaceMember> members, QList<TaskLabel> labels,
                    QList<KanbanColumn> columns, bool showAssigneeFilter, QWidget *parent = nullptr);
    ~TaskFilterSheet() override;

    QPushButton *clearAllButton() const { return _clearAll; }
    QPushButton *doneButton() const { return _done; }
    ToggleSwitch *showCompletedSwitch() const { return _showCompleted; }
    // The chip of a section ("Sort by", "Assignee", ...) with that text, or null.
    Chip *chip(const QString &section, const QString &text) const;
    // The chips of a section, in order.
    QList<Chip *> chips(const QString &section) const;
    // The sections shown, in order.
    QStringList sections() const;

private:
    QHBoxLayout *_buildHeader(QWidget *content);
    WrapLayout *_addSection(QVBoxLayout *column, QWidget *content, const QString &name, int runSpacing);
    Chip *_addChip(WrapLayout *wrap, const QString &name, const QString &text, std::function<bool()> selected,
                   std::function<void()> choose);
    void _buildSections(QVBoxLayout *column, QWidget *content, const std::vector<WorkspaceMember> &members,
                        const QList<TaskLabel> &labels, const QList<KanbanColumn> &columns, bool showAssigneeFilter);
    QHBoxLayout *_buildShowCompletedRow(QWidget *content);
    QPushButton *_buildDoneButton(QWidget *content);
    void _render();

    TaskFilterTarget _target;
    QPushButton *_clearAll;
    QPushButton *_done;
    ToggleSwitch *_showCompleted;
    // Each chip with its section and a reader of whether it is selected.
    struct Entry
    {
        QString section;
        Chip *chip;
        std::function<bool()> selected;
    };
    std::vector<Entry> _entries;
    QStringList _sections;
    rx::Disposer _watch;
};

// The "Filter & sort" button of a task list's app bar: the kit's large icon button with the
// glyph "filter"; setTaskFilterDot badges it with a dot while any filter is on.
IconButton *taskFilterButton(QWidget *parent);
void setTaskFilterDot(IconButton *button, bool on);
bool taskFilterDotShown(const IconButton *button);

// Shows the sheet in the window's overlay; completes when it closes.
QCoro::Task<> showTaskFilterSheet(QWidget *context, QList<KanbanColumn> columns, TaskFilterTarget target,
                                  QList<TaskLabel> labels, std::vector<WorkspaceMember> members,
                                  bool showAssigneeFilter = true);

} // namespace veltrana
