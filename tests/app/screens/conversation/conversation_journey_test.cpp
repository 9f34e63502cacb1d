// The journey of a message, against a veltrana-backend process on loopback: Ann, in the App's
// own widgets, opens their channel (the keyboard is in its composer at once) and answers the
// message Ben posted there, mentioning him and giving a link. The backend is held still while she sends: the message shows at once as sending,
// then as sent once the backend takes it. Ben, signed in from another process through the
// App's network clients, receives it with the reply and the mention, finds the mention among
// his notifications, and sees Ann's edit of it arrive. Then he renames himself, and Ann's
// channel names him by his new name.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/support/test_support.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/support/fake_time.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/services/platform_service.h"
#include "app/data/models/app_notification.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/chip.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/theme/motion.h"
#include "backend/common/write.h"
#include "backend/engine/workspace_documents.h"
#include "lib/async/spawn.h"
#endif

#include <QLayout>
#include <QTest>
#include <QToolButton>

#include <csignal>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kHarbourId = "w-harbour";
constexpr const char *kGeneralId = "c-general";
const QString kAgendaLink = QStringLiteral("https://example.com/agenda?day=2");

// Ann owns the workspace, Ben is its member, and the channel "general" is theirs; written where
// the backend will find them.
// Ben, in his own process: signs in, posts the agenda ("ready <message id>"), then waits for
// Ann's answer ("received <message id>"), the mention among his notifications ("notified
// <type>") and her edit ("edited <text>"); then renames himself in the workspace ("renamed
// <name>"). Arguments: a data folder, his e-mail, Ann's uid.
QCoro::Task<int> messagingTeammate(test::PeerChannel &channel)
{
    const std::filesystem::path folder = channel.argument(0).toStdString();
    const std::string email = channel.argument(1).toStdString();
    const QString ann = channel.argument(2);
    std::unique_ptr<BackendClients> clients = openBackendClients(folder);
    co_await clients->start(10s);
    const backend::AuthUser user = co_await clients->auth().signInWithEmailAndPassword(email, "correct horse");
    const QString ben = QString::fromStdString(user.uid);
    const QString workspace = QString::fromLatin1(kHarbourId);
    const QString conversation = QString::fromLatin1(kGeneralId);
    MessageRepository messages(clients->database(), sharedLogger());
    NotificationRepository notifications(clients->database(), sharedLogger());

    Message agenda;
    agenda.id = QStringLiteral("agenda");
    agenda.conversationId = conversation;
    agenda.workspaceId = workspace;
    agenda.senderId = ben;
    agenda.senderName = QStringLiteral("Ben");
    agenda.content = TextMessageContent{QStringLiteral("Where is the agenda for tomorrow?"), {}, {}};
    agenda.createdAt = QDateTime::currentDateTimeUtc();
    co_await messages.sendMessage(agenda);
    channel.say(QStringLiteral("ready ") + agenda.id);

    std::vector<Message> heard;
    async::Subscription listening = messages.listenToMessages(workspace, conversation, 50).listen(
        [&heard](const std::vector<Message> &list) { heard = list; }, [](std::exception_ptr) {});
    const auto answer = [&]() -> const Message * {
        for (const Message &m : heard) {
            const auto *text = m.content.as<TextMessageContent>();
            if (m.senderId == ann && text && m.repliedMessage && m.repliedMessage->messageId == agenda.id
                && text->text.contains(QStringLiteral("@[") + ben + QLatin1Char(']')) && text->text.contains(kAgendaLink)
                && std::any_of(text->mentions.begin(), text->mentions.end(),
                               [&](const MessageMention &mention) { return mention.userId == ben; }))
                return &m;
        }
        return nullptr;
    };
    if (!test::waitUntil([&] { return answer() != nullptr; }, 30000))
        co_return 1;
    const QString answerId = answer()->id;
    channel.say(QStringLiteral("received ") + answerId);

    std::vector<AppNotification> mine;
    async::Subscription notified = notifications.listenToMyNotifications(ben, 40).listen(
        [&mine](const std::vector<AppNotification> &list) { mine = list; }, [](std::exception_ptr) {});
    const auto mention = [&]() -> const AppNotification * {
        for (const AppNotification &n : mine)
            if (n.messageId == answerId)
                return &n;
        return nullptr;
    };
    if (!test::waitUntil([&] { return mention() != nullptr; }, 30000))
        co_return 2;
    channel.say(QStringLiteral("notified ") + records::enumNameText(mention()->type));

    const auto edit = [&]() -> std::optional<QString> {
        for (const Message &m : heard)
            if (m.id == answerId && m.editedAt)
                return m.content.as<TextMessageContent>()->text;
        return std::nullopt;
    };
    if (!test::waitUntil([&] { return edit().has_value(); }, 30000))
        co_return 3;
    channel.say(QStringLiteral("edited ") + *edit());

    WorkspaceRepository workspaces(clients->database(), clients->functions(), sharedLogger());
    // The workspace functions are called as the App calls them, with what it keeps in sl().
    sl().registerSingleton<backend::Auth>(std::shared_ptr<backend::Auth>(&clients->auth(), [](backend::Auth *) {}));
    sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
    const QString newName = QStringLiteral("Ben Okafor");
    co_await workspaces.updateMemberDisplayName(workspace, newName);
    channel.say(QStringLiteral("renamed ") + newName);
    listening.cancel();
    notified.cancel();
    co_return 0;
}

