// The journey of a newcomer with an invitation, against a veltrana-backend process on
// loopback: the newcomer signs in through the sign-in screen, lands on workspace creation
// with the invitation waiting, joins, and finds the workspace in the switcher; the admin who
// invited them, signed in from another process, sees the new member arrive.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/support/fake_time.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/screens/workspaces/create_workspace_screen.h"
#include "app/shell/main/main_screen.h"
#include "app/shell/main/workspace_header.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/ui/theme/motion.h"
#include "lib/async/stream.h"
#endif

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kWorkspaceName = "Harbour Studio";

// The admin, in its own process: signs in over the network, creates the workspace, invites the
// newcomer ("ready <workspace id>"), then waits for a second member ("member <uid>").
// Arguments: a data folder, the admin's e-mail, the newcomer's e-mail.
QCoro::Task<int> invitingAdmin(test::PeerChannel &channel)
{
    const std::filesystem::path folder = channel.argument(0).toStdString();
    const std::string email = channel.argument(1).toStdString();
    const QString invitee = channel.argument(2);
    std::unique_ptr<BackendClients> clients = openBackendClients(folder);
    co_await clients->start(10s);
    const backend::AuthUser user =
        co_await clients->auth().signInWithEmailAndPassword(email, std::string(test::kJourneyPassword));
    const QString uid = QString::fromStdString(user.uid);
    WorkspaceRepository workspaces(clients->database(), clients->functions(), sharedLogger());

    Workspace workspace = Workspace::initial(uid);
    workspace.name = QString::fromLatin1(kWorkspaceName);
    co_await workspaces.createWorkspace(workspace);
    WorkspaceInvite invite;
    invite.id = WorkspaceInvite::buildId(workspace.id, invitee);
    invite.workspaceId = workspace.id;
    invite.workspaceName = workspace.name;
    invite.email = invitee;
    invite.invitedByUid = uid;
    invite.invitedByName = QString::fromLatin1(test::kAnn.name);
    invite.createdAt = QDateTime::currentDateTimeUtc();
    co_await workspaces.createInvite(invite);
    channel.say(QStringLiteral("ready ") + workspace.id);

    // The workspace as the admin's own live list shows it, until someone joins.
    QString joined;
    async::Subscription following = workspaces.listenToWorkspaces(uid).listen(
        [&](const std::vector<Workspace> &list) {
            for (const Workspace &w : list)
                if (w.id == workspace.id)
                    for (const auto &[memberId, member] : w.members)
                        if (memberId != uid)
                            joined = memberId;
        },
        [](std::exception_ptr) {});
    const bool seen = test::waitUntil([&] { return !joined.isEmpty(); }, 30000);
    following.cancel();
    if (!seen)
        co_return 1;
    channel.say(QStringLiteral("member ") + joined);
    co_return 0;
}

VELTRANA_JOURNEY_PEER(invitingAdmin, invitingAdmin);

template<typename T>
T *findNamed(QWidget *root, const QString &accessibleName)
{
    for (T *widget : root->findChildren<T *>())
        if (widget->accessibleName() == accessibleName && widget->isVisible())
            return widget;
    return nullptr;
}

} // namespace

class WorkspaceJourneyTest : public QObject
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

    void aNewcomerJoinsTheWorkspaceTheyWereInvitedTo()
    {
        test::JourneyFixture journey;
        journey.addCast();
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        test::JourneyPeer admin(QStringLiteral("invitingAdmin"),
                                {journey.path(QStringLiteral("admin")), QString::fromLatin1(test::kAnn.email),
                                 QString::fromLatin1(test::kBen.email)});
        const std::optional<QString> workspaceId = admin.waitFor(QStringLiteral("ready "));
        QVERIFY2(workspaceId, admin.output().constData());

        VeltranaApp *app = journey.startAppAtSignIn();
        QVERIFY(app);

        // Signs in through the sign-in screen's own fields.
        QWidget *signIn = app->root()->currentPage();
        auto *email = findNamed<QLineEdit>(signIn, QStringLiteral("Email"));
        auto *password = findNamed<QLineEdit>(signIn, QStringLiteral("Password"));
        auto *submit = findNamed<QPushButton>(signIn, QStringLiteral("Sign in"));
        QVERIFY(email && password && submit);
        QTest::keyClicks(email, QString::fromLatin1(test::kBen.email));
        QTest::keyClicks(password, QString::fromLatin1(test::kJourneyPassword));
        QTest::mouseClick(submit, Qt::LeftButton);

        // No workspace yet: creation, with the invitation waiting.
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::createWorkspace, 20000);
        auto *creation = qobject_cast<CreateWorkspaceScreen *>(app->root()->currentPage());
        QVERIFY(creation);
        QVERIFY(creation->isOnboarding());
        QTRY_VERIFY_WITH_TIMEOUT(creation->invitationsBlock()->isVisible(), 20000);
        auto *join = creation->invitationsBlock()->findChild<QPushButton *>(QStringLiteral("joinButton"));
        QVERIFY(join);
        QTest::mouseClick(join, Qt::LeftButton);

        // Joined: the frame, with the workspace in the switcher.
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::app, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(app->session()->workspaceStore().activeWorkspace.peek().value_or(Workspace{}).id,
                                  *workspaceId, 10000);
        journey.window().resize(600, 700); // the narrow frame carries the switcher in its app bar
        auto *main = app->findChild<MainScreen *>();
        QVERIFY(main);
        QTRY_VERIFY(main->appBar()->isVisible());
        auto *switcher = main->appBar()->findChild<WorkspaceSwitcher *>();
        QVERIFY(switcher);
        QTRY_COMPARE(switcher->shownName(), QString::fromLatin1(kWorkspaceName));

        // The admin, in the other process, sees the newcomer arrive.
        const std::optional<QString> member = admin.waitFor(QStringLiteral("member "));
        QVERIFY2(member, admin.output().constData());
        QCOMPARE(*member, QString::fromStdString(journey.ben));
        QCOMPARE(admin.finish(), 0);
    }
};

VELTRANA_WIDGET_TEST(WorkspaceJourneyTest);

} // namespace veltrana

#include "workspace_journey_test.moc"
