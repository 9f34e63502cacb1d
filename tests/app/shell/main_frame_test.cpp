// The main shell's frame, signed in over an in-process backend: the layouts by width and
// location, the tabs and what they remember per workspace (also across a restart), what
// opening conversations and boards in turn leaves behind (screens, live queries), the unread
// badge, the shortcuts (the search key on pages outside the frame too), the workspace switcher with its menu, the activity bell, and quick task
// capture.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/signed_in_frame.h"

#include "app/data/repositories/messaging_side_repositories.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/shell/layout/collapsible_master_detail.h"
#include "app/shell/main/quick_capture.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/router/not_found_screen.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/activity_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/presence_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/badge.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/motion.h"
#include "app/ui/widgets/action_menu.h"
#endif

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <map>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// Flattens a menu into strings so that one comparison checks its entries, their order, the
// separators and the check mark at once. A separator becomes "--" and a checked entry gets " *"
// appended, so a menu with One checked, Two and a separator gives "One *", "Two", "--".
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("--")
                                        : action->text() + (action->isChecked() ? QStringLiteral(" *") : QString()));
    return texts;
}

// Matches the bare text of the action, without the " *" that menuTexts adds, and gives null when
// no entry has it. The tests trigger the result directly, so the text passed in has to be the
// exact label, including a count such as "Invitations (1)".
QAction *menuEntry(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A workspace of Ann's with Bea in it.
Workspace sharedWorkspace(test::SignedInFrame &frame, const QString &name)
{
    // The workspace has to exist before Bea can be invited to it. The frame is signed in as Bea,
    // so Ann is the other user whose doings it shows.
    const Workspace workspace = frame.ann.createWorkspace(frame.clock, name);
    frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
    return workspace;
}

} // namespace