VELTRANA_JOURNEY_PEER(messagingTeammate, messagingTeammate);

Chip *memberChip(QWidget *chips, const QString &label)
{
    for (int i = 0; chips->layout() && i < chips->layout()->count(); ++i)
        if (auto *chip = qobject_cast<Chip *>(chips->layout()->itemAt(i)->widget()); chip && chip->label() == label)
            return chip;
    return nullptr;
}

std::optional<Message> storedMessage(const MessagesStore &store, const QString &id)
{
    for (const Message &m : store.messages.peek())
        if (m.id == id)
            return m;
    return std::nullopt;
}

// Ann and Ben in the workspace with their channel "general", the backend started over it and
// Ann's App signed in: the App, or null when the backend or the App did not start.
VeltranaApp *annSignedInBesideGeneral(test::JourneyFixture &journey)
{
    journey.addCast();
    journey.seedWorkspace(kHarbourId, {journey.channelOfCast(kHarbourId, kGeneralId, QStringLiteral("general"))});
    if (!journey.startBackend())
        return nullptr;
    return journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
}

// How many messages the backend holds in "general", read through the App's connection (which
// answers after every write sent on it before).
std::size_t messagesHeldInGeneral()
{
    backend::Database &database = sl().get<backend::Database>();
    const auto held = test::await(database.get(
        database.collection("workspaces").doc(kHarbourId).collection("conversations").doc(kGeneralId).collection("messages").query()));
    return held.docs.size();
}

// Holds the backend process still (SIGSTOP) while it lives.
class HeldStill
{
public:
    explicit HeldStill(qint64 pid) : _pid(pid) { ::kill(pid_t(_pid), SIGSTOP); }
    ~HeldStill() { ::kill(pid_t(_pid), SIGCONT); }
    HeldStill(const HeldStill &) = delete;
    HeldStill &operator=(const HeldStill &) = delete;

private:
    qint64 _pid;
};

} // namespace

