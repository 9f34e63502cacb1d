// The journey of a task shared into a channel, against a veltrana-backend process on loopback:
// Ann, in another process through the network clients, creates a project, adds a task assigned
// to Ben and shares it into their channel with a note; Ben's App (the real widgets) shows the
// task in his my-tasks list and the task card in the channel, and opens the task from the
// card.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/screens/conversation/message_tile.h"
#include "app/screens/projects/my_tasks_screen.h"
#include "app/screens/projects/task_screen.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/stores/board_store.h"
#include "app/stores/projects_store.h"
#include "app/ui/theme/motion.h"
#include "lib/async/spawn.h"
#endif

#include <QTest>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kShareWorkspaceId = "w1";
constexpr const char *kShareChannelId = "launch-room";

// Ann: signs in, creates the project "Launch" through the projects store, adds "Ship the
// launch" to its first column through a board store, assigns it to Ben and shares it into
// their channel with a note ("shared <project id> <task id>"). Arguments: a data folder and
// Ben's uid.
QCoro::Task<int> projectSharer(test::PeerChannel &channel)
{
    std::unique_ptr<BackendClients> clients = openBackendClients(channel.argument(0).toStdString());
    co_await clients->start(10s);
    const backend::AuthUser user =
        co_await clients->auth().signInWithEmailAndPassword("ann@example.com", "correct horse");
    const QString uid = QString::fromStdString(user.uid);
    const QString benUid = channel.argument(1);
    const auto logger = sharedLogger();
    sl().registerSingleton<ProjectRepository>(std::make_shared<ProjectRepository>(clients->database(), logger));
    sl().registerSingleton<TaskRepository>(
        std::make_shared<TaskRepository>(clients->database(), clients->auth(), logger));
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(clients->database(), logger));

    auto projects = ProjectsStore::create();
    const QString workspaceId = QString::fromLatin1(kShareWorkspaceId);
    QCoro::Task<std::optional<Project>> creating =
        projects->createProject(QStringLiteral("Launch"), std::nullopt, 0xFFC58D4B, uid, workspaceId);
    const std::optional<Project> project = co_await std::move(creating);
    if (!project)
        co_return 1;

    auto board = BoardStore::create();
    board->listen(workspaceId, project->id, *project);
    const QString columnId = project->columns.front().id;
    QCoro::Task<bool> adding = board->createTask(columnId, QStringLiteral("Ship the launch"), uid);
    if (!co_await std::move(adding))
        co_return 1;
    if (!test::waitUntil([&] { return board->tasks.peek().size() == 1; }, 20000))
        co_return 1;
    ProjectTask task = board->tasks.peek().front();
    ProjectTask assigned = task;
    assigned.assignees.set(benUid, QStringLiteral("Ben"));
    assigned.assigneeIds = {benUid};
    QCoro::Task<bool> assigning = board->updateTask(assigned, task);
    if (!co_await std::move(assigning))
        co_return 1;
    if (!test::waitUntil([&] { return board->taskById(task.id) && !board->taskById(task.id)->assigneeIds.isEmpty(); },
                         20000))
        co_return 1;
    QCoro::Task<bool> sharing = board->shareTaskToConversation(
        QStringLiteral("For Friday"), QString::fromLatin1(kShareChannelId), uid, QStringLiteral("Ann"), std::nullopt,
        *board->taskById(task.id));
    if (!co_await std::move(sharing))
        co_return 1;
    channel.say(QStringLiteral("shared %1 %2").arg(project->id, task.id));
    co_await board->dispose();
    co_await projects->dispose();
    co_return 0;
}

VELTRANA_JOURNEY_PEER(projectSharer, projectSharer);

} // namespace

class ProjectsJourneyTest : public QObject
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

    void aSharedTaskReachesTheAssigneesListAndChannel()
    {
        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kShareWorkspaceId, {journey.channelOfCast(kShareWorkspaceId, kShareChannelId, QStringLiteral("launch-room"))});
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        // Ben's App, signed in, in their workspace, on a wide window.
        VeltranaApp *app = journey.startAppAtSignIn();
        QVERIFY(app);
        journey.window().resize(1200, 800);
        async::spawn(app->authStore()->attemptPasswordSignIn(QStringLiteral("ben@example.com"),
                                                             QStringLiteral("correct horse")));
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::app, 15000);
        GoRouterService *router = GoRouterService::maybeInstance();
        router->go(QStringLiteral("/my-tasks"));
        MyTasksScreen *myTasks = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((myTasks = app->findChild<MyTasksScreen *>()) &&
                                     myTasks->bodyState() == QStringLiteral("empty"),
                                 10000);

        // Ann creates, assigns and shares in her process.
        test::JourneyPeer annPeer(QStringLiteral("projectSharer"),
                                  {journey.path(QStringLiteral("ann")), QString::fromStdString(journey.ben)});
        const std::optional<QString> shared = annPeer.waitFor(QStringLiteral("shared "), 40000);
        QVERIFY2(shared, annPeer.output().constData());
        const QStringList ids = shared->split(QLatin1Char(' '));
        const QString projectId = ids.value(0);
        const QString taskId = ids.value(1);
        QCOMPARE(annPeer.finish(), 0);

        // Ben's list shows the task without a reload.
        QTRY_COMPARE_WITH_TIMEOUT(myTasks->shownTaskIds(), QStringList{taskId}, 15000);

        // The channel shows the task card; a click on it opens the task.
        router->go(QStringLiteral("/conversation/") + QString::fromLatin1(kShareChannelId));
        ConversationScreen *conversation = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((conversation = app->findChild<ConversationScreen *>()) != nullptr, 10000);
        MessageListView *list = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((list = conversation->findChild<MessageListView *>()) != nullptr, 10000);
        QString messageId;
        std::optional<MessageTileTarget> card;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int row = 0; row < list->messageModel()->rowCount(); ++row)
                    for (const MessageTileTarget &target : list->tileAt(row).targets)
                        if (target.kind == MessageTileTarget::Kind::taskCard) {
                            card = target;
                            messageId = list->messageModel()->at(row).id();
                            return true;
                        }
                return false;
            }(),
            15000);
        const QPoint at = list->messageRect(messageId).topLeft() + card->rect.center().toPoint();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        TaskScreen *page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((page = app->findChild<TaskScreen *>()) && page->isVisible(), 10000);
        QCOMPARE(router->location(), QStringLiteral("/project/%1/task/%2").arg(projectId, taskId));
        QTRY_COMPARE_WITH_TIMEOUT(page->titleText(), QStringLiteral("Ship the launch"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(page->bodyState(), QStringLiteral("details"), 10000);

    }
};

VELTRANA_WIDGET_TEST(ProjectsJourneyTest);

} // namespace veltrana

#include "projects_journey_test.moc"