// Qt Test runs the private slots one by one and feeds a slot the rows of its "_data" twin where it
// has one. Each test builds its own SignedInFrame, creates its workspace before start() and only
// then looks at the screen. TabLocationMemory is reached through a global instance, not through
// the frame. As the class has Q_OBJECT inside a .cpp file, the generated .moc has to be included
// at the end.
class MainFrameTest : public QObject
{
    Q_OBJECT

private slots:
    // The width 600 stands for the narrow layout and 1000 for the wide one. The rail is expected
    // at 1000 whatever the location. The bars are expected only at 600, and there only on
    // messaging and profile, not on a conversation or on my tasks.
    void theFrameFollowsTheWidthAndTheLocation_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("rail");
        QTest::addColumn<bool>("bars");
        QTest::addColumn<bool>("profileHeader");
        QTest::newRow("narrow messaging") << 600 << QStringLiteral("/messaging") << false << true << false;
        QTest::newRow("narrow conversation") << 600 << QStringLiteral("/conversation/c1") << false << false << false;
        QTest::newRow("narrow my tasks") << 600 << QStringLiteral("/my-tasks") << false << false << false;
        QTest::newRow("narrow profile") << 600 << QStringLiteral("/profile") << false << true << false;
        QTest::newRow("wide messaging") << 1000 << QStringLiteral("/messaging") << true << false << false;
        QTest::newRow("wide conversation") << 1000 << QStringLiteral("/conversation/c1") << true << false << false;
        QTest::newRow("wide profile") << 1000 << QStringLiteral("/profile") << true << false << true;
    }

    // The conversation c1 is never created here, because the frame is judged by the location alone
    // and not by what the page manages to load.
    void theFrameFollowsTheWidthAndTheLocation()
    {
        QFETCH(int, width);
        QFETCH(QString, location);
        QFETCH(bool, rail);
        QFETCH(bool, bars);
        QFETCH(bool, profileHeader);
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        QVERIFY(frame.start(QSize(width, 700)));
        frame.router().go(location);
        MainScreen *main = frame.main();
        QVERIFY(main);
        QCOMPARE(main->location(), location);
        QCOMPARE(main->rail()->isVisible(), rail);
        QCOMPARE(main->appBar()->isVisible(), bars);
        QCOMPARE(main->bottomBar()->isVisible(), bars);
        QCOMPARE(main->profileHeader()->isVisible(), profileHeader);
        // The header starts one pixel right of the rail and is as wide as the master pane, so it
        // stands above the list column and not across the whole window.
        if (profileHeader) {
            QCOMPARE(main->profileHeader()->geometry(),
                     QRect(main->rail()->width() + 1, 0, masterPaneDefaultWidth, 56));
            QCOMPARE(main->profileHeader()->switcher()->shownName(), QStringLiteral("Harbour Studio"));
        }
        // The child's corner is worked out from whatever surrounds it: wide messaging gives (rail
        // width + 1, 0), wide profile (rail width + 1, 56), narrow messaging (0, appBarHeight) and
        // a narrow conversation (0, 0).
        const int left = rail ? main->rail()->width() + 1 : 0;
        // The rail may be wider than its constant, so the constant is only a lower bound and the
        // positions above use the measured width.
        if (rail)
            QVERIFY(main->rail()->width() >= MainScreen::kRailWidth);
        const int top = bars ? appBarHeight : profileHeader ? 56 : 0;
        QCOMPARE(main->child()->geometry().topLeft(), QPoint(left, top));
        // Checked in the narrow rows too, where the rail is hidden: its selection has to follow
        // the location even then, so that it is right once the window widens.
        QCOMPARE(main->railDestination(GoRouterService::resolveTabIndex(location))->isChecked(), true);
    }

    // Walks between tabs by clicking the rail and reads the router's location after the clicks.
    // Which workspace is active decides which remembered locations a click uses.
    void tabsReturnToWhereTheyWereLeftPerWorkspaceAndAfterARestart()
    {
        test::SignedInFrame frame;
        const Workspace one = frame.bea.createWorkspace(frame.clock, QStringLiteral("One"));
        const Workspace two = frame.bea.createWorkspace(frame.clock, QStringLiteral("Two"));
        QVERIFY(frame.start(QSize(1000, 700)));
        MainScreen *main = frame.main();
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));

        frame.router().go(QStringLiteral("/conversation/c1"));
        // Nothing is remembered for this tab yet, so the first click gives its root. Once
        // /project/p1 has been opened there, the same click leads back to it.
        QTest::mouseClick(main->railDestination(1), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/projects"));
        frame.router().go(QStringLiteral("/project/p1"));
        QTest::mouseClick(main->railDestination(0), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/conversation/c1"));
        QTest::mouseClick(main->railDestination(1), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/project/p1"));

        // The current tab again: its root, and its deeper location is forgotten.
        QTest::mouseClick(main->railDestination(1), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/projects"));
        // Leaving and returning is what proves the forgetting: right after the reset the tab shows
        // its root anyway, but a kept memory would bring /project/p1 back here.
        QTest::mouseClick(main->railDestination(0), Qt::LeftButton);
        QTest::mouseClick(main->railDestination(1), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/projects"));

        // Another workspace remembers its own.
        frame.session().workspaceStore().setActiveWorkspace(two);
        // The switch has to reach what is bound to the active workspace before the next click, or
        // that click would still be answered from the memory of workspace One.
        frame.settle();
        QTest::mouseClick(main->railDestination(0), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
        frame.session().workspaceStore().setActiveWorkspace(one);
        frame.settle();
        // The detour over another tab is needed. The router still stands on /messaging from
        // workspace Two, and clicking tab 0 there would count as the current tab again: it would
        // open the root and forget /conversation/c1.
        QTest::mouseClick(main->railDestination(2), Qt::LeftButton);
        QTest::mouseClick(main->railDestination(0), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/conversation/c1"));

        // A restart: the application goes (without signing out) and comes again.
        frame.router().go(QStringLiteral("/profile"));
        // Destroying the app, and then replacing the global memory with an empty one, stands in
        // for the end of the process. What comes back afterwards can only have been stored outside
        // both.
        frame.app.reset();
        frame.settle();
        TabLocationMemory::instance() = TabLocationMemory();
        // The new app begins on the profile tab, so the click on tab 0 below is a change of tab
        // and asks the memory. From messaging itself it would go to the root.
        frame.router().go(QStringLiteral("/profile"));
        frame.app = std::make_unique<VeltranaApp>();
        frame.app->resize(1000, 700);
        frame.app->show();
        QVERIFY(test::reachOutcome(*frame.app, frame.clock, RootGateOutcome::app));
        // The main screen is fetched anew because the pointer taken at the start belonged to the
        // app that was destroyed.
        QTest::mouseClick(frame.main()->railDestination(0), Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/conversation/c1"));
    }

    // In the program's window (the App below the main window): a conversation or a board open
    // while the window turns narrow fills it with a back button that leads out; turning wide
    // again brings the rail back and takes the back button away.
    void theLayoutAndTheBackButtonFollowTheWindowBothWays_data()
    {
        // One flag is enough, since a conversation and a board go through the same steps and
        // differ only in their place and in the root they return to.
        QTest::addColumn<bool>("board");
        QTest::newRow("conversation") << false;
        QTest::newRow("board") << true;
    }
    // The DetailLeading is expected in both widths. Only its back button comes and goes, so the
    // test asks for the widget first and for the button's visibility second.
    void theLayoutAndTheBackButtonFollowTheWindowBothWays()
    {
        QFETCH(bool, board);
        test::SignedInFrame frame;
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("One"));
        const QString place =
            board ? QStringLiteral("/project/") + frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch")).id
                  : QStringLiteral("/conversation/")
                        + frame.bea.createChannel(frame.clock, workspace, QStringLiteral("general")).id;
        // Where the back button has to lead: a board at /project/ plus its id returns to
        // /projects, a conversation to /messaging.
        const QString root = board ? QStringLiteral("/projects") : QStringLiteral("/messaging");
        QVERIFY(frame.start(QSize(1000, 700), RootGateOutcome::app, test::SignedInFrame::Host::mainWindow));
        // Searches the whole app on each call and takes the first visible one, so no pointer is
        // kept across a resize or a change of page that may replace the widget.
        const auto leading = [&]() -> DetailLeading * {
            for (DetailLeading *found : frame.app->findChildren<DetailLeading *>())
                if (found->isVisible())
                    return found;
            return nullptr;
        };
        // Resizes the window, not the app inside it, and waits until the app has taken the new
        // width. Checks made sooner could still see the old layout.
        const auto resize = [&](int width) {
            frame.window()->resize(width, 700);
            QTRY_COMPARE(frame.app->width(), width);
            frame.settle();
        };
        frame.router().go(place);
        frame.settle();
        QVERIFY(leading());
        QVERIFY(frame.main()->rail()->isVisible());
        QVERIFY(!leading()->backButton()->isVisible());

        resize(600);
        QVERIFY(!frame.main()->rail()->isVisible());
        QVERIFY(leading());
        QVERIFY(leading()->backButton()->isVisible());
        // A button can count as visible while its layout gives it no room, so its width is checked
        // as well before it is clicked.
        QVERIFY(leading()->backButton()->width() > 0);
        // The place was opened with go(), not pushed over the list, and the back button still has
        // to end at the root of the tab. The second half of the test opens it with push().
        QTest::mouseClick(leading()->backButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.router().location(), root);
        QVERIFY(frame.main()->bottomBar()->isVisible());

        // Opened narrow, then widened: no back arrow is left beside the list.
        frame.router().push(place);
        frame.settle();
        QVERIFY(leading() && leading()->backButton()->isVisible());
        resize(1000);
        QVERIFY(frame.main()->rail()->isVisible());
        QVERIFY(leading());
        QVERIFY(!leading()->backButton()->isVisible());
    }

    // In the program's window, animated as a user sees it: a conversation open wide, the window
    // narrowed, a full page opened over the frame, the window widened while the page is open,
    // and the page closed. Every step fills the window's width, and once the page has gone the
    // rail, the list and the conversation are there side by side and all drawn, in the other
    // tab too.
    void theFrameIsDrawnAfterAPageOutlivedAResize_data()
    {
        // The rows are made before any project or task exists, so "task" is only a marker that the
        // test replaces with a real path once it knows the ids.
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("search, Escape") << QStringLiteral("/search") << true;
        QTest::newRow("activity, back") << QStringLiteral("/activity") << false;
        QTest::newRow("task, Escape") << QStringLiteral("task") << true;
    }
    void theFrameIsDrawnAfterAPageOutlivedAResize()
    {
        QFETCH(QString, page);
        QFETCH(bool, byEscape);
        test::SignedInFrame frame;
        // The pages have to move as they do for a user, because the test is about what a
        // transition leaves behind. That is also why each step below waits for the transition to
        // end.
        motion::setAnimationsEnabled(true);
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("One"));
        const Conversation general = frame.bea.createChannel(frame.clock, workspace, QStringLiteral("general"));
        const Project launch = frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        const ProjectTask task = frame.bea.createTask(frame.clock, launch, 0, 1, QStringLiteral("Design"));
        // Turns the marker into "/task/", the project's id, "/" and the task's id. The fetched
        // value is a local copy, so changing it does not touch the row.
        if (page == QLatin1String("task"))
            page = QStringLiteral("/task/") + launch.id + QLatin1Char('/') + task.id;
        QVERIFY(frame.start(QSize(1440, 800), RootGateOutcome::app, test::SignedInFrame::Host::mainWindow));
        // Found by its object name. Its visibility is the sign that a transition is still running,
        // so settled() depends on it being there from the start.
        const auto *player = frame.view()->findChild<QWidget *>(QStringLiteral("TransitionPlayer"));
        QVERIFY(player);
        // The widgets on screen that would never be painted.
        const auto undrawn = [&] {
            QStringList names;
            // In Qt a widget with updates disabled still reports itself visible but gets no paint
            // events, and its children are held back with it. Checking visibility alone would
            // therefore pass on a blank frame. The class and object name are collected to make a
            // failure readable.
            for (const QWidget *widget : frame.window()->findChildren<QWidget *>())
                if (widget->isVisible() && !widget->updatesEnabled())
                    names << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(':')
                                 + widget->objectName();
            return names;
        };
        // Settles first, so that a transition caused by the last step has had the chance to begin,
        // and only then waits for the player to hide.
        const auto settled = [&] {
            frame.settle();
            QTRY_VERIFY(!player->isVisible());
        };
        const auto resize = [&](int width) {
            frame.window()->resize(width, 800);
            QTRY_COMPARE(frame.app->width(), width);
            settled();
        };
        // What is on top fills the window, and every part of it is drawn.
        const auto filled = [&] {
            // Compares only the right edge, because in the wide layout the page begins to the
            // right of the rail and the list. At 1440 the conversation may start well inside the
            // window, but its right edge has to map to 1440. The check for undrawn widgets covers
            // the whole window, not just this page.
            QWidget *leaf = frame.view()->leafPage();
            return leaf && leaf->isVisible()
                   && leaf->mapTo(frame.app.get(), QPoint(leaf->width(), 0)).x() == frame.app->width()
                   && undrawn().isEmpty();
        };
        frame.router().go(QStringLiteral("/conversation/") + general.id);
        settled();
        QTRY_VERIFY(filled());

        resize(700);
        QTRY_VERIFY(filled());
        // Pushed, not gone to, so the conversation stays in the stack beneath and is what closing
        // the page must bring back.
        frame.router().push(page);
        settled();
        QCOMPARE(frame.router().location(), page);
        QTRY_VERIFY(filled());

        // The step the test exists for: the frame is covered while the width changes, so it has to
        // come back in a layout it was not showing when it was covered.
        resize(1440);
        QTRY_VERIFY(filled());
        if (byEscape) {
            QWidget *focus = QApplication::focusWidget();
            // Escape goes to the focused widget as a real key would. Focus may be nowhere or
            // outside the router's view, and then the page on top gets the key instead.
            QTest::keyClick(focus && frame.view()->isAncestorOf(focus) ? focus : frame.view()->leafPage(),
                            Qt::Key_Escape);
        } else {
            frame.router().pop();
        }
        settled();
        QCOMPARE(frame.router().location(), QStringLiteral("/conversation/") + general.id);
        // The cast gives null if anything but the conversation is on top after the page has
        // closed.
        auto *screen = qobject_cast<ConversationScreen *>(frame.view()->leafPage());
        QVERIFY(screen);
        QTRY_VERIFY2(filled(), qPrintable(undrawn().join(QStringLiteral(", "))));
        QVERIFY(frame.main()->rail()->isVisible());
        // The list and the conversation are side by side only if the conversation sits inside the
        // master-detail widget. The check after it makes sure the screen starts to the right of
        // the rail.
        auto *list = frame.app->findChild<CollapsibleMasterDetail *>();
        QVERIFY(list && list->isVisible() && list->isAncestorOf(screen));
        QVERIFY(screen->mapTo(frame.app.get(), QPoint(0, 0)).x() > frame.main()->rail()->width());

        // The other tab, and back.
        frame.main()->selectTab(1);
        // The other tab shows pages of its own, so a frame that draws well in messaging does not
        // prove that projects does too.
        settled();
        QTRY_VERIFY2(filled(), qPrintable(undrawn().join(QStringLiteral(", "))));
        frame.main()->selectTab(0);
        settled();
        QTRY_VERIFY2(filled(), qPrintable(undrawn().join(QStringLiteral(", "))));
    }

    // Finds leftovers in two ways: by counting the screens in the widget tree and by counting the
    // listeners at the backend. Five places are opened in three rounds, so something left behind
    // at each opening would show as a growing number.
    void openingConversationsAndBoardsInTurnLeavesNothingBehind()
    {
        test::SignedInFrame frame;
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("One"));
        QStringList places;
        for (const char *name : {"general", "design", "random"})
            places << QStringLiteral("/conversation/")
                          + frame.bea.createChannel(frame.clock, workspace, QString::fromLatin1(name)).id;
        for (const char *name : {"Launch", "Ideas"})
            places << QStringLiteral("/project/")
                          + frame.bea.createProject(frame.clock, workspace, QString::fromLatin1(name)).id;
        QVERIFY(frame.start(QSize(1000, 700)));
        // The in-process backend counts the live queries of the whole app, including those the
        // frame holds by itself. Comparisons are therefore made against a measured baseline and
        // not against zero.
        const auto &backend = frame.services.backend();
        // Goes to the location as a click does: the pages that went are deleted once the
        // event loop turns.
        const auto goTo = [&](const QString &location) {
            frame.router().go(location);
            frame.settle();
            // Sent after settle(), once the pages that went have been queued for deletion. Running
            // the event loop from inside a test need not carry out deleteLater(), and an old
            // screen still alive would be counted together with its live queries.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return backend.listenerCount();
        };
        // The baseline is taken with the list open and no conversation or board, the same state
        // each round returns to.
        const std::size_t atTheList = goTo(QStringLiteral("/messaging"));

        // Each place holds its screen and its live queries while open, and the same number
        // every time it opens again; none of the places before is left behind.
        std::map<QString, std::size_t> whenOpen;
        // The first round records a count for each place, and the next two have to match it. If
        // the baseline were 10 and a board brought it to 14, that board would have to give 14 in
        // all three rounds, and the list 10 after each.
        for (int round = 0; round < 3; ++round) {
            for (const QString &place : places) {
                const std::size_t listeners = goTo(place);
                const bool board = place.startsWith(QStringLiteral("/project/"));
                // Exactly one screen of the right kind and none of the other: the page before must
                // be gone by the time the next one is open, not only at the end of the round.
                QCOMPARE(frame.app->findChildren<ConversationScreen *>().size(), board ? 0 : 1);
                QCOMPARE(frame.app->findChildren<ProjectBoardScreen *>().size(), board ? 1 : 0);
                // Shows that an open place does hold live queries of its own. Without this, the
                // return to the baseline below would prove nothing.
                QVERIFY2(listeners > atTheList, qPrintable(place));
                if (round == 0)
                    whenOpen[place] = listeners;
                else
                    QCOMPARE(listeners, whenOpen[place]);
            }
            // Back at the list, the screens' live queries are all gone.
            QCOMPARE(goTo(QStringLiteral("/messaging")), atTheList);
            QCOMPARE(frame.app->findChildren<ConversationScreen *>().size(), 0);
            QCOMPARE(frame.app->findChildren<ProjectBoardScreen *>().size(), 0);
        }
        QCOMPARE(frame.services.uncaught, std::vector<std::string>{});
    }

    // No message is sent here: a channel that Ann created with Bea in it already counts as unread,
    // so three channels give "3".
    void theMessagingTabCountsUnreadConversations()
    {
        test::SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame, QStringLiteral("Harbour Studio"));
        std::vector<Conversation> channels;
        for (const char *name : {"general", "design", "random"})
            channels.push_back(frame.ann.createChannel(frame.clock, workspace, QString::fromLatin1(name),
                                                       {frame.bea.uid()}));
        QVERIFY(frame.start(QSize(1000, 700)));
        MainScreen *main = frame.main();
        // The counts arrive through live queries, so the first look has to wait. The bottom bar is
        // compared as well, although it is hidden at this width, since both bars have to carry the
        // same number.
        QTRY_COMPARE(main->railDestination(0)->badge(), QStringLiteral("3"));
        QCOMPARE(main->bottomDestination(0)->badge(), QStringLiteral("3"));
        // With nothing to count the badge is an empty string, not "0".
        QCOMPARE(main->railDestination(1)->badge(), QString());

        // The channels are marked read through Bea's own database connection and not through the
        // screen, so the badge has to follow the change that comes back from the backend.
        ReadStateRepository reads(*frame.bea.client.database, sharedLogger());
        // The read mark is set 60 seconds ahead, so that it surely lies after the channels'
        // creation.
        for (const Conversation &channel : channels)
            test::drive(frame.clock, reads.markRead(frame.bea.uid(), channel.id, QDateTime::currentDateTimeUtc().addSecs(60), std::nullopt));
        QTRY_COMPARE(main->railDestination(0)->badge(), QString());
    }

    void theShortcutsTakeControlAndMetaWithRepeatsAndNothingElse()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        QVERIFY(frame.start(QSize(1000, 700)));
        MainScreen *main = frame.main();
        // The depth of the router's stack tells whether a key opened a page, even where the
        // location alone would not show a second one.
        const auto stack = [&] { return frame.router().router().stack().size(); };

        // An extra Shift or Alt makes it another key combination, so the stack stays at the one
        // page it began with.
        QTest::keyClick(main, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(main, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QCOMPARE(stack(), std::size_t(1));
        QTest::keyClick(main, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(frame.router().location(), QStringLiteral("/search"));
        frame.router().pop();
        QTest::keyClick(main, Qt::Key_K, Qt::MetaModifier);
        QCOMPARE(frame.router().location(), QStringLiteral("/search"));
        frame.router().pop();
        // A key held down repeats.
        QTest::keyPress(main, Qt::Key_K, Qt::ControlModifier);
        // The last argument marks the event as an automatic repeat. QTest's own key functions do
        // not make such events, so this one is built by hand and sent to the window's focus
        // widget, or to the main screen if there is none.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier, QStringLiteral("k"), true);
        QApplication::sendEvent(main->window()->focusWidget() ? main->window()->focusWidget() : main, &repeat);
        QTest::keyRelease(main, Qt::Key_K, Qt::ControlModifier);
        // Only a lower bound: the press has to have opened the search above messaging, and the
        // repeat is not held to an exact depth. Going to /messaging next brings the router back
        // from whatever depth this is.
        QVERIFY(stack() >= 2);
        frame.router().go(QStringLiteral("/messaging"));

        // No projects: quick capture only says so.
        QTest::keyClick(main, Qt::Key_N, Qt::MetaModifier);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::optional<QString>(QStringLiteral("No projects found in this workspace")));
        QCOMPARE(frame.overlay(), nullptr);

        // With a dialog open, the frame's shortcuts wait.
        auto confirming = showConfirmDialog(main, {.title = QStringLiteral("Sure?"),
                                                   .message = {},
                                                   .confirmLabel = QStringLiteral("Yes")});
        QVERIFY(frame.overlay());
        // The key is sent to the main screen itself and not to the dialog, so it is not enough
        // that the dialog has the focus: the shortcut has to hold back.
        QTest::keyClick(main, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
        frame.overlay()->close(false);
    }

    // K is one binding for the whole application: pages outside the main frame (the activity
    // page, a narrow window's task page) open the search too, and the search page itself
    // does not open a second one.
    void theSearchShortcutReachesEveryPageButTheSearchItself()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        // The window has to be narrow, so that the activity and settings pages take the place of
        // the frame instead of standing above a visible one. The loop checks this before it
        // presses a key.
        QVERIFY(frame.start(QSize(600, 700)));
        const auto stack = [&] { return frame.router().router().stack().size(); };

        for (const QString &outside : {QStringLiteral("/activity"), QStringLiteral("/workspaces/settings")}) {
            // Each pass starts again from messaging, so the page before it is no longer in the
            // stack.
            frame.router().go(QStringLiteral("/messaging"));
            frame.router().push(outside);
            frame.settle();
            QCOMPARE(frame.router().location(), outside);
            QVERIFY(!frame.main() || !frame.main()->isVisible());
            QTest::keyClick(frame.app.get(), Qt::Key_K, Qt::ControlModifier);
            QCOMPARE(frame.router().location(), QStringLiteral("/search"));
            // Taken with the search already open. The second key press has to leave both the
            // location and this depth as they are, since a second search page would have the same
            // location.
            const std::size_t depth = stack();
            QTest::keyClick(frame.app.get(), Qt::Key_K, Qt::MetaModifier);
            QCOMPARE(frame.router().location(), QStringLiteral("/search"));
            QCOMPARE(stack(), depth);
            // Popping leads back to the page outside the frame, which shows that the search was
            // laid over it and did not replace it.
            frame.router().pop();
            QCOMPARE(frame.router().location(), outside);
        }
    }

    // In the program's window: quick capture and the search key wait while a sheet is open on
    // the main window, and Control+N waits under a full page shown above the frame (the wide
    // window's activity page leaves the frame visible beneath it).
    void theFrameShortcutsWaitForSheetsAndPagesAboveTheFrame()
    {
        test::SignedInFrame frame;
        const Workspace workspace = frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        // The project is needed for the test to mean anything. Without one, Control+N shows only a
        // message, and "no overlay" would hold even if the shortcut did not wait.
        frame.bea.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        QVERIFY(frame.start(QSize(1000, 700), RootGateOutcome::app, test::SignedInFrame::Host::mainWindow));
        QTRY_COMPARE(frame.store<ProjectsStore>()->projects.peek().size(), std::size_t(1));
        // Sends the key to whatever has the focus, as the window system would, and to the window
        // if nothing has it. This way an open page or sheet gets the key first.
        const auto press = [&](Qt::Key key) {
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : frame.window(), key, Qt::ControlModifier);
            frame.settle();
        };

        frame.router().push(QStringLiteral("/activity"));
        frame.settle();
        // A precondition: the frame must still be showing under the activity page, so that the
        // silence of the key cannot come from the frame being hidden.
        QVERIFY(frame.main()->isVisible());
        press(Qt::Key_N);
        QCOMPARE(frame.overlay(), nullptr);
        frame.router().pop();
        frame.settle();

        auto confirming = showConfirmDialog(frame.main(), {.title = QStringLiteral("Sure?"),
                                                           .message = {},
                                                           .confirmLabel = QStringLiteral("Yes")});
        // Kept so that it can be compared after the key press: the same overlay still on top means
        // that nothing was opened above it.
        ModalOverlay *dialog = frame.overlay();
        QVERIFY(dialog);
        press(Qt::Key_K);
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
        QCOMPARE(frame.overlay(), dialog);
        dialog->close(false);
        frame.settle();

        // The same key with nothing in the way does open quick capture, which proves that it was
        // the page and the sheet that held it back before.
        press(Qt::Key_N);
        QVERIFY(frame.overlay() && qobject_cast<QuickCaptureContent *>(frame.overlay()->content()));
        frame.overlay()->close();
    }

    // "/mediaViewer" typed or linked without media is not a page: the not-found page shows.
    void theMediaViewerWithoutMediaIsNotFound()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        QVERIFY(frame.start(QSize(1000, 700)));
        // Only the path is given and no media with it, which is also all that a typed address
        // could carry.
        frame.router().push(QStringLiteral("/mediaViewer"));
        frame.settle();
        QVERIFY(qobject_cast<NotFoundScreen *>(frame.view()->leafPage()));
    }

    void quickCaptureCreatesATaskInTheChosenProjectAndColumn()
    {
        test::SignedInFrame frame;
        const Workspace workspace = sharedWorkspace(frame, QStringLiteral("Harbour Studio"));
        const Project launch = frame.ann.createProject(frame.clock, workspace, QStringLiteral("Launch"));
        // The last argument makes a project without columns, needed for the case below where the
        // form has no column to offer.
        const Project ideas = frame.ann.createProject(frame.clock, workspace, QStringLiteral("Ideas"), false);
        QVERIFY(frame.start(QSize(1000, 700)));
        MainScreen *main = frame.main();
        // The form offers the projects the store holds, so it must not be opened before both have
        // arrived.
        QTRY_COMPARE(frame.store<ProjectsStore>()->projects.peek().size(), std::size_t(2));

        // Cancel, and an empty title, create nothing.
        main->openQuickCapture();
        QTRY_VERIFY(frame.overlay());
        auto *form = qobject_cast<QuickCaptureContent *>(frame.overlay()->content());
        QVERIFY(form);
        QTest::mouseClick(form->cancelButton(), Qt::LeftButton);
        frame.settle();
        main->openQuickCapture();
        // Waits for a different content widget and not just for an overlay, because the cancelled
        // form could still be there for a moment.
        QTRY_VERIFY(frame.overlay() && frame.overlay()->content() != form);
        form = qobject_cast<QuickCaptureContent *>(frame.overlay()->content());
        // A title of three spaces counts as empty. No success message may follow, and the count of
        // stored tasks at the end covers this case too.
        QTest::keyClicks(form->titleField(), QStringLiteral("   "));
        QTest::mouseClick(form->createButton(), Qt::LeftButton);
        frame.settle();
        QCOMPARE(frame.snackBar(), std::nullopt);

        // The first project and its first column are chosen; a project without columns has no
        // column drop-down and no column.
        main->openQuickCapture();
        QTRY_VERIFY(frame.overlay());
        form = qobject_cast<QuickCaptureContent *>(frame.overlay()->content());
        QCOMPARE(form->chosenProject().id, launch.id);
        QCOMPARE(form->chosenColumnId(), launch.columns.first().id);
        // The drop-down is named after its project, so this shows that it belongs to Launch and
        // was not kept from another choice.
        QCOMPARE(form->columnBox()->objectName(), QStringLiteral("col_") + launch.id);
        QCOMPARE(QApplication::focusWidget(), form->titleField());
        form->projectBox()->setCurrentIndex(1);
        // QComboBox sends activated() only for a user's choice, not when the index is set from
        // code. The test sends it itself to stand for the click.
        emit form->projectBox()->activated(1);
        // The box is asked for anew after each change of project, since a pointer from before may
        // no longer be valid. No box also means an empty column id.
        QCOMPARE(form->columnBox(), nullptr);
        QCOMPARE(form->chosenColumnId(), QString());
        form->projectBox()->setCurrentIndex(0);
        emit form->projectBox()->activated(0);
        // The third column is taken because it differs from the preselected first one: a form that
        // ignored the choice would store the wrong id and be caught below.
        form->columnBox()->setCurrentIndex(2);
        emit form->columnBox()->activated(2);
        QCOMPARE(form->chosenColumnId(), launch.columns.at(2).id);
        // The title is typed with spaces around it. The message and the stored task both have to
        // show it trimmed, as "Write the release notes".
        QTest::keyClicks(form->titleField(), QStringLiteral("  Write the release notes "));
        // Return in the title field has to create the task just as the create button does.
        QTest::keyClick(form->titleField(), Qt::Key_Return);
        frame.settle();
        QTRY_COMPARE(frame.snackBar(),
                     std::optional<QString>(QStringLiteral("Task \"Write the release notes\" created")));
        QVERIFY(frame.sounds().contains(QStringLiteral("assets/audio/success.wav")));
        // The task is in the project, in that column, by Bea.
        const auto tasks = frame.services.backend().serverStore().run(backend::CallerContext::system(),
                                                                      backend::Query::collectionGroup("tasks"));
        // The query reads the "tasks" collections of all projects as the system. One document in
        // total therefore also proves that the cancelled form and the blank title stored nothing.
        QCOMPARE(tasks.documents.size(), std::size_t(1));
        const backend::Map &task = tasks.documents.front().data;
        QCOMPARE(QString::fromStdString(task.find("title")->asString()), QStringLiteral("Write the release notes"));
        QCOMPARE(QString::fromStdString(task.find("projectId")->asString()), launch.id);
        QCOMPARE(QString::fromStdString(task.find("columnId")->asString()), launch.columns.at(2).id);
        QCOMPARE(QString::fromStdString(task.find("createdBy")->asString()), frame.bea.uid());
        (void)ideas;
    }

    void theSwitcherChangesTheActiveWorkspaceAndEveryBoundStoreFollows()
    {
        test::SignedInFrame frame;
        const Workspace one = frame.bea.createWorkspace(frame.clock, QStringLiteral("One"));
        const Workspace two = frame.bea.createWorkspace(frame.clock, QStringLiteral("Two"));
        const Workspace invited = frame.ann.createWorkspace(frame.clock, QStringLiteral("Invited"));
        // The invitation is left unanswered, so the workspace called Invited must not appear in
        // the menu, only the count of 1.
        frame.ann.invite(frame.clock, invited, frame.bea.email());
        QVERIFY(frame.start(QSize(600, 700)));
        auto *switcher = frame.main()->appBar()->findChild<WorkspaceSwitcher *>();
        QVERIFY(switcher);
        QTRY_COMPARE(switcher->shownName(), QStringLiteral("One"));
        // Profile is opened first so that the jump to /messaging on switching can be seen. From
        // messaging the location would not change.
        frame.router().go(QStringLiteral("/profile"));

        // The menu is read as soon as it opens and shows the number of invitations, so the
        // invitation has to be in the store by then.
        QTRY_COMPARE(frame.store<IncomingInvitesStore>()->invites.peek().size(), std::size_t(1));
        // QPointer turns null if the menu is deleted after closing, so it cannot be left dangling
        // between one opening and the next.
        QPointer<ActionMenu> menu = switcher->openMenu();
        QVERIFY(menu);
        QCOMPARE(menuTexts(menu),
                 (QStringList{QStringLiteral("One *"), QStringLiteral("Two"), QStringLiteral("--"),
                              QStringLiteral("Reorder workspaces"), QStringLiteral("Workspace settings"),
                              QStringLiteral("New workspace"), QStringLiteral("Invitations (1)")}));
        // Each workspace's mark is drawn at the size the menu shows its icons, not scaled to it.
        const int shownIcon = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu);
        // An icon whose only size is the one the style asks for is painted pixel for pixel. Any
        // other size would have to be scaled.
        QCOMPARE(menuEntry(menu, QStringLiteral("Two"))->icon().availableSizes(),
                 QList<QSize>{QSize(shownIcon, shownIcon)});
        // Triggering an action from code does not close the menu as a click would, so the test
        // closes it itself.
        menuEntry(menu, QStringLiteral("Two"))->trigger();
        menu->close();
        frame.settle();
        QCOMPARE(frame.session().workspaceStore().activeWorkspace.peek()->id, two.id);
        QCOMPARE(frame.router().location(), QStringLiteral("/messaging"));
        QTRY_COMPARE(switcher->shownName(), QStringLiteral("Two"));
        // Two.id is wrapped in an optional because the stores report their binding that way, with
        // room for no workspace at all. The conversations, activity, projects and mentions stores
        // and the tab memory must all have moved on to Two.
        const std::optional<QString> bound(two.id);
        QCOMPARE(frame.store<ConversationsStore>()->boundWorkspaceId.peek(), bound);
        QCOMPARE(frame.store<ActivityStore>()->boundWorkspaceId.peek(), bound);
        QCOMPARE(frame.store<ProjectsStore>()->boundWorkspaceId.peek(), bound);
        QCOMPARE(frame.store<TaskMentionStore>()->boundWorkspaceId(), bound);
        QCOMPARE(TabLocationMemory::instance().boundWorkspaceId(), bound);

        // The active one again, or one that is gone: nothing.
        frame.router().go(QStringLiteral("/profile"));
        // A real switch would lead to /messaging, so staying on /profile shows that neither call
        // did anything.
        switcher->selectWorkspace(two.id);
        switcher->selectWorkspace(QStringLiteral("gone"));
        QCOMPARE(frame.router().location(), QStringLiteral("/profile"));

        // The entries that open pages.
        menu = switcher->openMenu();
        menuEntry(menu, QStringLiteral("Invitations (1)"))->trigger();
        QCOMPARE(frame.router().location(), QStringLiteral("/workspaces/invitations"));
        menu->close();
        // Back to /profile before the menu is opened again, so that each entry is tried from the
        // same place.
        frame.router().pop();
        menu = switcher->openMenu();
        menuEntry(menu, QStringLiteral("New workspace"))->trigger();
        QCOMPARE(frame.router().location(), QStringLiteral("/workspaces/create"));
        menu->close();
        frame.router().pop();
        menu = switcher->openMenu();
        menuEntry(menu, QStringLiteral("Workspace settings"))->trigger();
        QCOMPARE(frame.router().location(), QStringLiteral("/workspaces/settings"));
        menu->close();
    }

    // The counterpart of the long menu: with a single workspace there is nothing to reorder, and
    // with no invitations there is no entry counting them.
    void withOneWorkspaceAndNoInvitationsTheMenuIsShort()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Solo"));
        // Narrow on purpose, because the app bar that holds the switcher is only shown at that
        // width.
        QVERIFY(frame.start(QSize(600, 700)));
        auto *switcher = frame.main()->appBar()->findChild<WorkspaceSwitcher *>();
        QPointer<ActionMenu> menu = switcher->openMenu();
        QCOMPARE(menuTexts(menu), (QStringList{QStringLiteral("Solo *"), QStringLiteral("--"),
                                               QStringLiteral("Workspace settings"), QStringLiteral("New workspace")}));
        menu->close();
    }

    void theBellShowsTheUnreadBadgeAndOpensTheActivityPage()
    {
        test::SignedInFrame frame;
        frame.bea.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        QVERIFY(frame.start(QSize(600, 700)));
        auto *bell = frame.main()->appBar()->findChild<ActivityBell *>();
        QVERIFY(bell);
        // Without unread entries there is no badge at all, rather than one with a zero.
        QVERIFY(!bell->badge());
        QCOMPARE(bell->toolTip(), QStringLiteral("Activity"));
        // Two unread notifications for Bea.
        for (const std::string id : {"n1", "n2"}) {
            using backend::Value;
            // The empty readAt is what makes the notification unread. The recipient has to be the
            // same user whose collection the document is written to below.
            const backend::Map data{{"id", Value(id)},
                                    {"recipientId", Value(frame.bea.client.uid)},
                                    {"type", Value("taskAssigned")},
                                    {"title", Value("Ann assigned you a task")},
                                    {"body", Value("")},
                                    {"createdAt", Value(backend::Timestamp::fromMillis(1000))},
                                    {"readAt", Value()}};
            // Written straight to the server's store as the system, after the app has started, so
            // the bell has to pick the change up through its live query.
            frame.services.backend().serverStore().commit(
                backend::CallerContext::system(),
                {backend::Write::set(
                    backend::DocumentPath::parse("users/" + frame.bea.client.uid + "/notifications/" + id), data)});
        }
        // The badge is still missing during the first tries, so an empty string is compared in its
        // place until "2" arrives.
        QTRY_COMPARE(bell->badge().value_or(QString()), QStringLiteral("2"));
        QCOMPARE(bell->accessibleDescription(), QStringLiteral("2 unread"));
        // The count sits where every icon button carries its badge: inside its top-right corner.
        const QImage shown = bell->grab().toImage();
        // Asks the same placement function the kit uses for the rectangle of a badge reading "2",
        // so the expected place follows the kit if its measures change.
        const QRectF place = badgeRect(BadgePlace::insideTopRight, QRectF(bell->rect()), QStringLiteral("2"));
        // The sample lies in the middle of the badge, just below its top edge, where its fill
        // shows above the digit.
        const QPoint top(qRound(place.center().x()), qRound(place.top()) + space::xxs);
        const QColor error = currentTheme().colorScheme.error;
        // A small tolerance is allowed for the colour, and a failure names both colours instead of
        // only reporting a mismatch.
        QVERIFY2(test::near(shown.pixelColor(top), error, 3),
                 qPrintable(shown.pixelColor(top).name() + QStringLiteral(" is not ") + error.name()));
        QTest::mouseClick(bell, Qt::LeftButton);
        QCOMPARE(frame.router().location(), QStringLiteral("/activity"));
    }
};

VELTRANA_WIDGET_TEST(MainFrameTest);

} // namespace veltrana

#include "main_frame_test.moc"
