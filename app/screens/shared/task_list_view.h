#pragma once

// The one-line task row of the project screens (TaskListTile) and the board's list mode
// (TaskListView).
//
// TaskListTile is painted: the completion button ("checkCircleFill" in primary when complete,
// else "circle" in outline), the title (at most 2 lines, struck through when complete) with up
// to 4 label dots after its last line, the meta chips (project name, due date, sub-tasks, open
// blockers) flowing in lines under it and up to 3 assignee avatars with "+n", all laid out from
// the row's top on the list rows' geometry (app/ui/kit/row_geometry.h). It serves the list mode
// here and the task lists of other screens, which hand in their own TaskListTileData.
//
// TaskListView shows the board store's filteredSortedTasks in that order, one row each,
// separated by a divider; a click on a row opens it (taskActivated), a click on its
// completion button toggles it through BoardStore::toggleTaskComplete. Without tasks it reads
// "No tasks match your filters" while filters are active, else "No tasks yet". The rows are
// a model updated by inserts, moves and removes. Due colours are the App's clock's: the rows
// are painted again when its day changes.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/stores/task_dependencies.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/row_styles.h"
#include "lib/rx/qt/list_model.h"
#include "lib/rx/reaction.h"
#endif

#include <QColor>
#include <QListView>
#include <QRectF>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedLayout;

namespace veltrana {

class BoardStore;
class TextLabel;

struct TaskListTileData
{
    SharedTask task;
    std::vector<TaskLabel> labels{};
    std::optional<QString> projectName{}; // shown as a chip when given
    int openBlockers = 0;                  // the blocked chip when > 0
};

class TaskListTile
{
public:
    // Where a row drawn in a rectangle puts its parts, for painting, measuring and hit testing
    // alike. The rectangle's height is a minimum: the row is as high as it needs.
    struct Chip
    {
        QRectF box; // the glyph, then the text
        QString glyph;
        QString text;
        QColor ink;
    };
    struct Layout
    {
        QRect button;
        WrappedText title;
        QRect titleBox;
        std::vector<QRectF> labelDots;
        std::vector<Chip> chips;
        std::vector<QRectF> avatars;
        QRect more; // "+n" after the avatars; empty: none
        int height = 0;
    };
    static Layout layout(const TaskListTileData &data, const QRect &rect);
    // The row's height at the width.
    static int heightFor(const TaskListTileData &data, int width);
    // The completion button of a row drawn in rect.
    static QRect completionButtonRect(const QRect &rect);
    static void paint(QPainter &painter, const QRect &rect, const TaskListTileData &data, bool hovered,
                      bool buttonHovered);
};

// The rows of a list of tasks, optionally followed by one row that is not a task (a footer
// such as "Load more"), keyed by the tasks' ids (the footer's row has no task).
class TaskListModel : public rx::KeyedListModel<TaskListTileData, QString>
{
    Q_OBJECT

public:
    enum Role { TaskIdRole = Qt::UserRole + 1 };

    using DataFor = std::function<TaskListTileData(const SharedTask &task)>;
    explicit TaskListModel(DataFor dataFor, QObject *parent = nullptr);

    // Replaces the rows: rows that go away are removed, new ones inserted, kept ones moved
    // into place and refreshed when their task is another object than the row's.
    void setTasks(const std::vector<SharedTask> &tasks);
    // The same for tasks held by value: a kept row is refreshed when its task differs.
    void setTasks(const std::vector<ProjectTask> &tasks);
    // The footer's text (empty: no footer).
    void setFooter(const QString &text);
    const QString &footer() const { return _footer; }
    bool isFooter(int row) const { return !_footer.isEmpty() && row == taskCount(); }
    int taskCount() const { return rowCount() - (_footer.isEmpty() ? 0 : 1); }
    const TaskListTileData &tile(int row) const { return at(row); }
    // Lays every row's data out again (the project's labels changed).
    void refreshAll();
    // Lays out again the rows of tasks that wait on others whose count of open blockers is no
    // longer the one shown (a blocker was completed or reopened).
    void refreshBlocked();

private:
    template<typename T>
    void _setTasks(const std::vector<T> &tasks);

    DataFor _dataFor;
    QString _footer;
};

class TaskListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit TaskListDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A list of task rows over a TaskListModel: a click on a row's completion button (or Space on
// the current row) asks to toggle it, a click elsewhere on it (or Enter) opens it, and the
// footer row, when there is one, is a text button. The completion button's tooltip says what
// it does.
class TaskRowsView : public QListView
{
    Q_OBJECT

public:
    explicit TaskRowsView(TaskListModel *model, QWidget *parent = nullptr);
    TaskListModel *taskModel() const { return _model; }

signals:
    void taskActivated(const ProjectTask &task);
    void completionToggled(const ProjectTask &task);
    void footerActivated();

protected:
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    TaskListModel *_model;
    QString _pressedTaskId; // the row under the press, which a release must still find there
};

class TaskListView : public QWidget
{
    Q_OBJECT

public:
    // project: shown while the store has none yet.
    TaskListView(std::shared_ptr<BoardStore> store, std::optional<Project> project, QWidget *parent = nullptr);
    ~TaskListView() override;

    TaskRowsView *list() const { return _list; }
    TaskListModel *model() const { return _model; }
    TextLabel *emptyText() const { return _empty; }
    QStringList shownTaskIds() const;
    // The row of the task in the list's viewport coordinates.
    QRect rowRect(const QString &taskId) const;

signals:
    void taskActivated(const QString &taskId);

private:
    void _render();

    std::shared_ptr<BoardStore> _store;
    std::optional<Project> _initialProject;
    std::optional<Project> _project;
    QStackedLayout *_stack;
    TextLabel *_empty;
    TaskRowsView *_list;
    TaskListModel *_model;
    rx::Disposer _watch;
    DayChangeTimer _dayChange{[this] { _list->viewport()->update(); }};
};

} // namespace veltrana
