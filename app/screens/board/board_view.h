#pragma once

// The column board of a project: a horizontal row of columns (300 wide, 12 apart, 12 of
// padding around), each a header ("<title>  ·  <count>", the "Add task" button and the
// column menu) over its painted cards (BoardColumnView: one scroll area per column that
// paints the TaskCard layouts of the cards in view, no widget per card).
//
// Dragging a card: a press on a card and a move past the start distance picks it up; the
// card stays behind at opacity 0.35 and its image (284 wide, opacity 0.9) follows the
// pointer from where it was taken. Over a card of a column the card shows a 3-wide top line
// (the task lands just above it); over the rest of a column the column shows its border
// (the task goes to the end of the column). Near the board's left or right edge the board
// scrolls sideways, near a column's top or bottom edge the column scrolls. Releasing drops;
// Escape or releasing outside every column puts the card back. A press and release on one
// card without a drag opens it.
//
// What a drop writes goes through BoardStore::moveTask; the board shows it when the task
// list comes back. Nothing is written for a drop that would leave the task where it is: onto
// the card itself, onto the card right below it in the same column, or (the column's last
// card) onto its own column. While the list is sorted by anything but the manual order the
// cards' positions are the sort's, so a drop only changes the column: over a card it acts as
// a drop on the column, and a drop into the task's own column writes nothing.
//
// The cards' due colours are those of the App's clock: the cards are laid out again when its
// local day changes.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project.h"
#include "app/data/models/project_task.h"
#include "app/screens/shared/task_card.h"
#include "app/stores/task_filtering.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/theme/metrics.h"
#endif

#include <QAbstractScrollArea>
#include <QHash>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QToolButton;

namespace veltrana {

class BoardStore;
class BoardView;
class TextLabel;

// The painted cards of one column.
class BoardColumnView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // The cards this far from the column's sides, its top and its bottom.
    static constexpr double kPadLeft = space::s, kPadTop = space::xs, kPadRight = space::s, kPadBottom = space::m;

    BoardColumnView(BoardView *board, QString columnId, QWidget *parent = nullptr);

    const QString &columnId() const { return _columnId; }
    // The column's tasks, in order; a card whose task is the same object as before keeps
    // its layout.
    void setTasks(std::vector<SharedTask> tasks);
    const std::vector<SharedTask> &tasks() const { return _tasks; }
    QStringList taskIds() const;

    // The card of the task in viewport coordinates (empty when not shown).
    QRect cardRect(const QString &taskId) const;
    // The index of the card at the viewport point, or -1.
    int cardAt(QPoint viewportPos) const;
    void setDropIndicator(std::optional<QString> beforeTaskId);
    void setDraggedTask(std::optional<QString> taskId);
    std::optional<QString> dropIndicator() const { return _indicator; }
    // The content's full height (for tests and benchmarks).
    int contentHeight() const { return int(_contentHeight); }
    // The "Blocked (n)" count the task's card shows (for tests), or -1 without a card.
    int shownOpenBlockers(const QString &taskId) const;
    // The colour of the due date the task's card shows (for tests); none without a card or
    // a due date.
    std::optional<QColor> shownDueInk(const QString &taskId) const;
    // Lays the cards out again (the theme changed).
    void relayout();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Card
    {
        SharedTask task;
        TaskCardLayout layout;
        double top = 0;
        std::vector<TaskLabel> labels;
        int openBlockers = 0;
        quint64 generation = 0; // the theme's, when laid out
    };
    void _layoutAll();
    void _updateScroll();
    void _updateCard(const std::optional<QString> &taskId);
    TaskCardData _dataFor(const SharedTask &task);
    double _cardWidth() const;

    BoardView *_board;
    QString _columnId;
    std::vector<SharedTask> _tasks;
    std::vector<Card> _cards;
    double _contentHeight = 0;
    std::optional<QString> _indicator;
    std::optional<QString> _dragged;
    int _focused = -1;
    int _pressed = -1;
    QString _pressedTaskId; // the card under the press, which a release must still find there
    QPoint _pressPos;
};

