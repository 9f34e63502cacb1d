// The projects tab signed in over an in-process backend with the access rules on: the list
// with its preview, cards, menus and archive toggle beside the open board; the create and
// edit sheets; the label editor of a board.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/board/project_board_screen.h"
#include "app/screens/projects/label_editor_sheet.h"
#include "app/screens/projects/project_list.h"
#include "app/screens/projects/project_sheets.h"
#include "app/screens/projects/projects_screen.h"
#include "app/screens/projects/projects_widgets.h"
#include "app/screens/shared/task_list_view.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/board_store.h"
#include "app/stores/projects_store.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/widgets/action_menu.h"
#include "app/ui/widgets/floating_action_button.h"
#include "lib/async/spawn.h"
#endif

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

// Names come in the order shownProjects() gives them, so a comparison with a list checks the order
// of the cards as well as which ones show.
QStringList cardNames(const ProjectsScreen *screen)
{
    QStringList names;
    for (const Project &project : screen->shownProjects())
        names << project.name;
    return names;
}

// A null menu gives an empty list, so a menu that did not open shows up as a failed comparison and
// not as a crash. The menu is closed once its texts are read, which leaves no popup open over the
// steps that follow.
QStringList projectCardMenuTexts(QMenu *menu)
{
    QStringList texts;
    if (!menu)
        return texts;
    for (QAction *action : menu->actions())
        texts << action->iconText(); // as shown
    menu->close();
    return texts;
}

// Ann's workspace "Studio" with Bea in it, the App signed in as Bea on the projects tab.
struct ProjectsTab
{
    test::SignedInFrame frame;
    Workspace workspace;

    // Sets the scene in a fixed order: the workspace, Bea's joining, then fill, then the app. fill
    // can rely on both users being members, and the app finds the data in place when it starts.
    // The result is false when the frame does not start or when no projects screen shows at
    // /projects, so tests wrap the call in QVERIFY.
    bool open(QSize size, const std::function<void(ProjectsTab &)> &fill = {})
    {
        workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Studio"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        if (fill)
            fill(*this);
        if (!frame.start(size))
            return false;
        frame.router().go(QStringLiteral("/projects"));
        frame.settle();
        return screen() != nullptr;
    }

    // The tab on a wide window with Bea's project "Launch" made first, then what fill adds.
    bool openWithLaunch(Project &launch, const std::function<void(ProjectsTab &)> &fill = {})
    {
        // Capturing launch and fill by reference holds because open() runs the lambda before it
        // returns. launch is assigned before fill runs, so a fill that captured the same variable
        // can already add tasks to that project.
        return open(QSize(1200, 800), [&](ProjectsTab &t) {
            launch = t.frame.bea.createProject(t.frame.clock, t.workspace, QStringLiteral("Launch"));
            if (fill)
                fill(t);
        });
    }
    // The project's board, opened by its location; nullptr when it does not show.
    ProjectBoardScreen *openBoard(const Project &project)
    {
        frame.router().go(QStringLiteral("/project/") + project.id);
        frame.settle();
        // The cast doubles as the check: a leaf page of another type comes back as nullptr.
        return qobject_cast<ProjectBoardScreen *>(frame.view()->leafPage());
    }

