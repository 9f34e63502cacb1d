#pragma once

// The timeline mode of the project board: a 28-day window (today is its eighth day at first)
// in which each task of the store's filteredSortedTasks, in that order, is a row with a bar
// from its start to its due date. The name column on the left (220 wide, "Task (<n>)")
// scrolls up and down with the rows; the day header and the rows scroll sideways together.
// "Previous 2 weeks" and "Next 2 weeks" move the window by 14 days, "Today" puts today back
// in the eighth column. A click on a name or a bar opens the task (taskActivated).
//
// Where a bar goes (barFor): from the task's start date to its due date, whole local days.
// A task with both dates spans them (a due date before the start gives the start day alone);
// a task with one date is one day on that date; a task with none is one day on the day it was
// created. The bar shows only where the task's days meet the window, and is cut at both edges
// of the window (a task that began before it starts at the window's left edge with the width
// of its days inside it); it is never narrower than 0.8 of a day.
//
// Painted: the names and the chart are two scroll areas whose vertical positions follow each
// other. Today is the App's clock's: its mark moves when that day changes (the window stays).
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/data/models/project_task.h"
#include "app/ui/format/app_clock.h"
#include "lib/rx/reaction.h"
#endif

#include <QAbstractScrollArea>
#include <QDate>
#include <QWidget>

#include <memory>
#include <vector>

class QPushButton;
class QStackedLayout;
class QToolButton;

namespace veltrana {

class BoardStore;
class TextLabel;

struct TimelineBar
{
    bool shown = false;
    double left = 0;
    double width = 0;
    bool operator==(const TimelineBar &) const = default;
};

class TimelineNames;
class TimelineChart;

class ProjectTimelineView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kWindowDays = 28;
    static constexpr int kShiftDays = 14;
    // The timeline's own grid, which no other screen shares: the name column this wide, the
    // day header this high on both sides, each day a column this wide, each task a row this
    // high with its bar this far inside the row's top and bottom (a bar 30 high), and no bar
    // narrower than 0.8 of a day.
    static constexpr int kNameWidth = 220;
    static constexpr int kHeaderHeight = 48;
    static constexpr int kDayWidth = 44;
    static constexpr int kTimelineWidth = kWindowDays * kDayWidth;
    static constexpr int kRowHeight = 44;
    static constexpr int kBarInset = 7;
    static constexpr double kMinBarWidth = 0.8 * kDayWidth;

    explicit ProjectTimelineView(std::shared_ptr<BoardStore> store, QWidget *parent = nullptr);
    ~ProjectTimelineView() override;

    static TimelineBar barFor(const ProjectTask &task, QDate windowStart);
    // "Mar 4, 2026 – Mar 31, 2026".
    static QString windowTitle(QDate windowStart);

    QDate startDate() const { return _startDate; }
    // The day marked as today.
    QDate today() const { return _today; }
    void shiftWindow(int days);
    void centerToday();

    TextLabel *title() const { return _title; }
    QPushButton *todayButton() const { return _todayButton; }
    QToolButton *previousButton() const { return _previous; }
    QToolButton *nextButton() const { return _next; }
    TextLabel *emptyText() const { return _empty; }
    TimelineNames *names() const { return _names; }
    TimelineChart *chart() const { return _chart; }
    const std::vector<SharedTask> &tasks() const { return _tasks; }

signals:
    void taskActivated(const QString &taskId);

private:
    void _render();

    std::shared_ptr<BoardStore> _store;
    QDate _startDate;
    std::vector<SharedTask> _tasks;
    TextLabel *_title;
    QPushButton *_todayButton;
    QToolButton *_previous;
    QToolButton *_next;
    QStackedLayout *_body;
    TextLabel *_empty;
    QWidget *_content;
    TimelineNames *_names;
    TimelineChart *_chart;
    rx::Disposer _watch;
    QDate _today;
    DayChangeTimer _dayChange{[this] { _render(); }};
};

// The name column: its header and one name row per task.
class TimelineNames : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TimelineNames(ProjectTimelineView *view, QWidget *parent = nullptr);
    void refresh();
    QRect rowRect(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    ProjectTimelineView *_view;
};

// The day header and the bar rows.
class TimelineChart : public QAbstractScrollArea
{
    Q_OBJECT

public:
    explicit TimelineChart(ProjectTimelineView *view, QWidget *parent = nullptr);
    void refresh();
    // The task's bar in viewport coordinates (empty without one).
    QRect barRect(int row) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void _updateScroll();
    ProjectTimelineView *_view;
};

} // namespace veltrana
