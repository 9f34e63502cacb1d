// The project board page signed in over an in-process backend with the access rules on: the
// views against the store's filtered and sorted tasks, dragging cards with the mouse, the
// column and project actions.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/board/board_view.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/shared/task_card.h"
#include "app/screens/shared/task_list_view.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/stores/board_store.h"
#include "app/stores/projects_store.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/widgets/action_menu.h"
#include "backend/engine/triggers/triggered_store.h"
#include "lib/rx/action.h"
#endif

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

// The result keeps the order of the input, so comparing two such lists checks the order of the
// tasks as well as which ones are there.
QStringList titlesOf(const std::vector<SharedTask> &tasks)
{
    QStringList titles;
    for (const SharedTask &task : tasks)
        titles << task->title;
    return titles;
}

// Bea's board "Launch" with tasks in its three columns, open in the App.
struct OpenBoard
{
    // Everything else here hangs on the frame: it supplies the clock, Bea's backend access and the
    // running App, and the page below is found inside its view.
    test::SignedInFrame frame;
    Workspace workspace;
    // A copy taken at creation. The App's own changes to the project do not reach it; those are
    // read from the store's project.
    Project project;
    // Null until open() has found the page, and not owned here. The accessors below dereference it
    // unchecked, so a test has to stop when open() returns false.
    ProjectBoardScreen *screen = nullptr;

    // The index refers to the columns as they were created, not as they stand now. After a column
    // is deleted or moved, column(1) still gives the id of the original second column.
    QString column(int i) const { return project.columns[i].id; }
    BoardStore &store() const { return *screen->store(); }
    BoardView *board() const { return screen->boardView(); }
    // Looks the column up by id on the board, so it must still be shown there: the result is
    // dereferenced without a check.
    BoardColumnView *cards(int i) const { return board()->column(column(i))->cards(); }

    // The titles of a column as the store holds it (board order).
    QStringList storeColumn(int i) const { return titlesOf(store().tasksIn(column(i))); }
    // The titles of a column as the board shows it.
    QStringList shownColumn(int i) const { return titlesOf(cards(i)->tasks()); }
    // The first task with that title wins, so titles must be unique within a test. Callers mostly
    // dereference the result at once, which requires that the task exists.
    std::optional<ProjectTask> task(const QString &title) const
    {
        for (const ProjectTask &task : store().tasks.peek())
            if (task.title == title)
                return task;
        return std::nullopt;
    }

    // Opens the board with the tasks `fill` creates (as Bea, from elsewhere).
    bool open(QSize size, const std::function<void(OpenBoard &)> &fill = {})
    {
        // The workspace and project must exist before `fill` runs, because add() creates its tasks
        // in `project`.
        workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        project = frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        // Runs before the App starts, so the tasks are already stored when the page first loads.
        // It gets the whole struct and may change `project` too, as the edge scrolling test does
        // with its extra columns.
        if (fill)
            fill(*this);
        if (!frame.start(size))
            return false;
        // The page is there right after the navigation, but its board is built only once the
        // project has arrived, so the events are settled before the board is looked at.
        frame.router().go(QStringLiteral("/project/") + project.id);
        screen = qobject_cast<ProjectBoardScreen *>(frame.view()->leafPage());
        if (!screen)
            return false;
        frame.settle();
        // Compares with the local project instead of a fixed three, so a `fill` that adds columns
        // is covered: with five extra ones the board must show eight.
        return screen->boardView() && screen->boardView()->columns().size() == std::size_t(project.columns.size());
    }

    // Writes through Bea's backend access and not through the page's store, so it works before the
    // App starts and, later on, acts as a change from elsewhere. A smaller `order` puts the task
    // higher in the column.
    void add(int column, double order, const QString &title, const std::function<void(ProjectTask &)> &shape = {})
    {
        frame.bea.createTask(frame.clock, project, column, order, title, shape);
    }

    // Presses on the task's card, moves past the start distance and on to the target (the
    // top part of the card `before`, else the free space at the bottom of the column) and
    // releases there; every event goes to the card's column, as a pressed mouse does.
    void drag(const QString &title, int targetColumn, const std::optional<QString> &before)
    {
        // Copied before any event is sent, so the id stays at hand whatever the drag does to the
        // store's list.
        const ProjectTask moving = *task(title);
        // The source is the column that shows the card now, so a card hidden by a filter cannot be
        // dragged.
        BoardColumnView *source = nullptr;
        for (BoardColumnWidget *widget : board()->columns())
            if (widget->cards()->taskIds().contains(moving.id))
                source = widget->cards();
        // A failed QVERIFY returns from this helper only. The test is marked as failed, but its
        // caller carries on with the next line.
        QVERIFY(source);
        const QPoint start = source->cardRect(moving.id).center();
        BoardColumnView *target = cards(targetColumn);
        // Six pixels below the card's top edge counts as before that card. Without a card, the
        // point lies four pixels above the bottom of the column, which is free only while the
        // cards do not fill it.
        const QPoint end = before ? target->cardRect(task(*before)->id).topLeft() + QPoint(40, 6)
                                  : QPoint(target->viewport()->width() / 2, target->viewport()->height() - 4);
        // The events go to the source viewport, so the target point is expressed in its
        // coordinates by way of the screen. For another column it lies outside the source's own
        // rectangle.
        const QPoint endInSource = source->viewport()->mapFromGlobal(target->viewport()->mapToGlobal(end));
        QTest::mousePress(source->viewport(), Qt::LeftButton, {}, start);
        // This short move only starts the drag, which the next line confirms. The move to the
        // target then happens within a running drag.
        QTest::mouseMove(source->viewport(), start + QPoint(0, 12));
        QVERIFY(board()->isDragging());
        QTest::mouseMove(source->viewport(), endInSource);
        QTest::mouseRelease(source->viewport(), Qt::LeftButton, {}, endInSource);
        QVERIFY(!board()->isDragging());
        // Lets the write started by the release finish, so that callers can compare the store
        // right after drag() returns.
        frame.settle();
    }
};

