// The projects tab: the list with its my-tasks preview and cards (busy, archived, empty), the
// create and edit project sheets, the label editor, the share task sheet, the quick-find
// dialog, the task page and my tasks (busy and empty).

#include "screenshot_registry.h"
#include "signed_in_backend.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/references/typed_reference.h"
#include "app/data/typed_documents.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/projects/label_editor_sheet.h"
#include "app/screens/projects/project_sheets.h"
#include "app/screens/projects/projects_screen.h"
#include "app/screens/projects/share_task_sheet.h"
#include "app/screens/projects/task_search_dialog.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/board_store.h"
#include "app/stores/projects_store.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace veltrana::screenshots {

namespace {

// Must stay above the registrations at the end of the file: dynamic initialization runs top to
// bottom within one file, and each Screen copies this list while it is being registered.
const QList<QSize> kProjectsSizes{QSize(1440, 900), QSize(640, 800)};

// Gives queued work such as layouts, posted events and database callbacks a chance to run before
// the next step or the grab.
void settleProjectsTab()
{
    // processEvents returns early once nothing is pending, so 20 ms is a ceiling per round and the
    // loop takes at most roughly 240 ms. Several rounds are needed because handling one event can
    // queue another.
    for (int i = 0; i < 12; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Cycles through six titles, so the twelve tasks of a project show each title twice. The index
// must not be negative, since the remainder would then be negative too.
QString projectTaskTitle(int i)
{
    static const QStringList titles = {
        QStringLiteral("Write the release notes for the spring update"),
        QStringLiteral("Fix login on older Android phones"),
        QStringLiteral("Review the onboarding copy with design and make sure every screen reads well in Filipino"),
        QStringLiteral("QA pass"),
        QStringLiteral("Move the staging database to the new cluster"),
        QStringLiteral("Update the pricing page"),
    };
    return titles[i % titles.size()];
}

// One row of the seed table in busyProjects. The rows are written as positional aggregates, so the
// field order here must match the order of the values there.
struct SeededProject
{
    QString id;
    QString name;
    std::optional<QString> description;
    // Left empty for a project without a colour of its own, which is a case the list has to show.
    std::optional<std::int64_t> color;
    bool archived = false;
};

// Ana's workspace with five projects (one archived, one of Marco's), tasks assigned to her on
// two of them, and two channels.
void busyProjects(SignedInBackend &backend)
{
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    backend.addMarco(harbour);
    backend.makeActive(harbour);
    backend.unreadChannel(harbour, QStringLiteral("launch-room"));
    backend.unreadChannel(harbour, QStringLiteral("general"));
    ProjectRepository projects(*backend.database, sharedLogger());
    // Order matters here: the first two rows are the projects that receive tasks below, and the
    // row position also sets the creation time. The id "launch" is repeated in the routes and
    // lookups further down.
    const std::vector<SeededProject> seeded{
        {QStringLiteral("launch"), QStringLiteral("Spring launch"),
         QStringLiteral("Everything that has to ship before the April campaign goes live"), 0xFFC58D4B},
        {QStringLiteral("site"), QStringLiteral("Website revamp"), std::nullopt, 0xFF29537B},
        {QStringLiteral("hiring"), QStringLiteral("Hiring plan for the design and research team in Manila"),
         QStringLiteral("Roles, interview loops and onboarding"), 0xFF8B74E6},
        {QStringLiteral("ideas"), QStringLiteral("ideas"), std::nullopt, std::nullopt},
        {QStringLiteral("old"), QStringLiteral("Q3 roadmap"), QStringLiteral("Done and dusted"), 0xFFC74621, true},
    };
    // Keeps the projects as they were stored, because the tasks below need their column and label
    // ids.
    std::vector<Project> made;
    // Created a minute apart, so that the list shows them in this order on every run.
    const QDateTime firstCreated = QDateTime::currentDateTime().addDays(-30);
    for (const SeededProject &s : seeded) {
        // The fallback colour merely satisfies the argument; the colour is overwritten below with
        // the optional from the table, so "ideas" ends up with none. Marco is passed for "site"
        // and Ana for the other four.
        Project project = Project::initial(harbour.id, s.name, s.description, s.color.value_or(0xFF5C6BC0),
                                           QString::fromLatin1(s.id == QStringLiteral("site") ? kMarcoUid : kSignedInUid));
        // Replaces the id set by initial with a fixed one, so that routes such as /project/launch
        // can name the project.
        project.id = s.id;
        project.colorValue = s.color;
        // The size of made is the index of the current row, which gives offsets of 0, 60, 120, 180
        // and 240 seconds from the first project.
        project.createdAt = firstCreated.addSecs(60 * qint64(made.size()));
        project.labels = {TaskLabel::create(QStringLiteral("Bug"), 0xFFE53935),
                          TaskLabel::create(QStringLiteral("Design"), 0xFF8E24AA)};
        // Applies to "old" alone, which gives the archived view something to show.
        if (s.archived)
            project.archivedAt = QDateTime::currentDateTime().addDays(-3);
        // Blocks until the write is finished, so the projects are stored in table order and before
        // their tasks.
        QCoro::waitFor(projects.createProject(project));
        made.push_back(project);
    }
    // Taken once, so that the due, creation and completion times of all the tasks are measured
    // from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    // Covers "launch" and "site", the first two rows of the table; the other projects stay without
    // tasks.
    for (int p = 0; p < 2; ++p) {
        const Project &project = made[std::size_t(p)];
        // Tasks are written straight to their collection under the workspace and project, which
        // lets the loop choose the document ids.
        TypedCollectionReference<ProjectTask> tasks{*backend.database,
                                                    backend.database->collection("workspaces")
                                                        .doc(harbour.id.toStdString())
                                                        .collection("projects")
                                                        .doc(project.id.toStdString())
                                                        .collection("tasks"),
                                                    documentConverter<ProjectTask>()};
        for (int i = 0; i < 12; ++i) {
            // Spreads the tasks over the first three columns in turn, so a new project must come
            // with at least three. Adding p to the title index makes "site" start one title later
            // than "launch".
            ProjectTask task = ProjectTask::initial(harbour.id, project.id, project.columns[i % 3].id, 1024.0 * (i + 1),
                                                    projectTaskTitle(i + p), QString::fromLatin1(kSignedInUid));
            // Pads the number to two digits, giving launch-t00 to launch-t11. The task page screen
            // opens launch-t00 by this id, so the format has to match that route.
            task.id = QStringLiteral("%1-t%2").arg(project.id).arg(i, 2, 10, QLatin1Char('0'));
            // Walks through the four priority values in the order 0, 3, 2, 1 and starts again, so
            // neighbouring tasks differ.
            task.priority = TaskPriority((i * 3) % 4);
            // Tasks of "launch" are 0 to 11 hours old and those of "site" 20 to 31 hours, so no
            // two share a creation time and sorting by it has no ties.
            task.createdAt = now.addSecs(-(i + p * 20) * 3600);
            task.assignees.set(QString::fromLatin1(kSignedInUid), QStringLiteral("Ana Reyes"));
            // Marco joins Ana on tasks 0, 3, 6 and 9, which shows rows with one and with two
            // assignees.
            if (i % 3 == 0)
                task.assignees.set(QString::fromLatin1(kMarcoUid), QStringLiteral("Marco Bellini"));
            // The id list repeats the keys of the assignee map, so it is emptied and rebuilt from
            // the map to keep the two in step.
            task.assigneeIds.clear();
            for (const auto &[uid, name] : task.assignees)
                task.assigneeIds << uid;
            // Tasks 2, 5, 8 and 11 get no due date. The others run from three days ago to four
            // days ahead: task 0 gives -3, task 3 gives 0, task 7 gives 4, and task 9 wraps round
            // to -3.
            if (i % 3 != 2)
                task.dueDate = now.addDays((i % 9) - 3);
            // Gives tasks 1, 5 and 9 the "Bug" label alone, until the next condition has its say.
            if (i % 4 == 1)
                task.labelIds = {project.labels[0].id};
            // Must come after the single-label case: task 5 matches both conditions and should end
            // with two labels, like tasks 0 and 10.
            if (i % 5 == 0)
                task.labelIds = {project.labels[0].id, project.labels[1].id};
            // Completes tasks 3, 7 and 11. The overdue tasks 0, 1, 9 and 10 stay open.
            if (i % 4 == 3)
                task.completedAt = now.addDays(-1);
            QCoro::waitFor(tasks.doc(task.id.toStdString()).set(task));
        }
    }
}

// Ana's workspace with nothing in it yet.
void emptyProjects(SignedInBackend &backend)
{
    const Workspace harbour = backend.workspaceOfAna(QStringLiteral("Harbour Studio"));
    backend.makeActive(harbour);
}

QWidget *busyProjectsApp(const Context &context)
{
    return signedInApp(context.themeName, busyProjects);
}

QWidget *emptyProjectsApp(const Context &context)
{
    return signedInApp(context.themeName, emptyProjects);
}

// Builds a prepare step that opens the location. The lambda holds its own copy of the string,
// because the registry runs it long after this call has returned.
std::function<void(QWidget *, const Context &)> projectsAt(const QString &location)
{
    return [location](QWidget *widget, const Context &) {
        untilTheAppShows(widget);
        // Without a router the step leaves the app on the page it started with and still settles,
        // so a screenshot is taken all the same.
        if (GoRouterService *router = GoRouterService::maybeInstance())
            router->go(location);
        settleProjectsTab();
    };
}

// A visible widget of the type, else null.
template<typename T>
T *shownInProjects(QWidget *widget)
{
    // Hidden widgets are passed over, because a page can remain in the tree while another one is
    // on view. The search covers descendants, not the widget itself.
    for (T *found : widget->findChildren<T *>())
        if (found->isVisible())
            return found;
    return nullptr;
}

// Opens the list and clicks its archive toggle. If the screen or its toggle is missing, the
// picture shows the plain list.
void archivedProjectsShot(QWidget *widget, const Context &context)
{
    projectsAt(QStringLiteral("/projects"))(widget, context);
    if (ProjectsScreen *screen = shownInProjects<ProjectsScreen>(widget))
        if (screen->archiveToggle())
            screen->archiveToggle()->click();
    settleProjectsTab();
}

void createProjectSheetShot(QWidget *widget, const Context &context)
{
    projectsAt(QStringLiteral("/projects"))(widget, context);
    if (ProjectsScreen *screen = shownInProjects<ProjectsScreen>(widget))
        showCreateProjectSheet(screen);
    settleProjectsTab();
}

// Submits the freshly opened create sheet with nothing typed into it, so the grab shows how the
// sheet answers. submit is spawned, not awaited, hence the settling afterwards.
void createSheetRefused(QWidget *widget, const Context &context)
{
    createProjectSheetShot(widget, context);
    if (ProjectSheet *sheet = shownInProjects<ProjectSheet>(widget))
        async::spawn(sheet->submit(), "screenshots.submit");
    settleProjectsTab();
}

// The same route can put either the projects screen or the board on view, so the edit sheet is
// opened from whichever is visible. The projects screen is tried first, and the board serves when
// no projects screen is visible.
void editProjectSheetShot(QWidget *widget, const Context &context)
{
    projectsAt(QStringLiteral("/project/launch"))(widget, context);
    settleProjectsTab();
    if (ProjectsScreen *screen = shownInProjects<ProjectsScreen>(widget)) {
        // The project may not be there yet, in which case no sheet opens.
        if (const std::optional<Project> launch = screen->shownProject(QStringLiteral("launch")))
            async::spawn(showEditProjectSheet(screen, *launch), "screenshots.edit");
    } else if (ProjectBoardScreen *board = shownInProjects<ProjectBoardScreen>(widget)) {
        if (board->store()->project.peek())
            async::spawn(showEditProjectSheet(board, *board->store()->project.peek()), "screenshots.edit");
    }
    settleProjectsTab();
}

// The editor is given the store of the visible board, so it works on the labels that board has
// loaded. Without a visible board no editor opens.
void labelEditorShot(QWidget *widget, const Context &context)
{
    projectsAt(QStringLiteral("/project/launch"))(widget, context);
    if (ProjectBoardScreen *board = shownInProjects<ProjectBoardScreen>(widget))
        showLabelEditorSheet(board, board->store());
    settleProjectsTab();
}

// Serves two registrations: the busy workspace with its two seeded channels, and the empty one
// where no channel was seeded.
void shareSheetShot(QWidget *widget, const Context &context)
{
    projectsAt(QStringLiteral("/projects"))(widget, context);
    async::spawn(showShareTaskSheet(widget, QStringLiteral("Write the release notes for the spring update"),
                                    QString::fromLatin1(kSignedInUid), {}),
                 "screenshots.share");
    settleProjectsTab();
}

// Takes the query first so that the registrations can wrap it in small lambdas with the usual
// prepare signature.
void openTaskSearch(const QString &query, QWidget *widget, const Context &context)
{
    projectsAt(QStringLiteral("/projects"))(widget, context);
    // Opens the dialog over the projects screen when that is visible, and over the whole app
    // widget otherwise.
    showTaskSearchDialog(shownInProjects<ProjectsScreen>(widget) ? static_cast<QWidget *>(shownInProjects<ProjectsScreen>(widget)) : widget);
    settleProjectsTab();
    // The dialog is looked up after the settling above, and the text is set on its own field. The
    // second settling lets the result list follow the query.
    if (TaskSearchDialog *dialog = shownInProjects<TaskSearchDialog>(widget))
        dialog->field()->setText(query);
    settleProjectsTab();
}

} // namespace

VELTRANA_SCREENSHOT(Screen{QStringLiteral("projects-list"), busyProjectsApp, projectsAt(QStringLiteral("/projects")), kProjectsSizes});
// One size is enough for this one, in contrast to the shared pair of sizes used by the rest.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("projects-board-open"), busyProjectsApp, projectsAt(QStringLiteral("/project/launch")),
                           {QSize(1440, 900)}});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("projects-archived"), busyProjectsApp, archivedProjectsShot, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("projects-empty"), emptyProjectsApp, projectsAt(QStringLiteral("/projects")), kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("project-create-sheet"), emptyProjectsApp, createProjectSheetShot, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("project-create-refused"), emptyProjectsApp, createSheetRefused, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("project-edit-sheet"), busyProjectsApp, editProjectSheetShot, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("label-editor"), busyProjectsApp, labelEditorShot, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("share-task-sheet"), busyProjectsApp, shareSheetShot, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("share-task-empty"), emptyProjectsApp, shareSheetShot, kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-search"), busyProjectsApp,
                           [](QWidget *w, const Context &c) { openTaskSearch(QString(), w, c); }, kProjectsSizes});
// No seeded task title or project name contains "abc".
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-search-no-match"), busyProjectsApp,
                           [](QWidget *w, const Context &c) { openTaskSearch(QStringLiteral("abc"), w, c); },
                           kProjectsSizes});
// Depends on the seeding: launch-t00 is the first task of "launch", overdue, with both labels and
// both assignees.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-page"), busyProjectsApp, projectsAt(QStringLiteral("/task/launch/launch-t00")),
                           kProjectsSizes});
// No seeded task has the id "gone", so this route leads to a task that does not exist.
VELTRANA_SCREENSHOT(Screen{QStringLiteral("task-page-missing"), busyProjectsApp, projectsAt(QStringLiteral("/task/launch/gone")),
                           kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("my-tasks"), busyProjectsApp, projectsAt(QStringLiteral("/my-tasks")), kProjectsSizes});
VELTRANA_SCREENSHOT(Screen{QStringLiteral("my-tasks-empty"), emptyProjectsApp, projectsAt(QStringLiteral("/my-tasks")), kProjectsSizes});

} // namespace veltrana::screenshots
