#pragma once

// The calendar mode of the project board: six weeks of a month, Monday first, each task of
// the store's filteredSortedTasks on the day of its due date (tasks without one do not
// appear), in the list's order. A day shows up to 3 tasks, or 2 and "+<n> more"; the number
// of its tasks stands at its top right. "Today", the back and forward buttons change the
// month. A click on a task opens it (taskActivated).
//
// The grid is painted (CalendarGrid), 7 columns space::xs apart with cells of aspect 0.85; it scrolls
// when the window is too low for it. The month shown starts at the current month each time
// the view is made. Today is the App's clock's: the mark moves when its day changes.
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project_task.h"
#include "app/ui/format/app_clock.h"
#include "lib/rx/reaction.h"
#endif

#include <QDate>
#include <QHash>
#include <QWidget>

#include <memory>
#include <vector>

class QHBoxLayout;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace veltrana {

class BoardStore;
class TextLabel;

// The painted 6 x 7 grid.
class CalendarGrid : public QWidget
{
    Q_OBJECT

public:
    static constexpr double kAspect = 0.85;
    // A task's row in a day's cell: its box 16 high and 2 below it, as the board's calendar
    // alone draws its tasks.
    static constexpr int kChipHeight = 18;

    explicit CalendarGrid(QWidget *parent = nullptr);

    void setMonth(QDate firstOfMonth, QDate today, QHash<QString, std::vector<SharedTask>> byDay);
    const std::vector<QDate> &days() const { return _days; }
    // The day marked as today.
    QDate today() const { return _today; }
    // The cell of the day in widget coordinates (empty when not shown).
    QRect cellRect(QDate day) const;
    // The chip of the task (empty when the task has no chip: not shown, or under "+n more").
    QRect chipRect(const QString &taskId) const;
    // The tasks of a day's cell, in order.
    std::vector<SharedTask> tasksOn(QDate day) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override { return {700, heightForWidth(700)}; }

signals:
    void taskActivated(const QString &taskId);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QSizeF _cellSize(int width) const;

    QDate _month;
    QDate _today;
    std::vector<QDate> _days;
    QHash<QString, std::vector<SharedTask>> _byDay;
};

class ProjectCalendarView : public QWidget
{
    Q_OBJECT

public:
    explicit ProjectCalendarView(std::shared_ptr<BoardStore> store, QWidget *parent = nullptr);
    ~ProjectCalendarView() override;

    // The 42 days shown for the month: from the Monday on or before its first day.
    static std::vector<QDate> daysForCalendar(QDate month);
    // "<year>-<month>-<day>" without leading zeros.
    static QString dayKey(QDate day);

    QDate visibleMonth() const { return _visibleMonth; }
    CalendarGrid *grid() const { return _grid; }
    TextLabel *title() const { return _title; }
    QPushButton *todayButton() const { return _todayButton; }
    QToolButton *previousButton() const { return _previous; }
    QToolButton *nextButton() const { return _next; }

    void previousMonth();
    void nextMonth();
    void today();

signals:
    void taskActivated(const QString &taskId);

private:
    void _render();

    std::shared_ptr<BoardStore> _store;
    QDate _visibleMonth;
    TextLabel *_title;
    QPushButton *_todayButton;
    QToolButton *_previous;
    QToolButton *_next;
    QScrollArea *_scroll;
    CalendarGrid *_grid;
    rx::Disposer _watch;
    DayChangeTimer _dayChange{[this] { _render(); }};
};

// The header bar of the calendar and the timeline: padding (16, 10, 16, 10), surface at 0.9,
// a bottom line in outline-variant; its row ends in "Today" and the back and forward buttons.
class ViewHeaderBar : public QWidget
{
    Q_OBJECT

public:
    explicit ViewHeaderBar(QWidget *parent = nullptr);

    // The row, for what goes before the buttons.
    QHBoxLayout *row() const { return _row; }
    // Ends the row with "Today" (outlined, compact), a gap of 8, the back button, a gap of 4
    // and the forward button, with these tooltips.
    void addNavigation(const QString &previousTooltip, const QString &nextTooltip);
    QPushButton *todayButton() const { return _today; }
    QToolButton *previousButton() const { return _previous; }
    QToolButton *nextButton() const { return _next; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QHBoxLayout *_row;
    QPushButton *_today = nullptr;
    QToolButton *_previous = nullptr;
    QToolButton *_next = nullptr;
};

} // namespace veltrana
