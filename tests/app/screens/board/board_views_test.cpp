// The board's filter and sort sheet, the calendar and the timeline: where tasks land (tables
// over the placement rules) and the views against the store's filtered and sorted tasks.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/board/board_view.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/board/project_calendar_view.h"
#include "app/screens/board/project_timeline_view.h"
#include "app/screens/shared/task_card.h"
#include "app/screens/shared/task_filter_sheet.h"
#include "app/screens/shared/task_list_view.h"
#include "app/stores/board_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/ui/format/app_clock.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"
#endif

#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

// Checks the board screen's calendar, timeline, list and column views, its filter sheet and its
// card painting. Placement rules are tested as tables over static functions with fixed dates,
// without opening the App. The view tests fill a BoardPage with tasks, open it, and compare what
// each view holds with the store's filtered, sorted list. The painting tests draw the same thing
// with and without the cache and compare pixels. Dates in the view tests count from appToday(), so
// they hold on whatever day they run. The metatype declaration lets the timeline table carry dates
// that may be absent.
Q_DECLARE_METATYPE(std::optional<QDate>)

namespace veltrana {

namespace {

// A widget that paints what it is given.
class CardPaintProbe final : public QWidget
{
public:
    CardPaintProbe(QWidget *parent, std::function<void(QPainter &)> paint) : QWidget(parent), _paint(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The painter starts in this widget's own coordinates, so the callback draws as if the
        // widget's corner were the origin, wherever the widget sits in its window.
        QPainter painter(this);
        _paint(painter);
    }

private:
    std::function<void(QPainter &)> _paint;
};

// Calls back on each paint of the widgets it watches.
class MidnightPaintWatch final : public QObject
{
public:
    explicit MidnightPaintWatch(std::function<void()> painted) : _painted(std::move(painted)) {}

protected:
    // Runs before the watched widget handles the event, so the callback sees the state the paint
    // is about to use. For a scrolling list the filter has to be installed on the viewport,
    // because that is the widget that receives the paints of the rows.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            _painted();
        // False passes the event on. Returning true would swallow it and the watched widget would
        // never paint.
        return false;
    }

private:
    std::function<void()> _painted;
};

// Local time on the given day. The noon default keeps a date well away from both ends of its day;
// tests that care about the edges pass an hour and minute themselves, such as 23:59 or 0:05.
QDateTime at(QDate day, int hour = 12, int minute = 0)
{
    return QDateTime(day, QTime(hour, minute));
}

// A board of Bea's open in the App at 1200 x 800 with the tasks `fill` makes.
struct BoardPage
{
    test::SignedInFrame frame;
    Project project;
    // Null until open() has reached the board. store() follows this pointer unchecked, so nothing
    // that reads the store may be called before open() has returned true.
    ProjectBoardScreen *screen = nullptr;

    BoardStore &store() const { return *screen->store(); }

    // Makes the workspace and project, lets `fill` add tasks, and only then starts the App and
    // goes to the project's page, so the tasks already exist when the board first loads. `fill`
    // must not touch `screen` or store(), which are not set yet. Returns false when the frame does
    // not start, when the page reached is not a board screen, or when that screen has no board
    // view; callers wrap it in QVERIFY to stop there.
    bool open(const std::function<void(BoardPage &)> &fill, QSize size = QSize(1200, 800))
    {
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        project = frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        if (fill)
            fill(*this);
        if (!frame.start(size))
            return false;
        frame.router().go(QStringLiteral("/project/") + project.id);
        // The cast gives null for another kind of page, which the return below turns into a failed
        // open instead of a crash in the test.
        screen = qobject_cast<ProjectBoardScreen *>(frame.view()->leafPage());
        frame.settle();
        return screen && screen->boardView();
    }
    // `column` is the index of the column in the project, counted from 0, and `shape` may change
    // the task before it is created.
    void add(int column, const QString &title, const std::function<void(ProjectTask &)> &shape = {})
    {
        // Shared by all pages made in this process and raised before each use: the first task gets
        // 1024, the next 2048, and so on. Tasks of one column therefore keep the order they were
        // added in, and no two share a position, even across tests.
        static double order = 0;
        frame.bea.createTask(frame.clock, project, column, order += 1024, title, shape);
    }
    QStringList filteredTitles() const
    {
        QStringList titles;
        for (const ProjectTask &task : store().filteredSortedTasks.get())
            titles << task.title;
        return titles;
    }
    // The id has to be one the store knows, since the result of the lookup is followed without a
    // check.
    QString titleOf(const QString &id) const { return store().taskById(id)->title; }
};

} // namespace

class BoardViewsTest : public QObject
{
    Q_OBJECT

private slots:
    void theCalendarShowsSixWeeksFromAMonday_data()
    {
        // `month` is the first of the month and `first` the Monday on or before it. March 1, 2026
        // is a Sunday, the last day of its week, so the grid reaches back six days to February 23.
        // A month that starts on a Monday gets no days before it.
        QTest::addColumn<QDate>("month");
        QTest::addColumn<QDate>("first");
        QTest::newRow("starts on a Sunday") << QDate(2026, 3, 1) << QDate(2026, 2, 23);
        QTest::newRow("starts on a Monday") << QDate(2026, 6, 1) << QDate(2026, 6, 1);
        // These 28 days would fit in four rows. The grid still has six, so it runs on to March 14.
        QTest::newRow("February of 28 days from a Monday") << QDate(2021, 2, 1) << QDate(2021, 2, 1);
        QTest::newRow("a month across a clock change") << QDate(2026, 10, 1) << QDate(2026, 9, 28);
        QTest::newRow("December into January") << QDate(2026, 12, 1) << QDate(2026, 11, 30);
    }
    void theCalendarShowsSixWeeksFromAMonday()
    {
        QFETCH(QDate, month);
        QFETCH(QDate, first);
        const std::vector<QDate> days = ProjectCalendarView::daysForCalendar(month);
        QCOMPARE(days.size(), std::size_t(42));
        QCOMPARE(days.front(), first);
        // Qt counts weekdays from 1 for Monday to 7 for Sunday.
        QCOMPARE(days.front().dayOfWeek(), 1);
        QSet<QString> keys;
        for (std::size_t i = 0; i < days.size(); ++i) {
            // Checks each cell against calendar arithmetic, so a day skipped or repeated, as can
            // happen when days are stepped in hours across a clock change, fails at its own index.
            QCOMPARE(days[i], first.addDays(qint64(i)));
            keys.insert(ProjectCalendarView::dayKey(days[i]));
        }
        // The set drops duplicates, so 42 keys means that no two days of the grid share one,
        // including days with the same number in neighbouring months.
        QCOMPARE(keys.size(), 42);
        QVERIFY(std::find(days.begin(), days.end(), month) != days.end());
        // The key has no leading zeros, and its month counts from 1.
        QCOMPARE(ProjectCalendarView::dayKey(QDate(2026, 3, 5)), QStringLiteral("2026-3-5"));
    }