// Three columns: To do a b c, In progress d, Done e (complete).
void fillThreeColumns(OpenBoard &b)
{
    // The orders lie 1024 apart, which leaves room to place a task above the first one, as the 512
    // used further down does. The priorities make the urgent and high filter keep exactly b and d.
    b.add(0, 1024, QStringLiteral("a"), [](ProjectTask &t) { t.priority = TaskPriority::low; });
    b.add(0, 2048, QStringLiteral("b"), [](ProjectTask &t) { t.priority = TaskPriority::urgent; });
    b.add(0, 3072, QStringLiteral("c"));
    b.add(1, 1024, QStringLiteral("d"), [](ProjectTask &t) { t.priority = TaskPriority::high; });
    // The only completed task, so hiding completed ones empties the third column and brings up its
    // empty text.
    b.add(2, 1024, QStringLiteral("e"), [](ProjectTask &t) { t.completedAt = QDateTime::currentDateTimeUtc(); });
}

} // namespace

// Each test function and each data row builds its own frame and board, so nothing carries over
// between them. Within a test the pattern is input, then settle(), then comparison, with the QTRY
// macros where a result may take longer to show.
class ProjectBoardScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void theBoardAndTheListShowExactlyTheFilteredSortedTasks_data()
    {
        // The number selects the case of the switch in the test; 0 falls through to its default
        // and leaves the store as it was opened.
        QTest::addColumn<int>("choice");
        QTest::newRow("no filter") << 0;
        QTest::newRow("urgent and high") << 1;
        QTest::newRow("completed hidden") << 2;
        QTest::newRow("by priority") << 3;
        QTest::newRow("one column") << 4;
    }
    void theBoardAndTheListShowExactlyTheFilteredSortedTasks()
    {
        QFETCH(int, choice);
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        QCOMPARE(b.screen->titleText(), QStringLiteral("Launch"));
        switch (choice) {
        case 1:
            // The toggles add up: with both priorities chosen, b stays in the first column, d in
            // the second, and the third is empty.
            b.store().togglePriorityFilter(TaskPriority::urgent);
            b.store().togglePriorityFilter(TaskPriority::high);
            break;
        case 2:
            b.store().setShowCompleted(false);
            break;
        case 3:
            b.store().setSortBy(TaskSort::priority);
            break;
        case 4:
            // Leaves a, b and c in the first column. The other two columns stay on the board but
            // must show their empty text.
            b.store().setColumnFilter(b.column(0));
            break;
        default:
            break;
        }
        // Read after the choice was applied, and used as the reference for both views: the board
        // and the list must each agree with this one result.
        const std::vector<SharedTask> expected = b.store().filteredSortedTasks.get();
        // The board: each column the tasks of that column in the list's order.
        for (int i = 0; i < 3; ++i) {
            QStringList inColumn;
            // Picking the column's tasks out of the full list keeps their relative order, so the
            // comparison also fails if a column sorts its cards differently from the list.
            for (const ProjectTask &task : expected)
                if (task.columnIdOn(b.project.id) == b.column(i))
                    inColumn << task.title;
            QCOMPARE(b.shownColumn(i), inColumn);
            const QString title = b.board()->column(b.column(i))->title()->text();
            // The header counts the tasks shown, not those stored: with completed tasks hidden,
            // the third column holds e in the store but its header must say 0.
            QCOMPARE(title, QStringLiteral("%1  ·  %2").arg(b.project.columns[i].title).arg(inColumn.size()));
            // isVisibleTo asks whether the label would show if the board were shown, so the answer
            // does not depend on the state of the window around it.
            QCOMPARE(b.board()->column(b.column(i))->emptyText()->isVisibleTo(b.board()), inColumn.isEmpty());
        }
        // The list: the same tasks in the same order.
        b.store().setViewMode(BoardViewMode::list);
        // Fetched after the switch of mode, as the current view is a different widget then. The
        // cast gives null if the page still shows the board.
        auto *list = qobject_cast<TaskListView *>(b.screen->currentView());
        QVERIFY(list);
        QStringList shown;
        for (const QString &id : list->shownTaskIds())
            shown << b.store().taskById(id)->title;
        QCOMPARE(shown, titlesOf(expected));
        // Columns can be added from the board only, so the button has to go away in list mode.
        QVERIFY(!b.screen->addColumnButton()->isVisible());
    }

    void theListSaysWhyItIsEmptyAndTogglesCompletion()
    {
        OpenBoard b;
        // A single task is enough: completing it and then hiding completed tasks empties the whole
        // list.
        QVERIFY(b.open(QSize(1000, 700), [](OpenBoard &b) { b.add(0, 1024, QStringLiteral("only")); }));
        b.store().setViewMode(BoardViewMode::list);
        auto *list = qobject_cast<TaskListView *>(b.screen->currentView());
        QVERIFY(list && !list->emptyText()->isVisibleTo(list));
        const QRect row = list->rowRect(b.task(QStringLiteral("only"))->id);
        // The click goes to the list's viewport, at the place the tile computes for its completion
        // button within this row, so it completes the task instead of opening it.
        QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                          TaskListTile::completionButtonRect(row).center());
        b.frame.settle();
        QVERIFY(b.task(QStringLiteral("only"))->completedAt.has_value());
        // The task still exists but is filtered out, so the empty text must blame the filters and
        // not claim that there are no tasks.
        b.store().setShowCompleted(false);
        QVERIFY(list->emptyText()->isVisibleTo(list));
        QCOMPARE(list->emptyText()->text(), QStringLiteral("No tasks match your filters"));
        // Clearing the filters also shows completed tasks again: the row returns although the task
        // is still complete and setShowCompleted(true) is never called.
        b.store().clearFilters();
        QVERIFY(!list->emptyText()->isVisibleTo(list));
    }

    // A change of the board the backend refuses: the user is told in a snackbar (fail sound),
    // and the board shows what is stored, not what the gesture asked for.
    void aRefusedChangeIsToldAndTheBoardShowsWhatIsStored_data()
    {
        // The gesture picks the branch of the test that performs it; the message is the exact
        // snackbar text expected for it.
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<QString>("message");
        QTest::newRow("a card dragged to another column") << "drag" << "Could not move task";
        QTest::newRow("a column moved right from its menu") << "column" << "Could not move column";
        QTest::newRow("a task completed in the list") << "complete" << "Could not update task";
    }
    void aRefusedChangeIsToldAndTheBoardShowsWhatIsStored()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, message);
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        // The hook is added only after the board is open, since creating the project and its tasks
        // writes to the same collections and would be refused too. The static_cast is unchecked
        // and relies on the server store being a TriggeredDocumentStore.
        static_cast<backend::TriggeredDocumentStore &>(b.frame.services.backend().serverStore())
            .addHook("refused board writes", [](backend::BatchEditor &batch) {
                // A batch may hold several writes, so each is looked at; one write to a task or
                // project is enough to throw. Writes to other collections pass.
                for (std::size_t i = 0; i < batch.writerCount(); ++i) {
                    const std::string &collection = batch.writes()[i].path.collectionId();
                    if (collection == "tasks" || collection == "projects")
                        throw backend::BackendError(backend::ErrorCode::PermissionDenied, "refused by the test");
                }
            });
        // What the board shows before the gesture is also what it must show afterwards, so these
        // copies serve as the expected values.
        const QStringList firstColumn = b.shownColumn(0);
        const QStringList secondColumn = b.shownColumn(1);
        const QString firstColumnId = b.board()->columns()[0]->columnId();
        // Counted rather than searched for, so the check below demands exactly one sound for the
        // refusal, whatever was played while opening.
        const qsizetype soundsBefore = b.frame.sounds().size();
        if (gesture == QLatin1String("drag")) {
            b.drag(QStringLiteral("a"), 1, std::nullopt);
        } else if (gesture == QLatin1String("column")) {
            QToolButton *anchor = b.board()->column(b.column(0))->menuButton();
            // The menu becomes a child of the button it is anchored to, which is how the next line
            // finds it.
            b.screen->openColumnMenu(b.column(0), anchor);
            auto *menu = anchor->findChild<ActionMenu *>();
            QVERIFY(menu);
            QAction *right = nullptr;
            for (QAction *action : menu->actions())
                if (action->text() == QLatin1String("Move right"))
                    right = action;
            // Tells a missing or disabled entry apart from a move that was made and refused, which
            // is what this test is about.
            QVERIFY(right && right->isEnabled());
            right->trigger();
            // Triggering the action from code does not close the menu as a click would, so it is
            // closed by hand.
            menu->close();
        } else {
            b.store().setViewMode(BoardViewMode::list);
            auto *list = qobject_cast<TaskListView *>(b.screen->currentView());
            QVERIFY(list);
            const QRect row = list->rowRect(b.task(QStringLiteral("a"))->id);
            QTest::mouseClick(list->list()->viewport(), Qt::LeftButton, {},
                              TaskListTile::completionButtonRect(row).center());
        }
        b.frame.settle();
        // The refusal comes back asynchronously, so the message is waited for instead of being
        // expected at once.
        QTRY_COMPARE(b.frame.snackBar(), std::optional<QString>(message));
        QCOMPARE(b.frame.sounds().size(), soundsBefore + 1);
        // The waiting checks give the store time to return to the stored values in case it shows
        // the wished ones for a moment. This one matters for the completion gesture, the next for
        // the dragged card.
        QTRY_VERIFY(!b.task(QStringLiteral("a"))->completedAt);
        QTRY_COMPARE(b.storeColumn(0), firstColumn);
        // The completion gesture left the page in list mode; the columns can be compared only on
        // the board.
        b.store().setViewMode(BoardViewMode::board);
        b.frame.settle();
        // Covers the column gesture: had the move to the right taken effect, another column would
        // now come first.
        QTRY_COMPARE(b.board()->columns()[0]->columnId(), firstColumnId);
        QTRY_COMPARE(b.shownColumn(0), firstColumn);
        QCOMPARE(b.shownColumn(1), secondColumn);
    }

    void draggingCardsMovesThemBetweenAndWithinColumns()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        // One drag and the two columns as they must be after it. An empty `before` means a drop on
        // the free space of the column.
        struct Step
        {
            const char *what;
            QString task;
            int column;
            std::optional<QString> before;
            QStringList todo, doing;
        };
        // The steps build on each other, so their order matters. From a b c and d, the first gives
        // c a b; the second takes a over, leaving c b and a d; the third appends b, giving c and a
        // d b. The last two reorder the second column only, to d a b and then a b d.
        const Step steps[] = {
            {"above another card of its column", "c", 0, "a", {"c", "a", "b"}, {"d"}},
            {"onto another column's card", "a", 1, "d", {"c", "b"}, {"a", "d"}},
            {"onto another column's free space: appended", "b", 1, std::nullopt, {"c"}, {"a", "d", "b"}},
            {"back down its own column", "a", 1, "b", {"c"}, {"d", "a", "b"}},
            {"the first card of its column to its end", "d", 1, std::nullopt, {"c"}, {"a", "b", "d"}},
        };
        for (const Step &step : steps) {
            b.drag(step.task, step.column, step.before);
            // With no filter and the default order, the store and the board must agree after each
            // step, so both are compared with the same lists.
            QCOMPARE(b.storeColumn(0), step.todo);
            QCOMPARE(b.storeColumn(1), step.doing);
            QCOMPARE(b.shownColumn(0), step.todo);
            QCOMPARE(b.shownColumn(1), step.doing);
        }
    }

    void aDropWhereTheCardAlreadyIsWritesNothing()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        struct Case
        {
            const char *what;
            QString task;
            int column;
            std::optional<QString> before;
        };
        // Each drop asks for the place the card already has: a is directly above b already, and c
        // and d are already last in their columns. As nothing changes, each case starts from the
        // same a b c.
        const Case cases[] = {
            {"onto itself", "b", 0, "b"},
            {"onto the card right below it", "a", 0, "b"},
            {"the last card onto its own column", "c", 0, std::nullopt},
            {"the only card onto its own column", "d", 1, std::nullopt},
        };
        for (const Case &c : cases) {
            b.drag(c.task, c.column, c.before);
            QCOMPARE(b.storeColumn(0), (QStringList{"a", "b", "c"}));
            // A new task has no update time, so a value here would reveal a write even when the
            // order came out the same.
            QCOMPARE(b.task(c.task)->updatedAt, std::nullopt);
        }
        // While hovering over itself the card shows no drop line and no column lights up.
        const QString a = b.task(QStringLiteral("a"))->id;
        const QPoint centre = b.cards(0)->cardRect(a).center();
        QTest::mousePress(b.cards(0)->viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseMove(b.cards(0)->viewport(), centre + QPoint(0, 10));
        // The drag has really begun, so the missing line and highlight below are not just the
        // state before a drag.
        QVERIFY(b.board()->dragFeedback() && b.board()->dragFeedback()->isVisible());
        QCOMPARE(b.cards(0)->dropIndicator(), std::nullopt);
        QVERIFY(!b.board()->column(b.column(0))->isHighlighted());
        // Escape ends the drag while the button is still down. The release that follows completes
        // the press and must neither drop the card nor write.
        QTest::keyClick(b.cards(0), Qt::Key_Escape);
        QVERIFY(!b.board()->isDragging());
        QTest::mouseRelease(b.cards(0)->viewport(), Qt::LeftButton, {}, centre);
        b.frame.settle();
        QCOMPARE(b.task(QStringLiteral("a"))->updatedAt, std::nullopt);
    }

    void underAnotherSortADropOnlyChangesTheColumn()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        // From here on a card's place is decided by its title, so a drop can choose a column but
        // not a position in it.
        b.store().setSortBy(TaskSort::title);
        // Over a card of another column: the column lights up, no line on the card.
        const ProjectTask a = *b.task(QStringLiteral("a"));
        const QPoint start = b.cards(0)->cardRect(a.id).center();
        const QPoint over = b.cards(1)->cardRect(b.task(QStringLiteral("d"))->id).topLeft() + QPoint(40, 6);
        const QPoint overInSource = b.cards(0)->viewport()->mapFromGlobal(b.cards(1)->viewport()->mapToGlobal(over));
        QTest::mousePress(b.cards(0)->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(b.cards(0)->viewport(), start + QPoint(0, 12));
        QTest::mouseMove(b.cards(0)->viewport(), overInSource);
        QCOMPARE(b.cards(1)->dropIndicator(), std::nullopt);
        // The highlight of the whole column stands in for the drop line: it shows the one thing
        // that this drop will change.
        QVERIFY(b.board()->column(b.column(1))->isHighlighted());
        QTest::mouseRelease(b.cards(0)->viewport(), Qt::LeftButton, {}, overInSource);
        b.frame.settle();
        // Appended in board order; the list shows it where the sort puts it.
        QCOMPARE(b.storeColumn(1), (QStringList{"d", "a"}));
        // The store has d before a, because the card was appended although it was dropped on the
        // top part of d. The board sorts by title and shows a first.
        QCOMPARE(b.shownColumn(1), (QStringList{"a", "d"}));
        // Within its own column a drop writes nothing.
        const auto written = b.task(QStringLiteral("a"))->updatedAt;
        // Both drags stay inside one column: a has been in the second column since the drop above,
        // and b never left the first.
        b.drag(QStringLiteral("a"), 1, QStringLiteral("d"));
        b.drag(QStringLiteral("b"), 0, QStringLiteral("c"));
        // The time of the earlier move between columns must still stand, so a is compared with
        // that value, whereas b was never written and must have none.
        QCOMPARE(b.task(QStringLiteral("a"))->updatedAt, written);
        QCOMPARE(b.task(QStringLiteral("b"))->updatedAt, std::nullopt);
        QCOMPARE(b.storeColumn(0), (QStringList{"b", "c"}));
    }

    void draggingToTheEdgeScrollsTheBoard()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(800, 600), [](OpenBoard &b) {
            // Five columns are added to the usual three and stored before the App starts. The
            // local project is changed as well, so open() expects eight.
            b.add(0, 1024, QStringLiteral("far"));
            for (int i = 0; i < 5; ++i)
                b.project.columns.append(KanbanColumn::create(QStringLiteral("Extra %1").arg(i)));
            test::drive(b.frame.clock, b.frame.bea.projects.updateProject(b.project));
        }));
        QCOMPARE(b.board()->columns().size(), std::size_t(8));
        QScrollBar *bar = b.board()->horizontalScrollBar();
        QCOMPARE(bar->value(), 0);
        // Makes sure the eight columns do not fit in the window; without room to scroll, the wait
        // below could never succeed.
        QVERIFY(bar->maximum() > 0);
        BoardColumnView *source = b.cards(0);
        const QPoint start = source->cardRect(b.task(QStringLiteral("far"))->id).center();
        // Six pixels inside the right edge of the visible board, converted to the coordinates of
        // the source column, which receives all the events.
        const QPoint edge = source->viewport()->mapFromGlobal(
            b.board()->viewport()->mapToGlobal(QPoint(b.board()->viewport()->width() - 6, 200)));
        QTest::mousePress(source->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(source->viewport(), start + QPoint(12, 0));
        QTest::mouseMove(source->viewport(), edge);
        // No further mouse events are sent during this wait, so the board has to keep scrolling by
        // itself while the pointer rests at the edge.
        QTRY_VERIFY(bar->value() > 200);
        QTest::mouseRelease(source->viewport(), Qt::LeftButton, {}, edge);
        // How far the board has scrolled by now varies, so the test does not name the column that
        // took the card and only checks that it left the first.
        b.frame.settle();
        // Dropped on the column now under the pointer: one of the columns further right.
        QVERIFY(b.storeColumn(0).isEmpty());
    }

    void columnActionsAskAndWrite()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        // Answers the open dialog and waits for the result. Dialogs without a text field ignore
        // `text`, which is why the delete confirmations pass an empty one. The field is cleared
        // first because renaming opens it with the current title.
        const auto answer = [&](const QString &text, const char *button) {
            ModalOverlay *overlay = b.frame.overlay();
            QVERIFY(overlay);
            auto *field = overlay->findChild<QLineEdit *>(QStringLiteral("dialogField"));
            if (field) {
                field->clear();
                QTest::keyClicks(field, text);
            }
            QTest::mouseClick(overlay->findChild<QPushButton *>(QString::fromLatin1(button)), Qt::LeftButton);
            b.frame.settle();
        };
        // Add column: blank does nothing, a title is trimmed and appended.
        QTest::mouseClick(b.screen->addColumnButton(), Qt::LeftButton);
        QCOMPARE(b.frame.overlay()->options().accessibleName, QStringLiteral("Add column"));
        answer(QStringLiteral("   "), "confirmButton");
        // Read from the store, because the local project copy never learns about columns added
        // through the page.
        QCOMPARE(b.store().project.peek()->columns.size(), 3);
        QTest::mouseClick(b.screen->addColumnButton(), Qt::LeftButton);
        answer(QStringLiteral("  Review "), "confirmButton");
        QCOMPARE(b.store().project.peek()->columns.size(), 4);
        QCOMPARE(b.store().project.peek()->columns.back().title, QStringLiteral("Review"));
        QCOMPARE(b.board()->columns().size(), std::size_t(4));

        // Rename: unchanged does nothing, a new title is written.
        const QString review = b.store().project.peek()->columns.back().id;
        // The new column is known by the id taken from the store, which stays the same while it is
        // renamed and moved. The coroutine is started directly, and processing events gives it the
        // chance to open its dialog.
        async::spawn(b.screen->renameColumn(review), "test");
        QCoreApplication::processEvents();
        QCOMPARE(b.frame.overlay()->findChild<QLineEdit *>(QStringLiteral("dialogField"))->text(),
                 QStringLiteral("Review"));
        answer(QStringLiteral("Review"), "confirmButton");
        // The unchanged answer ended the first rename, so a second one has to be started to enter
        // a new title.
        async::spawn(b.screen->renameColumn(review), "test");
        QCoreApplication::processEvents();
        answer(QStringLiteral("QA"), "confirmButton");
        QCOMPARE(b.store().project.peek()->columns.back().title, QStringLiteral("QA"));
        QCOMPARE(b.board()->column(review)->title()->text(), QStringLiteral("QA  ·  0"));

        // Quick add from the column's button: the new task comes first in the column.
        QTest::mouseClick(b.board()->column(b.column(1))->addButton(), Qt::LeftButton);
        answer(QStringLiteral("Write notes"), "confirmButton");
        QCOMPARE(b.storeColumn(1), (QStringList{"Write notes", "d"}));
        QTest::mouseClick(b.board()->column(b.column(1))->addButton(), Qt::LeftButton);
        // Text was typed but the dialog is cancelled, so the column must keep its two tasks.
        answer(QStringLiteral("never"), "cancelButton");
        QCOMPARE(b.storeColumn(1).size(), 2);

        // Move a column left and right.
        async::spawn(b.store().moveColumn(review, -1), "test");
        b.frame.settle();
        // The added column was fourth, at index 3; one step to the left puts it at index 2, before
        // the completed column.
        QCOMPARE(b.board()->columns()[2]->columnId(), review);

        // Delete a column with tasks: they go to the first column.
        async::spawn(b.screen->deleteColumn(b.column(1)), "test");
        QCoreApplication::processEvents();
        QCOMPARE(b.frame.overlay()->options().accessibleName, QStringLiteral("Delete column?"));
        answer(QString(), "confirmButton");
        QCOMPARE(b.store().project.peek()->columns.size(), 3);
        // The tasks of the deleted column are placed after a b c and keep their own order, so the
        // quickly added one stays ahead of d.
        QCOMPARE(b.storeColumn(0), (QStringList{"a", "b", "c", "Write notes", "d"}));
        // column(1) still gives the id of the deleted column, for which the board must have no
        // widget left.
        QVERIFY(!b.board()->column(b.column(1)));

        // Down to one column: deleting it is refused.
        for (const QString &id : {review, b.column(2)}) {
            // Two of the three remaining columns go, one after the other, each with its own
            // confirmation, which leaves the original first column.
            async::spawn(b.screen->deleteColumn(id), "test");
            QCoreApplication::processEvents();
            answer(QString(), "confirmButton");
        }
        QCOMPARE(b.store().project.peek()->columns.size(), 1);
        async::spawn(b.screen->deleteColumn(b.column(0)), "test");
        QCoreApplication::processEvents();
        // The refusal comes before any question: there must be no dialog to confirm, only the
        // message.
        QVERIFY(!b.frame.overlay());
        QCOMPARE(b.frame.snackBar(), std::optional<QString>(QStringLiteral("A board needs at least one column")));
    }

    // A card or row pressed, then moved down by a task arriving above it before the release:
    // the card now under the pointer is not opened, and a click on it afterwards is.
    void aReleaseOpensOnlyTheCardItWasPressedOn_data()
    {
        QTest::addColumn<bool>("list");
        QTest::newRow("board") << false;
        QTest::newRow("list") << true;
    }
    void aReleaseOpensOnlyTheCardItWasPressedOn()
    {
        QFETCH(bool, list);
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        // These four hide the difference between board and list, so the press, release and click
        // below are written once. `at` is in the coordinates of `surface`.
        QWidget *surface = nullptr;
        QPoint at;
        std::unique_ptr<QSignalSpy> opened;
        // A function rather than a value, because the card at this point changes when the new task
        // arrives. It captures `at` by reference, so it must not outlive this test.
        std::function<QString()> underThePointer;
        if (list) {
            b.store().setViewMode(BoardViewMode::list);
            auto *view = qobject_cast<TaskListView *>(b.screen->currentView());
            QVERIFY(view);
            surface = view->list()->viewport();
            at = view->rowRect(b.task(QStringLiteral("a"))->id).center();
            opened = std::make_unique<QSignalSpy>(view, &TaskListView::taskActivated);
            underThePointer = [view, &at] {
                return view->list()->taskModel()->tile(view->list()->indexAt(at).row()).task->id;
            };
        } else {
            surface = b.cards(0)->viewport();
            at = b.cards(0)->cardRect(b.task(QStringLiteral("a"))->id).center();
            opened = std::make_unique<QSignalSpy>(b.board(), &BoardView::taskActivated);
            underThePointer = [&b, &at] { return b.cards(0)->taskIds().at(b.cards(0)->cardAt(at)); };
        }
        QTest::mousePress(surface, Qt::LeftButton, {}, at);
        b.add(0, 512, QStringLiteral("z")); // from elsewhere, above "a"
        b.frame.settle();
        const QString now = underThePointer();
        // Proves that the new task really pushed a away from the pointer; otherwise the release
        // would hit the pressed card and the check below would mean nothing.
        QVERIFY(now != b.task(QStringLiteral("a"))->id);
        QTest::mouseRelease(surface, Qt::LeftButton, {}, at);
        b.frame.settle();
        // Press and release hit the same point but different tasks, so neither of the two may be
        // opened.
        QCOMPARE(opened->size(), 0);
        QTest::mouseClick(surface, Qt::LeftButton, {}, at);
        b.frame.settle();
        QCOMPARE(opened->size(), 1);
        // The complete click opens the task that is under the pointer now, not the one pressed
        // earlier; the signal's first argument is its id.
        QCOMPARE(opened->first().first().toString(), now);
    }

    void aNewColumnIsScrolledIntoView()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(900, 700), fillThreeColumns));
        // The column must lie wholly inside the visible part of the board, so one that is cut off
        // at the edge does not count as shown.
        const auto shown = [&](BoardColumnWidget *column) {
            const QRect place(column->mapTo(b.board()->viewport(), QPoint(0, 0)), column->size());
            return b.board()->viewport()->rect().contains(place);
        };
        // Each added column makes the board wider, from three columns up to six, so the last ones
        // need scrolling in a window of this width.
        for (const QString &title : {QStringLiteral("Review"), QStringLiteral("QA"), QStringLiteral("Ship")}) {
            QTest::mouseClick(b.screen->addColumnButton(), Qt::LeftButton);
            ModalOverlay *overlay = b.frame.overlay();
            QVERIFY(overlay);
            QTest::keyClicks(overlay->findChild<QLineEdit *>(QStringLiteral("dialogField")), title);
            QTest::mouseClick(overlay->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
            b.frame.settle();
            // Waits until the last column is the new one, since before that the next check could
            // pass on the previous last column. Only the start is compared because the header goes
            // on with the task count.
            QTRY_VERIFY(b.board()->columns().back()->title()->text().startsWith(title));
            QTRY_VERIFY(shown(b.board()->columns().back()));
        }
    }

    // The column menu moves a column only where there is room, and deleting the first column
    // names the column its tasks go to.
    void columnMenusOfferOnlyWhatCanBeDone()
    {
        OpenBoard b;
        QVERIFY(b.open(QSize(1200, 800), fillThreeColumns));
        // Opens the menu of one column and returns its enabled move entries, in menu order.
        const auto enabledMoves = [&](int i) {
            QToolButton *anchor = b.board()->column(b.column(i))->menuButton();
            b.screen->openColumnMenu(b.column(i), anchor);
            QStringList enabled;
            auto *menu = anchor->findChild<QMenu *>(QStringLiteral("columnMenu"));
            // The lambda returns a value, so QVERIFY cannot be used in it. This text makes the
            // comparison fail with a readable reason instead.
            if (!menu)
                return QStringList{QStringLiteral("no menu")};
            for (QAction *action : menu->actions())
                if (action->text().startsWith(QLatin1String("Move")) && action->isEnabled())
                    enabled << action->text();
            menu->close();
            // Closing alone could leave the menu as a child of the button, where a later search by
            // name would find the old one.
            delete menu;
            return enabled;
        };
        // The first column has no left neighbour and the last no right one; only the middle one
        // can go both ways.
        QCOMPARE(enabledMoves(0), QStringList{"Move right"});
        QCOMPARE(enabledMoves(1), (QStringList{"Move left", "Move right"}));
        QCOMPARE(enabledMoves(2), QStringList{"Move left"});

        // Collects the texts of the delete dialog and then cancels it, so the columns stay as they
        // are for the next call. Without a dialog the list is empty and the checks below fail.
        const auto confirmation = [&](int i) {
            async::spawn(b.screen->deleteColumn(b.column(i)), "test");
            QCoreApplication::processEvents();
            QStringList texts;
            if (ModalOverlay *overlay = b.frame.overlay()) {
                for (TextLabel *label : overlay->findChildren<TextLabel *>())
                    texts << label->text();
                QTest::mouseClick(overlay->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
                b.frame.settle();
            }
            return texts;
        };
        // The first column cannot hand its tasks to itself, so they go to the second, which the
        // dialog names. Any other column hands them to the first.
        QVERIFY(confirmation(0).contains(QStringLiteral("Tasks in “To do” will be moved to “In progress”.")));
        QVERIFY(confirmation(1).contains(QStringLiteral("Tasks in “In progress” will be moved to the first column.")));
        // Both dialogs were cancelled, so no column may be gone.
        QCOMPARE(b.store().project.peek()->columns.size(), 3);
    }

    // Archived or deleted from the board's menu, deleted from the projects list (its store) or
    // in another session: no dead board stays on screen, the board goes back to the projects.
    void archivingOrDeletingLeavesThePage_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("how"); // "archive", "delete" (the board's menu), "list", "elsewhere"
        QTest::addColumn<QString>("snack"); // empty: none on this page
        QTest::newRow("archive, wide") << QSize(1200, 800) << "archive" << QStringLiteral("Project archived");
        QTest::newRow("delete, wide") << QSize(1200, 800) << "delete" << QStringLiteral("Project deleted");
        QTest::newRow("archive, narrow") << QSize(600, 800) << "archive" << QStringLiteral("Project archived");
        QTest::newRow("deleted from the projects list, wide") << QSize(1200, 800) << "list" << QString();
        QTest::newRow("deleted in another session, wide") << QSize(1200, 800) << "elsewhere" << QString();
        QTest::newRow("deleted in another session, narrow") << QSize(600, 800) << "elsewhere" << QString();
    }
    void archivingOrDeletingLeavesThePage()
    {
        QFETCH(QSize, size);
        QFETCH(QString, how);
        QFETCH(QString, snack);
        OpenBoard b;
        QVERIFY(b.open(size, fillThreeColumns));
        // Leaving the page may destroy it, which would leave b.screen dangling. The QPointer turns
        // null in that case and can still be asked at the end.
        QPointer<ProjectBoardScreen> page = b.screen;
        if (how == QLatin1String("delete")) {
            async::spawn(b.screen->confirmDeleteProject(), "test");
            QCoreApplication::processEvents();
            QCOMPARE(b.frame.overlay()->options().accessibleName, QStringLiteral("Delete project?"));
            QTest::mouseClick(b.frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton")),
                              Qt::LeftButton);
        } else if (how == QLatin1String("archive")) {
            // Archiving asks no question here, so there is no dialog to answer, unlike deleting.
            async::spawn(b.screen->toggleProjectArchive(true), "test");
        } else if (how == QLatin1String("list")) {
            const auto projects = b.frame.store<ProjectsStore>();
            QVERIFY(projects);
            // Goes through the App's own projects store and past the board page, which must notice
            // the deletion by itself.
            QVERIFY(test::drive(b.frame.clock, projects->deleteProject(b.project)));
        } else {
            // Goes through Bea's backend access, so the App learns of the deletion only from the
            // changed data.
            test::drive(b.frame.clock, b.frame.bea.projects.deleteProject(b.workspace.id, b.project.id));
        }
        b.frame.settle();
        // Only the rows that act from the board's own menu expect a message and the success sound
        // from this page; for the others nothing is checked here.
        if (!snack.isEmpty()) {
            QCOMPARE(b.frame.snackBar(), std::optional<QString>(snack));
            QVERIFY(b.frame.sounds().contains(QStringLiteral("assets/audio/success.wav")));
        }
        QTRY_COMPARE(b.frame.router().location(), QStringLiteral("/projects"));
        // Both outcomes are fine: the page may be destroyed or merely hidden, but it must not stay
        // on screen.
        QTRY_VERIFY(!page || !page->isVisible());
    }

    void beforeTheProjectArrivesThePageWaits()
    {
        // Uses the frame directly, because OpenBoard::open() counts a page without a board view as
        // a failure, and that is just what is expected here.
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Studio"));
        QVERIFY(frame.start(QSize(1000, 700)));
        // No project with this id was created, so the page stays in the state it has before its
        // project arrives.
        frame.router().go(QStringLiteral("/project/unknown"));
        auto *screen = qobject_cast<ProjectBoardScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        frame.settle();
        QCOMPARE(screen->titleText(), QStringLiteral("…"));
        QVERIFY(!screen->boardView());
        // The project menu has nothing to act on without a project and is hidden, while the button
        // for adding a column is there already.
        QVERIFY(!screen->projectMenuButton()->isVisible());
        QVERIFY(screen->addColumnButton()->isVisible());
    }
};

VELTRANA_WIDGET_TEST(ProjectBoardScreenTest);

} // namespace veltrana

#include "project_board_screen_test.moc"
