// The journey of a new channel and its attachments, against a veltrana-backend process on
// loopback, each user in the App's own widgets and in a process of their own. Ann creates the
// channel "survey" through the create-channel sheet of her messaging home; Ben's list shows it
// as it arrives. She drags a 60 MB archive onto the channel and is told it is too large, with
// nothing uploaded; then she drags three files onto it, writes a caption and sends. Ben, who
// opened the channel from his list, sees exactly one files message with the three files and
// the caption, and opens its picture in the media viewer.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/journey_fixture.h"
#include "tests/app/shell/journey_peer.h"
#include "tests/support/fake_time.h"
#include "tests/support/test_support.h"

#include "app/core/locator/sl.h"
#include "app/data/models/message.h"
#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_model.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/screens/conversation/message_tile.h"
#include "app/screens/shared/conversation_list.h"
#include "app/screens/messaging/messaging_screen.h"
#include "app/screens/messaging/new_conversation_sheets.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/shell/root/screen_context.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/conversations_store.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/media/media_pager_widget.h"
#include "app/ui/media/veltrana_zoomable_image_view.h"
#include "app/ui/theme/motion.h"
#include "app/ui/widgets/snack_bar.h"
#endif

#include <QDirIterator>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

constexpr const char *kQuayId = "w-quay";
const QString kChannelName = QStringLiteral("survey");
const QString kCaption = QStringLiteral("Survey results from Tuesday");
const QString kFollowUp = QStringLiteral("That was all of them");
const QColor kPictureColour(Qt::darkCyan);
constexpr std::int64_t kTooLargeBytes = 60'000'000;

// The App's messaging home once it shows its list, else null.
MessagingScreen *shownMessagingHome(VeltranaApp *app)
{
    for (MessagingScreen *screen : app->findChildren<MessagingScreen *>())
        if (screen->isVisible() && screen->list())
            return screen;
    return nullptr;
}

// The App's screen of a conversation once its first messages are in, else null.
ConversationScreen *shownConversation(VeltranaApp *app, const QString &conversationId)
{
    for (ConversationScreen *screen : app->findChildren<ConversationScreen *>())
        if (screen->isVisible() && screen->conversationId() == conversationId
            && screen->listState() != ConversationScreen::ListState::loading)
            return screen;
    return nullptr;
}

// The files messages a conversation screen's list holds, oldest first.
std::vector<Message> listedFilesMessages(const ConversationScreen *screen)
{
    std::vector<Message> found;
    const MessageListModel *model = screen->messageList()->messageModel();
    for (int i = 0; i < model->rowCount(); ++i) {
        const MessageListRow &row = model->row(i);
        if (row.kind == MessageListRow::Kind::message && row.message->content.as<FilesMessageContent>())
            found.push_back(*row.message);
    }
    return found;
}

