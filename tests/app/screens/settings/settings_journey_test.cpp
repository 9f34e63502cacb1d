// The journey of a teammate through the workspace settings, against a veltrana-backend process
// on loopback: the owner (this App) creates a workspace and invites Nia by e-mail from the
// settings page; Nia, signed in from another process, sees the invitation and joins; the owner
// makes her an admin from her row's menu; on her side the settings now give her the
// administrator's controls; she leaves, and the owner's member list follows.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/auth/auth_test_support.h"
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/app_start_support.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/backend/client/remote/backend_process.h"
#include "tests/support/fake_time.h"
#include "tests/support/scoped_environment.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/services/platform_service.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/screens/settings/workspace_settings_screen.h"
#include "app/screens/workspaces/create_workspace_screen.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/router_view.h"
#include "app/shell/startup/app_initializer.h"
#include "app/shell/startup/app_wrapper.h"
#include "app/shell/widgets/role_chip.h"
#include "app/stores/workspace_store.h"
#include "app/ui/kit/text_label.h"
#include "app/ui/theme/motion.h"
#include "app/ui/widgets/action_menu.h"
#include "lib/async/stream.h"
#endif

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

std::string addVerifiedUser(const QString &dataFolder, const std::string &email, const std::string &name)
{
    backend::NewUser user;
    user.email = email;
    user.password = test::kTestPassword;
    user.emailVerified = true;
    user.displayName = name;
    return backend::test::addUserBeforeStart(dataFolder, std::move(user));
}

// Nia, in her own process: signs in over the network and waits for an invitation
// ("invited <workspace id>"), joins ("joined"), waits until she is an admin and says what her
// settings page offers her then ("access administer=<0|1> owner=<0|1>"), lists the pending
// invitations as only admins may until one shows ("pending <e-mail>"), and leaves ("left").
// Arguments: a data folder, her e-mail.
QCoro::Task<int> invitedTeammate(test::PeerChannel &channel)
{
    const std::filesystem::path folder = channel.argument(0).toStdString();
    const QString email = channel.argument(1);
    std::unique_ptr<BackendClients> clients = openBackendClients(folder);
    co_await clients->start(10s);
    const backend::AuthUser user =
        co_await clients->auth().signInWithEmailAndPassword(email.toStdString(), std::string(test::kTestPassword));
    const QString uid = QString::fromStdString(user.uid);
    WorkspaceRepository workspaces(clients->database(), clients->functions(), sharedLogger());
    // The workspace functions are called as the App calls them, with what it keeps in sl().
    sl().registerSingleton<backend::Auth>(std::shared_ptr<backend::Auth>(&clients->auth(), [](backend::Auth *) {}));
    sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());

    std::optional<WorkspaceInvite> invitation;
    async::Subscription invites = workspaces.listenToMyInvites(email).listen(
        [&](const std::vector<WorkspaceInvite> &list) {
            if (!list.empty())
                invitation = list.front();
        },
        [](std::exception_ptr) {});
    const bool invited = test::waitUntil([&] { return invitation.has_value(); }, 30000);
    invites.cancel();
    if (!invited)
        co_return 1;
    channel.say(QStringLiteral("invited ") + invitation->workspaceId);

    WorkspaceMember member;
    member.uid = uid;
    member.email = email;
    member.displayName = QStringLiteral("Nia");
    member.role = WorkspaceRole::member;
    co_await workspaces.acceptInvite(*invitation, member);
    channel.say(QStringLiteral("joined"));

    std::optional<Workspace> shown;
    async::Subscription following = workspaces.listenToWorkspaces(uid).listen(
        [&](const std::vector<Workspace> &list) {
            for (const Workspace &workspace : list)
                if (workspace.id == invitation->workspaceId)
                    shown = workspace;
        },
        [](std::exception_ptr) {});
    const bool promoted = test::waitUntil([&] { return shown && shown->roleOf(uid) == WorkspaceRole::admin; }, 30000);
    following.cancel();
    if (!promoted)
        co_return 1;
    const WorkspaceSettingsAccess access = workspaceSettingsAccess(*shown, uid);
    channel.say(QStringLiteral("access administer=%1 owner=%2").arg(int(access.administer)).arg(int(access.owner)));

    // As an admin she may now see the workspace's pending invitations: she waits for a new one.
    QString pending;
    async::Subscription listing = workspaces.listenToWorkspaceInvites(invitation->workspaceId)
                                      .listen(
                                          [&](const std::vector<WorkspaceInvite> &list) {
                                              if (!list.empty())
                                                  pending = list.front().email;
                                          },
                                          [](std::exception_ptr) {});
    const bool seesInvites = test::waitUntil([&] { return !pending.isEmpty(); }, 30000);
    listing.cancel();
    if (!seesInvites)
        co_return 1;
    channel.say(QStringLiteral("pending ") + pending);

    co_await workspaces.removeMember(invitation->workspaceId, uid);
    channel.say(QStringLiteral("left"));
    co_return 0;
}

VELTRANA_JOURNEY_PEER(invitedTeammate, invitedTeammate);

} // namespace