    ProjectsShell *shell() const { return frame.app->findChild<ProjectsShell *>(); }
    // The list: the master pane on a wide window, the index page's screen on a narrow one.
    ProjectsScreen *screen() const
    {
        // The master pane wins when there is one. Otherwise the app is searched for a projects
        // screen that is visible, since a hidden one may exist too and clicks on it would prove
        // nothing.
        if (ProjectsShell *s = shell(); s && s->master())
            return s->master();
        const QList<ProjectsScreen *> all = frame.app->findChildren<ProjectsScreen *>();
        for (ProjectsScreen *candidate : all)
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    ProjectsStore &projects() const { return *frame.store<ProjectsStore>(); }
    // Looks in the store and not among the cards, so an archived project is found while the list
    // shows the active ones. The first match by name is returned as a copy, which stays usable
    // after the store changes or drops the project.
    std::optional<Project> stored(const QString &name) const
    {
        for (const Project &project : projects().projects.peek())
            if (project.name == name)
                return project;
        return std::nullopt;
    }
    // Gives nullptr both when no overlay is open and when the open one holds something other than
    // a project sheet, such as a confirmation dialog.
    ProjectSheet *sheet() const
    {
        ModalOverlay *overlay = frame.overlay();
        return overlay ? overlay->findChild<ProjectSheet *>() : nullptr;
    }
    // Ann takes Bea out of the workspace: Bea's writes are refused from then on.
    void beaLosesAccess() { test::drive(frame.clock, frame.ann.workspaces.removeMember(workspace.id, frame.bea.uid())); }
    // Presses the confirm button of the overlay now showing and lets the result arrive. The
    // overlay must already be up, so callers run pending events first.
    void confirmDialog()
    {
        ModalOverlay *overlay = frame.overlay();
        QVERIFY(overlay);
        QTest::mouseClick(overlay->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        frame.settle();
    }
    // Makes a task assigned to Bea, which is what can bring it into her preview. dueInDays is
    // tested for being set and not for its number: 0 gives a due date of now, while nullopt leaves
    // the task undated.
    ProjectTask assignedTask(const Project &project, const QString &title, std::optional<int> dueInDays,
                             bool complete = false)
    {
        return frame.bea.createTask(frame.clock, project, 0, 1024, title, [&](ProjectTask &task) {
            // The assignee is entered twice, in the map that carries the name and in the plain
            // list of ids; the two must name the same user.
            task.assignees.set(frame.bea.uid(), QStringLiteral("Bea"));
            task.assigneeIds = {frame.bea.uid()};
            if (dueInDays)
                task.dueDate = QDateTime::currentDateTimeUtc().addDays(*dueInDays);
            if (complete)
                task.completedAt = QDateTime::currentDateTimeUtc();
        });
    }
};

} // namespace

// Each slot is one test run by QTest. Those that need the app build their own ProjectsTab, so no
// project, route or lost membership carries over from one test to the next.
class ProjectsScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void theLocationSelectsTheProjectOrMyTasks_data()
    {
        // QTest matches these columns to the QFETCH lines of the test by name and type, so a
        // change here needs the same change there.
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("projectId");
        QTest::addColumn<bool>("myTasks");
        QTest::newRow("nothing after the prefix") << "/project/" << QString() << false;
        QTest::newRow("a task of a board") << "/project/p1/task/t1" << "p1" << false;
        QTest::newRow("the board") << "/project/p1" << "p1" << false;
        QTest::newRow("the list") << "/projects" << QString() << false;
        QTest::newRow("my tasks") << "/my-tasks" << QString() << true;
        QTest::newRow("elsewhere") << "/conversation/p1" << QString() << false;
    }
    void theLocationSelectsTheProjectOrMyTasks()
    {
        QFETCH(QString, location);
        QFETCH(QString, projectId);
        QFETCH(bool, myTasks);
        // value_or folds "no project" into an empty string, which is why the rows without a
        // project carry QString(). The prefix alone, "/project/", must therefore give no usable
        // id.
        QCOMPARE(ProjectsShell::projectIdIn(location).value_or(QString()), projectId);
        QCOMPARE(ProjectsShell::isMyTasks(location), myTasks);
    }