// One column: background, header and cards.
class BoardColumnWidget : public QWidget
{
    Q_OBJECT

public:
    // A column this wide: the board's own, a card's 284 (TaskCardLayout::kCardWidth) and the
    // cards' room beside it (BoardColumnView::kPadLeft, kPadRight).
    static constexpr int kWidth = 300;

    BoardColumnWidget(BoardView *board, const KanbanColumn &column, QWidget *parent = nullptr);

    const QString &columnId() const { return _columnId; }
    void setColumn(const KanbanColumn &column);
    void setTasks(std::vector<SharedTask> tasks);
    void setHighlighted(bool on);
    bool isHighlighted() const { return _highlighted; }
    BoardColumnView *cards() const { return _cards; }
    TextLabel *title() const { return _title; }
    QToolButton *addButton() const { return _add; }
    QToolButton *menuButton() const { return _menu; }
    TextLabel *emptyText() const { return _empty; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _renderTitle();

    QString _columnId;
    QString _columnTitle;
    TextLabel *_title;
    QToolButton *_add;
    QToolButton *_menu;
    TextLabel *_empty;
    BoardColumnView *_cards;
    bool _highlighted = false;
};

class BoardView : public QScrollArea
{
    Q_OBJECT

public:
    static constexpr int kEdgeScrollZone = 48;

    BoardView(std::shared_ptr<BoardStore> store, QWidget *parent = nullptr);
    ~BoardView() override;

    // Shows the project's columns with the store's filtered and sorted tasks.
    void setContent(const std::optional<Project> &project, const std::vector<SharedTask> &tasks, TaskSort sort);
    const std::vector<BoardColumnWidget *> &columns() const { return _columns; }
    BoardColumnWidget *column(const QString &columnId) const;
    // Whether the next column that appears is scrolled into view (the user is adding it).
    void revealNextNewColumn(bool reveal = true) { _revealNewColumn = reveal; }
    // The board the cards are on (the bound project).
    QString boardId() const;
    const std::shared_ptr<BoardStore> &store() const { return _store; }
    QWidget *dragFeedback() const { return _feedback; }
    // Recomputes the blockers and labels of every card (the project or the task list changed).
    int generation() const { return _generation; }

    // From the column views.
    void cardPressed(BoardColumnView *column, int index, QPoint globalPos);
    void pointerMoved(QPoint globalPos);
    void pointerReleased(QPoint globalPos);
    void cancelDrag();
    bool isDragging() const { return _drag && _drag->started; }

    // Lookups for the cards.
    int openBlockerCount(const ProjectTask &task) const;
    std::vector<TaskLabel> labelsOf(const ProjectTask &task) const;

signals:
    void taskActivated(const QString &taskId);
    void addTaskRequested(const QString &columnId);
    void columnMenuRequested(const QString &columnId, QWidget *anchor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    struct Drag
    {
        QString taskId;
        QString sourceColumn;
        QPoint pressGlobal;
        QPoint grabOffset; // pointer minus the card's top-left
        bool started = false;
        QPoint lastGlobal;
    };
    struct Target
    {
        QString columnId;
        std::optional<QString> beforeTaskId; // a card drop
    };
    void _startDrag();
    void _track(QPoint globalPos);
    std::optional<Target> _targetAt(QPoint globalPos) const;
    void _showTarget(const std::optional<Target> &target);
    void _autoScroll();
    void _endDrag();

    std::shared_ptr<BoardStore> _store;
    QWidget *_row;
    std::vector<BoardColumnWidget *> _columns;
    std::optional<Project> _project;
    TaskSort _sort = TaskSort::manualOrder;
    std::optional<Drag> _drag;
    std::optional<Target> _target;
    QWidget *_feedback = nullptr;
    QTimer _scrollTimer;
    int _generation = 0;
    bool _revealNewColumn = false;
    // Every task of the board by id (the blockers of a card may be filtered out of view).
    QHash<QString, SharedTask> _taskIndex;
    // Lays every card out again when the day changes (due colours).
    DayChangeTimer _dayChange{[this] {
        for (BoardColumnWidget *column : _columns)
            column->cards()->relayout();
    }};
};

} // namespace veltrana
