// The journey of a task two people discuss, against a veltrana-backend process on loopback:
// Ben, in another process through the network clients, sets up a board with a task; Ann's App
// (the real widgets) opens the task's details; Ben comments on it mentioning Ann and attaches
// a file; Ann's open details show the comment and the file without a reload, and Ann gets the
// mention notification.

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
#include "app/screens/task_details/task_attachments_section.h"
#include "app/screens/task_details/task_comments_section.h"
#include "app/screens/task_details/task_details_view.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/stores/notifications_store.h"
#include "app/stores/session_stores.h"
#include "app/ui/theme/motion.h"
#include "lib/async/spawn.h"
#endif

#include <QFile>
#include <QTest>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kDetailsWorkspaceId = "w1";

// Ben: signs in, creates the board "Launch" with the task "Ship it" ("ready <project id> <task
// id> <Ann's uid>"); once the file "go" appears in his folder he comments mentioning Ann and
// attaches notes.txt ("done"). Arguments: a data folder, Ann's uid.
QCoro::Task<int> detailsTeammate(test::PeerChannel &channel)
{
    const QString folder = channel.argument(0);
    const QString annUid = channel.argument(1);
    std::unique_ptr<BackendClients> clients = openBackendClients(folder.toStdString());
    co_await clients->start(10s);
    const backend::AuthUser user =
        co_await clients->auth().signInWithEmailAndPassword("ben@example.com", "correct horse");
    const QString uid = QString::fromStdString(user.uid);
    const auto logger = sharedLogger();
    ProjectRepository projects(clients->database(), logger);
    TaskRepository tasks(clients->database(), clients->auth(), logger);

    Project project = Project::initial(QString::fromLatin1(kDetailsWorkspaceId), QStringLiteral("Launch"), std::nullopt,
                                       0xFF5C6BC0, uid);
    co_await projects.createProject(project);
    ProjectTask task = ProjectTask::initial(project.workspaceId, project.id, project.columns[0].id, 1024,
                                            QStringLiteral("Ship it"), uid);
    co_await tasks.createTask(task);
    channel.say(QStringLiteral("ready %1 %2").arg(project.id, task.id));

    if (!test::waitUntil([&] { return QFile::exists(folder + QStringLiteral("/go")); }, 30000))
        co_return 1;

    // The comment, mentioning Ann.
    const TaskComment comment = TaskComment::create(uid, QStringLiteral("Ben"), {MessageMention{annUid, QStringLiteral("Ann")}},
                                                    task.id, QStringLiteral("Have a look @[") + annUid + QStringLiteral("]"),
                                                    project.workspaceId);
    co_await tasks.addComment(project.id, comment);

    // The file, stored under the task's folder, then appended to the task.
    const QString local = folder + QStringLiteral("/notes.txt");
    {
        QFile out(local);
        if (!out.open(QIODevice::WriteOnly))
            co_return 1;
        out.write("Launch notes\n");
    }
    backend::Storage &storage = clients->storage();
    const backend::StorageReference ref = storage.ref(
        QStringLiteral("workspaces/%1/projects/%2/tasks/%3/notes.txt").arg(project.workspaceId, project.id, task.id).toStdString());
    backend::UploadTask upload = storage.putFile(ref, local.toStdString(), {.contentType = std::string("text/plain"), .cacheControl = std::nullopt});
    co_await upload.result();
    const std::string url = co_await storage.downloadUrl(ref);
    ProjectTask withFile = task;
    MessageFile file;
    file.url = QString::fromStdString(url);
    file.name = QStringLiteral("notes.txt");
    file.contentType = QStringLiteral("text/plain");
    file.sizeBytes = 13;
    withFile.attachments.append(file);
    co_await tasks.updateTask(withFile, task);
    channel.say(QStringLiteral("done"));
    co_return 0;
}

VELTRANA_JOURNEY_PEER(detailsTeammate, detailsTeammate);

} // namespace

class TaskDetailsJourneyTest : public QObject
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

    void aCommentAndAFileFromATeammateReachTheOpenDetails()
    {
        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kDetailsWorkspaceId);
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        VeltranaApp *app = journey.startAppAtSignIn();
        QVERIFY(app);
        async::spawn(app->authStore()->attemptPasswordSignIn(QStringLiteral("ann@example.com"),
                                                             QStringLiteral("correct horse")));
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::app, 15000);

        const QString benFolder = journey.path(QStringLiteral("ben"));
        QVERIFY(QDir().mkpath(benFolder));
        test::JourneyPeer ben(QStringLiteral("detailsTeammate"), {benFolder, QString::fromStdString(journey.ann)});
        const std::optional<QString> ready = ben.waitFor(QStringLiteral("ready "));
        QVERIFY2(ready, ben.output().constData());
        const QStringList ids = ready->split(QLatin1Char(' '));

        // Ann opens the task's details from the board.
        journey.window().resize(1200, 900);
        GoRouterService::maybeInstance()->go(QStringLiteral("/project/") + ids.value(0) +
                                             QStringLiteral("?openTaskId=") + ids.value(1));
        // The sheet lies over the whole window, above the App.
        TaskDetailsView *view = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((view = journey.window().findChild<TaskDetailsView *>()) && view->showsTask(), 15000);
        auto *comments = view->findChild<CommentsSection *>();
        auto *attachments = view->findChild<AttachmentsSection *>();
        QVERIFY(comments && attachments);
        QVERIFY(comments->rows().isEmpty());

        // Ben comments and attaches a file.
        QFile go(benFolder + QStringLiteral("/go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QVERIFY2(ben.waitFor(QStringLiteral("done")), ben.output().constData());
        QCOMPARE(ben.finish(), 0);

        // Ann's open details show both, and she was notified of the mention.
        QTRY_COMPARE_WITH_TIMEOUT(comments->rows().size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(attachments->tiles().size(), 1, 10000);
        const auto notifications = app->session()->find<NotificationsStore>();
        QVERIFY(notifications);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(notifications->allNotifications.peek().begin(),
                                             notifications->allNotifications.peek().end(),
                                             [](const AppNotification &n) { return n.type == NotificationType::taskMention; }),
                                 10000);

    }
};

VELTRANA_WIDGET_TEST(TaskDetailsJourneyTest);

} // namespace veltrana

#include "task_details_journey_test.moc"
