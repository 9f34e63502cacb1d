// The journey of a channel's webhook and of scheduled messages, against a veltrana-backend
// process on loopback. Ann, in the App's own widgets, creates a webhook from the channel's
// details; its curl example, run by the shell, posts a message that Ann sees and that Ben,
// signed in from another process, receives too. Ann revokes it and the next post gets 404.
// Then Ann schedules a message a few seconds ahead, and another that she cancels: Ben
// receives the first when it is due and never the cancelled one.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"
#include "tests/app/shell/journey_peer.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/repositories/message_repository.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/scheduled_sending.h"
#include "app/screens/conversation_sheets/conversation_details_sheet.h"
#include "app/screens/conversation_sheets/integrations_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/ui/kit/list_row.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/messages_store.h"
#include "app/ui/theme/motion.h"
#include "backend/common/write.h"
#endif

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kStudioId = "w-studio";
constexpr const char *kDeploysId = "c-deploys";
const QString kWebhookText = QStringLiteral("Deploy #42 succeeded on main");
const QString kDueText = QStringLiteral("Standup moved to 10:30");
const QString kCancelledText = QStringLiteral("Never mind this one");
const QString kLastText = QStringLiteral("That is all for today");

// Ann created the channel "deploys"; Ben is in it.
// Ben, in his own process: reports the webhook's message ("webhook <sender name>"), the due
// scheduled one ("due <text>") and, once Ann's last message arrives, whether the cancelled one
// ever came ("last cancelled-seen yes|no"). Arguments: a data folder, his e-mail.
QCoro::Task<int> channelListener(test::PeerChannel &channel)
{
    const std::filesystem::path folder = channel.argument(0).toStdString();
    const std::string email = channel.argument(1).toStdString();
    std::unique_ptr<BackendClients> clients = openBackendClients(folder);
    co_await clients->start(10s);
    co_await clients->auth().signInWithEmailAndPassword(email, "correct horse");
    MessageRepository messages(clients->database(), sharedLogger());
    std::vector<Message> heard;
    bool cancelledSeen = false;
    async::Subscription listening =
        messages.listenToMessages(QString::fromLatin1(kStudioId), QString::fromLatin1(kDeploysId), 50)
            .listen(
                [&](const std::vector<Message> &list) {
                    heard = list;
                    for (const Message &m : list)
                        if (const auto *text = m.content.as<TextMessageContent>(); text && text->text == kCancelledText)
                            cancelledSeen = true;
                },
                [](std::exception_ptr) {});
    channel.say(QStringLiteral("ready"));
    const auto find = [&](const QString &body) -> const Message * {
        for (const Message &m : heard)
            if (const auto *text = m.content.as<TextMessageContent>(); text && text->text == body)
                return &m;
        return nullptr;
    };
    if (!test::waitUntil([&] { return find(kWebhookText) != nullptr; }, 30000))
        co_return 1;
    channel.say(QStringLiteral("webhook ") + find(kWebhookText)->senderName.value_or(QString()));
    if (!test::waitUntil([&] { return find(kDueText) != nullptr; }, 60000))
        co_return 2;
    channel.say(QStringLiteral("due ") + kDueText);
    if (!test::waitUntil([&] { return find(kLastText) != nullptr; }, 60000))
        co_return 3;
    channel.say(QStringLiteral("last cancelled-seen ") + (cancelledSeen ? QStringLiteral("yes") : QStringLiteral("no")));
    listening.cancel();
    co_return 0;
}

VELTRANA_JOURNEY_PEER(channelListener, channelListener);

bool hasText(const MessagesStore &store, const QString &body)
{
    for (const Message &m : store.messages.peek())
        if (const auto *text = m.content.as<TextMessageContent>(); text && text->text == body)
            return true;
    return false;
}

// Runs a shell command line; its standard output.
QByteArray runShell(const QString &command)
{
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    shell.waitForFinished(20000);
    return shell.readAllStandardOutput();
}

QPushButton *buttonLabelled(QWidget *inside, const QString &label)
{
    for (QPushButton *button : inside->findChildren<QPushButton *>())
        if (button->text() == label)
            return button;
    return nullptr;
}

} // namespace

