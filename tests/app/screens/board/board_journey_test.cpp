// The journey of a task two people move together, against a veltrana-backend process on
// loopback: Ben, in another process through the network clients, sets up a board and keeps
// it open in a board store of his own; Ann's App (the real widgets) opens the same board and
// drags the task to the next column with the mouse; Ben's board shows it there without a
// reload, he completes it, and Ann's board shows it completed.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/screens/board/board_view.h"
#include "app/screens/board/project_board_screen.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/stores/board_store.h"
#include "app/ui/theme/motion.h"
#include "backend/common/write.h"
#include "backend/engine/workspace_documents.h"
#include "lib/async/spawn.h"
#endif

#include <QTest>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kBoardWorkspaceId = "w1";

// Ben: signs in, creates the board "Launch" with the task "Ship it" in its first column and
// opens it in a board store ("ready <project id> <task id>"); once his board shows the task
// in the second column ("moved") he completes it ("completed"). Arguments: a data folder.
QCoro::Task<int> boardTeammate(test::PeerChannel &channel)
{
    std::unique_ptr<BackendClients> clients = openBackendClients(channel.argument(0).toStdString());
    co_await clients->start(10s);
    const backend::AuthUser user =
        co_await clients->auth().signInWithEmailAndPassword("ben@example.com", "correct horse");
    const QString uid = QString::fromStdString(user.uid);
    const auto logger = sharedLogger();
    sl().registerSingleton<ProjectRepository>(std::make_shared<ProjectRepository>(clients->database(), logger));
    sl().registerSingleton<TaskRepository>(
        std::make_shared<TaskRepository>(clients->database(), clients->auth(), logger));

    Project project = Project::initial(QString::fromLatin1(kBoardWorkspaceId), QStringLiteral("Launch"), std::nullopt,
                                       0xFF5C6BC0, uid);
    co_await sl().get<ProjectRepository>().createProject(project);
    ProjectTask task = ProjectTask::initial(project.workspaceId, project.id, project.columns[0].id, 1024,
                                            QStringLiteral("Ship it"), uid);
    co_await sl().get<TaskRepository>().createTask(task);
    ProjectTask other = ProjectTask::initial(project.workspaceId, project.id, project.columns[1].id, 1024,
                                             QStringLiteral("Write notes"), uid);
    co_await sl().get<TaskRepository>().createTask(other);

    auto board = BoardStore::create();
    board->listen(project.workspaceId, project.id);
    if (!test::waitUntil([&] { return board->tasks.peek().size() == 2; }, 20000))
        co_return 1;
    channel.say(QStringLiteral("ready %1 %2").arg(project.id, task.id));

    const auto inSecondColumn = [&] {
        const auto shown = board->taskById(task.id);
        return shown && shown->columnIdOn(project.id) == project.columns[1].id;
    };
    if (!test::waitUntil(inSecondColumn, 30000))
        co_return 1;
    QStringList order;
    for (const ProjectTask &t : board->tasksIn(project.columns[1].id))
        order << t.title;
    channel.say(QStringLiteral("moved ") + order.join(QLatin1Char(',')));

    const bool completed = co_await board->toggleTaskComplete(*board->taskById(task.id));
    channel.say(completed ? QStringLiteral("completed") : QStringLiteral("not completed"));
    co_await board->dispose();
    co_return completed ? 0 : 1;
}

VELTRANA_JOURNEY_PEER(boardTeammate, boardTeammate);

} // namespace

class BoardJourneyTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { motion::setAnimationsEnabled(false); }
    void cleanup()
    {
        motion::setAnimationsEnabled(true);
        test::flushEvents();
        sl().resetForTests();
        test::flushEvents();
    }

    void aTaskOneUserDragsReachesTheOtherWhoCompletesIt()
    {
        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kBoardWorkspaceId);
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        // Ann's App, signed in, in her workspace.
        VeltranaApp *app = journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
        QVERIFY(app);

        // Ben sets the board up in his process and keeps it open.
        test::JourneyPeer ben(QStringLiteral("boardTeammate"), {journey.path(QStringLiteral("ben"))});
        const std::optional<QString> ready = ben.waitFor(QStringLiteral("ready "));
        QVERIFY2(ready, ben.output().constData());
        const QStringList ids = ready->split(QLatin1Char(' '));
        const QString projectId = ids.value(0);
        const QString taskId = ids.value(1);

        // Ann opens the board; the task is in the first column.
        journey.window().resize(1200, 800);
        GoRouterService::maybeInstance()->go(QStringLiteral("/project/") + projectId);
        ProjectBoardScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = app->findChild<ProjectBoardScreen *>()) && screen->boardView(), 10000);
        BoardView *board = screen->boardView();
        QTRY_COMPARE_WITH_TIMEOUT(board->columns().size(), std::size_t(3), 10000);
        BoardColumnView *first = board->columns()[0]->cards();
        BoardColumnView *second = board->columns()[1]->cards();
        QTRY_VERIFY_WITH_TIMEOUT(first->taskIds().contains(taskId), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(second->taskIds().size(), 1, 10000);

        // She drags it above the second column's card.
        const QPoint start = first->cardRect(taskId).center();
        const QPoint over = first->viewport()->mapFromGlobal(
            second->viewport()->mapToGlobal(second->cardRect(second->taskIds().front()).topLeft() + QPoint(40, 6)));
        QTest::mousePress(first->viewport(), Qt::LeftButton, {}, start);
        QTest::mouseMove(first->viewport(), start + QPoint(12, 0));
        QTest::mouseMove(first->viewport(), over);
        QTest::mouseRelease(first->viewport(), Qt::LeftButton, {}, over);
        QTRY_VERIFY_WITH_TIMEOUT(second->taskIds().contains(taskId), 10000);
        QCOMPARE(second->taskIds().front(), taskId);

        // Ben's board shows it there, above the other card, and he completes it.
        const std::optional<QString> moved = ben.waitFor(QStringLiteral("moved "));
        QVERIFY2(moved, ben.output().constData());
        QCOMPARE(*moved, QStringLiteral("Ship it,Write notes"));
        QVERIFY2(ben.waitFor(QStringLiteral("completed")), ben.output().constData());
        QCOMPARE(ben.finish(), 0);

        // Ann's board shows it completed, without a reload.
        QTRY_VERIFY_WITH_TIMEOUT(second->tasks().front()->completedAt.has_value(), 10000);
        QCOMPARE(second->tasks().front()->id, taskId);
    }
};

VELTRANA_WIDGET_TEST(BoardJourneyTest);

} // namespace veltrana

#include "board_journey_test.moc"