    void timelineBarsArePlacedInTheWindow_data()
    {
        // The window: March 4 to March 31, 2026.
        const QDate w(2026, 3, 4);
        // The window is 28 days of 44 pixels each, 1232 in all. `left` is the day's offset times
        // 44, and `width` counts both end days: offsets 1 to 3 give left 44 and width 3 x 44 =
        // 132. Parts outside the window are cut before measuring, so offsets 25 to 35 keep days
        // 25, 26 and 27 and end up at 1100, 132 wide.
        QTest::addColumn<std::optional<QDate>>("start");
        QTest::addColumn<std::optional<QDate>>("due");
        QTest::addColumn<QDate>("created");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("width");
        const auto none = std::optional<QDate>();
        // Days counted from the window's start: 0 is its first day, 27 its last, and negative
        // offsets lie before it.
        const auto d = [&](int offset) { return std::optional<QDate>(w.addDays(offset)); };
        QTest::newRow("no dates: one day on its creation") << none << none << w.addDays(3) << true << 132.0 << 44.0;
        QTest::newRow("no dates, created before the window") << none << none << w.addDays(-2) << false << 0.0 << 0.0;
        QTest::newRow("only a due date: that day") << none << d(5) << w.addDays(-30) << true << 220.0 << 44.0;
        QTest::newRow("only a start date: that day") << d(2) << none << w.addDays(-30) << true << 88.0 << 44.0;
        // Start at offset 6 and due at offset 2 would give a negative length. The bar falls back
        // to one day at the start, 6 x 44 = 264.
        QTest::newRow("due before start: the start day") << d(6) << d(2) << w << true << 264.0 << 44.0;
        QTest::newRow("both dates") << d(1) << d(3) << w << true << 44.0 << 132.0;
        QTest::newRow("longer than the window") << d(-10) << d(40) << w << true << 0.0 << 1232.0;
        QTest::newRow("from before the window: cut at its start") << d(-5) << d(1) << w << true << 0.0 << 88.0;
        QTest::newRow("ends the day before the window") << d(-3) << d(-1) << w << false << 0.0 << 0.0;
        QTest::newRow("starts on the last day") << d(27) << d(30) << w << true << 1188.0 << 44.0;
        QTest::newRow("runs past the end: cut there") << d(25) << d(35) << w << true << 1100.0 << 132.0;
        QTest::newRow("starts the day after the window") << d(28) << d(29) << w << false << 0.0 << 0.0;
    }
    void timelineBarsArePlacedInTheWindow()
    {
        QFETCH(std::optional<QDate>, start);
        QFETCH(std::optional<QDate>, due);
        QFETCH(QDate, created);
        QFETCH(bool, shown);
        QFETCH(double, left);
        QFETCH(double, width);
        ProjectTask task;
        // The three dates get different times of day on purpose. Placement goes by the day alone,
        // so a bar must come out the same whether its ends fall at 8:00 or at 23:30.
        task.createdAt = at(created, 9);
        if (start)
            task.startDate = at(*start, 8);
        if (due)
            task.dueDate = at(*due, 23, 30); // a time of day late in the day: still that day
        const TimelineBar bar = ProjectTimelineView::barFor(task, QDate(2026, 3, 4));
        QCOMPARE(bar.shown, shown);
        // A hidden bar has no position to check; the zeros in those rows of the table are not
        // compared.
        if (shown) {
            QCOMPARE(bar.left, left);
            QCOMPARE(bar.width, width);
        }
        // The title names the last day shown, 27 days after the start, and not the day after it.
        QCOMPARE(ProjectTimelineView::windowTitle(QDate(2026, 3, 4)), QStringLiteral("Mar 4, 2026 – Mar 31, 2026"));
    }