class SheetsJourneyTest : public QObject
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

    void aWebhookPostsUntilRevokedAndOnlyUncancelledScheduledMessagesArrive()
    {
        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kStudioId, {journey.channelOfCast(kStudioId, kDeploysId, QStringLiteral("deploys"), false)});
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        VeltranaApp *app = journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
        QVERIFY(app);
        test::JourneyPeer peer(QStringLiteral("channelListener"),
                               {journey.path(QStringLiteral("ben")), QStringLiteral("ben@example.com")});
        QVERIFY2(peer.waitFor(QStringLiteral("ready")), peer.output().constData());

        GoRouterService::maybeInstance()->go(QStringLiteral("/conversation/") + QString::fromLatin1(kDeploysId));
        ConversationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = app->findChild<ConversationScreen *>()) && screen->isVisible()
                                     && screen->store()->conversation.peek(),
                                 15000);
        const std::shared_ptr<MessagesStore> store = screen->store();

        // The details sheet leads to the webhooks; Ann, the channel's creator, makes one.
        ModalOverlay *details = showConversationDetailsSheet(screen, store);
        auto *detailsSheet = qobject_cast<ConversationDetailsSheet *>(details->content());
        QTRY_VERIFY(detailsSheet->webhooksTile()->isVisible());
        detailsSheet->webhooksTile()->click();
        IntegrationsSheet *sheet = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(ModalOverlay::topmost(app->window())
                                     && (sheet = qobject_cast<IntegrationsSheet *>(ModalOverlay::topmost(app->window())->content()))
                                     && !sheet->loading(),
                                 10000);
        QVERIFY(sheet->listing() && sheet->listing()->canManage);
        sheet->newButton()->click();
        NewWebhookDialog *name = nullptr;
        QTRY_VERIFY(ModalOverlay::topmost(app->window())
                    && (name = qobject_cast<NewWebhookDialog *>(ModalOverlay::topmost(app->window())->content())));
        QTest::keyClicks(name->nameField(), QStringLiteral("CI"));
        name->createButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(sheet->createdCard() && sheet->tiles().size() == 1, 10000);
        const QString url = sheet->shownUrl();
        QVERIFY2(url.startsWith(QStringLiteral("http")), qPrintable(url));

        // The curl example, as copied, posts into the channel; both see it.
        sheet->copyCurlButton()->click();
        const QString curl = QGuiApplication::clipboard()->text();
        QVERIFY(curl.startsWith(QStringLiteral("curl -X POST")));
        const QByteArray answer = runShell(curl + QStringLiteral(" -s"));
        QVERIFY2(answer.contains("\"ok\""), answer.constData());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(*store, kWebhookText), 15000);
        const std::optional<QString> sender = peer.waitFor(QStringLiteral("webhook "));
        QVERIFY2(sender, peer.output().constData());
        QCOMPARE(*sender, QStringLiteral("CI"));

        // Revoked, the address answers 404.
        QAbstractButton *revoke = sheet->revokeButton(0);
        QVERIFY(revoke);
        revoke->click();
        QPushButton *confirm = nullptr;
        QTRY_VERIFY(ModalOverlay::topmost(app->window())
                    && (confirm = buttonLabelled(ModalOverlay::topmost(app->window()), QStringLiteral("Revoke"))));
        confirm->click();
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->loading() && sheet->tiles().empty(), 10000);
        QVERIFY(!sheet->createdCard());
        const QByteArray status = runShell(QStringLiteral("curl -s -o /dev/null -w '%{http_code}' -X POST '") + url
                                           + QStringLiteral("' -H 'Content-Type: application/json' -d '{\"text\": \"late\"}'"));
        QCOMPARE(status, QByteArray("404"));
        while (QPointer<ModalOverlay> open = ModalOverlay::topmost(app->window())) {
            open->close();
            QTRY_VERIFY_WITH_TIMEOUT(!open || ModalOverlay::topmost(app->window()) != open, 10000);
        }

        // Two scheduled messages a few seconds ahead; the second is cancelled from its strip.
        ConversationComposer *composer = screen->composer();
        const QDateTime now = QDateTime::currentDateTime();
        composer->setScheduledAt(now.addSecs(4));
        QVERIFY(composer->scheduledChip()->isVisible());
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), kDueText);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(composer->text().isEmpty() && !composer->scheduledAt(), 10000);
        composer->setScheduledAt(now.addSecs(7));
        QTest::keyClicks(composer->field(), kCancelledText);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(composer->scheduledStrips()->strips().size() == 2, 10000);
        ScheduledStrip *cancelled = composer->scheduledStrips()->strips().back();
        QVERIFY(cancelled->text().endsWith(kCancelledText));
        QCOMPARE(cancelled->closeButton()->toolTip(), QStringLiteral("Cancel"));
        cancelled->closeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(composer->scheduledStrips()->strips().size() == 1, 10000);

        // The first arrives when due, for both; its strip goes.
        const std::optional<QString> due = peer.waitFor(QStringLiteral("due "), 60000);
        QVERIFY2(due, peer.output().constData());
        QTRY_VERIFY_WITH_TIMEOUT(hasText(*store, kDueText), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(composer->scheduledStrips()->strips().empty(), 15000);

        // A last message scheduled past the cancelled one's time: the backend sends what is due
        // in the order of its times, so once the last one came, the cancelled one had its turn
        // and never came.
        composer->setScheduledAt(std::max(now.addSecs(9), QDateTime::currentDateTime().addSecs(2)));
        QTest::keyClicks(composer->field(), kLastText);
        QTest::keyClick(composer->field(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(composer->text().isEmpty() && !composer->scheduledAt(), 10000);
        const std::optional<QString> last = peer.waitFor(QStringLiteral("last "), 60000);
        QVERIFY2(last, peer.output().constData());
        QCOMPARE(*last, QStringLiteral("cancelled-seen no"));
        QVERIFY(!hasText(*store, kCancelledText));
        QCOMPARE(peer.finish(), 0);
    }
};

VELTRANA_WIDGET_TEST(SheetsJourneyTest);

} // namespace veltrana

#include "sheets_journey_test.moc"
