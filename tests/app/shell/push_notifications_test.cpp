// Push notifications on the desktop: what a push message says (title and body fallbacks), the
// conversation on screen, the in-app banner of the foreground, and desktop notifications over
// a private session bus (a dbus-daemon started by the test) with a notification server of the
// test's own: a message for the signed-in user raises exactly one notification with the
// backend's text, and its action opens the conversation (the end-to-end road of a push over
// the backend's socket is the screens' journey). Without a notification service the
// banner stands in, and the log says so once.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/shell/private_session_bus.h"
#include "tests/app/shell/signed_in_frame.h"
#include "tests/support/log_capture.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/services/session_bus.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/push_token_repository.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/shell/links/application_bus.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/push/app_links.h"
#include "app/shell/push/desktop_notifications.h"
#include "app/shell/push/push_notification_service.h"
#include "app/stores/notifications_store.h"
#include "app/ui/kit/text_label.h"
#include "backend/client/push_inbox.h"
#endif

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

namespace veltrana {

namespace {

using namespace std::chrono_literals;
using test::SignedInFrame;

using test::PrivateSessionBus;
using test::RecordingNotificationServer;
using test::RecordingStartingNotificationServer;

} // namespace

namespace {

// Builds a push message: a root map with "data" and, if either text is not null, a "notification"
// part with both. Null and empty differ here: two null strings give no notification part, while
// two empty ones give a part whose title and body are empty. If only one is null, it goes in as an
// empty string.
backend::Value pushOf(const QString &title, const QString &body, const QMap<QString, QString> &data)
{
    backend::Map dataMap;
    for (auto it = data.begin(); it != data.end(); ++it)
        dataMap.set(it.key().toStdString(), backend::Value(it.value().toStdString()));
    backend::Map root{{"data", backend::Value(std::move(dataMap))}};
    if (!title.isNull() || !body.isNull())
        root.set("notification", backend::Value(backend::Map{{"title", backend::Value(title.toStdString())},
                                                             {"body", backend::Value(body.toStdString())}}));
    return backend::Value(std::move(root));
}

// A call to the program's name on `bus`, as the desktop or a notification server makes it.
QDBusMessage applicationCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(ApplicationBus::kBusName),
                                          QString::fromLatin1(ApplicationBus::kObjectPath),
                                          QString::fromLatin1(ApplicationBus::kInterface), method);
}

// The parameter list holds the one value given. Callers wrap it in a QDBusVariant as
// RecordingStartingNotificationServer::pick() does, and may pass something that is no link to see
// it ignored.
QDBusMessage openTargetCall(const QVariant &parameter)
{
    QDBusMessage call = applicationCall(QStringLiteral("ActivateAction"));
    call << QString::fromLatin1(ApplicationBus::kOpenTargetAction) << QVariantList{parameter} << QVariantMap();
    return call;
}

// Sends `call` and waits for its answer while this thread goes on serving the program's side.
bool answered(QDBusConnection bus, const QDBusMessage &call)
{
    // Qt ends the call with an error after 10000 ms, so a lost answer gives false instead of a
    // hang. A blocking call would not do: the object that has to answer may live in this thread.
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, 10000));
    return test::waitUntil([&] { return watcher.isFinished(); }) && !watcher.isError();
}

QWidget *bannerOf(SignedInFrame &frame)
{
    // Null when there is no host, no bar, or a bar with other content: the object name tells a
    // push banner apart from another snack bar. A null therefore does not mean that the host is
    // empty.
    SnackBarHost *host = SnackBarHost::of(frame.app.get());
    QWidget *content = host && host->current() ? host->current()->content() : nullptr;
    return content && content->objectName() == QLatin1String("pushBanner") ? content : nullptr;
}

// Bea's App with a workspace of Ann's and two channels whose ids are "c1" and "c10" (one the
// beginning of the other), Bea in both.
struct PushFixture
{
    PushFixture()
    {
        workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        for (const QString &id : {QStringLiteral("c1"), QStringLiteral("c10")}) {
            Conversation::ChannelFields fields;
            fields.createdBy = frame.ann.uid();
            fields.memberIds = {frame.ann.uid(), frame.bea.uid()};
            fields.name = QStringLiteral("room-") + id;
            fields.workspaceId = workspace.id;
            Conversation channel = Conversation::channel(std::move(fields));
            // The fields are given no id, so a known one is set afterwards; the tests can then
            // write locations such as "/conversation/c1" by hand. The names follow the ids:
            // "room-c1" and "room-c10".
            channel.id = id;
            test::drive(frame.clock, frame.ann.conversations.createConversation(channel));
        }
    }