    void theCalendarPlacesTasksOnTheirDueDays()
    {
        BoardPage b;
        const QDate today = appToday();
        const QDate month(today.year(), today.month(), 1);
        // The grid reaches back at most six days before the 1st, so its last cell lies at least 35
        // days after the 1st. That is in the next month whatever month the test runs in, which the
        // "next month" task relies on.
        const QDate lastShown = ProjectCalendarView::daysForCalendar(month).back();
        QVERIFY(b.open([&](BoardPage &b) {
            for (int i = 0; i < 3; ++i)
                b.add(0, QStringLiteral("three %1").arg(i), [&](ProjectTask &t) { t.dueDate = at(month.addDays(9)); });
            for (int i = 0; i < 4; ++i)
                b.add(0, QStringLiteral("four %1").arg(i), [&](ProjectTask &t) {
                    t.dueDate = at(month.addDays(14), 23, 59);
                    // Just one of the eight dated tasks is urgent, so the urgent filter used
                    // further down leaves exactly "four 0".
                    t.priority = i == 0 ? TaskPriority::urgent : TaskPriority::low;
                });
            b.add(1, QStringLiteral("undated"));
            b.add(1, QStringLiteral("next month"), [&](ProjectTask &t) { t.dueDate = at(lastShown, 0, 5); });
        }));
        b.store().setViewMode(BoardViewMode::calendar);
        auto *calendar = qobject_cast<ProjectCalendarView *>(b.screen->currentView());
        QVERIFY(calendar);
        CalendarGrid *grid = calendar->grid();
        QCOMPARE(calendar->visibleMonth(), month);
        QCOMPARE(calendar->title()->text(), QLocale(QLocale::English).toString(month, QStringLiteral("MMMM yyyy")));
        // Reads the tasks the grid has put on a day, including those without a chip of their own,
        // so it also counts tasks folded into the "more" line.
        const auto titlesOn = [&](QDate day) {
            QStringList titles;
            for (const ProjectTask &task : grid->tasksOn(day))
                titles << task.title;
            return titles;
        };
        QCOMPARE(titlesOn(month.addDays(9)), (QStringList{"three 0", "three 1", "three 2"}));
        // Three tasks on a day each get a chip. Only a fourth makes the grid give up a chip for
        // the "more" line, as the next day checked shows.
        for (const ProjectTask &task : grid->tasksOn(month.addDays(9)))
            QVERIFY(!grid->chipRect(task.id).isEmpty());
        // Four on one day: two chips, then "+2 more".
        const std::vector<SharedTask> four = grid->tasksOn(month.addDays(14));
        // Held as shared tasks, so the ids read from `four` below stay valid after the filter has
        // taken some of these tasks out of the grid.
        QCOMPARE(four.size(), std::size_t(4));
        QVERIFY(!grid->chipRect(four[1]->id).isEmpty());
        QVERIFY(grid->chipRect(four[2]->id).isEmpty());
        // The neighbouring month's day in the grid; nothing for the undated task.
        QCOMPARE(titlesOn(lastShown), QStringList{"next month"});
        int placed = 0;
        for (const QDate &day : grid->days())
            placed += int(grid->tasksOn(day).size());
        // Three, four and one on the neighbouring month's day make eight; the undated task is the
        // ninth and has no cell.
        QCOMPARE(placed, 8);
        // Every shown task is one of filteredSortedTasks, in its order.
        QStringList shown;
        for (const QDate &day : grid->days())
            shown << titlesOn(day);
        // The undated task is taken out of the store's list first, since no day of the grid can
        // hold it. The two sides are compared as sets because the grid is walked day by day while
        // the store follows its own sort.
        QStringList dated = b.filteredTitles();
        dated.removeAll(QStringLiteral("undated"));
        QCOMPARE(QSet<QString>(shown.begin(), shown.end()), QSet<QString>(dated.begin(), dated.end()));

        // Filtering takes tasks out at once.
        b.store().togglePriorityFilter(TaskPriority::urgent);
        // Read straight after the toggle, with no settling in between: the grid has to follow the
        // store within the same call.
        QCOMPARE(titlesOn(month.addDays(14)), QStringList{"four 0"});
        QVERIFY(titlesOn(month.addDays(9)).isEmpty());
        // A click on a chip opens its task.
        QSignalSpy opened(calendar, &ProjectCalendarView::taskActivated);
        // The rectangle is asked for after filtering, so the click goes to where the chip is now.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->chipRect(four[0]->id).center());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(b.titleOf(opened.first().first().toString()), QStringLiteral("four 0"));

        // Months step and come back.
        QTest::mouseClick(calendar->nextButton(), Qt::LeftButton);
        QCOMPARE(calendar->visibleMonth(), month.addMonths(1));
        // Two steps back from the next month pass the starting month and end one before it, so the
        // Today button below has a real distance to cover.
        QTest::mouseClick(calendar->previousButton(), Qt::LeftButton);
        QTest::mouseClick(calendar->previousButton(), Qt::LeftButton);
        QCOMPARE(calendar->visibleMonth(), month.addMonths(-1));
        QTest::mouseClick(calendar->todayButton(), Qt::LeftButton);
        QCOMPARE(calendar->visibleMonth(), month);
    }

