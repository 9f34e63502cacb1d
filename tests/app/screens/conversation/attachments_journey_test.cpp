// The journey of attachments, against a veltrana-backend process on loopback: Ann, in the App's
// own widgets, drags a 60 MB archive onto the channel and is told it is too large, with nothing
// uploaded; then she drags three files onto it, writes a caption and sends. Ben, signed in
// from another process through the App's network clients, receives exactly one files message
// with the three files and the caption.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/app_window.h"
#include "tests/app/screens/journey_seed.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/backend/client/remote/backend_process.h"

#include "app/core/backend/backend_clients.h"
#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/models/message.h"
#include "app/data/repositories/message_repository.h"
#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/messages_store.h"
#include "app/ui/theme/motion.h"
#include "app/ui/widgets/snack_bar.h"
#endif

#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kQuayId = "w-quay";
constexpr const char *kSurveyId = "c-survey";
const QString kCaption = QStringLiteral("Survey results from Tuesday");
constexpr std::int64_t kTooLargeBytes = 60'000'000;

// Ben, in his own process: signs in, waits for Ann's files message in the channel and, after a
// quiet spell in which a second one would have come, reports every files message he holds as
// "files <count>" and then, for the first, "caption <text>" and one "file <name> <size>" per
// file. Arguments: a data folder, his e-mail.
QCoro::Task<int> filesReceiver(test::PeerChannel &channel)
{
    const std::filesystem::path folder = channel.argument(0).toStdString();
    const std::string email = channel.argument(1).toStdString();
    std::unique_ptr<BackendClients> clients = openBackendClients(folder);
    co_await clients->start(10s);
    co_await clients->auth().signInWithEmailAndPassword(email, "correct horse");
    MessageRepository messages(clients->database(), sharedLogger());
    std::vector<Message> heard;
    async::Subscription listening =
        messages.listenToMessages(QString::fromLatin1(kQuayId), QString::fromLatin1(kSurveyId), 50)
            .listen([&heard](const std::vector<Message> &list) { heard = list; }, [](std::exception_ptr) {});
    channel.say(QStringLiteral("listening"));
    const auto filesMessages = [&heard] {
        std::vector<Message> found;
        for (const Message &m : heard)
            if (m.content.as<FilesMessageContent>())
                found.push_back(m);
        return found;
    };
    if (!test::waitUntil([&] { return !filesMessages().empty(); }, 60000))
        co_return 1;
    test::waitUntil([] { return false; }, 1500);
    const std::vector<Message> found = filesMessages();
    channel.say(QStringLiteral("files %1").arg(found.size()));
    const auto *content = found.front().content.as<FilesMessageContent>();
    channel.say(QStringLiteral("caption ") + content->caption.value_or(QString()));
    for (const MessageFile &file : content->files)
        channel.say(QStringLiteral("file %1 %2").arg(file.name).arg(file.sizeBytes.value_or(-1)));
    listening.cancel();
    co_return 0;
}

VELTRANA_JOURNEY_PEER(filesReceiver, filesReceiver);

// Drags local files over the widget and drops them, as the desktop's file manager does.
void dragAndDrop(QWidget *target, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

std::optional<QString> shownSnackBar(QWidget *app)
{
    SnackBarHost *host = SnackBarHost::of(app);
    auto *content = host && host->current() ? qobject_cast<SimpleSnackBarContent *>(host->current()->content())
                                            : nullptr;
    return content ? std::optional<QString>(content->message()) : std::nullopt;
}

// The largest file under a folder, in bytes.
std::int64_t largestFileUnder(const QString &folder)
{
    std::int64_t largest = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        largest = std::max<std::int64_t>(largest, it.fileInfo().size());
    }
    return largest;
}

} // namespace

