// The journey of a mention to a program in the background, against a veltrana-backend process
// on loopback: Ann's App is signed in but not in the foreground; Ben, signed in from another
// process through the App's network clients, mentions her in their channel. Ann gets exactly
// one desktop notification (through a notification server of the test's own on a private
// session bus) and one entry in her notifications; picking the notification opens the channel
// with Ben's message in it and the keyboard in its composer.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/support/test_support.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/app/shell/private_session_bus.h"
#include "tests/support/fake_time.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/document_conventions.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/repositories/message_repository.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/shell/push/desktop_notifications.h"
#include "app/shell/push/push_notification_service.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/messages_store.h"
#include "app/stores/notifications_store.h"
#include "app/ui/theme/motion.h"
#include "backend/common/write.h"
#endif

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTest>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kPushHarbourId = "w-harbour";
constexpr const char *kPushChannelId = "c-ops";

// Ben, in his own process: signs in and mentions Ann in the channel ("sent <message id>").
// Arguments: a data folder, his e-mail, Ann's uid.
QCoro::Task<int> mentioningTeammate(test::PeerChannel &channel)
{
    const std::filesystem::path folder = channel.argument(0).toStdString();
    const std::string email = channel.argument(1).toStdString();
    const QString ann = channel.argument(2);
    std::unique_ptr<BackendClients> clients = openBackendClients(folder);
    co_await clients->start(10s);
    const backend::AuthUser user = co_await clients->auth().signInWithEmailAndPassword(email, "correct horse");
    MessageRepository messages(clients->database(), sharedLogger());
    Message mention;
    mention.id = QStringLiteral("numbers");
    mention.conversationId = QString::fromLatin1(kPushChannelId);
    mention.workspaceId = QString::fromLatin1(kPushHarbourId);
    mention.senderId = QString::fromStdString(user.uid);
    mention.senderName = QStringLiteral("Ben");
    mention.content = TextMessageContent{QStringLiteral("@[") + ann + QStringLiteral("] can you check the numbers?"),
                                         {MessageMention{ann, QStringLiteral("Ann")}},
                                         {}};
    mention.createdAt = QDateTime::currentDateTimeUtc();
    co_await messages.sendMessage(mention);
    channel.say(QStringLiteral("sent ") + mention.id);
    co_return 0;
}

VELTRANA_JOURNEY_PEER(mentioningTeammate, mentioningTeammate);

} // namespace

class PushJourneyTest : public QObject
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

    void aMentionReachesTheProgramInTheBackground()
    {
        test::PrivateSessionBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon could not be started");
        test::RecordingNotificationServer server(bus.connect(QStringLiteral("journey-notifications")));
        QVERIFY(server.isRegistered());

        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kPushHarbourId, {journey.channelOfCast(kPushHarbourId, kPushChannelId, QStringLiteral("ops"))});
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        // Ann's App, signed in, then in the background; its desktop is the private bus.
        VeltranaApp *app = journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
        QVERIFY(app);
        PushNotificationService *push = maybePushNotificationService();
        QVERIFY(push);
        const QDBusConnection annsBus = bus.connect(QStringLiteral("anns-app"));
        push->setDesktopNotifications(std::make_unique<DesktopNotifications>(annsBus));
        push->setForegroundCheck([] { return false; });
        // Her device is registered for pushes once its token record is stored.
        backend::Database &database = sl().get<backend::Database>();
        QVERIFY(test::waitUntil(
            [&] {
                const auto tokens = test::await(
                    database.get(database.collection("users").doc(journey.ann).collection("messagingTokens").query()));
                return !tokens.empty();
            },
            15000));

        // Ben mentions her from his process.
        test::JourneyPeer peer(QStringLiteral("mentioningTeammate"),
                               {journey.path(QStringLiteral("ben")), QStringLiteral("ben@example.com"),
                                QString::fromStdString(journey.ann)});
        const std::optional<QString> sent = peer.waitFor(QStringLiteral("sent "));
        QVERIFY2(sent, peer.output().constData());
        QCOMPARE(peer.finish(), 0);

        // One desktop notification, and one entry among her notifications.
        QTRY_VERIFY_WITH_TIMEOUT(!server.shown.isEmpty(), 20000);
        const auto notifications = ScreenContext::of(app).store<NotificationsStore>();
        QVERIFY(notifications);
        QTRY_COMPARE_WITH_TIMEOUT(notifications->allNotifications.peek().size(), std::size_t(1), 10000);
        // Nothing more comes: the backend holds that one entry, and the notification server has
        // answered a call the App's connection made after everything above (the bus keeps one
        // connection's messages in order, so a second notification would have been shown first).
        const auto entries = test::await(
            database.get(database.collection("users").doc(journey.ann).collection("notifications").query()));
        QCOMPARE(entries.docs.size(), std::size_t(1));
        QDBusPendingCall capabilities = annsBus.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
        QTRY_VERIFY_WITH_TIMEOUT(capabilities.isFinished(), 10000);
        QVERIFY(!capabilities.isError());
        QCOMPARE(server.shown.size(), 1);
        QCOMPARE(notifications->allNotifications.peek().size(), std::size_t(1));
        const AppNotification &entry = notifications->allNotifications.peek().front();
        QCOMPARE(entry.type, NotificationType::mention);
        QCOMPARE(server.shown[0].summary, entry.title);
        QCOMPARE(server.shown[0].body, entry.body);
        QVERIFY2(server.shown[0].summary.contains(QStringLiteral("mentioned you")), qPrintable(server.shown[0].summary));

        // She picks it: the channel opens with Ben's message.
        server.invoke(1, QStringLiteral("default"));
        QTRY_COMPARE_WITH_TIMEOUT(GoRouterService::maybeInstance()->location(),
                                  QStringLiteral("/conversation/") + QString::fromLatin1(kPushChannelId), 10000);
        ConversationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = app->findChild<ConversationScreen *>()) && screen->isVisible(), 10000);
        const std::shared_ptr<MessagesStore> store = screen->store();
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(store->messages.peek().begin(), store->messages.peek().end(),
                                             [&](const Message &m) { return m.id == *sent; }),
                                 15000);
        // Typing answers him: the keyboard is in the composer (the window's own focus, whether
        // or not the window is the active one).
        QTRY_COMPARE_WITH_TIMEOUT(screen->window()->focusWidget(), static_cast<QWidget *>(screen->composer()->field()),
                                  10000);
    }
};

VELTRANA_WIDGET_TEST(PushJourneyTest);

} // namespace veltrana

#include "push_journey_test.moc"