// Ben, in his own process and his own App: signs in and looks at his messaging home ("home");
// when the channel named "survey" shows in his list he says "listed <its id>" and opens it
// from the list ("opened"). When Ann's files message has come, and then her next message (a
// second files message sent with the first would have come before it), he reports every
// files message he holds as
// "files <count>" and then, for the first, "caption <text>" and one "file <name> <size>" per
// file. He then clicks its picture and reports what the media viewer shows as "viewer <file
// name> <the picture's colour shows: yes or no>". Arguments: the backend's URL, his e-mail.
// Its exit code: 0, or the step it failed at.
int channelMemberInHisApp(test::PeerChannel &channel, test::JourneyFixture &journey)
{
    journey.useBackendAt(channel.argument(0));
    VeltranaApp *app = journey.startAppSignedIn(channel.argument(1));
    if (!app)
        return 10;
    GoRouterService::maybeInstance()->go(QStringLiteral("/messaging"));
    MessagingScreen *messaging = nullptr;
    if (!test::waitUntil([&] { return (messaging = shownMessagingHome(app)) != nullptr; }, 15000))
        return 11;
    channel.say(QStringLiteral("home"));

    // The channel comes into the list while he looks at it.
    ConversationListModel *model = messaging->listModel();
    const auto rowOfChannel = [model] {
        for (int i = 0; i < model->rowCount(); ++i)
            if (model->row(i).isTile() && model->row(i).conversation.name == kChannelName)
                return i;
        return -1;
    };
    int row = -1;
    if (!test::waitUntil([&] { return (row = rowOfChannel()) >= 0; }, 30000))
        return 12;
    const QString channelId = model->row(row).conversation.id;
    channel.say(QStringLiteral("listed ") + channelId);
    QTest::mouseClick(messaging->list()->viewport(), Qt::LeftButton, {}, messaging->list()->rowRect(row).center());
    ConversationScreen *screen = nullptr;
    if (!test::waitUntil([&] { return (screen = shownConversation(app, channelId)) != nullptr; }, 15000))
        return 13;
    channel.say(QStringLiteral("opened"));

    if (!test::waitUntil([&] { return !listedFilesMessages(screen).empty(); }, 60000))
        return 14;
    const auto followUpListed = [screen] {
        const MessageListModel *model = screen->messageList()->messageModel();
        for (int i = 0; i < model->rowCount(); ++i) {
            const MessageListRow &row = model->row(i);
            if (row.kind != MessageListRow::Kind::message)
                continue;
            if (const auto *text = row.message->content.as<TextMessageContent>(); text && text->text == kFollowUp)
                return true;
        }
        return false;
    };
    if (!test::waitUntil(followUpListed, 60000))
        return 15;
    const std::vector<Message> found = listedFilesMessages(screen);
    channel.say(QStringLiteral("files %1").arg(found.size()));
    const Message &sent = found.front();
    const auto *content = sent.content.as<FilesMessageContent>();
    channel.say(QStringLiteral("caption ") + content->caption.value_or(QString()));
    for (const MessageFile &file : content->files)
        channel.say(QStringLiteral("file %1 %2").arg(file.name).arg(file.sizeBytes.value_or(-1)));

    // He clicks the picture on the message's row.
    MessageListView *list = screen->messageList();
    list->scrollToNewest();
    test::waitUntil([&] { return list->messageRect(sent.id).isValid(); }, 5000);
    const MessageTile tile = list->tileAt(list->messageModel()->rowOf(sent.id));
    const auto picture = std::find_if(tile.targets.begin(), tile.targets.end(), [](const MessageTileTarget &target) {
        return target.kind == MessageTileTarget::Kind::picture;
    });
    if (picture == tile.targets.end())
        return 16;
    const QPoint at = list->messageRect(sent.id).topLeft() + picture->rect.center().toPoint();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    MediaPagerWidget *pager = nullptr;
    if (!test::waitUntil([&] { return (pager = app->findChild<MediaPagerWidget *>()) && pager->isVisible(); }, 10000))
        return 17;
    auto *view = qobject_cast<VeltranaZoomableImageView *>(pager->currentViewer());
    if (!view || !test::waitUntil([view] { return view->state() == VeltranaZoomableImageView::State::loaded; }, 15000))
        return 18;
    const QImage shown = test::render(view);
    const bool colourShows = test::near(shown.pixelColor(shown.rect().center()), kPictureColour, 4);
    channel.say(QStringLiteral("viewer %1 %2")
                    .arg(content->files.at(std::size_t(picture->file)).name,
                         colourShows ? QStringLiteral("yes") : QStringLiteral("no")));
    return 0;
}

QCoro::Task<int> channelMember(test::PeerChannel &channel)
{
    // His App, then its services, go before his folder does.
    test::JourneyFixture journey;
    co_return channelMemberInHisApp(channel, journey);
}

