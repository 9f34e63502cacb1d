// The member profile sheet over a started App on the in-process engine: what it shows for
// the viewer and for other members, how it follows presence, status and a member leaving,
// and the direct message its button opens.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/app_start_support.h"

#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/presence_repository.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/profile/member_profile_sheet.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/widgets/avatars.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/workspace_store.h"
#endif

#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace veltrana {

using namespace std::chrono_literals;

namespace {

// The same id is used in the workspace document's path, for presence, for the conversation paths
// and in the notification, so all of them meet in one workspace.
constexpr const char *kWorkspace = "w-profile";

// Builds one value of the workspace's members map. A missing e-mail or join date is still written
// under its key, as a default Value, so every entry has the same set of keys.
backend::Map memberEntry(const std::string &uid, const std::string &role, const std::string &name,
                         std::optional<std::string> email, backend::Value status, std::optional<std::int64_t> joinedMs)
{
    backend::Map entry{{"uid", uid}, {"role", role}, {"displayName", name}};
    entry.set("email", email ? backend::Value(*email) : backend::Value());
    entry.set("status", std::move(status));
    entry.set("joinedAt", joinedMs ? backend::Value(backend::Timestamp::fromMillis(*joinedMs)) : backend::Value());
    return entry;
}

// The order of the members matters. The clients are references obtained from the services'
// backend, so services comes first, and app comes last so that it is destroyed while the services
// still exist.
struct ProfileWorld
{
    test::StartedServices services;
    test::InProcessBackend::Client &ann = services.backend().client("ann@example.com");
    test::InProcessBackend::Client &bo = services.backend().client("bo@example.com");
    test::InProcessBackend::Client &cy = services.backend().client("cy@example.com");
    std::unique_ptr<VeltranaApp> app;

    QString uid(const test::InProcessBackend::Client &client) const { return QString::fromStdString(client.uid); }

    // The whole document is built again on each call. Calling it later with false sets a workspace
    // in which Bo is missing from both the id list and the members map, which is how a test makes
    // him leave.
    void writeWorkspace(bool withBo)
    {
        backend::Map members;
        // The ids and the members map describe the same people and must be changed together, as
        // the branch for Bo does.
        backend::Array ids{ann.uid, cy.uid};
        // The empty braces give Ann a default status Value, so her sheet has no status text to
        // show.
        members.set(ann.uid, memberEntry(ann.uid, "owner", "Ann", std::string("ann@example.com"), {}, 1'700'000'000'000));
        if (withBo) {
            ids.push_back(bo.uid);
            // 7 March 2024, noon UTC.
            members.set(bo.uid, memberEntry(bo.uid, "member", "Bo", std::string("bo@example.com"),
                                            backend::Map{{"emoji", "🌴"}, {"text", "On holiday"}, {"expiresAt", {}}},
                                            1'709'812'800'000));
        }
        // Cy covers the gaps: no e-mail, no join date, and a status with an emoji but no text.
        members.set(cy.uid, memberEntry(cy.uid, "admin", "Cy", std::nullopt,
                                        backend::Map{{"emoji", "🎧"}, {"text", {}}, {"expiresAt", {}}}, std::nullopt));
        // The commit goes directly to the server store with the system context, not through one of
        // the three clients, so it works before anyone has signed in.
        services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::set(backend::DocumentPath::parse(std::string("workspaces/") + kWorkspace),
                                 backend::Map{{"id", kWorkspace}, {"name", "Profiles"}, {"ownerId", ann.uid},
                                              {"memberIds", ids}, {"members", members},
                                              {"createdAt", backend::Timestamp::fromMillis(1)}})});
    }

    // The App shown and signed in as Ann, on the workspace.
    QWidget *start()
    {
        // The workspace has to exist before Ann signs in, since the app looks for it afterwards.
        writeWorkspace(true);
        app = std::make_unique<VeltranaApp>(VeltranaApp::Options{
            .content = [] {
                auto *page = new QWidget;
                page->setObjectName(QStringLiteral("content"));
                return page;
            },
            .createWorkspace = [] { return new QWidget; },
            .workspaces = {}});
        app->resize(900, 700);
        app->show();
        test::drive(services.clock, app->authStore()->attemptPasswordSignIn(QStringLiteral("ann@example.com"),
                                                                           QString::fromLatin1(test::kTestPassword)));
        // Signing in does not put the app page up at once. The gate gets up to 100 steps of 100
        // ms, ten seconds on the services' clock, and the loop ends as soon as the page is there.
        for (int i = 0; i < 100 && app->root()->outcome() != RootGateOutcome::app; ++i)
            test::advance(services.clock, 100ms);
        // The null return is the sign of a failed start. Each test checks it with QVERIFY before
        // using the page, so a start that never reached the app fails there and does not crash
        // later.
        if (app->root()->outcome() != RootGateOutcome::app)
            return nullptr;
        // The current page serves as the host for the sheets, and the stores are found from it
        // through ScreenContext.
        QWidget *content = app->root()->currentPage();
        const auto workspaces = ScreenContext::of(content).store<WorkspaceStore>();
        // The page can be up before the live workspace has arrived, so this is a wait of its own.
        // The live value is tested for null before its id is read.
        for (int i = 0; i < 100 && !(workspaces->activeWorkspaceLive.get()
                                     && workspaces->activeWorkspaceLive.get()->id == QLatin1String(kWorkspace));
             ++i)
            test::advance(services.clock, 100ms);
        return content;
    }
};

} // namespace