class AttachmentsJourneyTest : public QObject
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

    void threeDroppedFilesGoAsOneMessageAndATooLargeOneIsRefused()
    {
        QTemporaryDir home;
        const QString data = home.filePath(QStringLiteral("backend"));
        const std::string ann = backend::test::addUserBeforeStart(data, "ann@example.com");
        const std::string ben = backend::test::addUserBeforeStart(data, "ben@example.com");
        test::seedAnnAndBenWithChannel(data, kQuayId, kSurveyId, QStringLiteral("survey"), ann, ben);
        backend::test::BackendProcess server(data);
        QVERIFY2(server.port != 0, server.output().constData());

        // Ann's files: a picture, a report, notes, and an archive far over the limit (sparse).
        QTemporaryDir desk;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QString site = desk.filePath(QStringLiteral("site.png"));
        QVERIFY(picture.save(site));
        const auto writeFile = [&desk](const QString &name, const QByteArray &bytes) {
            QFile out(desk.filePath(name));
            out.open(QIODevice::WriteOnly);
            out.write(bytes);
            return out.fileName();
        };
        const QString report = writeFile(QStringLiteral("report.pdf"), "%PDF-1.4\n% survey\n%%EOF\n");
        const QString notes = writeFile(QStringLiteral("notes.txt"), QByteArray(2000, 'n'));
        const QString scans = desk.filePath(QStringLiteral("scans.zip"));
        {
            QFile out(scans);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QVERIFY(out.resize(kTooLargeBytes));
        }

        test::AppWindow annsApp(server.url(), home);
        VeltranaApp *app = annsApp.startSignedIn(QStringLiteral("ann@example.com"));
        QVERIFY(app);
        test::JourneyPeer peer(QStringLiteral("filesReceiver"),
                               {home.filePath(QStringLiteral("ben")), QStringLiteral("ben@example.com")});
        QVERIFY2(peer.waitFor(QStringLiteral("listening")), peer.output().constData());

        GoRouterService::maybeInstance()->go(QStringLiteral("/conversation/") + QString::fromLatin1(kSurveyId));
        ConversationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = app->findChild<ConversationScreen *>()) && screen->isVisible()
                                     && screen->listState() != ConversationScreen::ListState::loading,
                                 10000);
        auto *dropArea = screen->findChild<FileDropArea *>();
        QVERIFY(dropArea);
        auto *dropTarget = qobject_cast<QWidget *>(dropArea->parent());
        ConversationComposer *composer = screen->composer();
        ComposerAttachments *attachments = composer->attachments();

        // The archive is refused with the reason, and nothing reaches the backend.
        dragAndDrop(dropTarget, {scans});
        QTRY_COMPARE_WITH_TIMEOUT(shownSnackBar(app).value_or(QString()),
                                  QStringLiteral("Attachment is too large (max 25 MB)"), 10000);
        QTRY_VERIFY(!attachments->isUploading());
        QVERIFY(attachments->isEmpty());

        // The three files are staged as tiles, in the order dropped.
        dragAndDrop(dropTarget, {site, report, notes});
        QTRY_COMPARE_WITH_TIMEOUT(int(attachments->pending().size()), 3, 10000);
        QTRY_VERIFY(!attachments->isUploading());
        QStringList staged;
        for (const PendingAttachment &attachment : attachments->pending()) {
            staged << attachment.displayName;
            QVERIFY(attachments->tileOf(attachment.storageName));
        }
        QCOMPARE(staged, (QStringList{"site.png", "report.pdf", "notes.txt"}));

        // The caption, and the send button.
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), kCaption);
        QTest::mouseClick(composer->sendButton(), Qt::LeftButton);

        // Ben receives one message with the three files and the caption.
        const std::optional<QString> count = peer.waitFor(QStringLiteral("files "), 60000);
        QVERIFY2(count, peer.output().constData());
        QCOMPARE(*count, QStringLiteral("1"));
        QCOMPARE(peer.waitFor(QStringLiteral("caption ")).value_or(QStringLiteral("(none)")), kCaption);
        QStringList received;
        for (int i = 0; i < 3; ++i)
            received << peer.waitFor(QStringLiteral("file ")).value_or(QStringLiteral("(none)"));
        QCOMPARE(received, (QStringList{QStringLiteral("site.png %1").arg(QFileInfo(site).size()),
                                        QStringLiteral("report.pdf %1").arg(QFileInfo(report).size()),
                                        QStringLiteral("notes.txt 2000")}));
        QCOMPARE(peer.finish(), 0);

        // Ann's composer is empty again, and the archive never went up.
        QTRY_VERIFY(attachments->isEmpty());
        QVERIFY(composer->text().isEmpty());
        QVERIFY(largestFileUnder(data) < 25 * 1024 * 1024);
    }
};

VELTRANA_WIDGET_TEST(AttachmentsJourneyTest);

} // namespace veltrana

#include "attachments_journey_test.moc"