    // A task changed elsewhere reaches every view as a new object; the other tasks stay the
    // objects they were, so only the changed card or row is laid out again.
    void aTaskChangedElsewhereChangesOnlyItsOwnCardAndRow()
    {
        BoardPage b;
        const QDate today = appToday();
        QVERIFY(b.open([&](BoardPage &b) {
            for (const QString &title : {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma")})
                b.add(0, title, [&](ProjectTask &t) { t.dueDate = at(today); });
            b.add(1, QStringLiteral("delta"), [&](ProjectTask &t) { t.dueDate = at(today); });
        }));
        // Takes the addresses of the task objects. Equal addresses at the same position mean that
        // a view kept the object it had, which comparing the tasks' contents could not tell.
        const auto pointers = [](const std::vector<SharedTask> &tasks) {
            std::vector<const ProjectTask *> out;
            for (const SharedTask &task : tasks)
                out.push_back(task.get());
            return out;
        };
        // Changes the task titled `title` from Bea's other client; the new object, after.
        const auto editElsewhere = [&](const QString &title) {
            // The title must match exactly and be in the store, since the result is followed
            // unchecked. An edit appends " (edited)", so a task can be edited once under its first
            // name; the test uses a different one of its four tasks for each view.
            const auto shown = b.store().tasks.peek();
            const auto found = std::find_if(shown.begin(), shown.end(),
                                            [&](const SharedTask &t) { return t->title == title; });
            const ProjectTask before = **found;
            ProjectTask after = before;
            after.title = title + QStringLiteral(" (edited)");
            // The change goes through Bea's own task access and not through the App's store, so
            // the App learns of it only as it would learn of a change from another device.
            // settle() lets it arrive before the views are read.
            test::drive(b.frame.clock, b.frame.bea.tasks.updateTask(after, before));
            b.frame.settle();
        };
        // Which of `before` are no longer the same object in `after` (by position).
        const auto replaced = [](const std::vector<const ProjectTask *> &before,
                                 const std::vector<const ProjectTask *> &after) {
            // Titles are read from `after` only. The addresses in `before` may belong to objects
            // that have been freed since, so they are compared and never followed.
            QStringList titles;
            for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i)
                if (before[i] != after[i])
                    titles << after[i]->title;
            return titles;
        };

        // The board: the edited card only, in its column; the other column untouched.
        BoardView *board = b.screen->boardView();
        const auto todo = pointers(board->columns()[0]->cards()->tasks());
        const auto doing = pointers(board->columns()[1]->cards()->tasks());
        QCOMPARE(todo.size(), std::size_t(3));
        editElsewhere(QStringLiteral("beta"));
        QCOMPARE(replaced(todo, pointers(board->columns()[0]->cards()->tasks())), QStringList{"beta (edited)"});
        // The whole vector of addresses must be equal, so a column that rebuilt its tasks with the
        // same contents would fail here.
        QCOMPARE(pointers(board->columns()[1]->cards()->tasks()), doing);
        QCOMPARE(pointers(b.store().filteredSortedTasks.get()).size(), std::size_t(4));

        // The list: one row refreshed, the others the same objects.
        b.store().setViewMode(BoardViewMode::list);
        auto *list = qobject_cast<TaskListView *>(b.screen->currentView());
        QVERIFY(list);
        // Reads the model row by row, in shown order, so position i means the same row before and
        // after an edit.
        const auto rowsOf = [&] {
            std::vector<const ProjectTask *> out;
            for (int row = 0; row < list->model()->taskCount(); ++row)
                out.push_back(list->model()->tile(row).task.get());
            return out;
        };
        const auto rows = rowsOf();
        // Attached once the list is filled and just before the edit, so it counts only the signal
        // the edit causes.
        QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
        editElsewhere(QStringLiteral("gamma"));
        QCOMPARE(replaced(rows, rowsOf()), QStringList{"gamma (edited)"});
        QCOMPARE(changed.size(), 1);
        // "gamma" is the third task, so row 2. The first and last row of the changed range are
        // both 2, which means that no neighbouring row was announced as changed.
        QCOMPARE(changed.first().first().toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);

        // The timeline and the calendar hold the store's objects.
        b.store().setViewMode(BoardViewMode::timeline);
        auto *timeline = qobject_cast<ProjectTimelineView *>(b.screen->currentView());
        QVERIFY(timeline);
        const auto lines = pointers(timeline->tasks());
        editElsewhere(QStringLiteral("alpha"));
        QCOMPARE(replaced(lines, pointers(timeline->tasks())), QStringList{"alpha (edited)"});
        // Equal addresses in equal order: the timeline shares the store's task objects and keeps
        // no copies.
        QCOMPARE(pointers(timeline->tasks()), pointers(b.store().filteredSortedTasks.get()));
        b.store().setViewMode(BoardViewMode::calendar);
        auto *calendar = qobject_cast<ProjectCalendarView *>(b.screen->currentView());
        QVERIFY(calendar);
        // All four tasks are due today, so this one day of the grid should hold the store's
        // complete list, in the same order.
        const auto onToday = pointers(calendar->grid()->tasksOn(today));
        QCOMPARE(onToday, pointers(b.store().filteredSortedTasks.get()));
        editElsewhere(QStringLiteral("delta"));
        QCOMPARE(replaced(onToday, pointers(calendar->grid()->tasksOn(today))), QStringList{"delta (edited)"});
    }

    void aBlockedCardAndRowFollowTheirBlockersAsTheyAreDone()
    {
        BoardPage b;
        QVERIFY(b.open([&](BoardPage &b) {
            b.add(0, QStringLiteral("design"));
            b.add(0, QStringLiteral("review"));
            b.add(0, QStringLiteral("unrelated"));
        }));
        const auto idOf = [&](const QString &title) {
            // Returns an empty id when no task has the title. The callers below look up and follow
            // the task unchecked, so they must pass one of the three titles made above.
            for (const SharedTask &task : b.store().tasks.peek())
                if (task->title == title)
                    return task->id;
            return QString();
        };
        // Changes a task from Bea's side, as another client would, while `toggle` below goes
        // through the App's own store. The counts have to follow along both paths.
        const auto edit = [&](const QString &title, const std::function<void(ProjectTask &)> &change) {
            const ProjectTask before = *b.store().taskById(idOf(title));
            ProjectTask after = before;
            change(after);
            test::drive(b.frame.clock, b.frame.bea.tasks.updateTask(after, before));
            b.frame.settle();
        };
        const auto toggle = [&](const QString &title) {
            QVERIFY(test::drive(b.frame.clock, b.store().toggleTaskComplete(*b.store().taskById(idOf(title)))));
            b.frame.settle();
        };
        edit(QStringLiteral("unrelated"), [&](ProjectTask &t) {
            // The blockers are set after opening because their ids are looked up in the store,
            // which exists only then.
            t.blockedByIds = {idOf(QStringLiteral("design")), idOf(QStringLiteral("review"))};
        });
        BoardColumnView *cards = b.screen->boardView()->columns()[0]->cards();
        // The id stays the same when an edit replaces the task object, so it can be kept for the
        // whole test, which a pointer to the task could not.
        const QString blocked = idOf(QStringLiteral("unrelated"));
        QCOMPARE(cards->shownOpenBlockers(blocked), 2);

        // Its own document does not change; the card follows its blockers all the same.
        toggle(QStringLiteral("design"));
        QCOMPARE(cards->shownOpenBlockers(blocked), 1);
        toggle(QStringLiteral("review"));
        QCOMPARE(cards->shownOpenBlockers(blocked), 0);
        // A second toggle opens "design" again. With "review" still done the count goes from 0
        // back to 1, so it has to rise as well as fall.
        toggle(QStringLiteral("design"));
        QCOMPARE(cards->shownOpenBlockers(blocked), 1);

        // The list's row follows them too, when they are completed or reopened elsewhere.
        b.store().setViewMode(BoardViewMode::list);
        auto *list = qobject_cast<TaskListView *>(b.screen->currentView());
        QVERIFY(list);
        // Gives -1 when the blocked task has no row, so a missing row is not mistaken for one
        // without open blockers.
        const auto listed = [&] {
            for (int row = 0; row < list->model()->taskCount(); ++row)
                if (list->model()->tile(row).task->id == blocked)
                    return list->model()->tile(row).openBlockers;
            return -1;
        };
        // The list starts from the state the board left: "design" open and "review" done.
        // Completing "design" brings the count to 0, and reopening "review" brings it back to 1.
        QCOMPARE(listed(), 1);
        edit(QStringLiteral("design"), [](ProjectTask &t) { t.completedAt = QDateTime::currentDateTimeUtc(); });
        QCOMPARE(listed(), 0);
        edit(QStringLiteral("review"), [](ProjectTask &t) { t.completedAt.reset(); });
        QCOMPARE(listed(), 1);
    }

    void theTimelineShowsTheListWithNamesScrollingAlong()
    {
        BoardPage b;
        const QDate today = appToday();
        QVERIFY(b.open([&](BoardPage &b) {
            for (int i = 0; i < 30; ++i)
                b.add(i % 3, QStringLiteral("task %1").arg(i, 2, 10, QLatin1Char('0')), [&](ProjectTask &t) {
                    // Task i runs from today + i - 10 to today + i - 8, and the window starts at
                    // today - 7. Task 00 ends on today - 8, a day too early for a bar, but it must
                    // still have its row.
                    t.startDate = at(today.addDays(i - 10));
                    t.dueDate = at(today.addDays(i - 8));
                    // The odd numbers from 1 to 29 are high: 15 of the 30 tasks, the number
                    // expected once the filter is on.
                    t.priority = i % 2 ? TaskPriority::high : TaskPriority::low;
                });
        }, QSize(1000, 600)));
        b.store().setViewMode(BoardViewMode::timeline);
        auto *timeline = qobject_cast<ProjectTimelineView *>(b.screen->currentView());
        QVERIFY(timeline);
        QCOMPARE(timeline->startDate(), today.addDays(-7));
        QStringList rows;
        for (const ProjectTask &task : timeline->tasks())
            rows << task.title;
        // The timeline has a row for each task of the store's list in the same order, whether or
        // not its bar falls in the window.
        QCOMPARE(rows, b.filteredTitles());
        // The names follow the rows and back.
        QScrollBar *names = timeline->names()->verticalScrollBar();
        QScrollBar *chart = timeline->chart()->verticalScrollBar();
        // The scroll bar limits values to its range, so 100 has to be within reach for the
        // following comparison to mean anything. The small page of 1000 x 600 with 30 rows sees to
        // that.
        QVERIFY(chart->maximum() > 100);
        chart->setValue(100);
        QCOMPARE(names->value(), 100);
        // Now driven from the names' side. The two bars set each other, and the value must settle
        // and not bounce between them.
        names->setValue(40);
        QCOMPARE(chart->value(), 40);
        // A click on a bar opens its task.
        chart->setValue(0);
        QSignalSpy opened(timeline, &ProjectTimelineView::taskActivated);
        const QRect bar = timeline->chart()->barRect(2);
        QVERIFY(!bar.isEmpty());
        QTest::mouseClick(timeline->chart()->viewport(), Qt::LeftButton, {}, bar.center());
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().first().toString(), timeline->tasks()[2]->id);

        // Two weeks back and forth is the same window; Today puts today eighth.
        QTest::mouseClick(timeline->previousButton(), Qt::LeftButton);
        // One step is 14 days, half of the window: from today - 7 to today - 21.
        QCOMPARE(timeline->startDate(), today.addDays(-21));
        QTest::mouseClick(timeline->nextButton(), Qt::LeftButton);
        QCOMPARE(timeline->startDate(), today.addDays(-7));
        // Moves away to today + 7 first, so that the Today button has something to undo.
        QTest::mouseClick(timeline->nextButton(), Qt::LeftButton);
        QTest::mouseClick(timeline->todayButton(), Qt::LeftButton);
        QCOMPARE(timeline->startDate(), today.addDays(-7));

        // Filters apply; with nothing left it says so.
        b.store().togglePriorityFilter(TaskPriority::high);
        QCOMPARE(int(timeline->tasks().size()), 15);
        // The second toggle takes high out again. Priorities add up in the filter, so leaving high
        // in would keep 15 rows beside urgent, which no task has.
        b.store().togglePriorityFilter(TaskPriority::high);
        b.store().togglePriorityFilter(TaskPriority::urgent);
        QVERIFY(timeline->emptyText()->isVisibleTo(timeline));
    }