    // Brings the App up to its signed-in state and hands back its push service, or null if the App
    // does not get there or has no such service. It then waits until the service works for Bea and
    // the backend holds a token of hers, so that a test does not start pushing while the
    // registration is still under way. A test that counts on the token checks registrations()
    // itself.
    PushNotificationService *started(SignedInFrame::Host host = SignedInFrame::Host::appAlone)
    {
        if (!frame.start(QSize(1000, 700), RootGateOutcome::app, host))
            return nullptr;
        PushNotificationService *push = maybePushNotificationService();
        if (!push)
            return nullptr;
        test::waitUntil([&] {
            frame.settle(50ms);
            return push->userId() == frame.bea.uid() && !registrations().empty();
        });
        return push;
    }

    // Reads the backend's store directly instead of through Bea's client, so it shows what the
    // server holds and not what a client believes it has written.
    std::vector<backend::Document> registrations()
    {
        return frame.services.backend()
            .serverStore()
            .run(backend::CallerContext::system(),
                 backend::Query::collection(
                     backend::CollectionPath::fromSegments({"users", frame.bea.client.uid, "messagingTokens"})))
            .documents;
    }

    SignedInFrame frame;
    Workspace workspace;
};

} // namespace

// The tests of plain functions need no App and mostly run over tables. Tests that need the App
// build a PushFixture of their own and, where a push is shown, choose its road with
// setForegroundCheck(): true asks for the banner, false for a desktop notification. Where a
// private bus goes with a fixture, the bus is declared first and so destroyed last; if its daemon
// does not start, the test is skipped, not failed.
class PushNotificationsTest : public QObject
{
    Q_OBJECT

private slots:
    void whatAPushSays_data()
    {
        QTest::addColumn<QString>("title"); // null: no notification part
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("dataTitle");
        QTest::addColumn<QString>("dataBody");
        QTest::addColumn<QString>("shownTitle");
        QTest::addColumn<QString>("shownBody");
        // The notification part wins over title and body in the data.
        QTest::newRow("notification part") << "Ann in #general" << "Hi" << "x" << "y" << "Ann in #general" << "Hi";
        QTest::newRow("data only") << QString() << QString() << "From data" << "Body" << "From data" << "Body";
        // The part is there but says nothing: "" makes a string that is empty, not null. The title
        // then falls back to the data, and the body stays empty since neither side has one.
        QTest::newRow("empty notification part") << "" << "" << "From data" << "" << "From data" << "";
        QTest::newRow("nothing") << QString() << QString() << "" << "" << "New message" << "";
    }
    void whatAPushSays()
    {
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, dataTitle);
        QFETCH(QString, dataBody);
        QFETCH(QString, shownTitle);
        QFETCH(QString, shownBody);
        QMap<QString, QString> data{{QStringLiteral("type"), QStringLiteral("message")}};
        // An empty column leaves the key out of the data altogether, so the rows test a missing
        // key, not one with an empty value.
        if (!dataTitle.isEmpty())
            data.insert(QStringLiteral("title"), dataTitle);
        if (!dataBody.isEmpty())
            data.insert(QStringLiteral("body"), dataBody);
        const auto payload = PushNotificationService::payloadOf(pushOf(title, body, data));
        QCOMPARE(payload.title, shownTitle);
        QCOMPARE(payload.body, shownBody);
        QCOMPARE(payload.data.value(QStringLiteral("type")), QStringLiteral("message"));
    }

    void theConversationOnScreen_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("id"); // empty: none
        QTest::newRow("conversation") << "/conversation/c1" << "c1";
        QTest::newRow("a longer id") << "/conversation/c10" << "c10";
        QTest::newRow("below it") << "/conversation/c1/thread" << "c1";
        // An encoded slash belongs to the id and does not end it: the segment a%2Fb is read as the
        // one id "a/b".
        QTest::newRow("encoded") << "/conversation/a%2Fb" << "a/b";
        QTest::newRow("elsewhere") << "/messaging" << "";
        QTest::newRow("a project") << "/project/c1" << "";
    }
    void theConversationOnScreen()
    {
        QFETCH(QString, location);
        QFETCH(QString, id);
        // No conversation becomes an empty string here, which is how the table writes it.
        QCOMPARE(PushNotificationService::conversationOnScreen(location).value_or(QString()), id);
    }

    void theForegroundBannerSkipsOnlyTheConversationOnScreen()
    {
        PushFixture f;
        PushNotificationService *push = f.started();
        QVERIFY(push);
        push->setForegroundCheck([] { return true; });
        f.frame.router().go(QStringLiteral("/conversation/c10"));
        f.frame.settle();
        const QMap<QString, QString> toC10{{QStringLiteral("type"), QStringLiteral("message")},
                                           {QStringLiteral("workspaceId"), f.workspace.id},
                                           {QStringLiteral("conversationId"), QStringLiteral("c10")}};
        test::drive(f.frame.clock, push->handleMessage(pushOf(QStringLiteral("Ann"), QStringLiteral("Hi"), toC10)));
        QVERIFY(!bannerOf(f.frame));

        // "c1" is not the conversation on screen, though "/conversation/c10" contains it.
        QMap<QString, QString> toC1 = toC10;
        toC1.insert(QStringLiteral("conversationId"), QStringLiteral("c1"));
        test::drive(f.frame.clock,
                    push->handleMessage(pushOf(QStringLiteral("Ann in #room-c1"), QStringLiteral("Lunch?"), toC1)));
        QWidget *banner = bannerOf(f.frame);
        QVERIFY(banner);
        QCOMPARE(banner->findChild<TextLabel *>(QStringLiteral("pushBannerTitle"))->text(),
                 QStringLiteral("Ann in #room-c1"));
        SnackBar *bar = SnackBarHost::of(f.frame.app.get())->current();
        // persistent is what keeps the bar after its duration is over; the wait of 6 s below
        // relies on it.
        QVERIFY(bar->options().persistent);
        QVERIFY(bar->options().floating);
        QCOMPARE(bar->options().duration, PushNotificationService::kBannerDuration);
        QCOMPARE(bar->options().actionLabel, QStringLiteral("View"));
        QVERIFY(f.frame.sounds().isEmpty()); // no sound

        // It stays past its duration, and "View" opens the conversation.
        f.frame.settle(6s);
        QVERIFY(bannerOf(f.frame));
        // Calls the action without a click. bar is the one found before the wait, and it is still
        // usable because the banner has not been taken away.
        bar->options().action();
        QTRY_COMPARE(f.frame.router().location(), QStringLiteral("/conversation/c1"));
    }

    // In the window as the program builds it, the banner stays out of the composer's way: it
    // never lies over the field, Escape puts it away, its "View" leaves the keyboard in the
    // opened conversation's field, and signing out takes it away with the session.
    void theBannerStaysOutOfTheWayAndEndsWithTheSession()
    {
        PushFixture f;
        PushNotificationService *push = f.started(SignedInFrame::Host::mainWindow);
        QVERIFY(push);
        push->setForegroundCheck([] { return true; });
        f.frame.router().go(QStringLiteral("/conversation/c10"));
        f.frame.settle();
        // More than one ConversationScreen can be in the tree when the location changes, so both
        // the id and the visibility are compared. Null means not there yet, which the retrying
        // checks below wait out.
        const auto composerOf = [&](const QString &id) -> ConversationComposer * {
            for (ConversationScreen *screen : f.frame.app->findChildren<ConversationScreen *>())
                if (screen->conversationId() == id && screen->isVisible())
                    return screen->composer();
            return nullptr;
        };
        QTRY_VERIFY(composerOf(QStringLiteral("c10")));
        const QMap<QString, QString> toC1{{QStringLiteral("type"), QStringLiteral("message")},
                                          {QStringLiteral("workspaceId"), f.workspace.id},
                                          {QStringLiteral("conversationId"), QStringLiteral("c1")}};
        // Raises the same banner for c1 each time it is called. It can only succeed while c1 is
        // not the conversation on screen.
        const auto bannerArrives = [&] {
            test::drive(f.frame.clock, push->handleMessage(pushOf(QStringLiteral("Ann in #room-c1"),
                                                                  QStringLiteral("Lunch?"), toC1)));
            f.frame.settle();
            return bannerOf(f.frame) != nullptr;
        };
        // Widgets with different parents have positions that cannot be compared directly, so the
        // rectangles are taken in the window's coordinates.
        const auto inWindow = [&](const QWidget *widget) {
            return QRect(widget->mapTo(f.frame.window(), QPoint(0, 0)), widget->size());
        };

        QVERIFY(bannerArrives());
        QWidget *field = composerOf(QStringLiteral("c10"))->field();
        SnackBar *bar = SnackBarHost::of(f.frame.app.get())->current();
        QTRY_VERIFY2(!inWindow(bar).intersects(inWindow(field)), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(
            inWindow(bar).x()).arg(inWindow(bar).y()).arg(inWindow(bar).width()).arg(inWindow(bar).height())));
        // QRect::bottom() is the last row inside the rectangle: a bar at y 100 with height 50 has
        // bottom 149, so a field that starts at 150 passes and one at 149 does not.
        QVERIFY(inWindow(bar).bottom() < inWindow(field).top());
        QVERIFY(inWindow(f.frame.window()).contains(inWindow(bar)));

        // Escape that the field does not take puts it away.
        field->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!bannerOf(f.frame));

        // "View" opens the conversation with the keyboard in its field.
        QVERIFY(bannerArrives());
        // A real click on the bar's button, since pressing it could take the keyboard focus;
        // calling the action directly would not show that.
        auto *view = SnackBarHost::of(f.frame.app.get())->current()->findChild<QPushButton *>();
        QVERIFY(view);
        QTest::mouseClick(view, Qt::LeftButton);
        QTRY_COMPARE(f.frame.router().location(), QStringLiteral("/conversation/c1"));
        QTRY_VERIFY(composerOf(QStringLiteral("c1")));
        QTRY_VERIFY(composerOf(QStringLiteral("c1"))->field()->hasFocus());

        // Signing out takes the banner with the session: none waits on the sign-in screen.
        f.frame.router().go(QStringLiteral("/messaging"));
        f.frame.settle();
        QVERIFY(bannerArrives());
        test::drive(f.frame.clock, f.frame.app->authStore()->signOut());
        QVERIFY(test::reachOutcome(*f.frame.app, f.frame.clock, RootGateOutcome::signIn));
        QVERIFY(!SnackBarHost::of(f.frame.app.get())->current());
    }

    // The banner reads the body as people read it; "View" on a task's banner opens the task
    // and reads its notification, as the inbox does.
    void aTaskBannerReadsAsWordsAndViewReadsItsNotification()
    {
        PushFixture f;
        PushNotificationService *push = f.started();
        QVERIFY(push);
        push->setForegroundCheck([] { return true; });
        const std::string uid = f.frame.bea.client.uid;
        const backend::DocumentPath stored = backend::DocumentPath::parse("users/" + uid + "/notifications/n1");
        // Written straight into the server's store, with no task behind it. readAt holds no time
        // yet; the end of the test waits for it to become a timestamp.
        f.frame.services.backend().serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::set(
                stored,
                backend::Map{{"id", backend::Value("n1")},
                             {"recipientId", backend::Value(uid)},
                             {"workspaceId", backend::Value(f.workspace.id.toStdString())},
                             {"type", backend::Value("taskAssigned")},
                             {"title", backend::Value("Ann assigned you a task")},
                             {"body", backend::Value("Fix the door")},
                             {"projectId", backend::Value("p1")},
                             {"taskId", backend::Value("t1")},
                             {"createdAt", backend::Value(backend::Timestamp::fromMillis(
                                               QDateTime::currentMSecsSinceEpoch()))},
                             {"readAt", backend::Value()}})});
        const auto inbox = f.frame.store<NotificationsStore>();
        QVERIFY(inbox);
        // The push below names p1 and t1 but not n1, so the store should hold the notification
        // before "View" is used and has something to mark as read.
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return inbox->allNotifications.peek().size() == 1;
        }));

        const QMap<QString, QString> data{{QStringLiteral("type"), QStringLiteral("project")},
                                          {QStringLiteral("workspaceId"), f.workspace.id},
                                          {QStringLiteral("projectId"), QStringLiteral("p1")},
                                          {QStringLiteral("taskId"), QStringLiteral("t1")}};
        test::drive(f.frame.clock,
                    push->handleMessage(pushOf(QStringLiteral("Ann assigned you a task"),
                                               QStringLiteral("**Fix** the door with @[") + f.frame.bea.uid() +
                                                   QStringLiteral("] #[p1:t1]"),
                                               data)));
        QWidget *banner = bannerOf(f.frame);
        QVERIFY(banner);
        // The body carries three kinds of markers: bold, a mention by user id and a task
        // reference. They come out as plain "Fix", an "@" followed by Bea's e-mail address, and
        // the word "task".
        QCOMPARE(banner->findChild<QWidget *>(QStringLiteral("pushBannerBody"))->accessibleName(),
                 QStringLiteral("Fix the door with @") + f.frame.bea.email() + QStringLiteral(" task"));

        SnackBarHost::of(f.frame.app.get())->current()->options().action();
        // Looks in the server's store, so the mark must have reached the backend and not just
        // Bea's own store. A missing document or field counts as not yet.
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            const auto document =
                f.frame.services.backend().serverStore().get(backend::CallerContext::system(), stored).document;
            const backend::Value *readAt = document ? document->data.find("readAt") : nullptr;
            return readAt && readAt->isTimestamp();
        }));
        QCOMPARE(f.frame.router().location(), QStringLiteral("/project/p1/task/t1"));
    }

    void aMessageRaisesOneDesktopNotificationWhoseActionOpensTheConversation()
    {
        PrivateSessionBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon could not be started");
        // The server is on the bus before the App's connection is made, so the first push already
        // finds one.
        RecordingNotificationServer server(bus.connect(QStringLiteral("notification-server")));
        QVERIFY(server.isRegistered());

        PushFixture f;
        PushNotificationService *push = f.started();
        QVERIFY(push);
        QCOMPARE(f.registrations().size(), std::size_t(1));
        push->setDesktopNotifications(std::make_unique<DesktopNotifications>(bus.connect(QStringLiteral("app"))));
        push->setForegroundCheck([] { return false; }); // the App is in the background
        // Ann writes in c1.
        Message message;
        message.id = QStringLiteral("m-push");
        message.conversationId = QStringLiteral("c1");
        message.workspaceId = f.workspace.id;
        message.senderId = f.frame.ann.uid();
        message.senderName = QStringLiteral("Ann");
        message.content = TextMessageContent{QStringLiteral("Are we **still** on for 5?"), {}, {}};
        message.createdAt = QDateTime::currentDateTimeUtc();
        // Sent through Ann's own database client, so that what lands in Bea's inbox is the
        // backend's doing, not the test's.
        test::drive(f.frame.clock,
                    MessageRepository(*f.frame.ann.client.database, sharedLogger()).sendMessage(message));
        // The backend tells Bea; its push reaches her device as the server's socket hands it over
        // (this backend in the process has no sockets).
        std::vector<backend::Document> inbox;
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            inbox = f.frame.services.backend()
                        .serverStore()
                        .run(backend::CallerContext::system(),
                             backend::Query::collection(
                                 backend::CollectionPath::fromSegments({"users", f.frame.bea.client.uid, "notifications"})))
                        .documents;
            return !inbox.empty();
        }));
        QCOMPARE(inbox.size(), std::size_t(1));
        // Refers into inbox, which must not be filled again while stored is in use.
        const backend::Map &stored = inbox.front().data;
        QSignalSpy shownByTheApp(push, &PushNotificationService::desktopNotificationShown);
        // Unlike the tests that call handleMessage(), this goes in through the push inbox, so it
        // also needs the started service to be listening there. Title and body are copied from the
        // stored notification.
        backend::pushInbox().deliver(pushOf(
            QString::fromStdString(stored.find("title")->asString()), QString::fromStdString(stored.find("body")->asString()),
            {{QStringLiteral("type"), QStringLiteral("message")},
             {QStringLiteral("workspaceId"), f.workspace.id},
             {QStringLiteral("conversationId"), QStringLiteral("c1")}}));
        // Shown by the server, and its id known to the program (the server's answer), before
        // the user can pick it.
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return !server.shown.isEmpty() && !shownByTheApp.isEmpty();
        }));
        // Time for a second notification to turn up; without it the counts of one would be read
        // too early to mean much.
        f.frame.settle(1s);
        QCOMPARE(server.shown.size(), 1);
        QCOMPARE(shownByTheApp.size(), 1);

        // The text is the backend's notification for Bea, as people read it: no markers.
        QCOMPARE(server.shown[0].summary, QString::fromStdString(stored.find("title")->asString()));
        // The stored body must still have its markers, or the two checks after this would hold
        // even if nothing were removed.
        QVERIFY(QString::fromStdString(stored.find("body")->asString()).contains(QStringLiteral("**still**")));
        QVERIFY2(server.shown[0].body.contains(QStringLiteral("Are we still on for 5?")),
                 qPrintable(server.shown[0].body));
        QVERIFY2(!server.shown[0].body.contains(QStringLiteral("**")), qPrintable(server.shown[0].body));
        QCOMPARE(server.shown[0].appName, QStringLiteral("Veltrana"));
        // Actions come in pairs of key and label. "default" is the key of a click on the
        // notification itself.
        QCOMPARE(server.shown[0].actions, (QStringList{QStringLiteral("default"), QStringLiteral("View")}));
        QVERIFY(!bannerOf(f.frame));

        // The user picks it: the conversation opens.
        server.invoke(1, QStringLiteral("default"));
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return f.frame.router().location() == QStringLiteral("/conversation/c1");
        }));
    }

    void targetLinks_data()
    {
        QTest::addColumn<QStringList>("data"); // key, value, key, value...
        QTest::addColumn<QString>("link");
        QTest::newRow("conversation") << QStringList{"type", "message", "conversationId", "c1", "workspaceId", "w1"}
                                      << "veltrana:///conversation/c1?workspaceId=w1";
        QTest::newRow("no workspace") << QStringList{"type", "message", "conversationId", "c1"}
                                      << "veltrana:///conversation/c1";
        QTest::newRow("board") << QStringList{"type", "project", "projectId", "p1", "workspaceId", "w1"}
                               << "veltrana:///project/p1?workspaceId=w1";
        // The ids become path segments and the workspace a query item, each percent-encoded: "w 1"
        // is written w%201.
        QTest::newRow("task") << QStringList{"type", "project", "projectId", "p1", "taskId", "t1", "workspaceId", "w 1"}
                              << "veltrana:///project/p1/task/t1?workspaceId=w%201";
        // Encoding keeps the "?" and "&" of an id from being read as the start of a query and a
        // separator.
        QTest::newRow("encoded id") << QStringList{"type", "message", "conversationId", "a b?c&d"}
                                    << "veltrana:///conversation/a%20b%3Fc%26d";
    }
    void targetLinks()
    {
        QFETCH(QStringList, data);
        QFETCH(QString, link);
        QMap<QString, QString> map;
        // A list of six gives three pairs, at i = 0, 2 and 4; the bound i + 1 keeps data[i + 1]
        // inside the list.
        for (qsizetype i = 0; i + 1 < data.size(); i += 2)
            map.insert(data[i], data[i + 1]);
        QCOMPARE(PushNotificationService::targetLinkOf(map).value_or(QString()), link);
        // The way back has to give the very same map, type included, so a link that went through a
        // notification server still says all there is to the target.
        QCOMPARE(PushNotificationService::targetOfLink(link), std::optional(map));
        // What the data carries besides is not part of the target.
        map.insert(QStringLiteral("title"), QStringLiteral("Ann"));
        QCOMPARE(PushNotificationService::targetLinkOf(map).value_or(QString()), link);
    }

    void whatIsNoTarget()
    {
        for (const char *link : {"veltrana:///conversation", "veltrana:///conversation/", "veltrana:///conversation//x",
                                 "veltrana:///conversation/c1/thread", "veltrana:///project/p1/comments/t1",
                                 "veltrana:///project/p1/task/", "veltrana:///conversation/a%2Fb",
                                 "veltrana://conversation/c1", "veltrana://host/conversation/c1",
                                 "veltrana:///conversation/c1?workspaceId=", "veltrana:///conversation/c1?other=1",
                                 "veltrana:///conversation/c1?workspaceId=w1&workspaceId=w2",
                                 "veltrana:///conversation/c1#top", "veltrana://me@/conversation/c1",
                                 "https://example.com/conversation/c1", "veltrana:///mcp/authorize?client_id=x",
                                 "veltrana:///conversation/c\x01x"})
            QVERIFY2(!PushNotificationService::targetOfLink(QString::fromLatin1(link)), link);
        // The id alone is as long as the whole link may be, so with the 25 characters before it
        // the link is over the limit.
        QVERIFY(!PushNotificationService::targetOfLink(QStringLiteral("veltrana:///conversation/") +
                                                       QString(LinkHandoff::kMaxLinkBytes, QLatin1Char('c'))));
        // A link is made only if the data have the id their type calls for. The last set is
        // complete but its link would be too long, so both directions keep to the limit.
        for (const QMap<QString, QString> &data :
             {QMap<QString, QString>{{"type", "message"}}, QMap<QString, QString>{{"type", "message"}, {"projectId", "p"}},
              QMap<QString, QString>{{"type", "project"}, {"conversationId", "c"}},
              QMap<QString, QString>{{"type", "other"}, {"conversationId", "c"}},
              QMap<QString, QString>{{"type", "message"}, {"conversationId", QString(LinkHandoff::kMaxLinkBytes, QLatin1Char('c'))}}})
            QVERIFY(!PushNotificationService::targetLinkOf(data));
    }

    void aTargetBeforeAnyoneSignsInOpensOnceSignedIn()
    {
        PushFixture f;
        QVERIFY(f.started());
        // A second service beside the App's own, sharing its route service and token repository
        // but not started, so as far as it knows nobody is signed in.
        PushNotificationService service(sl().getShared<backend::Messaging>(), sl().getShared<PushTokenRepository>(),
                                        sl().getShared<RouteService>(), sharedLogger());
        service.openTarget({{QStringLiteral("type"), QStringLiteral("message")},
                            {QStringLiteral("workspaceId"), f.workspace.id},
                            {QStringLiteral("conversationId"), QStringLiteral("c10")}});
        f.frame.settle(1s);
        QCOMPARE(f.frame.router().location(), QStringLiteral("/messaging"));
        // The user is signed in: the target opens.
        test::drive(f.frame.clock, service.start(f.frame.bea.uid()));
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return f.frame.router().location() == QStringLiteral("/conversation/c10");
        }));
    }

    void theProgramsNameTakesLinksAndTargetsAndTheirWaitLastsUntilFollowed()
    {
        PrivateSessionBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon could not be started");
        ApplicationBus program(bus.connect(QStringLiteral("program")));
        QCOMPARE(program.start(std::nullopt), ApplicationBus::Role::primary);
        QVERIFY(program.ownsName());
        QDBusConnection desktop = bus.connect(QStringLiteral("desktop"));

        // Before anyone follows: the links wait, anything else is dropped.
        QDBusMessage open = applicationCall(QStringLiteral("Open"));
        // The middle link has another scheme and is dropped, while the two around it keep their
        // order.
        open << QStringList{QStringLiteral("veltrana:///conversation/c1"), QStringLiteral("https://example.com/"),
                            QStringLiteral("veltrana:///project/p1")}
             << QVariantMap();
        QVERIFY(answered(desktop, open));
        QVERIFY(answered(desktop, openTargetCall(QVariant::fromValue(QDBusVariant(QStringLiteral("veltrana:///project/p2"))))));
        // 42 is no string and "quit" below is no action the program knows: both calls are answered
        // without an error, yet neither opens anything.
        QVERIFY(answered(desktop, openTargetCall(QVariant::fromValue(QDBusVariant(42)))));
        QDBusMessage otherAction = applicationCall(QStringLiteral("ActivateAction"));
        otherAction << QStringLiteral("quit") << QVariantList() << QVariantMap();
        QVERIFY(answered(desktop, otherAction));
        QDBusMessage activate = applicationCall(QStringLiteral("Activate"));
        activate << QVariantMap();
        QVERIFY(answered(desktop, activate));

        QStringList opened;
        int activated = 0;
        // follow() hands over what has waited before it returns, so the results are compared
        // without a further wait. The links come in the order of the calls: two from Open, then p2
        // from ActivateAction.
        program.follow([&opened](const QString &link) { opened << link; }, [&activated] { ++activated; });
        QCOMPARE(opened, (QStringList{QStringLiteral("veltrana:///conversation/c1"), QStringLiteral("veltrana:///project/p1"),
                                      QStringLiteral("veltrana:///project/p2")}));
        QCOMPARE(activated, 1);
        // Followed: at once.
        QVERIFY(answered(desktop, openTargetCall(QVariant::fromValue(QDBusVariant(QStringLiteral("veltrana:///conversation/c2"))))));
        // The link has been followed by the time the call is answered.
        QCOMPARE(opened.constLast(), QStringLiteral("veltrana:///conversation/c2"));

        // A second program finds the name taken: it hands its link over and is done.
        std::atomic<int> role{-1};
        QDBusConnection secondBus = bus.connect(QStringLiteral("second"));
        // start() in the second program needs the first to take its link, and the first lives in
        // this thread. Run here, it could block the very thread that has to answer. The connection
        // is made outside, since connect() changes a list that has no lock.
        std::thread second([&role, secondBus] {
            ApplicationBus other(secondBus);
            role = int(other.start(QStringLiteral("veltrana:///conversation/c3")));
        });
        const bool ended = test::waitUntil([&] { return role.load() >= 0; });
        // Joined before ended is checked: a failing QVERIFY returns at once, and destroying a
        // thread that has not been joined ends the whole process.
        second.join();
        QVERIFY(ended);
        QCOMPARE(ApplicationBus::Role(role.load()), ApplicationBus::Role::secondary);
        QCOMPARE(opened.constLast(), QStringLiteral("veltrana:///conversation/c3"));
    }

    void aNotificationServerOpensTheTargetThroughTheProgramsName()
    {
        PrivateSessionBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon could not be started");
        PushFixture f;
        QVERIFY(f.started());
        ApplicationBus program(bus.connect(QStringLiteral("program")));
        QCOMPARE(program.start(std::nullopt), ApplicationBus::Role::primary);
        // From here on the App follows the links that reach the name, in place of callbacks of the
        // test's own.
        followApplicationBus(program);
        const std::optional<QString> link = PushNotificationService::targetLinkOf(
            {{QStringLiteral("type"), QStringLiteral("message")},
             {QStringLiteral("workspaceId"), f.workspace.id},
             {QStringLiteral("conversationId"), QStringLiteral("c10")}});
        QVERIFY(link);
        QVERIFY(answered(bus.connect(QStringLiteral("notification-server")),
                         openTargetCall(QVariant::fromValue(QDBusVariant(*link)))));
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return f.frame.router().location() == QStringLiteral("/conversation/c10");
        }));
    }

    void aServerThatStartsApplicationsGetsTheTargetAndOpensItThroughTheProgramsName()
    {
        PrivateSessionBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon could not be started");
        // Nobody on this bus owns org.freedesktop.Notifications, so the notification can reach no
        // server but this one.
        RecordingStartingNotificationServer server(bus.connect(QStringLiteral("starting-server")));
        QVERIFY(server.isRegistered());
        PushFixture f;
        PushNotificationService *push = f.started();
        QVERIFY(push);
        ApplicationBus program(bus.connect(QStringLiteral("program")));
        QCOMPARE(program.start(std::nullopt), ApplicationBus::Role::primary);
        followApplicationBus(program);
        auto notifications = std::make_unique<DesktopNotifications>(bus.connect(QStringLiteral("app")));
        // The id is the program's bus name, as the server calls back on that name and on the path
        // made from it.
        notifications->setApplicationId(QString::fromLatin1(ApplicationBus::kBusName));
        push->setDesktopNotifications(std::move(notifications));
        push->setForegroundCheck([] { return false; });
        const QMap<QString, QString> data{{QStringLiteral("type"), QStringLiteral("message")},
                                          {QStringLiteral("workspaceId"), f.workspace.id},
                                          {QStringLiteral("conversationId"), QStringLiteral("c10")}};
        test::drive(f.frame.clock,
                    push->handleMessage(pushOf(QStringLiteral("Ann in #room-c10"), QStringLiteral("Tide <6>"), data)));
        QCOMPARE(server.added.size(), 1);
        const RecordingStartingNotificationServer::Added &added = server.added[0];
        QCOMPARE(added.applicationId, QStringLiteral("app.veltrana.Veltrana"));
        QCOMPARE(added.notification.value(QStringLiteral("title")).toString(), QStringLiteral("Ann in #room-c10"));
        // The angle brackets arrive as they were written, with no escaping for markup.
        QCOMPARE(added.notification.value(QStringLiteral("body")).toString(), QStringLiteral("Tide <6>"));
        QCOMPARE(added.notification.value(QStringLiteral("default-action")).toString(),
                 QStringLiteral("app.open-target"));
        QCOMPARE(added.notification.value(QStringLiteral("default-action-target")).toString(),
                 PushNotificationService::targetLinkOf(data).value_or(QString()));
        QVERIFY(!bannerOf(f.frame));

        // The user picks it: the server calls the program's name, which opens the conversation.
        server.pick(0);
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(50ms);
            return f.frame.router().location() == QStringLiteral("/conversation/c10");
        }));
    }

    void withoutANotificationServiceTheBannerStandsInAndTheLogSaysSoOnce()
    {
        PrivateSessionBus bus;
        if (!bus.isUp())
            QSKIP("dbus-daemon could not be started");
        PushFixture f;
        QVERIFY(f.started());
        test::LogCapture capture;
        // A service of the test's own writes to the captured log, so the count at the end is of
        // this service's two pushes and not of the App's service.
        PushNotificationService service(sl().getShared<backend::Messaging>(), sl().getShared<PushTokenRepository>(),
                                        sl().getShared<RouteService>(), capture.logger);
        service.setDesktopNotifications(std::make_unique<DesktopNotifications>(bus.connect(QStringLiteral("lonely"))));
        service.setForegroundCheck([] { return false; });
        const QMap<QString, QString> data{{QStringLiteral("type"), QStringLiteral("message")},
                                          {QStringLiteral("conversationId"), QStringLiteral("c1")}};
        // Two pushes, since one could not show that the warning is not repeated. The text checked
        // for the second proves that its banner took the place of the first.
        for (const QString &text : {QStringLiteral("First"), QStringLiteral("Second")}) {
            test::drive(f.frame.clock, service.handleMessage(pushOf(QStringLiteral("Ann"), text, data)));
            QWidget *banner = bannerOf(f.frame);
            QVERIFY(banner);
            QCOMPARE(banner->findChild<QWidget *>(QStringLiteral("pushBannerBody"))->accessibleName(), text);
        }
        QCOMPARE(capture.count(spdlog::level::warn, "PushNotificationService: no desktop notification service"),
                 std::size_t(1));
    }

    void withoutASessionBusInItsEnvironmentTheProgramUsesNoneAndStartsNone()
    {
        // What the environment says of the session bus, put back at the end.
        const QList<QByteArray> names{"DBUS_SESSION_BUS_ADDRESS", "DBUS_STARTER_BUS_TYPE", "DBUS_STARTER_ADDRESS",
                                      "XDG_RUNTIME_DIR"};
        // An unset variable is kept apart from one set to an empty value, so that it is unset
        // again and not left empty.
        QList<std::optional<QByteArray>> saved;
        for (const QByteArray &name : names)
            saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        // A guard, because a failing QVERIFY returns early and would leave the changed environment
        // to the tests that follow. It uses names and saved by reference, so both have to be
        // declared before it.
        const auto restore = qScopeGuard([&] {
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (saved[i])
                    qputenv(names[i], *saved[i]);
                else
                    qunsetenv(names[i]);
            }
        });
        QTemporaryDir runtime; // a runtime folder with no bus socket in it
        QVERIFY(runtime.isValid());
        for (const QByteArray &name : names)
            qunsetenv(name);
        // Clients also look for a socket called bus in the runtime folder, so an empty folder
        // closes that road too.
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QVERIFY(!sessionBusOfThisProgram());
        // Nor is a system bus that started it.
        qputenv("DBUS_STARTER_BUS_TYPE", "system");
        // Type and address of a starter bus are now both set, but the type is system, so the
        // address must not be taken for a session bus.
        qputenv("DBUS_STARTER_ADDRESS", "unix:path=/nonexistent");
        QVERIFY(!sessionBusOfThisProgram());
    }
};

VELTRANA_WIDGET_TEST(PushNotificationsTest);

} // namespace veltrana

#include "push_notifications_test.moc"
