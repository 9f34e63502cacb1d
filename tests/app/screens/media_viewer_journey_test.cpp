// The journey of an attachment: Ben, signed in from another process through the network
// client, uploads a picture to his direct conversation with Ann and posts it; Ann's App (the
// real widgets over a veltrana-backend process on loopback) hears the message, opens the
// file, and the media viewer shows the picture fetched from the backend's file front.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "tests/app/journey_fixture.h"
#include "tests/support/test_support.h"
#include "tests/app/screens/peer_process.h"
#include "tests/backend/client/remote/backend_process.h"
#include "tests/backend/client/remote/client_harness.h"
#include "tests/support/fake_time.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/models/conversation.h"
#include "app/data/models/message.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/shell/helpers/screen_navigation.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/stores/auth_store.h"
#include "app/ui/media/media_pager_widget.h"
#include "app/ui/media/veltrana_zoomable_image_view.h"
#include "backend/client/remote/remote_storage.h"
#include "backend/common/write.h"
#include "backend/engine/workspace_documents.h"
#include "lib/async/spawn.h"
#endif

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <cstdio>

namespace veltrana {

namespace {

constexpr const char *kWorkspaceId = "w1";
const QColor kPictureColour(0x2E, 0x8B, 0x57);

Conversation directMessageOf(const QString &sender, const QString &ann, const QString &ben)
{
    Conversation::DirectMessageFields fields;
    fields.createdBy = sender;
    fields.memberNames.set(ann, QStringLiteral("Ann"));
    fields.memberNames.set(ben, QStringLiteral("Ben"));
    fields.workspaceId = QString::fromLatin1(kWorkspaceId);
    return Conversation::directMessage(std::move(fields));
}

} // namespace

namespace test {

// Ben's side: signs in, opens the direct conversation, uploads the picture under it and
// posts it as a message. Arguments: backend URL, Ann's uid, the picture's path.
int runFilePostingPeer(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 5)
        return 2;
    const QString url = arguments[2];
    const QString ann = arguments[3];
    const QString picture = arguments[4];
    try {
        backend::test::RemoteClient ben = backend::test::connectRemote(url, "ben@example.com");
        const QString benId = QString::fromStdString(ben.auth->uid());
        const auto logger = sharedLogger();
        const Conversation conversation = test::await(ConversationRepository(*ben.database, logger)
                                                          .getOrCreateDirectMessage(directMessageOf(benId, ann, benId)));

        backend::RemoteStorage storage(*ben.connection);
        const auto reference = storage.ref("workspaces/" + std::string(kWorkspaceId) + "/conversations/" +
                                           conversation.id.toStdString() + "/files/harbour.png");
        test::await(storage.putFile(reference, picture.toStdString(), {"image/png", std::nullopt}).result());
        MessageFile file;
        file.url = QString::fromStdString(test::await(storage.downloadUrl(reference)));
        file.name = QStringLiteral("harbour.png");
        file.contentType = QStringLiteral("image/png");
        file.sizeBytes = QFileInfo(picture).size();
        file.isImage = true;
        file.width = 320;
        file.height = 200;

        Message message;
        message.id = QStringLiteral("m1");
        message.conversationId = conversation.id;
        message.workspaceId = QString::fromLatin1(kWorkspaceId);
        message.senderId = benId;
        message.senderName = QStringLiteral("Ben");
        message.content = FilesMessageContent{{file}, std::nullopt, {}, {}};
        message.createdAt = QDateTime::currentDateTimeUtc();
        test::await(MessageRepository(*ben.database, logger).sendMessage(message));
        std::printf("posted\n");
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "the peer failed: %s\n", error.what());
        return 1;
    }
}

} // namespace test

class MediaViewerJourneyTest : public QObject
{
    Q_OBJECT

private slots:
    // The App's start registers its services in sl(); the next test starts from none.
    void cleanup()
    {
        test::flushEvents();
        sl().resetForTests();
        test::flushEvents();
    }

    void aPictureOneUserPostsOpensInTheOthersMediaViewer()
    {
        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kWorkspaceId);
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        // Ann's App, signed in, in her workspace.
        VeltranaApp *app = journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
        QVERIFY(app);

        // She listens to the conversation with Ben.
        const QString annId = QString::fromStdString(journey.ann);
        const Conversation conversation = directMessageOf(annId, annId, QString::fromStdString(journey.ben));
        std::vector<Message> heard;
        auto listening = sl().get<MessageRepository>()
                             .listenToMessages(QString::fromLatin1(kWorkspaceId), conversation.id, 50)
                             .listen([&heard](const std::vector<Message> &messages) { heard = messages; },
                                     [](std::exception_ptr) {});

        // Ben, in another process, posts a picture.
        const QByteArray png = test::pngOf(QSize(320, 200), kPictureColour);
        QFile picture(journey.path(QStringLiteral("harbour.png")));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(png);
        picture.close();
        QProcess peer;
        peer.setProcessChannelMode(QProcess::MergedChannels);
        peer.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(test::kPeerPostFileArgument), journey.backend().url(), annId, picture.fileName()});
        QVERIFY(peer.waitForFinished(30000));
        const QByteArray peerOutput = peer.readAll();
        QVERIFY2(peer.exitCode() == 0, peerOutput.constData());

        // The message reaches Ann; its file opens in her media viewer, fetched from the backend.
        QTRY_VERIFY_WITH_TIMEOUT(!heard.empty(), 10000);
        const auto *files = heard.front().content.as<FilesMessageContent>();
        QVERIFY(files);
        QCOMPARE(files->files.size(), 1);
        const MessageFile file = files->files.front();
        QVERIFY(file.url.startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(journey.backend().port)));
        async::spawn(openMessageFile(app, file, {file}));
        QTRY_VERIFY_WITH_TIMEOUT(app->findChild<MediaPagerWidget *>(), 5000);
        auto *pager = app->findChild<MediaPagerWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(pager->isVisible(), 5000);
        QCOMPARE(pager->itemCount(), 1);
        auto *view = qobject_cast<VeltranaZoomableImageView *>(pager->currentViewer());
        QVERIFY(view);
        QTRY_COMPARE_WITH_TIMEOUT(view->state(), VeltranaZoomableImageView::State::loaded, 10000);
        const QImage shown = test::render(view);
        QVERIFY(test::near(shown.pixelColor(shown.rect().center()), kPictureColour, 4));

        // Back leaves the viewer.
        QTest::mouseClick(pager->backButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!app->findChild<MediaPagerWidget *>(), 5000);
        listening.cancel();
    }
};

VELTRANA_WIDGET_TEST(MediaViewerJourneyTest);

} // namespace veltrana

#include "media_viewer_journey_test.moc"
