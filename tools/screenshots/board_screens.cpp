// The project board: the column board, the list, the calendar and the timeline of a busy
// project, an empty board, and the filter and sort sheet over the board.

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/references/typed_reference.h"
#include "app/data/typed_documents.h"
#include "app/data/repositories/project_repository.h"
#include "app/screens/board/project_board_screen.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/board_store.h"

#include <QCoreApplication>

namespace veltrana::screenshots {

namespace {

// Each screen of this file is taken at both sizes, one wide and one narrow.
const QList<QSize> kBoardSizes{QSize(1440, 900), QSize(600, 800)};

// Ten short rounds rather than one, because handling one event often posts others (a layout, a
// repaint, a store's answer). A round ends early when nothing is waiting, so 20 ms is a limit and
// not a pause.
void settleBoard()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The titles repeat after eight tasks: task 9 has the title of task 1. They mix very short and
// very long texts, so cards of different heights stand in one column.
QString taskTitle(int i)
{
    static const QStringList titles = {
        QStringLiteral("Write the release notes for the spring update"),
        QStringLiteral("Fix login on older Android phones"),
        QStringLiteral("Review the onboarding copy with design and make sure every screen reads well in Filipino"),
        QStringLiteral("QA pass"),
        QStringLiteral("Move the staging database to the new cluster"),
        QStringLiteral("Update the pricing page"),
        QStringLiteral("Board: keyboard shortcuts for moving cards"),
        QStringLiteral("Plan the customer interviews"),
    };
    return titles[i % titles.size()];
}

// Ana's "Spring launch" (id "launch") with 44 tasks in four columns, and the empty "New ideas".
void busyBoard(SignedInBackend &backend)
{
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    backend.addMarco(harbour);
    backend.makeActive(harbour);
    ProjectRepository projects(*backend.database, sharedLogger());
    Project launch = Project::initial(harbour.id, QStringLiteral("Spring launch"), std::nullopt, 0xFF5C6BC0,
                                      QString::fromLatin1(kSignedInUid));
    // The id is fixed before the project is stored, because the task collection below and the
    // location /project/launch both name it.
    launch.id = QStringLiteral("launch");
    launch.columns = {KanbanColumn::create(QStringLiteral("Backlog")), KanbanColumn::create(QStringLiteral("To do")),
                      KanbanColumn::create(QStringLiteral("In progress")), KanbanColumn::create(QStringLiteral("Done"))};
    launch.labels = {TaskLabel::create(QStringLiteral("Bug"), 0xFFE53935),
                     TaskLabel::create(QStringLiteral("Design"), 0xFF8E24AA),
                     TaskLabel::create(QStringLiteral("Marketing"), 0xFF00897B)};
    // Blocks until the project is stored, so its tasks are written under a document that exists.
    QCoro::waitFor(projects.createProject(launch));
    Project empty = Project::initial(harbour.id, QStringLiteral("New ideas"), std::nullopt, 0xFF00897B,
                                     QString::fromLatin1(kSignedInUid));
    empty.id = QStringLiteral("ideas");
    QCoro::waitFor(projects.createProject(empty));

    // Tasks go straight into the project's subcollection, which lets the loop set any field, such
    // as the creation time.
    TypedCollectionReference<ProjectTask> tasks{*backend.database,
                                                backend.database->collection("workspaces")
                                                    .doc(harbour.id.toStdString())
                                                    .collection("projects")
                                                    .doc("launch")
                                                    .collection("tasks"),
                                                documentConverter<ProjectTask>()};
    // All dates are counted from the moment of the run, so the calendar and the timeline have
    // tasks around today on whatever day the pictures are taken.
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 44; ++i) {
        // Tasks are dealt out in turn, 11 to a column. The number 1024 * (i + 1) rises with i, so
        // neighbours within one column lie 4096 apart.
        const int column = i % 4;
        ProjectTask task = ProjectTask::initial(harbour.id, launch.id, launch.columns[column].id, 1024.0 * (i + 1),
                                                taskTitle(i), QString::fromLatin1(kSignedInUid));
        // Two digits with a leading zero, "t00" to "t43"; the blocked tasks below refer to "t00"
        // by this form.
        task.id = QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'));
        // Depends on i modulo 4, as the column does: columns 0 to 3 get the values 0, 3, 2 and 1.
        task.priority = TaskPriority((i * 3) % 4);
        task.createdAt = now.addDays(-(i % 9));
        // Two of three tasks have a due date, from 4 days ago to 8 days ahead, so some are
        // overdue.
        if (i % 3 != 2)
            task.dueDate = now.addDays((i % 13) - 4);
        // Tasks of the second column start 4 days before their due date: task 1 runs from 7 to 3
        // days ago. Task 5 has a start but no due date, since 5 % 3 is 2.
        if (i % 4 == 1)
            task.startDate = now.addDays((i % 13) - 8);
        if (i % 5 == 0)
            task.labelIds = {launch.labels[std::size_t(i % 3)].id};
        // Comes after the single label and replaces it: task 10 meets both conditions and ends
        // with the first two labels.
        if (i % 7 == 3)
            task.labelIds = {launch.labels[0].id, launch.labels[1].id};
        if (i % 3 == 0)
            task.subtasks = {Subtask::create(QStringLiteral("Draft"), 1), Subtask::create(QStringLiteral("Review"), 2),
                             Subtask::create(QStringLiteral("Ship"), 3)};
        // Must keep the same condition as the subtasks above, since it writes to the first of
        // them.
        if (i % 3 == 0)
            task.subtasks[0].isDone = true;
        if (i % 2 == 0)
            task.assignees.set(QString::fromLatin1(kSignedInUid), QStringLiteral("Ana Reyes"));
        if (i % 3 == 0)
            task.assignees.set(QString::fromLatin1(kMarcoUid), QStringLiteral("Marco Bellini"));
        if (i % 11 == 4)
            task.score = 5;
        if (i % 10 == 6)
            task.blockedByIds = {QStringLiteral("t00")};
        // Column 3 is "Done", so its tasks also carry a completion time.
        if (column == 3)
            task.completedAt = now.addDays(-1);
        QCoro::waitFor(tasks.doc(task.id.toStdString()).set(task));
    }
}

QWidget *boardApp(const Context &context)
{
    return signedInApp(context.themeName, busyBoard);
}

// The first visible board under the widget, or null when none is shown; callers then leave out
// their step on the screen.
ProjectBoardScreen *boardScreen(QWidget *widget)
{
    for (ProjectBoardScreen *screen : widget->findChildren<ProjectBoardScreen *>())
        if (screen->isVisible())
            return screen;
    return nullptr;
}

// Opens the board at the location in the view mode.
std::function<void(QWidget *, const Context &)> board(const QString &location, BoardViewMode mode)
{
    return [location, mode](QWidget *widget, const Context &) {
        untilTheAppShows(widget);
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->go(location);
        // The route must have built its screen before the lookup below, or no store would be found
        // and the view mode would stay as it was.
        settleBoard();
        if (ProjectBoardScreen *screen = boardScreen(widget))
            screen->store()->setViewMode(mode);
        settleBoard();
    };
}

void withFilterSheet(QWidget *widget, const Context &context)
{
    // board() only returns a function, so it is called here at once; the filters are then set on a
    // board that is already open.
    board(QStringLiteral("/project/launch"), BoardViewMode::board)(widget, context);
    if (ProjectBoardScreen *screen = boardScreen(widget)) {
        screen->store()->togglePriorityFilter(TaskPriority::high);
        // Takes the label's id from the loaded project, because ids come from TaskLabel::create
        // and are not known beforehand. Index 1 is "Design".
        screen->store()->toggleLabelFilter(screen->store()->project.peek()->labels[1].id);
        screen->openFilterSheet();
    }
    settleBoard();
}

} // namespace

// The four view modes share one project and differ only in the mode handed to the store.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("board-columns"), boardApp,
                           board(QStringLiteral("/project/launch"), BoardViewMode::board), kBoardSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("board-list"), boardApp,
                           board(QStringLiteral("/project/launch"), BoardViewMode::list), kBoardSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("board-calendar"), boardApp,
                           board(QStringLiteral("/project/launch"), BoardViewMode::calendar), kBoardSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("board-timeline"), boardApp,
                           board(QStringLiteral("/project/launch"), BoardViewMode::timeline), kBoardSizes});
// Opens the second project, which busyBoard() stores without columns or tasks of its own.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("board-empty"), boardApp,
                           board(QStringLiteral("/project/ideas"), BoardViewMode::board), kBoardSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("board-filter-sheet"), boardApp, withFilterSheet, kBoardSizes});

} // namespace veltrana::screenshots