class ConversationJourneyTest : public QObject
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

    void aMentionWithALinkAndAReplyReachesTheOtherUserAndSoDoesItsEdit()
    {
        test::JourneyFixture journey;
        VeltranaApp *app = annSignedInBesideGeneral(journey);
        QVERIFY2(app, journey.backend().output().constData());

        // Ben, in another process, asks in the channel.
        test::JourneyPeer peer(QStringLiteral("messagingTeammate"),
                               {journey.path(QStringLiteral("ben")), QStringLiteral("ben@example.com"),
                                QString::fromStdString(journey.ann)});
        const std::optional<QString> agendaId = peer.waitFor(QStringLiteral("ready "));
        QVERIFY2(agendaId, peer.output().constData());

        // Ann opens the channel and finds his question.
        GoRouterService::maybeInstance()->go(QStringLiteral("/conversation/") + QString::fromLatin1(kGeneralId));
        ConversationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = app->findChild<ConversationScreen *>()) && screen->isVisible(), 10000);
        const std::shared_ptr<MessagesStore> store = screen->store();
        QTRY_VERIFY_WITH_TIMEOUT(storedMessage(*store, *agendaId).has_value(), 15000);
        QCOMPARE(screen->titleText(), QStringLiteral("general"));
        // His question's row reads "<sender>, <time>: <text>".
        const auto agendaRow = [&] {
            MessageListModel *rows = screen->messageList()->messageModel();
            const int row = rows->rowOf(*agendaId);
            return row >= 0 ? rows->data(rows->index(row), Qt::AccessibleTextRole).toString() : QString();
        };
        QTRY_VERIFY2(agendaRow().startsWith(QStringLiteral("Ben, ")), qPrintable(agendaRow()));
        // Typing goes to the composer without a click.
        ConversationComposer *composer = screen->composer();
        QTRY_COMPARE_WITH_TIMEOUT(screen->window()->focusWidget(), static_cast<QWidget *>(composer->field()), 10000);

        // She answers it (as the message's actions do), mentioning Ben with a link.
        store->setReplyingTo(storedMessage(*store, *agendaId));
        QVERIFY(composer->replyBanner()->isVisible());
        QTest::keyClicks(composer->field(), QStringLiteral("@Be"));
        auto *members = composer->findChild<QWidget *>(QStringLiteral("memberCandidates"));
        QTRY_VERIFY(members->isVisible() && memberChip(members, QStringLiteral("Ben")));
        QTest::mouseClick(memberChip(members, QStringLiteral("Ben")), Qt::LeftButton);
        QTest::keyClicks(composer->field(), QStringLiteral("it is here: ") + kAgendaLink);

        // Sent while the backend stands still: it shows at once, as sending, and leaves the
        // field. Enter pressed again meanwhile does not post it twice, and what she goes on
        // typing is a message of its own, kept.
        QString sentId;
        {
            HeldStill still(journey.backend().processId());
            QTest::keyClick(composer->field(), Qt::Key_Return);
            QTRY_VERIFY_WITH_TIMEOUT(store->messages.peek().size() == 2, 5000);
            sentId = store->messages.peek().front()->id;
            MessageListModel *model = screen->messageList()->messageModel();
            QTRY_VERIFY(model->rowOf(sentId) >= 0);
            QVERIFY(model->row(model->rowOf(sentId)).pending);
            QVERIFY(composer->sendButton()->isBusy());
            QCOMPARE(composer->text(), QString());
            QTest::keyClick(composer->field(), Qt::Key_Return);
            QTest::keyClicks(composer->field(), QStringLiteral(" and then"));
            QCOMPARE(composer->text(), QStringLiteral(" and then"));
            // The second Enter's work, had it sent, is all on this thread: the first send
            // showed without the backend; so does the absence of a second once the queue ran.
            test::flushEvents();
            QCOMPARE(store->messages.peek().size(), std::size_t(2));
            QVERIFY(model->row(model->rowOf(sentId)).pending);
        }
        // Then confirmed: the next message stays in the field, and the reply banner goes.
        MessageListModel *model = screen->messageList()->messageModel();
        QTRY_VERIFY_WITH_TIMEOUT(!model->row(model->rowOf(sentId)).pending, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(composer->text(), QStringLiteral(" and then"), 5000);
        QVERIFY(!composer->replyBanner()->isVisible());
        QCOMPARE(store->messages.peek().size(), std::size_t(2));
        // And the backend holds those two.
        QCOMPARE(messagesHeldInGeneral(), std::size_t(2));

        // Ben receives it, with the mention among his notifications.
        const std::optional<QString> received = peer.waitFor(QStringLiteral("received "));
        QVERIFY2(received, peer.output().constData());
        QCOMPARE(*received, sentId);
        const std::optional<QString> notified = peer.waitFor(QStringLiteral("notified "));
        QVERIFY2(notified, peer.output().constData());
        QCOMPARE(*notified, QStringLiteral("mention"));

        // Ann edits it; the link keeps its address, the mention its member.
        store->setEditing(storedMessage(*store, sentId));
        QTRY_COMPARE(composer->text(), QStringLiteral("@Ben it is here: ") + kAgendaLink);
        QTest::keyClicks(composer->field(), QStringLiteral(" (room 4)"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        const std::optional<QString> edited = peer.waitFor(QStringLiteral("edited "));
        QVERIFY2(edited, peer.output().constData());
        QCOMPARE(*edited, QStringLiteral("@[%1] it is here: %2 (room 4)").arg(QString::fromStdString(journey.ben), kAgendaLink));
        QTRY_VERIFY(!store->editingMessage.peek());

        // Ben renames himself: his question in Ann's channel names him so.
        const std::optional<QString> renamed = peer.waitFor(QStringLiteral("renamed "));
        QVERIFY2(renamed, peer.output().constData());
        QTRY_VERIFY2_WITH_TIMEOUT(agendaRow().startsWith(*renamed + QStringLiteral(", ")), qPrintable(agendaRow()),
                                  15000);
        QCOMPARE(peer.finish(), 0);
    }

    // A line every Enter while the backend is down: each leaves the field at once and shows
    // as sending; once the backend is back each is stored once, in the order typed, and
    // nothing typed stays behind in the composer.
    void linesSentWhileTheBackendIsDownAreEachStoredOnceInOrder()
    {
        test::JourneyFixture journey;
        VeltranaApp *app = annSignedInBesideGeneral(journey);
        QVERIFY2(app, journey.backend().output().constData());
        GoRouterService::maybeInstance()->go(QStringLiteral("/conversation/") + QString::fromLatin1(kGeneralId));
        ConversationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = app->findChild<ConversationScreen *>()) && screen->isVisible(), 10000);
        const std::shared_ptr<MessagesStore> store = screen->store();
        QTRY_VERIFY_WITH_TIMEOUT(store->conversation.peek().has_value(), 15000);
        ConversationComposer *composer = screen->composer();

        journey.killBackend();
        const QStringList lines{QStringLiteral("away 01"), QStringLiteral("away 02"), QStringLiteral("away 03"),
                                QStringLiteral("away 04"), QStringLiteral("away 05")};
        for (const QString &line : lines) {
            QTest::keyClicks(composer->field(), line);
            QTest::keyClick(composer->field(), Qt::Key_Return);
            QTRY_COMPARE_WITH_TIMEOUT(composer->text(), QString(), 5000);
        }
        const auto texts = [&] {
            QStringList shown; // oldest first
            for (const SharedMessage &m : store->messages.peek())
                if (const auto *text = m->content.as<TextMessageContent>())
                    shown.prepend(text->text);
            return shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(texts(), lines, 10000);

        QVERIFY2(journey.restartBackend(), journey.backend().output().constData());
        MessageListModel *model = screen->messageList()->messageModel();
        const auto confirmed = [&] {
            for (const SharedMessage &m : store->messages.peek())
                if (const int row = model->rowOf(m->id); row < 0 || model->row(row).pending)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(confirmed(), 60000);
        QCOMPARE(texts(), lines);
        QCOMPARE(composer->text(), QString());
        QCOMPARE(messagesHeldInGeneral(), std::size_t(lines.size()));
    }
};

VELTRANA_WIDGET_TEST(ConversationJourneyTest);

} // namespace veltrana

#include "conversation_journey_test.moc"