class SettingsJourneyTest : public QObject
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

    void anInvitedTeammateJoinsBecomesAdminAndLeaves()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + QStringLiteral("/backend");
        addVerifiedUser(data, "ada@example.com", "Ada");
        const std::string nia = addVerifiedUser(data, "nia@example.com", "Nia");
        backend::test::BackendProcess server(data);
        QVERIFY2(server.port != 0, server.output().constData());
        installBackendClientsForTests({});
        test::ScopedEnvironment url(kBackendUrlVariable, server.url().toStdString());
        // However the test ends, the services the App leaves in sl() (its local database among
        // them) end before the temporary folder holding their files is removed.
        const auto endServices = qScopeGuard([] {
            test::flushEvents();
            sl().resetForTests();
            test::flushEvents();
        });

        auto wrapper = std::make_unique<AppWrapper>(
            [&dir] { return AppInitializer::initialize(test::testOptions(dir)); });
        wrapper->resize(1000, 800);
        wrapper->show();
        QTRY_COMPARE_WITH_TIMEOUT(wrapper->state(), AppWrapper::State::app, 20000);
        VeltranaApp *app = wrapper->app();
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::signIn, 10000);
        async::spawn(app->authStore()->attemptPasswordSignIn(QStringLiteral("ada@example.com"),
                                                             QString::fromLatin1(test::kTestPassword)),
                     "journey sign-in");

        // Ada's first workspace.
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::createWorkspace, 20000);
        auto *creation = qobject_cast<CreateWorkspaceScreen *>(app->root()->currentPage());
        QVERIFY(creation);
        QTest::keyClicks(creation->nameField(), QStringLiteral("Harbour Studio"));
        creation->submit();
        QTRY_COMPARE_WITH_TIMEOUT(app->root()->outcome(), RootGateOutcome::app, 20000);

        // Ada invites Nia from the settings page.
        GoRouterService::maybeInstance()->push(QStringLiteral("/workspaces/settings"));
        WorkspaceSettingsScreen *settings = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((settings = app->findChild<WorkspaceSettingsScreen *>()) && settings->invites(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(settings->memberModel()->rowCount(), 1, 10000);
        // The invitations section shows once the page knows Ada may administer the workspace.
        QTRY_VERIFY_WITH_TIMEOUT(settings->invites()->inviteButton()->isVisible(), 10000);
        // The button is disabled while the workspace store is busy; a person waits for it too.
        QTRY_VERIFY_WITH_TIMEOUT(settings->invites()->inviteButton()->isEnabled(), 10000);
        settings->invites()->emailField()->setText(QStringLiteral("Nia@Example.com"));
        QTest::mouseClick(settings->invites()->inviteButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(settings->invites()->pendingEmails(), QStringList{"nia@example.com"}, 10000);

        // Nia starts in her process only now: she accepts an invitation as soon as she sees it,
        // so the pending row above would otherwise last only as long as her start-up.
        // She sees it and joins; the pending invitation goes and her row arrives.
        test::JourneyPeer teammate(QStringLiteral("invitedTeammate"),
                                   {dir.path() + QStringLiteral("/nia"), QStringLiteral("nia@example.com")});
        const std::optional<QString> invitedTo = teammate.waitFor(QStringLiteral("invited "));
        QVERIFY2(invitedTo, teammate.output().constData());
        QCOMPARE(*invitedTo, app->session()->workspaceStore().activeWorkspace.peek()->id);
        QVERIFY2(teammate.waitFor(QStringLiteral("joined")), teammate.output().constData());
        const QString niaUid = QString::fromStdString(nia);
        QTRY_VERIFY_WITH_TIMEOUT(settings->memberModel()->rowOf(niaUid) >= 0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(settings->invites()->pendingEmails().isEmpty(), 10000);
        const auto niaRow = [&] { return settings->memberModel()->row(settings->memberModel()->rowOf(niaUid)); };
        QCOMPARE(niaRow().title, QStringLiteral("Nia"));
        QCOMPARE(niaRow().role, WorkspaceRole::member);

        // Ada makes her an admin from the row's menu.
        MemberListView *list = settings->memberList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->menuRect(settings->memberModel()->rowOf(niaUid)).center());
        ActionMenu *menu = list->openMenu();
        QVERIFY(menu);
        QAction *promote = nullptr;
        for (QAction *action : menu->actions())
            if (action->text() == QStringLiteral("Make admin"))
                promote = action;
        QVERIFY(promote);
        menu->close();
        promote->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(niaRow().role, WorkspaceRole::admin, 10000);

        // On Nia's side the settings offer the administrator's controls, and she is no owner:
        // she sees the next invitation Ada sends.
        const std::optional<QString> access = teammate.waitFor(QStringLiteral("access "));
        QVERIFY2(access, teammate.output().constData());
        QCOMPARE(*access, QStringLiteral("administer=1 owner=0"));
        QTRY_VERIFY_WITH_TIMEOUT(settings->invites()->inviteButton()->isEnabled(), 10000);
        settings->invites()->emailField()->setText(QStringLiteral("kai@example.com"));
        QTest::mouseClick(settings->invites()->inviteButton(), Qt::LeftButton);
        const std::optional<QString> pending = teammate.waitFor(QStringLiteral("pending "));
        QVERIFY2(pending, teammate.output().constData());
        QCOMPARE(*pending, QStringLiteral("kai@example.com"));

        // She leaves; Ada's list follows.
        QVERIFY2(teammate.waitFor(QStringLiteral("left")), teammate.output().constData());
        QCOMPARE(teammate.finish(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(settings->memberModel()->rowOf(niaUid), -1, 10000);
        QCOMPARE(settings->memberModel()->rowCount(), 1);
        QCOMPARE(settings->membersHeader()->accessibleName(), QStringLiteral("Members · 1"));

        // The App goes first, and its stores end their disposal, before the services.
        const std::function<bool()> storesGone = test::appStoresGone(*app);
        wrapper.reset();
        QVERIFY(test::waitUntil(storesGone, 30000));
        test::flushEvents();
        sl().resetForTests();
        test::flushEvents();
    }
};

VELTRANA_WIDGET_TEST(SettingsJourneyTest);

} // namespace veltrana

#include "settings_journey_test.moc"