    void cardsFollowTheArchiveToggleTheSelectionAndWhoCreatedThem()
    {
        ProjectsTab t;
        Project launch, roadmap, old;
        // Three projects cover the cases: Launch is Bea's, Roadmap is Ann's, and Old is Bea's but
        // archived by an update after its creation. The signed-in user is Bea, so the menus of
        // Launch and Roadmap differ.
        QVERIFY(t.openWithLaunch(launch, [&](ProjectsTab &t) {
            roadmap = t.frame.ann.createProject(t.frame.clock, t.workspace, QStringLiteral("Roadmap"));
            old = t.frame.bea.createProject(t.frame.clock, t.workspace, QStringLiteral("Old"));
            old.archivedAt = QDateTime::currentDateTimeUtc();
            test::drive(t.frame.clock, t.frame.bea.projects.updateProject(old));
        }));
        ProjectsScreen *screen = t.screen();
        QVERIFY(t.shell()->isWide());
        QVERIFY(t.frame.app->findChild<SelectPlaceholder *>());
        QCOMPARE(cardNames(screen), (QStringList{QStringLiteral("Launch"), QStringLiteral("Roadmap")}));
        QCOMPARE(screen->projectsHeader()->title(), QStringLiteral("PROJECTS"));
        QVERIFY(screen->archiveToggle());
        // The count is that of the archived projects, here only Old, while the list itself shows
        // the two active ones.
        QCOMPARE(screen->archiveToggle()->text(), QStringLiteral("Show archived (1)"));

        // Only the creator may delete.
        QCOMPARE(projectCardMenuTexts(screen->openMenu(launch.id)),
                 (QStringList{QStringLiteral("Rename & edit"), QStringLiteral("Archive"), QStringLiteral("Delete")}));
        QCOMPARE(projectCardMenuTexts(screen->openMenu(roadmap.id)),
                 (QStringList{QStringLiteral("Rename & edit"), QStringLiteral("Archive")}));

        // A card opens its board beside the list and is highlighted while it shows.
        QTest::mouseClick(screen->projectList()->viewport(), Qt::LeftButton, {},
                          screen->cardRect(launch.id).topLeft() + QPoint(40, 20));
        t.frame.settle();
        QCOMPARE(t.frame.router().location(), QStringLiteral("/project/") + launch.id);
        QVERIFY(qobject_cast<ProjectBoardScreen *>(t.frame.view()->leafPage()));
        // The same object as before the click: opening a board beside the list keeps the list's
        // screen, so the pointer held by this test stays good.
        QCOMPARE(t.screen(), screen);
        QVERIFY(screen->isSelected(launch.id));
        QVERIFY(!screen->isSelected(roadmap.id));

        // The archive, then back; the toggle stays while the archive is empty.
        QTest::mouseClick(screen->archiveToggle(), Qt::LeftButton);
        t.frame.settle();
        QCOMPARE(screen->projectsHeader()->title(), QStringLiteral("ARCHIVED PROJECTS"));
        QCOMPARE(cardNames(screen), QStringList{QStringLiteral("Old")});
        // One card sits at the top of the list, not in its middle.
        QCOMPARE(screen->cardRect(old.id).top(), 0);
        QCOMPARE(screen->projectList()->y(), 0);
        QCOMPARE(screen->archiveToggle()->text(), QStringLiteral("Show active"));
        // The archived state is also spoken: the accessible text adds it after the name, where an
        // active card has the name alone.
        QCOMPARE(screen->projectList()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Old, Archived"));
        // Item 1 is the archive action. It keeps its place in the menu and changes its text with
        // the state of the project.
        QCOMPARE(projectCardMenuTexts(screen->openMenu(old.id))[1], QStringLiteral("Unarchive"));
        // The action is started directly, without the menu. It gets the project as the store has
        // it now, with archivedAt set, so the toggle goes towards active. settle() then lets the
        // write and the store's update come through before anything is compared.
        async::spawn(screen->toggleArchive(*t.stored(QStringLiteral("Old"))), "test");
        t.frame.settle();
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Project unarchived")));
        QCOMPARE(t.frame.sounds().last(), QStringLiteral("assets/audio/success.wav"));
        // Old was the only archived project. Taking it out leaves the archive view open and empty;
        // the screen does not switch back to the active list by itself.
        QCOMPARE(screen->projectsState(), QStringLiteral("empty"));
        QCOMPARE(screen->emptyTexts(),
                 (QStringList{QStringLiteral("No archived projects"), QStringLiteral("Archived boards will appear here.")}));
        QVERIFY(screen->archiveToggle());
        QCOMPARE(screen->archiveToggle()->text(), QStringLiteral("Show active"));
        QTest::mouseClick(screen->archiveToggle(), Qt::LeftButton);
        t.frame.settle();
        QCOMPARE(cardNames(screen),
                 (QStringList{QStringLiteral("Launch"), QStringLiteral("Roadmap"), QStringLiteral("Old")}));
        QVERIFY(!screen->archiveToggle()); // nothing archived, the list shows the active ones
    }

    void cardsAnswerTheMouseTheKeysAndTheirActionsGlyph()
    {
        ProjectsTab t;
        Project launch, roadmap;
        QVERIFY(t.openWithLaunch(launch, [&](ProjectsTab &t) {
            roadmap = t.frame.ann.createProject(t.frame.clock, t.workspace, QStringLiteral("Roadmap"));
        }));
        ProjectsScreen *screen = t.screen();
        ProjectListView *list = screen->projectList();
        QWidget *viewport = list->viewport();
        QCOMPARE(list->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Launch"));

        // The actions glyph opens the menu and leaves the board closed.
        const QPoint glyph = list->menuRect(list->rowOf(roadmap.id)).center();
        // The glyph lies within the card, so the click below could also count as a click on the
        // card. That makes the unchanged location further down a real check that the glyph takes
        // the click for itself.
        QVERIFY(screen->cardRect(roadmap.id).contains(glyph));
        QTest::mouseClick(viewport, Qt::LeftButton, {}, glyph);
        QVERIFY(list->menu() && list->menu()->isVisible());
        QCOMPARE(projectCardMenuTexts(list->menu()),
                 (QStringList{QStringLiteral("Rename & edit"), QStringLiteral("Archive")}));
        // A navigation started by the click would need time to arrive; without this the location
        // could be compared too early and match by chance.
        t.frame.settle();
        QCOMPARE(t.frame.router().location(), QStringLiteral("/projects"));

        // A right click on a card opens its menu; its items act on that project.
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, screen->cardRect(launch.id).center(),
                                     viewport->mapToGlobal(screen->cardRect(launch.id).center()));
        // The event goes straight to the viewport, which is where the list gets its mouse input,
        // and is handled before the call returns. The menu can be checked on the next line with no
        // settling.
        QCoreApplication::sendEvent(viewport, &rightClick);
        QVERIFY(list->menu() && list->menu()->isVisible());
        // Three items, since Bea created Launch and may delete it; Roadmap's menu above had two.
        // Archive is at index 1 in both.
        QCOMPARE(list->menu()->actions().size(), 3);
        QCOMPARE(list->menu()->actions()[1]->text(), QStringLiteral("Archive"));
        list->menu()->actions()[1]->trigger();
        t.frame.settle();
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Project archived")));
        QCOMPARE(cardNames(screen), QStringList{QStringLiteral("Roadmap")});
        QCOMPARE(screen->cardRect(roadmap.id).top(), 0);

        // Keys: the menu key opens the current card's menu, Return opens its board.
        async::spawn(screen->toggleArchive(*t.stored(QStringLiteral("Launch"))), "test");
        t.frame.settle();
        // Launch is back in first place, ahead of Roadmap, so going through the archive does not
        // move a card to the end.
        QCOMPARE(cardNames(screen), (QStringList{QStringLiteral("Launch"), QStringLiteral("Roadmap")}));
        list->setFocus();
        // Starts from a known card: row 0 is Launch, so one Down must land on Roadmap.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().row(), list->rowOf(roadmap.id));
        QTest::keyClick(list, Qt::Key_Menu);
        QVERIFY(list->menu() && list->menu()->isVisible());
        QCOMPARE(projectCardMenuTexts(list->menu()),
                 (QStringList{QStringLiteral("Rename & edit"), QStringLiteral("Archive")}));
        // Return acts on the current card, still Roadmap: opening and closing its menu did not
        // move the current index.
        QTest::keyClick(list, Qt::Key_Return);
        t.frame.settle();
        QCOMPARE(t.frame.router().location(), QStringLiteral("/project/") + roadmap.id);
        QVERIFY(screen->isSelected(roadmap.id));
        // The keys are sent to the list itself, whatever has the focus now that a board is open.
        // Up goes from Roadmap back to Launch, and Space opens a board just as Return does.
        QTest::keyClick(list, Qt::Key_Up);
        QTest::keyClick(list, Qt::Key_Space);
        t.frame.settle();
        QCOMPARE(t.frame.router().location(), QStringLiteral("/project/") + launch.id);
        QVERIFY(screen->isSelected(launch.id));
        QVERIFY(!screen->isSelected(roadmap.id));
    }

    void archivingAndDeletingAnswerWithOneSnackbar()
    {
        ProjectsTab t;
        QVERIFY(t.open(QSize(1200, 800), [](ProjectsTab &t) {
            t.frame.bea.createProject(t.frame.clock, t.workspace, QStringLiteral("Launch"));
            t.frame.bea.createProject(t.frame.clock, t.workspace, QStringLiteral("Spare"));
        }));
        ProjectsScreen *screen = t.screen();
        async::spawn(screen->toggleArchive(*t.stored(QStringLiteral("Launch"))), "test");
        t.frame.settle();
        // The call answers through the snackbar, and the card leaves the list at once because the
        // active list holds only projects that are not archived.
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Project archived")));
        QCOMPARE(cardNames(screen), QStringList{QStringLiteral("Spare")});
        QCOMPARE(screen->archiveToggle()->text(), QStringLiteral("Show archived (1)"));

        // Deleting asks first; "Cancel" keeps the project.
        async::spawn(screen->confirmDelete(*t.stored(QStringLiteral("Spare"))), "test");
        // confirmDelete() is now suspended until its dialog is answered. Running the pending
        // events is enough to bring the dialog up.
        QCoreApplication::processEvents();
        QVERIFY(t.frame.overlay());
        QCOMPARE(t.frame.overlay()->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(),
                 QStringLiteral("Delete"));
        QTest::mouseClick(t.frame.overlay()->findChild<QPushButton *>(QStringLiteral("cancelButton")), Qt::LeftButton);
        t.frame.settle();
        // Looked up in the store and not among the cards, so this shows that the project itself
        // survived and not just its card.
        QVERIFY(t.stored(QStringLiteral("Spare")));
        async::spawn(screen->confirmDelete(*t.stored(QStringLiteral("Spare"))), "test");
        QCoreApplication::processEvents();
        t.confirmDialog();
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Project deleted")));
        QVERIFY(!t.stored(QStringLiteral("Spare")));
        // Spare is deleted and Launch archived, so no active project is left. The empty text is
        // the one for the active list even though the archive still holds a project.
        QCOMPARE(screen->projectsState(), QStringLiteral("empty"));
        QCOMPARE(screen->emptyTexts()[0], QStringLiteral("No projects yet"));

        // Refused: the fail snackbars.
        const Project launch = *t.stored(QStringLiteral("Launch"));
        // The copy of Launch is taken before the access goes, so the call below does not depend on
        // what the store still lists afterwards.
        t.beaLosesAccess();
        async::spawn(screen->toggleArchive(launch), "test");
        t.frame.settle();
        // Launch was archived above, so this refused write is an unarchiving; the message speaks
        // of an update and names no direction.
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not update project")));
        QCOMPARE(t.frame.sounds().last(), QStringLiteral("assets/audio/fail.wav"));
    }

    void thePreviewShowsTheNextThreeOpenTasksAndOpensThem()
    {
        ProjectsTab t;
        Project launch;
        QVERIFY(t.openWithLaunch(launch, [&](ProjectsTab &t) {
            // The tasks are created out of due order: 9 days, none, 1 day, now but completed, 3
            // days. A preview that kept the order of creation would fail the comparison below.
            t.assignedTask(launch, QStringLiteral("later"), 9);
            t.assignedTask(launch, QStringLiteral("undated"), std::nullopt);
            t.assignedTask(launch, QStringLiteral("soon"), 1);
            t.assignedTask(launch, QStringLiteral("done"), 0, true);
            t.assignedTask(launch, QStringLiteral("next"), 3);
            // Made without the assignee step, so it belongs to nobody and must stay out of Bea's
            // preview although it is in her own project.
            t.frame.bea.createTask(t.frame.clock, launch, 0, 2048, QStringLiteral("not mine"));
        }));
        ProjectsScreen *screen = t.screen();
        MyTasksPreview *preview = screen->preview();
        QStringList shown;
        for (const TaskListTileData &row : preview->rows()) {
            shown << row.task->title;
            QCOMPARE(row.projectName, std::optional<QString>(QStringLiteral("Launch")));
        }
        // Sorted by due date, the open tasks run 1, 3, 9 days: soon, next, later. The undated one
        // would be a fourth and does not fit, and "done" is out as completed although its date is
        // the earliest.
        QCOMPARE(shown, (QStringList{QStringLiteral("soon"), QStringLiteral("next"), QStringLiteral("later")}));
        QCOMPARE(screen->myTasksHeader()->title(), QStringLiteral("MY TASKS"));
        QVERIFY(!screen->myTasksHeader()->highlighted());

        // A row opens its task in the projects area.
        QTest::mouseClick(preview, Qt::LeftButton, {}, preview->rowRect(0).center() + QPoint(60, 0));
        t.frame.settle();
        // Row 0 is "soon", the row that was clicked. Its id is read from the preview, since the
        // tasks were created without keeping what assignedTask() returned.
        const ProjectTask soon = preview->rows()[0].task;
        QCOMPARE(t.frame.router().location(),
                 QStringLiteral("/project/%1/task/%2").arg(launch.id, soon.id));

        // "See more" opens my tasks, which highlights its header.
        QTest::mouseClick(screen->seeMoreButton(), Qt::LeftButton);
        t.frame.settle();
        QCOMPARE(t.frame.router().location(), QStringLiteral("/my-tasks"));
        QVERIFY(screen->myTasksHeader()->highlighted());
    }

    void theListStandsAloneOnANarrowWindow()
    {
        ProjectsTab t;
        // 640 pixels is below the width at which the shell splits, so screen() finds the list on
        // its own page. No fill is given: the workspace exists but has no projects.
        QVERIFY(t.open(QSize(640, 700)));
        QVERIFY(!t.shell()->isWide());
        ProjectsScreen *screen = t.screen();
        QVERIFY(screen);
        QCOMPARE(screen->projectsState(), QStringLiteral("empty"));
        QCOMPARE(screen->emptyTexts(),
                 (QStringList{QStringLiteral("No projects yet"),
                              QStringLiteral("Create a Kanban board to organize the team's work.")}));
        QVERIFY(!screen->archiveToggle());
        QVERIFY(screen->preview()->rows().empty());
        // Empty rows alone could also mean that the tasks have not arrived yet. Together with this
        // line they mean loaded, with nothing to show.
        QVERIFY(!screen->preview()->isLoading());
        QCOMPARE(screen->newProjectButton()->toolTip(), QStringLiteral("New project"));
    }

    void theCreateSheetRefusesABlankNameThenOpensTheNewBoard()
    {
        ProjectsTab t;
        QVERIFY(t.open(QSize(1200, 800)));
        QTest::mouseClick(t.screen()->newProjectButton(), Qt::LeftButton);
        t.frame.settle();
        ProjectSheet *sheet = t.sheet();
        // One sheet class serves both creating and editing, and isEditing() tells them apart.
        QVERIFY(sheet && !sheet->isEditing());
        QCOMPARE(sheet->title()->text(), QStringLiteral("Create a project"));
        // The title stands as far from the panel's rounded top as from its side.
        const QPoint titleAt = sheet->title()->mapTo(t.frame.overlay()->panel(), QPoint(0, 0));
        // mapTo() needs the panel to be an ancestor of the title, and gives the title's corner in
        // the panel's coordinates. On failure the message prints both distances as "x,y".
        QVERIFY2(titleAt.y() >= titleAt.x(), qPrintable(QStringLiteral("%1,%2").arg(titleAt.x()).arg(titleAt.y())));
        // A colour is chosen from the start. Nothing in this test touches the swatches, so the
        // same value must turn up in the created project below.
        QCOMPARE(sheet->chosenColor(), std::optional<std::int64_t>(0xFFC58D4B));
        // Nothing and only spaces count alike as blank, so the name is judged after trimming.
        for (const QString &typed : {QString(), QStringLiteral("   ")}) {
            sheet->nameField()->setText(typed);
            QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
            t.frame.settle();
            QVERIFY(sheet->nameError()->isVisible());
            QCOMPARE(sheet->nameError()->text(), QStringLiteral("Project name is required"));
        }
        // Enter in the name field does not create.
        sheet->nameField()->setText(QStringLiteral("  Website revamp "));
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        t.frame.settle();
        // The name was valid when Return was pressed, so only the key can explain the empty store.
        // The edit sheet differs here: there Return in the name field saves.
        QVERIFY(t.projects().projects.peek().empty());
        QVERIFY(!sheet->nameError()->isVisible());
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        t.frame.settle();
        QVERIFY(!t.frame.overlay());
        // Found under the trimmed name: "  Website revamp " was typed, and the spaces at both ends
        // are gone.
        const std::optional<Project> created = t.stored(QStringLiteral("Website revamp"));
        QVERIFY(created);
        QCOMPARE(created->colorValue, std::optional<std::int64_t>(0xFFC58D4B));
        // A description left untouched is stored as none and not as an empty string.
        QCOMPARE(created->description, std::nullopt);
        QStringList columns;
        for (const KanbanColumn &column : created->columns)
            columns << column.title;
        QCOMPARE(columns, (QStringList{QStringLiteral("To do"), QStringLiteral("In progress"), QStringLiteral("Done")}));
        QVERIFY(created->labels.isEmpty());
        QCOMPARE(t.frame.router().location(), QStringLiteral("/project/") + created->id);
        auto *board = qobject_cast<ProjectBoardScreen *>(t.frame.view()->leafPage());
        QVERIFY(board);
        QCOMPARE(board->titleText(), QStringLiteral("Website revamp"));
        QVERIFY(t.screen()->isSelected(created->id));
    }

    void theEditSheetSavesNameDescriptionAndColour()
    {
        ProjectsTab t;
        QVERIFY(t.open(QSize(1200, 800), [](ProjectsTab &t) {
            Project launch = t.frame.bea.createProject(t.frame.clock, t.workspace, QStringLiteral("Launch"));
            launch.description = QStringLiteral("Ship it");
            test::drive(t.frame.clock, t.frame.bea.projects.updateProject(launch));
        }));
        ProjectsScreen *screen = t.screen();
        const Project launch = *t.stored(QStringLiteral("Launch"));

        // Dismissed: false, nothing saved, no snackbar.
        std::optional<bool> answer;
        // The coroutine reaches answer, screen and launch through the lambda object, so that
        // object has to outlive the coroutine. Kept in a named local it does; a lambda called as a
        // temporary would be gone at the first suspension. answer stays unset until the sheet is
        // closed.
        auto run = [&]() -> QCoro::Task<> { answer = co_await showEditProjectSheet(screen, launch); };
        async::spawn(run(), "test");
        t.frame.settle();
        QVERIFY(t.sheet() && t.sheet()->isEditing());
        QCOMPARE(t.sheet()->nameField()->text(), QStringLiteral("Launch"));
        QCOMPARE(t.sheet()->descriptionField()->toPlainText(), QStringLiteral("Ship it"));
        QCOMPARE(t.sheet()->chosenColor(), std::optional<std::int64_t>(0xFF5C6BC0)); // not a swatch
        QTest::keyClick(t.sheet()->nameField(), Qt::Key_Escape);
        t.frame.settle();
        // The value being set at all shows that the awaiting coroutine ran to its end; false is
        // what a dismissed sheet returns.
        QCOMPARE(answer, std::optional<bool>(false));
        QCOMPARE(t.frame.snackBar(), std::nullopt);

        // A blank name is refused; Enter in the name field saves; a cleared description is none
        // and an untouched colour outside the palette stays.
        answer.reset();
        async::spawn(run(), "test");
        t.frame.settle();
        ProjectSheet *sheet = t.sheet();
        sheet->nameField()->setText(QStringLiteral(" "));
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        t.frame.settle();
        QVERIFY(sheet->nameError()->isVisible());
        sheet->nameField()->setText(QStringLiteral(" Launch 2 "));
        sheet->descriptionField()->setPlainText(QStringLiteral("   "));
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        t.frame.settle();
        QCOMPARE(answer, std::optional<bool>(true));
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Project updated")));
        // " Launch 2 " is stored trimmed, and the description of three spaces becomes none.
        std::optional<Project> saved = t.stored(QStringLiteral("Launch 2"));
        QVERIFY(saved);
        QCOMPARE(saved->description, std::nullopt);
        QCOMPARE(saved->colorValue, std::optional<std::int64_t>(0xFF5C6BC0));

        // A chosen swatch is saved; a refused save closes with false and says so.
        answer.reset();
        // The sheet fills its fields from the project it is given. launch still has the old name,
        // so this run needs the saved version and a lambda of its own.
        const Project second = *saved;
        auto runSecond = [&]() -> QCoro::Task<> { answer = co_await showEditProjectSheet(screen, second); };
        async::spawn(runSecond(), "test");
        t.frame.settle();
        sheet = t.sheet();
        QTest::mouseClick(sheet->swatches(), Qt::LeftButton, {}, sheet->swatches()->swatchRect(2).center());
        QCOMPARE(sheet->chosenColor(), std::optional<std::int64_t>(0xFF008552));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        t.frame.settle();
        QCOMPARE(t.stored(QStringLiteral("Launch 2"))->colorValue, std::optional<std::int64_t>(0xFF008552));

        answer.reset();
        const Project third = *t.stored(QStringLiteral("Launch 2"));
        auto runThird = [&]() -> QCoro::Task<> { answer = co_await showEditProjectSheet(screen, third); };
        async::spawn(runThird(), "test");
        t.frame.settle();
        // The sheet was opened while Bea was still a member. Access goes while it is open, so what
        // gets refused is the save and not the opening.
        t.beaLosesAccess();
        QTest::mouseClick(t.sheet()->submitButton(), Qt::LeftButton);
        t.frame.settle();
        // A refused save ends like a dismissal, with false and the sheet closed; the snackbar is
        // what tells the two apart.
        QCOMPARE(answer, std::optional<bool>(false));
        QVERIFY(!t.frame.overlay());
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not update project")));
    }

    void theEditSheetShowsAWrappedDescriptionWhole()
    {
        // The stored description wraps only once the sheet has its width: the field grows to
        // hold it instead of scrolling from the start.
        ProjectsTab t;
        QVERIFY(t.open(QSize(1200, 800), [](ProjectsTab &t) {
            Project launch = t.frame.bea.createProject(t.frame.clock, t.workspace, QStringLiteral("Launch"));
            launch.description = QStringLiteral("Everything that has to ship before the April campaign goes live, "
                                                "with the copy checked in every language");
            test::drive(t.frame.clock, t.frame.bea.projects.updateProject(launch));
        }));
        async::spawn(showEditProjectSheet(t.screen(), *t.stored(QStringLiteral("Launch"))), "test");
        t.frame.settle();
        QVERIFY(t.sheet());
        QPlainTextEdit *field = t.sheet()->descriptionField();
        // Guards the next check: a text that fits on one line would never need scrolling and would
        // pass without the field growing.
        QVERIFY(field->document()->lineCount() > 1);
        // A maximum of 0 means there is nothing to scroll, so the field is tall enough for all the
        // wrapped lines.
        QCOMPARE(field->verticalScrollBar()->maximum(), 0);
    }

    void theBoardMenuRenamesThroughTheEditSheet()
    {
        ProjectsTab t;
        Project launch;
        QVERIFY(t.openWithLaunch(launch));
        ProjectBoardScreen *board = t.openBoard(launch);
        QVERIFY(board);
        board->openProjectMenu();
        // The menu is looked up as a child of its button and can only be found once
        // openProjectMenu() has made it.
        auto *menu = board->projectMenuButton()->findChild<QMenu *>();
        QVERIFY(menu);
        QCOMPARE(menu->actions().first()->iconText(), QStringLiteral("Rename & edit"));
        menu->actions().first()->trigger();
        t.frame.settle();
        QVERIFY(t.sheet() && t.sheet()->isEditing());
        t.sheet()->nameField()->setText(QStringLiteral("Relaunch"));
        QTest::mouseClick(t.sheet()->submitButton(), Qt::LeftButton);
        t.frame.settle();
        QCOMPARE(board->titleText(), QStringLiteral("Relaunch"));
        // Looked up by id, as the name has just changed. The board and the card beside it must
        // both follow the one save.
        QCOMPARE(t.screen()->shownProject(launch.id)->name, QStringLiteral("Relaunch"));
    }

    void theLabelEditorAddsEditsAndDeletesLabels()
    {
        ProjectsTab t;
        Project launch;
        QVERIFY(t.openWithLaunch(launch));
        ProjectBoardScreen *board = t.openBoard(launch);
        QVERIFY(board);
        // The board's own store, shared with the sheet: the sheet writes through it, and the test
        // reads the labels back from it without going through the widgets.
        const std::shared_ptr<BoardStore> store = board->store();
        QVERIFY(showLabelEditorSheet(board, store));
        t.frame.settle();
        auto *sheet = t.frame.overlay()->findChild<LabelEditorSheet *>();
        QVERIFY(sheet);
        QVERIFY(sheet->emptyText()->isVisible());
        QCOMPARE(sheet->emptyText()->text(), QStringLiteral("No labels yet."));
        QCOMPARE(sheet->swatches()->chosen(), std::optional<std::int64_t>(0xFFE53935));

        // Blank adds nothing; a label keeps its colour choice for the next one.
        sheet->nameField()->setText(QStringLiteral("   "));
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        t.frame.settle();
        QVERIFY(store->project.peek()->labels.isEmpty());
        QTest::mouseClick(sheet->swatches(), Qt::LeftButton, {}, sheet->swatches()->swatchRect(3).center());
        // Adds "Bug" twice in the same colour. Names need not be unique, and the equal pair is
        // what the edit and delete steps below need to show that they act on one label. After each
        // round the name field is empty, but the colour stays.
        for (int i = 0; i < 2; ++i) {
            sheet->nameField()->setText(QStringLiteral("Bug"));
            QTest::keyClick(sheet->nameField(), Qt::Key_Return);
            t.frame.settle();
            QCOMPARE(sheet->nameField()->text(), QString());
            QCOMPARE(sheet->swatches()->chosen(), std::optional<std::int64_t>(0xFF43A047));
        }
        // A copy of the list as it is now; it does not follow later changes, so it is read again
        // after each step.
        QList<TaskLabel> labels = store->project.peek()->labels;
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels[0].colorValue, 0xFF43A047);
        QCOMPARE(sheet->rows().size(), 2);
        QVERIFY(!sheet->emptyText()->isVisible());

        // The second of two look-alike labels is edited on its own; a blank name keeps the dialog.
        QTest::mouseClick(sheet->rows()[1]->editButton(), Qt::LeftButton);
        t.frame.settle();
        // The dialog opens over the sheet, and overlay() now gives the dialog. The sheet stays
        // alive beneath it, so the sheet pointer is used again further down.
        ModalOverlay *dialog = t.frame.overlay();
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("labelName"));
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("Bug"));
        name->setText(QStringLiteral("  "));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        t.frame.settle();
        // The same overlay as before: the blank name neither closed the dialog nor opened another.
        QCOMPARE(t.frame.overlay(), dialog);
        name->setText(QStringLiteral("Defect"));
        auto *swatches = dialog->findChild<ColorSwatchRow *>();
        QTest::mouseClick(swatches, Qt::LeftButton, {}, swatches->swatchRect(0).center());
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("confirmButton")), Qt::LeftButton);
        t.frame.settle();
        labels = store->project.peek()->labels;
        // Only index 1 changed. Matching by name or colour would have hit both labels, since they
        // were equal until now.
        QCOMPARE(labels[0].name, QStringLiteral("Bug"));
        QCOMPARE(labels[1].name, QStringLiteral("Defect"));
        // Swatch 0 has the colour the sheet started with, so the label goes from 0xFF43A047 to
        // 0xFFE53935.
        QCOMPARE(labels[1].colorValue, 0xFFE53935);

        // Deleting asks, naming the label, and removes only that one.
        QTest::mouseClick(sheet->rows()[0]->deleteButton(), Qt::LeftButton);
        t.frame.settle();
        // The question is searched among all the labels of the dialog by its full text, so the
        // quoted name must be that of the row whose button was pressed.
        const QList<QLabel *> message = t.frame.overlay()->findChildren<QLabel *>();
        bool named = false;
        for (QLabel *label : message)
            named = named || label->text() ==
                                 QStringLiteral("\"Bug\" will be removed from the catalog and from every task that uses it.");
        QVERIFY(named);
        t.confirmDialog();
        labels = store->project.peek()->labels;
        // Bug and Defect were there and row 0 was deleted, so Defect alone remains, in the store
        // and in the rows.
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].name, QStringLiteral("Defect"));
        QCOMPARE(sheet->rows().size(), 1);

        // Refused: the sheet stays and says so.
        t.beaLosesAccess();
        sheet->nameField()->setText(QStringLiteral("Feature"));
        QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
        t.frame.settle();
        QCOMPARE(t.frame.snackBar(), std::optional<QString>(QStringLiteral("Could not add label")));
        // The typed name stays in the field for another try; a successful add clears it.
        QCOMPARE(sheet->nameField()->text(), QStringLiteral("Feature"));
    }
};

VELTRANA_WIDGET_TEST(ProjectsScreenTest);

} // namespace veltrana

#include "projects_screen_test.moc"
