// Single tasks reached from outside a board, signed in over an in-process backend with the
// access rules on: the quick-find dialog, the task page, my tasks with its filters and paging,
// and the sheet that shares a task into a conversation.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/screens/projects/my_tasks_screen.h"
#include "app/screens/projects/projects_screen.h"
#include "app/screens/projects/share_task_sheet.h"
#include "app/screens/projects/task_screen.h"
#include "app/screens/projects/task_search_dialog.h"
#include "app/screens/shared/task_filter_sheet.h"
#include "app/screens/shared/task_list_view.h"
#include "app/screens/shared/tile_list.h"
#include "app/screens/task_details/task_details_view.h"
#include "app/shell/widgets/page_app_bar.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/board_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/section_header.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/metrics.h"
#include "lib/async/spawn.h"
#endif

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

// Keeps the order of the tasks, so a comparison with a title list checks the sorting as well as
// which tasks are there.
QStringList searchTitlesOf(const std::vector<ProjectTask> &tasks)
{
    QStringList titles;
    for (const ProjectTask &task : tasks)
        titles << task.title;
    return titles;
}

// Ann's workspace "Studio" with Bea in it and Bea's board "Launch"; the App signed in as Bea.
struct TaskPages
{
    // The frame holds both signed-in people and the App. The workspace and board below stay
    // default-made until open() fills them, so task() and mine() may only be called from its fill
    // step or later.
    test::SignedInFrame frame;
    Workspace workspace;
    Project launch;

    // Builds the data, starts the App and lands on the projects page. It returns false when the
    // App does not reach the wanted gate outcome, so callers wrap it in QVERIFY and stop there.
    bool open(QSize size, const std::function<void(TaskPages &)> &fill = {},
              test::SignedInFrame::Host host = test::SignedInFrame::Host::appAlone)
    {
        workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Studio"));
        // Bea joins before she creates the board, because the backend checks access and the board
        // is made in her name inside Ann's workspace.
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        launch = frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        // The fill step runs once the board exists, since task() creates into it, and before the
        // App starts, so the first load already finds the test's tasks and channels.
        if (fill)
            fill(*this);
        if (!frame.start(size, RootGateOutcome::app, host))
            return false;
        frame.router().go(QStringLiteral("/projects"));
        frame.settle();
        return true;
    }

    // Creates a task on the board as Bea. Tasks made without an order all share 1024, so a test
    // that depends on their sequence has to set another field, such as createdAt, through shape.
    ProjectTask task(const QString &title, const std::function<void(ProjectTask &)> &shape = {}, double order = 1024)
    {
        return frame.bea.createTask(frame.clock, launch, 0, order, title, shape);
    }
    // A task assigned to Bea, made `minutesAgo` before now (my tasks lists the newest first).
    ProjectTask mine(const QString &title, const std::function<void(ProjectTask &)> &shape = {})
    {
        // The caller's shape runs after the assignment, so it can add fields such as a priority
        // and could also replace the assignee.
        return task(title, [&](ProjectTask &t) {
            t.assignees.set(frame.bea.uid(), QStringLiteral("Bea"));
            // The assignee is written twice, as a name under the user's id and as a plain list of
            // ids. Set both together, or the two would disagree about who has the task.
            t.assigneeIds = {frame.bea.uid()};
            if (shape)
                shape(t);
        });
    }

    // Looks for a widget of the type at any depth in the open overlay. Null means either that no
    // overlay is open or that it holds something else, so tests check the pointer before they use
    // it.
    template<typename T>
    T *overlayContent() const
    {
        ModalOverlay *overlay = frame.overlay();
        return overlay ? overlay->findChild<T *>() : nullptr;
    }
    // The page the router shows now. A pointer taken earlier still means the earlier page, so
    // fetch it again after each navigation.
    QWidget *leaf() const { return frame.view()->leafPage(); }
};

} // namespace

class TaskPagesTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs the same search at two window widths. The flag tells the test which route to expect and
    // whether the task page should sit inside the projects shell.
    void quickFindFollowsTheLatestQueryAndOpensTheTaskForTheLayout_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("wide");
        QTest::newRow("wide") << QSize(1200, 800) << true;
        QTest::newRow("narrow") << QSize(640, 800) << false;
    }
    void quickFindFollowsTheLatestQueryAndOpensTheTaskForTheLayout()
    {
        QFETCH(QSize, size);
        QFETCH(bool, wide);
        TaskPages p;
        ProjectTask draft;
        QVERIFY(p.open(size, [&](TaskPages &p) {
            // Loaded newest first: the draft, the stickers, the notes.
            const QDateTime now = QDateTime::currentDateTimeUtc();
            // The tasks are created as notes, draft, stickers, while their times put them at 300,
            // 100 and 200 seconds ago. The expected order therefore cannot come from the order of
            // creation by chance.
            p.task(QStringLiteral("Release notes"), [&](ProjectTask &t) {
                t.completedAt = now;
                t.createdAt = now.addSecs(-300);
            });
            // This task carries an assignee and a priority so that its row has a subtitle and a
            // trailing glyph to check further down.
            draft = p.task(QStringLiteral("Draft release plan"), [&](ProjectTask &t) {
                t.assignees.set(p.frame.ann.uid(), QStringLiteral("Ann"));
                t.assigneeIds = {p.frame.ann.uid()};
                t.priority = TaskPriority::urgent;
                t.createdAt = now.addSecs(-100);
            });
            p.task(QStringLiteral("Order stickers"), [&](ProjectTask &t) { t.createdAt = now.addSecs(-200); });
        }));
        // The application's shortcut opens the dialog.
        QTest::keyClick(p.frame.app.get(), Qt::Key_F, Qt::ControlModifier);
        p.frame.settle();
        auto *dialog = p.overlayContent<TaskSearchDialog>();
        QVERIFY(dialog);
        QVERIFY(!dialog->clearButton()->isVisible());
        // Everything, open tasks first.
        QCOMPARE(searchTitlesOf(dialog->shownTasks()), (QStringList{QStringLiteral("Draft release plan"),
                                                              QStringLiteral("Order stickers"),
                                                              QStringLiteral("Release notes")}));
        // Row 0 is the draft, so its subtitle joins the board's name with the assignee Ann. Row 2
        // is the completed notes task, which is why that one is struck through.
        const TileListRow first = dialog->results()->listModel()->row(0);
        QCOMPARE(first.subtitle, QStringLiteral("Launch  ·  Ann"));
        QCOMPARE(first.glyph, QStringLiteral("checkCircle"));
        QCOMPARE(first.trailingGlyph, QStringLiteral("flag"));
        QVERIFY(dialog->results()->listModel()->row(2).strikeThrough);

        // Each keystroke answers the text as it stands now.
        QTest::keyClicks(dialog->field(), QStringLiteral("rel"));
        // "rel" is found in the middle of "Draft release plan" and, despite the capital, at the
        // start of "Release notes". There is no settle() before the check, so the results have to
        // change within the keystroke itself.
        QCOMPARE(searchTitlesOf(dialog->shownTasks()),
                 (QStringList{QStringLiteral("Draft release plan"), QStringLiteral("Release notes")}));
        QVERIFY(dialog->clearButton()->isVisibleTo(dialog));
        // keyClicks adds to what the field already holds, so the query is now "relxyz", as the
        // empty text below quotes it.
        QTest::keyClicks(dialog->field(), QStringLiteral("xyz"));
        QVERIFY(dialog->shownTasks().empty());
        QCOMPARE(dialog->emptyText(), QStringLiteral("No ticket matches “relxyz”."));
        QTest::keyClick(dialog->field(), Qt::Key_Return); // no match: the dialog stays
        p.frame.settle();
        // Compares the pointer and not just the type, so a dialog that closed and opened again
        // would fail here.
        QCOMPARE(p.overlayContent<TaskSearchDialog>(), dialog);
        // setText replaces the whole query, unlike the typing before it, and leaves three blanks.
        // They count as no query for the matching, and all three tasks come back.
        dialog->field()->setText(QStringLiteral("   "));
        QCOMPARE(dialog->shownTasks().size(), std::size_t(3)); // blanks match everything
        QVERIFY(qobject_cast<IconButton *>(dialog->clearButton())); // the kit's icon button
        QTest::mouseClick(dialog->clearButton(), Qt::LeftButton);
        QCOMPARE(dialog->field()->text(), QString());
        QVERIFY(!dialog->clearButton()->isVisibleTo(dialog));

        // Enter opens the first result for the query, as the layout opens tasks.
        QTest::keyClicks(dialog->field(), QStringLiteral("DRAFT"));
        // Enter follows the typing at once, so the first result must already belong to "DRAFT".
        // The capitals also show that case does not matter when matching.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        p.frame.settle();
        QVERIFY(!p.frame.overlay());
        // With room for two panes the task's route is nested under its board. In the narrow window
        // it is a route of its own.
        const QString expected = wide ? QStringLiteral("/project/%1/task/%2").arg(p.launch.id, draft.id)
                                      : QStringLiteral("/task/%1/%2").arg(p.launch.id, draft.id);
        QCOMPARE(p.frame.router().location(), expected);
        auto *page = qobject_cast<TaskScreen *>(p.leaf());
        QVERIFY(page);
        QCOMPARE(page->titleText(), QStringLiteral("Draft release plan"));
        QCOMPARE(page->bodyState(), QStringLiteral("details"));
        // The shell may not exist at all in the narrow layout, so it is looked up before it is
        // asked about the page. The result must equal the wide flag: inside the shell when wide,
        // outside it when narrow.
        QCOMPARE(bool(p.frame.app->findChild<ProjectsShell *>() &&
                      p.frame.app->findChild<ProjectsShell *>()->isAncestorOf(page)),
                 wide);
    }

    void quickFindSaysWhenTheWorkspaceHasNoTasks()
    {
        TaskPages p;
        QVERIFY(p.open(QSize(1200, 800)));
        // Opens the dialog by a direct call here; the shortcut is covered by the test above.
        QVERIFY(showTaskSearchDialog(p.frame.main()));
        p.frame.settle();
        auto *dialog = p.overlayContent<TaskSearchDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->emptyText(), QStringLiteral("No tickets in this workspace yet."));
        // Blanks are not a query, so the text stays the one for an empty workspace and does not
        // turn into the "No ticket matches" line.
        QTest::keyClicks(dialog->field(), QStringLiteral("   "));
        QCOMPARE(dialog->emptyText(), QStringLiteral("No tickets in this workspace yet."));
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        p.frame.settle();
        QVERIFY(p.overlayContent<TaskSearchDialog>());
    }

    void theTaskPageFollowsItsTask()
    {
        TaskPages p;
        ProjectTask copy;
        // The task is made inside the fill step but its id is needed for the route afterwards, so
        // it is copied out to the outer variable.
        QVERIFY(p.open(QSize(640, 800), [&](TaskPages &p) { copy = p.task(QStringLiteral("Write copy")); }));
        p.frame.router().push(QStringLiteral("/task/%1/%2").arg(p.launch.id, copy.id));
        p.frame.settle();
        auto *page = qobject_cast<TaskScreen *>(p.leaf());
        QVERIFY(page);
        QCOMPARE(page->titleText(), QStringLiteral("Write copy"));
        QCOMPARE(page->bodyState(), QStringLiteral("details"));
        QVERIFY(page->detailsView() && page->detailsView()->showsTask());
        // The details stand on the page's colour, as its bar does.
        QWidget *viewport = page->detailsView()->scrollArea()->viewport();
        const QImage shown = page->grab().toImage();
        // The sampled point lies half of space::xl in from the left and bottom edges of the
        // viewport. It is mapped to the page's coordinates because the picture is of the whole
        // page.
        QCOMPARE(shown.pixelColor(viewport->mapTo(page, QPoint(space::xl / 2, viewport->height() - space::xl / 2))),
                 page->palette().color(QPalette::Window));
        // This check comes before the static_cast below on purpose: QVERIFY leaves the test when
        // it fails, so the cast is reached only with a button of that type.
        QVERIFY(qobject_cast<DetailBackButton *>(page->appBar()->leading()));
        // The task was opened by its own route, which names the board, and the button's fallback
        // leads to that board.
        QCOMPARE(static_cast<DetailBackButton *>(page->appBar()->leading())->fallbackLocation(),
                 QStringLiteral("/project/") + p.launch.id);

        // Deleted elsewhere: the page says so.
        test::drive(p.frame.clock, p.frame.bea.tasks.deleteTask(copy));
        p.frame.settle();
        QCOMPARE(page->titleText(), QStringLiteral("Task"));
        QCOMPARE(page->bodyState(), QStringLiteral("missing"));

        // An unknown task on a known board; an unknown board keeps loading.
        p.frame.router().push(QStringLiteral("/task/%1/nope").arg(p.launch.id));
        p.frame.settle();
        // Each push brings another page, so the pointer is read again before its state is
        // compared.
        page = qobject_cast<TaskScreen *>(p.leaf());
        QCOMPARE(page->bodyState(), QStringLiteral("missing"));
        p.frame.router().push(QStringLiteral("/task/nothing/nope"));
        p.frame.settle();
        page = qobject_cast<TaskScreen *>(p.leaf());
        QCOMPARE(page->titleText(), QStringLiteral("…"));
        QCOMPARE(page->bodyState(), QStringLiteral("loading"));
    }

    void myTasksPagesFiltersAndCompletes()
    {
        TaskPages p;
        QVERIFY(p.open(QSize(1200, 800), [](TaskPages &p) {
            // Makes "Task 00" to "Task 44", padded to two digits. Forty-five is more than the
            // first window of 40, and only "Task 07" is urgent, so the priority filter later
            // leaves exactly one row.
            for (int i = 0; i < 45; ++i)
                p.mine(QStringLiteral("Task %1").arg(i, 2, 10, QLatin1Char('0')), [i](ProjectTask &t) {
                    if (i == 7)
                        t.priority = TaskPriority::urgent;
                });
            // Has no assignee, so it must stay out of the list. If it slipped in, the full count
            // below would be 46 and not 45.
            p.task(QStringLiteral("Someone else's"));
        }));
        QTest::mouseClick(p.frame.app->findChild<ProjectsShell *>()->master()->seeMoreButton(), Qt::LeftButton);
        p.frame.settle();
        auto *screen = qobject_cast<MyTasksScreen *>(p.leaf());
        QVERIFY(screen);
        QCOMPARE(screen->appBar()->title()->text(), QStringLiteral("My Tasks"));
        // The title sits at the start of the bar, just after what leads it, not in the middle.
        PageAppBar *bar = screen->appBar();
        // Measures from the label's contents rectangle, mapped to the bar, so the start of the
        // text area is compared and not the label's outer frame. Without a visible leading widget
        // the text must start within 20 pixels of the bar's own edge.
        const int titleStart = bar->title()->mapTo(bar, bar->title()->contentsRect().topLeft()).x();
        const int leadEnd = bar->leading() && bar->leading()->isVisible() ? bar->leading()->geometry().right() : 0;
        QVERIFY(titleStart <= leadEnd + 20);
        QVERIFY(bar->title()->alignment() & Qt::AlignLeft);
        QCOMPARE(screen->bodyState(), QStringLiteral("list"));
        QCOMPARE(screen->shownTaskIds().size(), 40);
        QVERIFY(screen->showsLoadMore());
        // The model adds the "Load more" row after the tasks: they take rows 0 to 39, so it stands
        // at row 40 and is not counted among the shown ids.
        QCOMPARE(screen->model()->data(screen->model()->index(40), Qt::DisplayRole).toString(),
                 QStringLiteral("Load more"));

        // "Load more" widens the window; the rest fits, so it goes.
        const QRect more = screen->list()->visualRect(screen->model()->index(40));
        // Row 40 has to be scrolled into view before the click. Its rectangle is relative to the
        // viewport, so the click below asks for it again after scrolling.
        screen->list()->scrollTo(screen->model()->index(40));
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {},
                          screen->list()->visualRect(screen->model()->index(40)).center());
        p.frame.settle();
        Q_UNUSED(more);
        QCOMPARE(screen->shownTaskIds().size(), 45);
        QVERIFY(!screen->showsLoadMore());

        // A filter that hides everything; the sheet has no column, label or assignee section.
        auto store = p.frame.store<MyTasksStore>();
        QTest::mouseClick(screen->filterButton(), Qt::LeftButton);
        p.frame.settle();
        auto *sheet = p.overlayContent<TaskFilterSheet>();
        QVERIFY(sheet);
        QVERIFY(!sheet->sections().contains(QStringLiteral("Column")));
        QVERIFY(!sheet->sections().contains(QStringLiteral("Label")));
        QVERIFY(!sheet->sections().contains(QStringLiteral("Assignee")));
        // No task here was given the priority High, only one urgent, so this choice hides them
        // all.
        QTest::mouseClick(sheet->chip(QStringLiteral("Priority"), QStringLiteral("High")), Qt::LeftButton);
        QTest::mouseClick(sheet->doneButton(), Qt::LeftButton);
        p.frame.settle();
        QVERIFY(store->hasActiveFilters.get());
        QCOMPARE(screen->bodyState(), QStringLiteral("empty"));
        QCOMPARE(screen->emptyTexts(),
                 (QStringList{QStringLiteral("No matching tasks"), QStringLiteral("Try clearing some filters.")}));
        // Drops High before choosing urgent, so that one priority alone decides. Of the 45 tasks
        // only "Task 07" passes.
        store->clearFilters();
        store->togglePriorityFilter(TaskPriority::urgent);
        p.frame.settle();
        QCOMPARE(screen->shownTaskIds().size(), 1);

        // The completion button completes the task.
        const QRect row = screen->list()->visualRect(screen->model()->index(0));
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {},
                          TaskListTile::completionButtonRect(row).center());
        p.frame.settle();
        // The store still holds all 45 while the screen shows one: the filter narrows what is
        // shown, not what was loaded.
        QVERIFY(store->tasks.peek().size() == 45);
        // Starts as false, so the check fails both when "Task 07" is still open and when it is no
        // longer in the store.
        bool completed = false;
        for (const ProjectTask &task : store->tasks.peek())
            if (task.title == QStringLiteral("Task 07"))
                completed = task.completedAt.has_value();
        QVERIFY(completed);

        // A row opens its task beside the list.
        QTest::mouseClick(screen->list()->viewport(), Qt::LeftButton, {}, row.center() + QPoint(80, 0));
        p.frame.settle();
        QVERIFY(p.frame.router().location().contains(QStringLiteral("/task/")));
        QVERIFY(qobject_cast<TaskScreen *>(p.leaf()));
    }

    void myTasksSaysWhenNothingIsAssigned()
    {
        TaskPages p;
        QVERIFY(p.open(QSize(1200, 800)));
        p.frame.router().go(QStringLiteral("/my-tasks"));
        p.frame.settle();
        auto *screen = qobject_cast<MyTasksScreen *>(p.leaf());
        QVERIFY(screen);
        QCOMPARE(screen->bodyState(), QStringLiteral("empty"));
        QCOMPARE(screen->emptyTexts(),
                 (QStringList{QStringLiteral("Nothing assigned to you"),
                              QStringLiteral("Tasks assigned to you across this workspace will appear here.")}));
        // The header in the side list marks where the user is even when the page itself has
        // nothing to show.
        QVERIFY(p.frame.app->findChild<ProjectsShell *>()->master()->myTasksHeader()->highlighted());
    }

    void theShareSheetChoosesAConversationAndTheDetailsPostTheTask()
    {
        TaskPages p;
        ProjectTask copy;
        QVERIFY(p.open(QSize(1200, 800), [&](TaskPages &p) {
            copy = p.task(QStringLiteral("Write copy"));
            // Ann creates this channel, so Bea is named as a member explicitly. The four channels
            // after it are Bea's own and need no such list.
            const QList<QString> bea{p.frame.bea.uid()};
            // "news" has a message of Ann's that Bea has not read.
            p.frame.ann.createChannel(p.frame.clock, p.workspace, QStringLiteral("news"), bea);
            for (const char *name : {"alpha", "beta", "gamma", "delta"})
                p.frame.bea.createChannel(p.frame.clock, p.workspace, QString::fromLatin1(name));
        }));
        p.frame.router().push(QStringLiteral("/task/%1/%2").arg(p.launch.id, copy.id));
        p.frame.settle();
        auto *page = qobject_cast<TaskScreen *>(p.leaf());
        QVERIFY(page && page->detailsView());
        // Sharing is a coroutine that goes on only once the sheet has been answered. It is spawned
        // and not waited for, so the test can carry on and operate the sheet itself.
        async::spawn(page->detailsView()->shareToConversation(), "test");
        p.frame.settle();
        auto *sheet = p.overlayContent<ShareTaskSheet>();
        QVERIFY(sheet);
        QCOMPARE(sheet->findChild<TextLabel *>(QStringLiteral("shareTaskTitle"))->text(), QStringLiteral("Write copy"));
        QStringList rows = sheet->rowSummary();
        // The unread conversation comes first, under its own header, ahead of the section for
        // channels.
        QCOMPARE(rows.mid(0, 2), (QStringList{QStringLiteral("header:Unread"), QStringLiteral("tile:news")}));
        QVERIFY(rows.contains(QStringLiteral("header:Channels")));
        // Four channels besides "news" are more than the section shows at first. The expander's 1
        // fits three shown and one held back.
        QCOMPARE(rows.last(), QStringLiteral("expander:1"));

        // A filter shows every match without the expander; clearing it brings the cut back.
        QTest::keyClicks(sheet->filterField(), QStringLiteral("a"));
        rows = sheet->rowSummary();
        QVERIFY(!rows.last().startsWith(QStringLiteral("expander")));
        // The letter "a" occurs in the four Greek names but not in "news", so the unread
        // conversation drops out and the channel that was cut appears.
        QCOMPARE(rows.filter(QStringLiteral("tile:")).size(), 4); // alpha, beta, gamma, delta
        // Typed after the "a" already there, which is why the text quotes "azzz".
        QTest::keyClicks(sheet->filterField(), QStringLiteral("zzz"));
        QCOMPARE(sheet->emptyText(), QStringLiteral("Nothing matches “azzz”."));
        QVERIFY(qobject_cast<IconButton *>(sheet->clearFilterButton())); // the kit's icon button
        QTest::mouseClick(sheet->clearFilterButton(), Qt::LeftButton);
        QCOMPARE(sheet->rowSummary().last(), QStringLiteral("expander:1"));

        // Choosing, choosing again clears; a note of blanks is no note.
        QVERIFY(!sheet->shareButton()->isEnabled());
        QCOMPARE(sheet->choiceText()->text(), QStringLiteral("Pick a conversation"));
        // Rows are counted with their headers: row 0 is "header:Unread" and row 1 is "tile:news",
        // as the summary above showed.
        const int newsRow = 1;
        sheet->list()->activateRow(newsRow);
        QVERIFY(sheet->shareButton()->isEnabled());
        QVERIFY(sheet->choiceText()->text().startsWith(QStringLiteral("To ")));
        sheet->list()->activateRow(newsRow);
        QVERIFY(!sheet->shareButton()->isEnabled());
        // The third activation chooses the conversation again, because the second one cleared it
        // and the share button is disabled without a choice.
        sheet->list()->activateRow(newsRow);
        sheet->noteField()->setPlainText(QStringLiteral("  "));
        QTest::mouseClick(sheet->shareButton(), Qt::LeftButton);
        p.frame.settle();
        QVERIFY(!p.frame.overlay());
        const auto conversations = p.frame.store<ConversationsStore>();
        std::optional<Conversation> news;
        for (const Conversation &conversation : conversations->channels.peek())
            if (conversation.name == QStringLiteral("news"))
                news = conversation;
        QVERIFY(news);
        // The latest message in "news" was Ann's, so Bea as the last sender shows that the share
        // really posted there.
        QCOMPARE(news->lastMessageSenderId, std::optional<QString>(p.frame.bea.uid()));
        QCOMPARE(p.frame.snackBar(),
                 std::optional<QString>(QStringLiteral("Shared to ") + news->titleFor(p.frame.bea.uid())));

        // Cancel answers nothing and sends nothing.
        async::spawn(page->detailsView()->shareToConversation(), "test");
        p.frame.settle();
        sheet = p.overlayContent<ShareTaskSheet>();
        QVERIFY(sheet);
        // The choice only has to exist for Cancel to drop it. Row 1 may be another conversation by
        // now, as Bea's own message is the latest in "news".
        sheet->list()->activateRow(newsRow);
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        p.frame.settle();
        QVERIFY(!p.frame.overlay());
    }

    // In the program's window the sheets sit on the main window, beside the App: the share
    // sheet opened from a task sheet over the board still finds the signed-in conversations.
    void aTaskSheetOverTheBoardSharesToTheConversationsInTheProgramsWindow()
    {
        TaskPages p;
        ProjectTask copy;
        QVERIFY(p.open(
            QSize(1200, 800),
            [&](TaskPages &p) {
                copy = p.task(QStringLiteral("Write copy"));
                p.frame.bea.createChannel(p.frame.clock, p.workspace, QStringLiteral("news"));
            },
            test::SignedInFrame::Host::mainWindow));
        // The openTaskId part of the route opens the task in a sheet over its board, and the share
        // sheet is then started from that sheet.
        p.frame.router().go(QStringLiteral("/project/%1?openTaskId=%2").arg(p.launch.id, copy.id));
        p.frame.settle();
        auto *details = p.overlayContent<TaskDetailsView>();
        QVERIFY(details);
        QVERIFY(p.frame.app->isAncestorOf(p.frame.view()));
        // Makes sure the setup is the one under test: the page view is inside the App but the
        // details are not, so a search up through the details' parents would never meet the App.
        QVERIFY(!p.frame.app->isAncestorOf(details));
        async::spawn(details->shareToConversation(), "test");
        p.frame.settle();
        auto *sheet = p.overlayContent<ShareTaskSheet>();
        QVERIFY(sheet);
        // Prints the rows on failure. It also guards the line below, where indexOf would give -1
        // if "news" were absent.
        QVERIFY2(sheet->rowSummary().contains(QStringLiteral("tile:news")), qPrintable(sheet->rowSummary().join(',')));
        sheet->list()->activateRow(int(sheet->rowSummary().indexOf(QStringLiteral("tile:news"))));
        QTest::mouseClick(sheet->shareButton(), Qt::LeftButton);
        p.frame.settle();
        QVERIFY(p.frame.snackBar() && p.frame.snackBar()->startsWith(QStringLiteral("Shared to ")));
    }

    void theShareSheetSaysWhenThereIsNothingToShareTo()
    {
        TaskPages p;
        QVERIFY(p.open(QSize(1200, 800)));
        // Two levels keep two cases apart: the outer one is empty until the sheet has answered,
        // the inner one is empty when the answer is no conversation.
        std::optional<std::optional<ShareTaskTarget>> answer;
        // The coroutine reaches its captures through this lambda object, so the lambda is kept in
        // a named variable that lives until the answer is in. A temporary would be gone when the
        // coroutine resumes.
        auto run = [&]() -> QCoro::Task<> {
            answer = co_await showShareTaskSheet(p.frame.main(), QStringLiteral("Write copy"), p.frame.bea.uid(), {});
        };
        async::spawn(run(), "test");
        p.frame.settle();
        auto *sheet = p.overlayContent<ShareTaskSheet>();
        QVERIFY(sheet);
        QCOMPARE(sheet->emptyText(), QStringLiteral("No channels or messages to share to yet."));
        QTest::keyClick(sheet->filterField(), Qt::Key_Escape);
        p.frame.settle();
        // Escape must finish the call with an empty answer. Checking the outer level first rules
        // out a call that is still waiting.
        QVERIFY(answer && !answer->has_value());
    }
};

VELTRANA_WIDGET_TEST(TaskPagesTest);

} // namespace veltrana

#include "task_pages_test.moc"