VELTRANA_JOURNEY_WIDGET_PEER(channelMember, channelMember);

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

    void aNewChannelShowsToTheOtherMemberAndTakesThreeFilesAsOneMessage()
    {
        test::JourneyFixture journey;
        journey.addCast();
        journey.seedWorkspace(kQuayId);
        QVERIFY2(journey.startBackend(), journey.backend().output().constData());

        // Ann's files: a picture, a report, notes, and an archive far over the limit (sparse).
        QTemporaryDir desk;
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(kPictureColour);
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

        VeltranaApp *app = journey.startAppSignedIn(QString::fromLatin1(test::kAnn.email));
        QVERIFY(app);
        test::JourneyPeer peer(QStringLiteral("channelMember"),
                               {journey.backend().url(), QString::fromLatin1(test::kBen.email)});
        QVERIFY2(peer.waitFor(QStringLiteral("home"), 60000), peer.output().constData());

        // Ann creates the channel from her messaging home's new-conversation menu.
        GoRouterService::maybeInstance()->go(QStringLiteral("/messaging"));
        MessagingScreen *messaging = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((messaging = shownMessagingHome(app)) != nullptr, 10000);
        QTest::mouseClick(messaging->newConversationButton(), Qt::LeftButton);
        ModalOverlay *menu = nullptr;
        QTRY_VERIFY((menu = ModalOverlay::topmost(app->window())) != nullptr);
        auto *newChannel = menu->content()->findChild<QAbstractButton *>(QStringLiteral("newChannelItem"));
        QVERIFY(newChannel);
        QTest::mouseClick(newChannel, Qt::LeftButton);
        CreateChannelSheet *sheet = nullptr;
        QTRY_VERIFY(ModalOverlay::topmost(app->window())
                    && (sheet = qobject_cast<CreateChannelSheet *>(ModalOverlay::topmost(app->window())->content())) != nullptr);
        QTest::keyClicks(sheet->nameField(), QStringLiteral("  Survey "));
        QTest::mouseClick(sheet->submitButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!ModalOverlay::topmost(app->window()), 10000);
        const auto conversations = ScreenContext::of(app).store<ConversationsStore>();
        QVERIFY(conversations);
        QTRY_COMPARE_WITH_TIMEOUT(conversations->channels.peek().size(), std::size_t(1), 10000);
        const Conversation created = conversations->channels.peek().front();
        QCOMPARE(created.name, std::optional<QString>(kChannelName));
        QVERIFY(!created.isPrivate);
        QTRY_COMPARE_WITH_TIMEOUT(GoRouterService::maybeInstance()->location(),
                                  QStringLiteral("/conversation/") + created.id, 10000);

        // Ben's list shows it while he looks at it, and he opens it.
        QCOMPARE(peer.waitFor(QStringLiteral("listed ")).value_or(QStringLiteral("(none)")), created.id);
        QVERIFY2(peer.waitFor(QStringLiteral("opened")), peer.output().constData());

        ConversationScreen *screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((screen = shownConversation(app, created.id)) != nullptr, 10000);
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
        // Once it is sent, a line after it.
        QTRY_VERIFY_WITH_TIMEOUT(attachments->isEmpty() && composer->text().isEmpty(), 30000);
        QTest::keyClicks(composer->field(), kFollowUp);
        QTest::keyClick(composer->field(), Qt::Key_Return);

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
        // He opens the picture in the media viewer, fetched from the backend.
        QCOMPARE(peer.waitFor(QStringLiteral("viewer "), 30000).value_or(QStringLiteral("(none)")),
                 QStringLiteral("site.png yes"));
        QCOMPARE(peer.finish(), 0);

        // Ann's composer is empty again, and the archive never went up.
        QTRY_VERIFY(attachments->isEmpty());
        QVERIFY(composer->text().isEmpty());
        QVERIFY(largestFileUnder(journey.dataFolder()) < 25 * 1024 * 1024);
    }
};

VELTRANA_WIDGET_TEST(AttachmentsJourneyTest);

} // namespace veltrana

#include "attachments_journey_test.moc"