    void theFilterSheetChangesTheStoreAndEveryViewFollows()
    {
        BoardPage b;
        QVERIFY(b.open([&](BoardPage &b) {
            b.add(0, QStringLiteral("late"), [](ProjectTask &t) {
                // Two full days back is overdue at whatever hour the test runs.
                t.dueDate = appNow().addDays(-2);
                t.priority = TaskPriority::high;
            });
            b.add(1, QStringLiteral("plain"));
            // Only the presence of a completion time counts here, so the real clock will do in
            // place of the App's.
            b.add(2, QStringLiteral("done"), [](ProjectTask &t) { t.completedAt = QDateTime::currentDateTimeUtc(); });
        }));
        QVERIFY(b.screen->filterButton()->isVisible());
        QTest::mouseClick(b.screen->filterButton(), Qt::LeftButton);
        ModalOverlay *overlay = b.frame.overlay();
        QVERIFY(overlay);
        auto *sheet = qobject_cast<TaskFilterSheet *>(overlay->content());
        QVERIFY(sheet);
        // No labels: no "Label" section; Bea is a member, so "Assignee" shows.
        QCOMPARE(sheet->sections(), (QStringList{"Sort by", "Assignee", "Priority", "Due", "Column"}));
        QVERIFY(!sheet->clearAllButton()->isEnabled());
        QVERIFY(sheet->chip(QStringLiteral("Sort by"), QStringLiteral("Manual order"))->isChecked());

        QTest::mouseClick(sheet->chip(QStringLiteral("Priority"), QStringLiteral("High")), Qt::LeftButton);
        QCOMPARE(b.filteredTitles(), QStringList{"late"});
        QVERIFY(sheet->clearAllButton()->isEnabled());
        QVERIFY(b.screen->filterDotShown());
        // Every view shows just that.
        for (const BoardViewMode mode : {BoardViewMode::board, BoardViewMode::list, BoardViewMode::calendar,
                                         BoardViewMode::timeline}) {
            // The sheet stays open while the views change beneath it; the filter lives in the
            // store, so each new view has to pick it up as it appears.
            b.store().setViewMode(mode);
            QWidget *view = b.screen->currentView();
            QStringList shown;
            // Each kind of view is read through its own accessors. A view of another kind would
            // leave `shown` empty and fail the comparison at the end of the loop.
            if (auto *board = qobject_cast<BoardView *>(view)) {
                for (BoardColumnWidget *column : board->columns())
                    for (const ProjectTask &task : column->cards()->tasks())
                        shown << task.title;
            } else if (auto *list = qobject_cast<TaskListView *>(view)) {
                for (const QString &id : list->shownTaskIds())
                    shown << b.titleOf(id);
            } else if (auto *calendar = qobject_cast<ProjectCalendarView *>(view)) {
                for (const QDate &day : calendar->grid()->days())
                    for (const ProjectTask &task : calendar->grid()->tasksOn(day))
                        shown << task.title;
                // Early in a month the due day may lie before the grid: on June 1, 2026, a Monday,
                // the grid starts that day and the task is due May 30. The title is then added by
                // hand so that one comparison serves all four views.
                const QDate due = appNow().addDays(-2).date();
                if (std::find(calendar->grid()->days().begin(), calendar->grid()->days().end(), due) ==
                    calendar->grid()->days().end())
                    shown << QStringLiteral("late"); // in another month's grid
            } else if (auto *timeline = qobject_cast<ProjectTimelineView *>(view)) {
                for (const ProjectTask &task : timeline->tasks())
                    shown << task.title;
            }
            QCOMPARE(shown, QStringList{"late"});
        }
        b.store().setViewMode(BoardViewMode::board);

        // A due bucket chosen twice is cleared; another replaces it.
        Chip *overdue = sheet->chip(QStringLiteral("Due"), QStringLiteral("Overdue"));
        QTest::mouseClick(overdue, Qt::LeftButton);
        QCOMPARE(b.store().filterDueBucket.peek(), std::optional(DueBucket::overdue));
        QTest::mouseClick(sheet->chip(QStringLiteral("Due"), QStringLiteral("No due date")), Qt::LeftButton);
        QCOMPARE(b.store().filterDueBucket.peek(), std::optional(DueBucket::noDate));
        QVERIFY(!overdue->isChecked());
        QTest::mouseClick(sheet->chip(QStringLiteral("Due"), QStringLiteral("No due date")), Qt::LeftButton);
        // No bucket at all, which differs from `noDate`, the bucket for tasks without a due date.
        QCOMPARE(b.store().filterDueBucket.peek(), std::nullopt);
        // The column filter alike.
        Chip *todo = sheet->chip(QStringLiteral("Column"), QStringLiteral("To do"));
        QTest::mouseClick(todo, Qt::LeftButton);
        QCOMPARE(b.store().filterColumnId.peek(), std::optional(b.project.columns[0].id));
        QTest::mouseClick(todo, Qt::LeftButton);
        QCOMPARE(b.store().filterColumnId.peek(), std::nullopt);
        // A sort chip stays chosen.
        Chip *title = sheet->chip(QStringLiteral("Sort by"), QStringLiteral("Title"));
        // Clicked twice on purpose: unlike the due and column chips, a sort chip does not switch
        // off, because the tasks always need some order.
        QTest::mouseClick(title, Qt::LeftButton);
        QTest::mouseClick(title, Qt::LeftButton);
        QCOMPARE(b.store().sortBy.peek(), TaskSort::title);
        QVERIFY(title->isChecked());
        // "Show completed" off counts as a filter; "Clear all" undoes all but the sort.
        QCOMPARE(sheet->chips(QStringLiteral("Assignee")).size(), 1);
        // By now the high priority, this assignee and hidden completed tasks are all in force, so
        // clearing has three kinds of choice to undo while the sort by title has to survive.
        QTest::mouseClick(sheet->chips(QStringLiteral("Assignee")).front(), Qt::LeftButton);
        QVERIFY(b.store().filterAssigneeIds.contains(b.frame.bea.uid()));
        QTest::mouseClick(sheet->showCompletedSwitch(), Qt::LeftButton);
        QCOMPARE(b.store().showCompleted.peek(), false);
        QTest::mouseClick(sheet->clearAllButton(), Qt::LeftButton);
        QVERIFY(!b.store().hasActiveFilters.get());
        QCOMPARE(b.store().showCompleted.peek(), true);
        QCOMPARE(b.store().sortBy.peek(), TaskSort::title);
        QVERIFY(sheet->showCompletedSwitch()->isChecked());
        QVERIFY(test::drawnAsKitSwitch(sheet->showCompletedSwitch()));
        QVERIFY(!sheet->clearAllButton()->isEnabled());
        QVERIFY(!b.screen->filterDotShown());
        // The completed task is back, and the order is that of the titles across all three
        // columns, which shows that the sort was kept.
        QCOMPARE(b.filteredTitles(), (QStringList{"done", "late", "plain"}));

        // Done closes it; the choices stay.
        QTest::mouseClick(sheet->chip(QStringLiteral("Priority"), QStringLiteral("Low")), Qt::LeftButton);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        // Waits for the overlay to go, since it need not be gone by the time the click returns.
        QTRY_VERIFY(!b.frame.overlay());
        QVERIFY(b.store().filterPriorities.contains(TaskPriority::low));
    }