class MemberProfileSheetTest : public QObject
{
    Q_OBJECT

private slots:
    // The sheet's date text follows the default locale. Fixing it once for the whole class makes
    // "Joined Mar 7, 2024" hold on any machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void theViewerSeesThemselvesWithoutAMessageButton()
    {
        ProfileWorld world;
        QWidget *content = world.start();
        QVERIFY(content);
        MemberProfileSheet sheet(content, world.uid(world.ann));
        QVERIFY(sheet.showsMember());
        QCOMPARE(sheet.nameText(), QStringLiteral("Ann (You)"));
        QCOMPARE(sheet.roleText(), QStringLiteral("Owner"));
        // The sheet is never shown in this test, so isVisible would be false for every child.
        // isVisibleTo asks whether the button would appear if the sheet did.
        QVERIFY(!sheet.messageButton()->isVisibleTo(&sheet));
        QCOMPARE(sheet.mailText(), QStringLiteral("ann@example.com"));
        QCOMPARE(sheet.statusText(), QString());
        // This check comes last so that it covers everything the app and the sheet did before it.
        QCOMPARE(world.services.uncaught, std::vector<std::string>{});
    }

    void anotherMemberShowsRolePresenceStatusMailAndJoinDate()
    {
        ProfileWorld world;
        QWidget *content = world.start();
        QVERIFY(content);
        MemberProfileSheet bo(content, world.uid(world.bo));
        bo.resize(480, bo.sizeHint().height());
        bo.show();
        QCOMPARE(bo.nameText(), QStringLiteral("Bo"));
        QCOMPARE(bo.roleText(), QStringLiteral("Member"));
        // No heartbeat has been sent for Bo at this point, so he counts as offline even though he
        // is a member.
        QCOMPARE(bo.presenceText(), QStringLiteral("Offline"));
        QCOMPARE(bo.statusText(), QStringLiteral("On holiday"));
        QCOMPARE(bo.mailText(), QStringLiteral("bo@example.com"));
        QCOMPARE(bo.joinedText(), QStringLiteral("Joined Mar 7, 2024"));
        QVERIFY(bo.messageButton()->isVisibleTo(&bo));
        QCOMPARE(bo.messageButton()->text(), QStringLiteral("Message"));

        // Presence follows Bo's heartbeat while the sheet is open.
        PresenceRepository presence(*world.bo.database, sharedLogger());
        test::drive(world.services.clock, presence.beat(QString::fromLatin1(kWorkspace), world.uid(world.bo)));
        // The update arrives through the event loop some time after the write, so the check is
        // repeated until it holds or times out.
        QTRY_COMPARE(bo.presenceText(), QStringLiteral("Active now"));
        // No second heartbeat is sent, so the passing of 150 seconds is all that turns the open
        // sheet from active to idle.
        test::advance(world.services.clock, 150s);
        QTRY_COMPARE(bo.presenceText(), QStringLiteral("Idle"));

        // A status of an emoji alone shows its label; no e-mail shows a dash; no join date,
        // no line.
        MemberProfileSheet cy(content, world.uid(world.cy));
        QCOMPARE(cy.roleText(), QStringLiteral("Admin"));
        QCOMPARE(cy.statusText(), QString::fromUtf8("🎧"));
        QCOMPARE(cy.mailText(), QString::fromUtf8("—"));
        QCOMPARE(cy.joinedText(), QString());
        QCOMPARE(world.services.uncaught, std::vector<std::string>{});
    }

    void aMemberWhoLeavesIsNoLongerShown()
    {
        ProfileWorld world;
        QWidget *content = world.start();
        QVERIFY(content);
        MemberProfileSheet bo(content, world.uid(world.bo));
        QVERIFY(bo.showsMember());
        // The sheet stays open while the workspace is written again without Bo, so it has to
        // notice the change by itself.
        world.writeWorkspace(false);
        QTRY_VERIFY(!bo.showsMember());
        // Opened afterwards, it shows the same, and nothing to press.
        MemberProfileSheet gone(content, world.uid(world.bo));
        QVERIFY(!gone.showsMember());
        QVERIFY(!gone.messageButton()->isVisibleTo(&gone));
        // Unlike Bo, this id never belonged to a member; the sheet treats both cases alike.
        MemberProfileSheet stranger(content, QStringLiteral("nobody"));
        QVERIFY(!stranger.showsMember());
        // A sheet without an application around it says the same.
        QWidget nowhere;
        MemberProfileSheet outside(&nowhere, world.uid(world.bo));
        QVERIFY(!outside.showsMember());
    }