    void myTasksGetsTheSheetWithoutAssigneesOrColumns()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        QVERIFY(frame.start(QSize(1000, 700)));
        std::shared_ptr<MyTasksStore> store = frame.store<MyTasksStore>();
        QVERIFY(store);
        WorkspaceMember member;
        member.uid = QStringLiteral("u1");
        member.displayName = QStringLiteral("Ann");
        QList<TaskLabel> labels{TaskLabel::create(QStringLiteral("Bug"), 0xFFE53935)};
        // The sheet is built directly on the My Tasks store, without opening a page. A member is
        // handed in to show that the Assignee section stays away even when there is someone to
        // list; the list of columns is empty.
        TaskFilterSheet sheet(TaskFilterTarget::of(store), {member}, labels, {}, false);
        QCOMPARE(sheet.sections(), (QStringList{"Sort by", "Priority", "Label", "Due"}));
        QTest::mouseClick(sheet.chip(QStringLiteral("Label"), QStringLiteral("Bug")), Qt::LeftButton);
        QVERIFY(store->filterLabelIds.contains(labels[0].id));
        QVERIFY(sheet.clearAllButton()->isEnabled());
        // Cleared in the store and not through the sheet, so the chip can only be unchecked if the
        // sheet listens to the store as well as writing to it.
        store->clearFilters();
        QVERIFY(!sheet.chip(QStringLiteral("Label"), QStringLiteral("Bug"))->isChecked());
    }

    // A card's shadow drawn from its cached image looks as the shadow drawn directly (no channel
    // off by more than 3 of 255, where the shadow itself darkens by about 25), wherever the card
    // sits between pixels, at any scale, and under a dragged card's opacity; drawing it again
    // from the cache changes nothing.
    void aCachedCardShadowLooksAsTheDrawnOne_data()
    {
        // Origins are in the painter's own units, so what counts is where they land in device
        // pixels: 8.25 at ratio 2 is 16.5, and 4.5 under a painter scaled by 2 is 9. Together the
        // rows cover whole positions, fractions, and a fraction just below 1.
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("ratio"); // the image's device pixel ratio
        QTest::addColumn<double>("scale"); // the painter's own
        QTest::addColumn<double>("opacity");
        QTest::newRow("on whole pixels") << QPointF(8, 6) << QSizeF(120, 64) << 1.0 << 1.0 << 1.0;
        QTest::newRow("between pixels") << QPointF(8.4, 6.73) << QSizeF(119.5, 63.2) << 1.0 << 1.0 << 1.0;
        QTest::newRow("just short of the next pixel") << QPointF(7.999, 5.996) << QSizeF(80, 40) << 1.0 << 1.0 << 1.0;
        QTest::newRow("a high-density screen") << QPointF(8.25, 6.5) << QSizeF(120, 64) << 2.0 << 1.0 << 1.0;
        QTest::newRow("a fractional density") << QPointF(8.3, 6.1) << QSizeF(100.7, 51.9) << 1.5 << 1.0 << 1.0;
        QTest::newRow("a scaled painter") << QPointF(4.5, 3) << QSizeF(60, 30) << 1.0 << 2.0 << 1.0;
        QTest::newRow("a dragged card's opacity") << QPointF(8.6, 6.2) << QSizeF(120, 64) << 1.0 << 1.0 << 0.35;
    }
    void aCachedCardShadowLooksAsTheDrawnOne()
    {
        QFETCH(QPointF, origin);
        QFETCH(QSizeF, size);
        QFETCH(double, ratio);
        QFETCH(double, scale);
        QFETCH(double, opacity);
        const QColor colour(0, 0, 0, 0x42);
        const auto paint = [&](bool cached) {
            // The image has ratio times as many pixels, 240 x 150 at 1.5, and setting the ratio on
            // it lets the painter go on working in logical units.
            QImage image(QSize(160, 100) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0xF4, 0xF1, 0xEC));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Scaled before it is moved, so the origin is scaled too. Both ways of drawing then
            // start at (0, 0) under the same transform and opacity.
            painter.scale(scale, scale);
            painter.translate(origin);
            painter.setOpacity(opacity);
            if (cached) {
                drawTaskCardShadow(painter, size, colour);
            } else {
                QPainterPath card;
                card.addRoundedRect(QRectF(QPointF(0, 0), size), TaskCardLayout::kRadius, TaskCardLayout::kRadius);
                drawShadow(&painter, card, 1, colour);
            }
            return image;
        };
        const QImage drawn = paint(false);
        const QImage first = paint(true);
        const QImage again = paint(true);
        // Compared exactly, without the tolerance: `first` may have had to fill the cache, while
        // `again` finds the image there.
        QCOMPARE(again, first);
        int largest = 0;
        bool shaded = false;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = first.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                // The background's red is 0xF4, so a value below 0xF0 means that the shadow did
                // darken something. Without this check two blank images would pass as equal.
                shaded = shaded || qRed(a) < 0xF0;
            }
        QVERIFY(shaded);
        QVERIFY2(largest <= 3, qPrintable(QStringLiteral("differs by %1").arg(largest)));
    }

    // A board card painted from its kept image looks as the card painted piece by piece (no
    // channel off by more than 3 of 255) wherever it lands on the pixel grid the images are
    // drawn for, at any density; a second card of the same size in the same place shows its own
    // title, not the image kept for the first.
    void aCardPaintedFromItsImageLooksAsThePaintedOne_data()
    {
        QTest::addColumn<QPointF>("origin");
        QTest::addColumn<double>("ratio");
        // In device pixels the rows land on whole and half positions: 8.5 stays 8.5 at ratio 1,
        // and 6.25 becomes 12.5 at ratio 2.
        QTest::newRow("on whole pixels") << QPointF(8, 6) << 1.0;
        QTest::newRow("half a pixel across and down") << QPointF(8.5, 6.5) << 1.0;
        QTest::newRow("a high-density screen") << QPointF(8, 6.25) << 2.0;
    }
    void aCardPaintedFromItsImageLooksAsThePaintedOne()
    {
        QFETCH(QPointF, origin);
        QFETCH(double, ratio);
        // Cards from here differ in their title only; width, priority and assignee are the same,
        // so nothing but the title can tell their kept images apart.
        const auto card = [](const QString &title) {
            ProjectTask task = ProjectTask::initial(QStringLiteral("w"), QStringLiteral("p"), QStringLiteral("c"), 1024,
                                                    title, QStringLiteral("u"));
            task.priority = TaskPriority::high;
            task.assignees.set(QStringLiteral("u"), QStringLiteral("Bea"));
            return TaskCardLayout::build(TaskCardData{.task = SharedTask(task)}, 280, QDateTime::currentDateTime());
        };
        const TaskCardLayout first = card(QStringLiteral("Draft the launch post"));
        const TaskCardLayout second = card(QStringLiteral("Book the venue and caterer"));
        // Both cards must have the same size, or the second could not be confused with the first's
        // image and the check on it would prove nothing.
        QCOMPARE(second.cardHeight, first.cardHeight);
        const auto paint = [&](const TaskCardLayout &layout, bool cached) {
            // The 280 wide card at 8 or 8.5 ends before 300, and the extra 20 in height leaves
            // room for its offset and for the shadow below.
            QImage image(QSize(300, int(layout.cardHeight) + 20) * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(0xF4, 0xF1, 0xEC));
            QPainter painter(&image);
            if (cached)
                layout.paintCached(painter, origin);
            else
                layout.paint(painter, origin);
            return image;
        };
        // Gives the largest difference in one channel of one pixel, not an average, so a single
        // misplaced edge counts in full. Both images must have the same size.
        const auto largestDifference = [](const QImage &a, const QImage &b) {
            int largest = 0;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x) {
                    const QRgb p = a.pixel(x, y);
                    const QRgb q = b.pixel(x, y);
                    largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
                }
            return largest;
        };
        const QImage kept = paint(first, true);
        QCOMPARE(paint(first, true), kept);
        const int firstOff = largestDifference(paint(first, false), kept);
        QVERIFY2(firstOff <= 3, qPrintable(QStringLiteral("differs by %1").arg(firstOff)));
        const QImage other = paint(second, true);
        // Text against the card's ground differs far more than the 3 allowed for rounding, so a
        // large difference is evidence that the second title was really drawn. The check after it
        // then shows that it was drawn correctly.
        QVERIFY(largestDifference(other, kept) > 64); // another title
        const int secondOff = largestDifference(paint(second, false), other);
        QVERIFY2(secondOff <= 3, qPrintable(QStringLiteral("differs by %1").arg(secondOff)));
    }

    // Inside a window, where the painted widget sits away from the window's corner, a card
    // shadow drawn from its cached image and a card painted from its kept image land where the
    // directly drawn ones do, not moved by the widget's place in the window.
    void cachedCardImagesLandWhereTheWidgetPaintsThem_data()
    {
        QTest::addColumn<bool>("wholeCard"); // else the shadow alone
        QTest::addColumn<QPointF>("origin");
        QTest::newRow("a shadow") << false << QPointF(8, 6);
        QTest::newRow("a shadow between pixels") << false << QPointF(8.4, 6.7);
        QTest::newRow("a card") << true << QPointF(8, 6);
        QTest::newRow("a card half a pixel across") << true << QPointF(8.5, 6);
    }
    void cachedCardImagesLandWhereTheWidgetPaintsThem()
    {
        QFETCH(bool, wholeCard);
        QFETCH(QPointF, origin);
        ProjectTask task = ProjectTask::initial(QStringLiteral("w"), QStringLiteral("p"), QStringLiteral("c"), 1024,
                                                QStringLiteral("Pack the demo kit"), QStringLiteral("u"));
        const TaskCardLayout layout = TaskCardLayout::build(TaskCardData{.task = SharedTask(task)}, 200, QDateTime::currentDateTime());
        const QColor colour(0, 0, 0, 0x42);
        // Builds a new window for each call, so the two images differ only in the way the card or
        // shadow was drawn.
        const auto grab = [&](bool cached) {
            QWidget window;
            window.resize(320, 200);
            CardPaintProbe inner(&window, [&](QPainter &painter) {
                painter.fillRect(QRect(0, 0, 260, 150), QColor(0xF4, 0xF1, 0xEC));
                painter.setRenderHint(QPainter::Antialiasing);
                if (wholeCard) {
                    if (cached)
                        layout.paintCached(painter, origin);
                    else
                        layout.paint(painter, origin);
                    // The layout's paint calls take the origin as an argument. The shadow is drawn
                    // at (0, 0) instead and needs the translation that follows, so the two cases
                    // must not share it.
                    return;
                }
                painter.translate(origin);
                if (cached) {
                    drawTaskCardShadow(painter, QSizeF(120, 64), colour);
                } else {
                    QPainterPath card;
                    card.addRoundedRect(QRectF(0, 0, 120, 64), TaskCardLayout::kRadius, TaskCardLayout::kRadius);
                    drawShadow(&painter, card, 1, colour);
                }
            });
            // Away from the window's corner by uneven amounts. An image placed without this
            // offset, or with it applied twice, would land 37 across and 23 down from its place
            // and fail the comparison.
            inner.setGeometry(37, 23, 260, 150);
            return window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        const QImage drawn = grab(false);
        const QImage cached = grab(true);
        // Checked before the loops, which use the size of `drawn` to read pixels from both images.
        QCOMPARE(cached.size(), drawn.size());
        int largest = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y);
                const QRgb b = cached.pixel(x, y);
                largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                    std::abs(qBlue(a) - qBlue(b))});
            }
        QVERIFY2(largest <= 3, qPrintable(QStringLiteral("differs by %1").arg(largest)));
    }
    // Due colours and the today mark are the App's clock's: past midnight they change in the
    // view on screen, with nothing else changing.
    void dueColoursAndTodayFollowTheClockPastMidnight_data()
    {
        // The mode travels through the table as an int and is cast back when it is set on the
        // store.
        QTest::addColumn<int>("mode");
        QTest::newRow("board") << int(BoardViewMode::board);
        QTest::newRow("list") << int(BoardViewMode::list);
        QTest::newRow("calendar") << int(BoardViewMode::calendar);
        QTest::newRow("timeline") << int(BoardViewMode::timeline);
    }

    void dueColoursAndTodayFollowTheClockPastMidnight()
    {
        QFETCH(int, mode);
        BoardPage b;
        const QDate first = appToday();
        const QDate second = first.addDays(1);
        QVERIFY(b.open([&](BoardPage &b) {
            b.add(0, QStringLiteral("due at midnight"), [&](ProjectTask &t) { t.dueDate = QDateTime(second, QTime(0, 0)); });
            b.add(0, QStringLiteral("due a day later"),
                  [&](ProjectTask &t) { t.dueDate = QDateTime(second.addDays(1), QTime(0, 0)); });
            // The App starts two minutes before midnight.
            b.frame.clock.advance(std::chrono::milliseconds(appNow().msecsTo(QDateTime(first, QTime(23, 58)))));
        }));
        b.store().setViewMode(BoardViewMode(mode));
        b.frame.settle();
        QCOMPARE(appToday(), first);
        const auto idOf = [&](const QString &title) {
            for (const SharedTask &task : b.store().tasks.peek())
                if (task->title == title)
                    return task->id;
            return QString();
        };
        // At 23:58 the first task is two minutes away and amber, and the other is 24 hours and two
        // minutes away and plain. Past midnight the first turns to the error colour and the second
        // to amber, so both cards have to change.
        const QColor error = currentTheme().colorScheme.error;
        const QColor amber = taskPriorityColor(TaskPriority::high);
        const QColor plain = currentTheme().colorScheme.onSurfaceVariant;
        QWidget *view = b.screen->currentView();
        std::function<bool()> followed;
        // Paints of the list's rows after midnight.
        int paintsAfterMidnight = 0;
        // Only paints made once the App's day has changed are counted, so repaints from opening
        // the view cannot pass for a reaction to midnight.
        MidnightPaintWatch paints([&] {
            if (appToday() == second)
                ++paintsAfterMidnight;
        });
        if (auto *board = qobject_cast<BoardView *>(view)) {
            BoardColumnView *cards = board->columns()[0]->cards();
            const QString atMidnight = idOf(QStringLiteral("due at midnight"));
            const QString dayLater = idOf(QStringLiteral("due a day later"));
            QCOMPARE(cards->shownDueInk(atMidnight), std::optional(amber));
            QCOMPARE(cards->shownDueInk(dayLater), std::optional(plain));
            // Captures copies of the pointers and colours, since the block's own variables are
            // gone when this runs. A card without a due colour gives an empty optional, which
            // equals no colour and so counts as not followed.
            followed = [=] { return cards->shownDueInk(atMidnight) == error && cards->shownDueInk(dayLater) == amber; };
        } else if (auto *list = qobject_cast<TaskListView *>(view)) {
            list->list()->viewport()->installEventFilter(&paints);
            // A reference is needed here: the counter changes after this is set, and a copy would
            // stay at 0. The counter belongs to the test function, so it outlives the waiting.
            followed = [&] { return paintsAfterMidnight > 0; };
        } else if (auto *calendar = qobject_cast<ProjectCalendarView *>(view)) {
            QCOMPARE(calendar->grid()->today(), first);
            followed = [=] { return calendar->grid()->today() == second; };
        } else if (auto *timeline = qobject_cast<ProjectTimelineView *>(view)) {
            QCOMPARE(timeline->today(), first);
            followed = [=] { return timeline->today() == second; };
        }
        // Empty when the view was none of the four kinds, and calling an empty function would
        // throw.
        QVERIFY(followed);
        // Has to be false while it is still the first day; otherwise the wait below would succeed
        // at once without midnight passing.
        QVERIFY(!followed());
        // Midnight is two minutes ahead, well within the five minutes given. Only the clock moves:
        // no task changes and no view is switched, so the change must come from the view following
        // the time.
        QVERIFY(test::advanceUntil(b.frame.clock, followed, std::chrono::minutes(5), std::chrono::seconds(1)));
        QCOMPARE(appToday(), second);
    }
};

VELTRANA_WIDGET_TEST(BoardViewsTest);

} // namespace veltrana

#include "board_views_test.moc"