    void messageOpensOrCreatesTheDirectMessage()
    {
        ProfileWorld world;
        QWidget *content = world.start();
        QVERIFY(content);
        auto *sheet = new MemberProfileSheet(content, world.uid(world.bo));
        // The spy is connected before the click, so the signal cannot be missed however soon it
        // comes.
        QSignalSpy opened(sheet, &MemberProfileSheet::directMessageOpened);
        QTest::mouseClick(sheet->messageButton(), Qt::LeftButton);
        // Opening the conversation takes several steps through the backend, so the clock is moved
        // on for at most 50 × 100 ms until the signal has come.
        for (int i = 0; i < 50 && opened.isEmpty(); ++i)
            test::advance(world.services.clock, 100ms);
        QCOMPARE(opened.size(), 1);
        // Taking the entry out also empties the spy. The second wait below depends on that,
        // because its loop runs only while the spy is empty.
        const QString id = opened.takeFirst().at(0).toString();
        // The document is looked up in the backend itself, which proves that the conversation was
        // stored there and is not just known to Ann's client.
        QVERIFY(world.services.backend().stored(std::string("workspaces/") + kWorkspace + "/conversations/" +
                                                id.toStdString()));
        const auto conversations = ScreenContext::of(content).store<ConversationsStore>();
        // The signal may come before the store has received the new conversation, so its arrival
        // is awaited separately.
        for (int i = 0; i < 50 && !conversations->byId(id); ++i)
            test::advance(world.services.clock, 100ms);
        QVERIFY(conversations->byId(id));

        // Again: the same conversation, not a second one.
        QTest::mouseClick(sheet->messageButton(), Qt::LeftButton);
        for (int i = 0; i < 50 && opened.isEmpty(); ++i)
            test::advance(world.services.clock, 100ms);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.takeFirst().at(0).toString(), id);
        // The sheet is deleted before the last check, so an error raised while it goes away would
        // be counted too.
        delete sheet;
        QCOMPARE(world.services.uncaught, std::vector<std::string>{});
    }

    void theSheetOpensInTheOverlayAndGoesToTheConversation()
    {
        ProfileWorld world;
        QWidget *content = world.start();
        QVERIFY(content);
        bool closed = false;
        // The lambda captures nothing and gets all it needs as parameters. Its closure is a
        // temporary that is gone after this statement, while parameters are kept in the
        // coroutine's frame. The flag is a reference and must outlive the coroutine, so it is a
        // local of the test.
        auto showing = [](QWidget *host, QString uid, bool &done) -> QCoro::Task<> {
            auto sheet = showMemberProfileSheet(host, uid);
            // The coroutine waits here until the sheet has closed; only then is the flag set,
            // which is what the loop at the end of the test watches.
            co_await std::move(sheet);
            done = true;
        }(content, world.uid(world.bo), closed);
        // The overlay needs a turn of the event loop before it can be found in the window.
        test::flushEvents();
        ModalOverlay *overlay = ModalOverlay::topmost(content->window());
        QVERIFY(overlay);
        auto *sheet = qobject_cast<MemberProfileSheet *>(overlay->content());
        QVERIFY(sheet);
        QVERIFY(sheet->showsMember());
        QTest::mouseClick(sheet->messageButton(), Qt::LeftButton);
        // Nothing in the test closes the sheet. The press on the message button has to lead to the
        // closing as well as to the navigation checked below.
        for (int i = 0; i < 50 && !closed; ++i)
            test::advance(world.services.clock, 100ms);
        QVERIFY(closed);
        GoRouterService *router = GoRouterService::maybeInstance();
        QVERIFY(router);
        // The test does not know the conversation's id, so only the start of the route is
        // compared. The message prints the actual location if that fails.
        QVERIFY2(router->location().startsWith(QLatin1String("/conversation/dm_")), qPrintable(router->location()));
        QCOMPARE(world.services.uncaught, std::vector<std::string>{});
    }

    void aNotificationGoesToItsConversationOnceItsWorkspaceIsActive()
    {
        ProfileWorld world;
        QWidget *content = world.start();
        QVERIFY(content);
        // The router is asked for only after the start, and it may be null, so it is checked
        // before use.
        GoRouterService *router = GoRouterService::maybeInstance();
        QVERIFY(router);
        AppNotification notification;
        notification.type = NotificationType::mention;
        // start() has already waited for this workspace to become active, so the first call can
        // navigate.
        notification.workspaceId = QString::fromLatin1(kWorkspace);
        notification.conversationId = QStringLiteral("c-1");
        test::drive(world.services.clock, openNotificationTarget(content, notification));
        QCOMPARE(router->location(), QStringLiteral("/conversation/c-1"));
        // A workspace that never becomes active leads nowhere.
        notification.workspaceId = QStringLiteral("elsewhere");
        // A different conversation id tells the two calls apart: if the second one navigated after
        // all, the location would end in c-2.
        notification.conversationId = QStringLiteral("c-2");
        test::drive(world.services.clock, openNotificationTarget(content, notification));
        QCOMPARE(router->location(), QStringLiteral("/conversation/c-1"));
        QCOMPARE(world.services.uncaught, std::vector<std::string>{});
    }
};

VELTRANA_WIDGET_TEST(MemberProfileSheetTest);

} // namespace veltrana

#include "member_profile_sheet_test.moc"
