// The composer's attachments as Bea uses them in the signed-in App over an in-process backend
// with the access rules on: what the attach menu, the pickers and drops stage and what they
// refuse (the ten-file limit on every way in, the size limit for every kind of file), the
// uploads one after another with their progress, a failed upload's snackbar and event, an
// upload given up after its time-out (cancelled, left out of the message), and removing
// staged files.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN // coroutine headers, which moc cannot read
#include "tests/app/screens/conversation/conversation_frame.h"

#include "app/core/models/date_only.h"
#include "app/screens/conversation/composer_attachments.h"
#include "app/screens/conversation/composer_widgets.h"
#include "app/screens/conversation/conversation_composer.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/gif_picker_sheet.h"
#include "app/screens/conversation/link_dialog.h"
#include "app/screens/conversation/schedule_sheet.h"
#include "app/screens/conversation_sheets/sheet_parts.h"
#include "app/shell/files/local_media_widgets.h"
#include "app/stores/messages_store.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/list_row.h"
#include "app/ui/kit/text_label.h"
#include "backend/common/object_path.h"
#include "lib/async/spawn.h"
#endif

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

namespace veltrana {

namespace {

using namespace std::chrono_literals;

// 1,048,576 bytes. The size rows below are built from it, so their limit is 25 × 1,048,576 =
// 26,214,400 bytes, although the snackbar speaks of MB.
constexpr std::int64_t kMiB = 1024 * 1024;

// Bea's App with a workspace of Ann's that Bea joined and a channel of both, and a folder of
// Bea's files.
struct AttachmentsFixture
{
    // The order matters: the workspace has to exist before Bea can join it, and the channel is
    // created with her uid once she has joined.
    AttachmentsFixture()
    {
        workspace = frame.ann.createWorkspace(frame.clock, QStringLiteral("Harbour Studio"));
        frame.bea.joinOnInvitation(frame.clock, frame.ann, workspace);
        general = frame.ann.createChannel(frame.clock, workspace, QStringLiteral("general"), {frame.bea.uid()});
    }

    // Starts the App and opens the channel in it. Returns null when the App does not start, so
    // each test checks the result before using it. The focus and read-mark tests ask for the main
    // window as host; the others run the App alone.
    ConversationScreen *open(test::SignedInFrame::Host host = test::SignedInFrame::Host::appAlone)
    {
        if (!frame.start(QSize(1000, 700), RootGateOutcome::app, host))
            return nullptr;
        return test::openConversation(frame, general.id);
    }

    // A file of `size` bytes (sparse when large) in Bea's folder.
    QString file(const QString &name, std::int64_t size)
    {
        // Gives back an empty path when the file cannot be opened for writing.
        const QString path = files.filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        // Small files get real bytes. Larger ones are only resized to their length, so a 25 MiB
        // file reports its full size without its content being written out.
        if (size <= 4096)
            out.write(QByteArray(int(size), 'x'));
        else
            out.resize(size);
        // The QFile closes on leaving this function, so buffered bytes are on disk before the
        // caller hands the path on.
        return path;
    }
    // A small picture.
    QString picture(const QString &name)
    {
        // QImage::save picks the format from the name's suffix, so the name must end in one that
        // Qt can write, such as ".png".
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString path = files.filePath(name);
        image.save(path);
        return path;
    }
    static DroppedFile dropped(const QString &path)
    {
        // The name is what follows the last slash, so ".../note-0.txt" gives "note-0.txt". The
        // size is read from disk at this moment, so the file must be written before it is dropped.
        return DroppedFile{path.section(QLatin1Char('/'), -1), path, QFileInfo(path).size()};
    }
    void drop(ConversationScreen *screen, const QStringList &paths)
    {
        // Hands the files straight to the composer, without drag events or the attach button. That
        // is how the tests can try a drop while the button is disabled. Settling afterwards lets
        // the staging finish before the caller looks at the list.
        std::vector<DroppedFile> list;
        for (const QString &path : paths)
            list.push_back(dropped(path));
        screen->composer()->addDroppedFiles(std::move(list));
        frame.settle();
    }
    // `count` small text files dropped at once.
    void dropSmallFiles(ConversationScreen *screen, int count, const QString &prefix = QStringLiteral("note"))
    {
        // For a count of 3 this makes note-0.txt, note-1.txt and note-2.txt of 100, 101 and 102
        // bytes. The sizes stay above zero because an empty file is refused, and a second batch in
        // the same test takes another prefix so that its names differ.
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths << file(QStringLiteral("%1-%2.txt").arg(prefix).arg(i), 100 + i);
        drop(screen, paths);
    }

    static QStringList stagedNames(ConversationScreen *screen)
    {
        // Keeps the order of the pending list, so comparing the result also checks the order in
        // which the files were staged.
        QStringList names;
        for (const PendingAttachment &attachment : screen->composer()->attachments()->pending())
            names << attachment.displayName;
        return names;
    }
    // A reference to the storage client of the running App: setting holdUploads on it makes later
    // uploads wait in `held` until the test releases or fails them.
    test::HeldStorage &storage() { return *frame.services.clients.storage; }
    // The paths stored in the channel's folder.
    std::vector<std::string> stored()
    {
        // Asks the backend's object store rather than the App, so the count shows what was really
        // kept under workspaces/<id>/conversations/<id>, whatever the message says.
        return frame.services.backend().objects().pathsUnder(
            backend::ObjectPath::fromSegments(
                {"workspaces", workspace.id.toStdString(), "conversations", general.id.toStdString()}),
            100);
    }
    // The events the App recorded with this name (as its analytics client writes them).
    QList<QJsonObject> events(const QString &name) const
    {
        // Reads the logs afresh on each call, so a test settles the App first to let a new event
        // reach the file. Within a log the events come back in the order of its lines.
        QList<QJsonObject> found;
        QDirIterator it(frame.services.dir.path(), {QStringLiteral("analytics.jsonl")}, QDir::Files,
                        QDirIterator::Subdirectories);
        // The logs are searched for in the subfolders too, so the fixture need not know where the
        // App keeps its own. A log that cannot be opened is passed over.
        while (it.hasNext()) {
            QFile log(it.next());
            if (!log.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray &line : log.readAll().split('\n')) {
                // Each line is a JSON object of its own. The empty piece after the last line break
                // parses to an empty object, whose name is "" and so matches no event asked for.
                const QJsonObject entry = QJsonDocument::fromJson(line).object();
                if (entry.value(QStringLiteral("name")).toString() == name)
                    found << entry.value(QStringLiteral("parameters")).toObject();
            }
        }
        return found;
    }
    // Null when the message is not a files message. The pointer leads into the message passed in,
    // so it must not outlive that message.
    static const FilesMessageContent *filesOf(const Message &message) { return message.content.as<FilesMessageContent>(); }

    // Declared first and so destroyed last: the folder of Bea's files is removed before the App
    // and its services go.
    test::SignedInFrame frame;
    Workspace workspace;
    Conversation general;
    QTemporaryDir files;
};

// These texts are compared letter by letter with the snackbar, so a change of wording in the App
// has to be made here too.
const QString kTooLarge = QStringLiteral("Attachment is too large (max 25 MB)");
const QString kUnreadable = QStringLiteral("Some files could not be read");
const QString kTooMany = QStringLiteral("Only 10 files can be attached at once");

} // namespace

// Qt Test runs each private slot as a test, and each builds its own fixture, so no messages or
// staged files carry over. The picker's scripted answers are reached through its instance() and
// not through the fixture, so a test should queue just the answers its own picks use up.
class ComposerAttachmentsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test and each data row, when the fixture, a local of the test, is already
    // gone. It lets the events left in the queue run before the next one starts.
    void cleanup() { test::flushEvents(); }

    // Every way in keeps the ten-file limit and the size limits, and tells what it refused in
    // one snackbar.
    void everyWayInKeepsTheLimits_data()
    {
        // Qt Test calls this function first and then runs the test once per row. A row gives the
        // starting count, the way in, the files offered, and the count and snackbar expected
        // afterwards.
        QTest::addColumn<int>("before");   // small files staged first
        QTest::addColumn<QString>("way");  // drop, files, photos, pdf, audio
        // A size of 0 has two meanings: for a name ending in ".png" it asks for a real small
        // picture, for other names it makes an empty file.
        QTest::addColumn<QStringList>("files"); // name:size in bytes
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("snackbar"); // "" for none
        // 26,214,400 bytes, the first size that is refused; the next line's 26,214,399 is the last
        // that is taken. The two deck.zip rows hold both sides of that limit.
        const QString mib25 = QString::number(25 * kMiB);
        const QString under = QString::number(25 * kMiB - 1);
        QStringList twelve;
        for (int i = 0; i < 12; ++i)
            twelve << QStringLiteral("more-%1.txt:10").arg(i);
        // 3 staged and 12 dropped would make 15. Seven are taken to reach ten and the other five
        // are refused, so a drop that is too big is cut short and not refused as a whole.
        QTest::newRow("a drop of twelve with three staged") << 3 << "drop" << twelve << 10 << kTooMany;
        QTest::newRow("exactly 25 MiB is too large") << 0 << "drop" << QStringList{"deck.zip:" + mib25} << 0 << kTooLarge;
        QTest::newRow("just under 25 MiB is taken") << 0 << "drop" << QStringList{"deck.zip:" + under} << 1 << "";
        // An empty file counts as one that could not be read, and leaves no tile behind.
        QTest::newRow("an empty dropped file") << 0 << "drop" << QStringList{"empty.txt:0"} << 0 << kUnreadable;
        // big.bin is refused for its size and uses up no place, so two of the three small files
        // fill the list from 8 to 10 and the third is one too many. The snackbar joins both
        // reasons with a dot, size first.
        QTest::newRow("two problems, one snackbar")
            << 8 << "drop" << QStringList{"big.bin:" + mib25, "a.txt:5", "b.txt:5", "c.txt:5"} << 10
            << kTooLarge + " · " + kTooMany;
        QTest::newRow("the file picker") << 9 << "files" << QStringList{"a.txt:5", "b.txt:5"} << 10 << kTooMany;
        // Real pictures here, despite the 0. One of the two fills the tenth place.
        QTest::newRow("photos keep the limit") << 9 << "photos" << QStringList{"p1.png:0", "p2.png:0"} << 10 << kTooMany;
        // Its size is not 0, so this is a blank file with a picture's name. It never needs to be
        // decoded, as the size alone has it refused.
        QTest::newRow("a photo over the limit") << 0 << "photos" << QStringList{"huge.png:" + mib25} << 0 << kTooLarge;
        QTest::newRow("a PDF") << 0 << "pdf" << QStringList{"report.pdf:10"} << 1 << "";
        QTest::newRow("a PDF over the limit") << 0 << "pdf" << QStringList{"report.pdf:" + mib25} << 0 << kTooLarge;
        // With ten staged there is no place left, so even a single small pick is refused. The
        // audio row below asks the same of the other picker that takes one file.
        QTest::newRow("a PDF with ten staged") << 10 << "pdf" << QStringList{"report.pdf:10"} << 10 << kTooMany;
        QTest::newRow("an audio file with ten staged") << 10 << "audio" << QStringList{"song.mp3:10"} << 10 << kTooMany;
        // 30 × 1,048,576 = 31,457,280 bytes, well past the limit, to show that audio has no larger
        // allowance of its own.
        QTest::newRow("an audio file over the limit")
            << 0 << "audio" << QStringList{"song.mp3:" + QString::number(30 * kMiB)} << 0 << kTooLarge;
        QTest::newRow("an audio file") << 0 << "audio" << QStringList{"song.mp3:10"} << 1 << "";
    }
    void everyWayInKeepsTheLimits()
    {
        QFETCH(int, before);
        QFETCH(QString, way);
        QFETCH(QStringList, files);
        QFETCH(int, after);
        QFETCH(QString, snackbar);
        // A new App for each row, so the count starts from zero and no snackbar is left from the
        // row before.
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ComposerAttachments *attachments = screen->composer()->attachments();
        if (before > 0)
            f.dropSmallFiles(screen, before, QStringLiteral("staged"));
        // Checks the starting point: the small files were all staged without complaint, so a
        // snackbar seen later comes from the way in under test.
        QCOMPARE(int(attachments->pending().size()), before);
        QVERIFY(!f.frame.snackBar());

        QStringList paths;
        for (const QString &entry : files) {
            // "deck.zip:26214400" splits at the colon into the name "deck.zip" and the size
            // 26214400, so a file name in the table must not contain a colon itself.
            const QString name = entry.section(QLatin1Char(':'), 0, 0);
            const std::int64_t size = entry.section(QLatin1Char(':'), 1).toLongLong();
            paths << (name.endsWith(QLatin1String(".png")) && size == 0 ? f.picture(name) : f.file(name, size));
        }
        if (way == QLatin1String("drop")) {
            f.drop(screen, paths);
        } else {
            // The answer is queued before the pick begins, because the pick asks the scripted
            // picker for it instead of showing a dialog.
            test::ScriptedMediaPicker::instance()->answers.push_back(paths);
            // A way that is not "files", "photos" or "pdf" ends up at the audio picker, so a
            // misspelt one in the table would run as audio.
            QCoro::Task<> picking = way == QLatin1String("files")    ? attachments->pickAnyFiles()
                                    : way == QLatin1String("photos") ? attachments->pickImages()
                                    : way == QLatin1String("pdf")    ? attachments->pickPdf()
                                                                     : attachments->pickAudioFile();
            // Reading a picked file happens beside the interface thread: wait in real time.
            bool picked = false;
            // The task and the flag are passed as parameters and not captured: a coroutine keeps
            // its parameters in its own frame, whereas captures live in the lambda object, which
            // here is a temporary that is gone after this statement. `done` refers to the local
            // `picked`, which the wait below watches.
            async::spawn([](QCoro::Task<> task, bool &done) -> QCoro::Task<> {
                co_await std::move(task);
                done = true;
            }(std::move(picking), picked), "test.pick");
            // The comma expression settles the App on each poll and then looks at the flag, so the
            // interface thread's work goes on while the file is read elsewhere.
            QTRY_VERIFY_WITH_TIMEOUT((f.frame.settle(10ms), picked), 60000);
            f.frame.settle();
        }
        QCOMPARE(int(attachments->pending().size()), after);
        // No snackbar reads as an empty string, which is how a row with "" demands that none is
        // shown.
        QCOMPARE(f.frame.snackBar().value_or(QString()), snackbar);
        // At least as many tiles as staged files: a further tile among the children does not fail
        // the row.
        QCOMPARE(int(attachments->findChildren<LocalMediaUploadTile *>().size()) >= after, true);
        // Only when something was added is the last entry the picked audio file. In the row with
        // ten staged it would be one of the small text files.
        if (way == QLatin1String("audio") && after > before)
            QVERIFY(attachments->pending().back().isAudio);
        QVERIFY(f.frame.services.uncaught.empty());
    }

    // The attach menu lists its ways in, in rows 56 high (64 with a subtitle); a choice runs
    // after the sheet closed: photos are named "Image N.jpg", files keep their names and show
    // as tiles above the field.
    void theAttachMenuStagesWhatIsPicked()
    {
        // Two rounds through the menu, first photos and then files, show that a later choice adds
        // to the list and does not replace it.
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        QVERIFY(composer->attachButton()->isEnabled());
        QCOMPARE(composer->attachButton()->accessibleName(), QStringLiteral("Attach"));

        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(f.frame.overlay());
        QStringList titles;
        for (ListRow *row : f.frame.overlay()->findChildren<ListRow *>()) {
            // Title and subtitle are joined with a slash, so "Audio/Attach an audio file" is a row
            // with both and "Photos" one without a subtitle.
            titles << row->text() + (row->subtitleLabel() ? "/" + row->subtitleLabel()->text() : QString());
            QCOMPARE(row->height(), row->subtitleLabel() ? 64 : 56);
        }
        // Compares the whole list, so adding, removing or moving a menu entry fails here.
        QCOMPARE(titles, (QStringList{"Photos", "PDF document", "Audio/Attach an audio file",
                                      "Schedule send/Deliver message at a specified time",
                                      QStringLiteral("File/Any type — video, audio, archive, code…"), "Link", "GIF"}));
        // Queued before the row is clicked, since the picker is asked once the sheet has closed.
        // One answer is the list of paths for one pick, here two photos.
        test::ScriptedMediaPicker::instance()->answers.push_back({f.picture("harbour.png"), f.picture("quay.png")});
        QTest::mouseClick(f.frame.overlay()->findChild<ListRow *>(QStringLiteral("attachPhotos")), Qt::LeftButton);
        f.frame.settle();
        // The pictures are PNG files named harbour and quay; as photos they lose those names and
        // are numbered from 1 in the order picked.
        QTRY_COMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"Image 1.jpg", "Image 2.jpg"}));
        QVERIFY(!f.frame.overlay());

        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        f.frame.settle();
        test::ScriptedMediaPicker::instance()->answers.push_back({f.file("plan.md", 300), f.file("budget.xlsx", 900)});
        QTest::mouseClick(f.frame.overlay()->findChild<ListRow *>(QStringLiteral("attachFile")), Qt::LeftButton);
        f.frame.settle();
        // The files come after the two photos and keep their own names, though they are staged
        // through the same menu.
        QTRY_COMPARE(AttachmentsFixture::stagedNames(screen),
                     (QStringList{"Image 1.jpg", "Image 2.jpg", "plan.md", "budget.xlsx"}));
        ComposerAttachments *attachments = composer->attachments();
        QVERIFY(attachments->isVisible());
        // The field's top edge is mapped into the composer's coordinates, since its own position
        // counts from whichever widget holds it. The tiles must end above that edge.
        QVERIFY(attachments->geometry().bottom() < composer->field()->mapTo(composer, QPoint(0, 0)).y());
        // Index 2 is the first entry after the two photos. This is a reference into the pending
        // list, so nothing may be staged or removed while it is in use.
        const PendingAttachment &plan = attachments->pending()[2];
        QCOMPARE(plan.contentType, QStringLiteral("text/markdown"));
        QCOMPARE(plan.sizeBytes, std::optional<std::int64_t>(300));
        // Tiles are looked up by storage name, not by the name the user sees.
        LocalMediaUploadTile *tile = attachments->tileOf(plan.storageName);
        QVERIFY(tile);
        QCOMPARE(tile->size(), QSize(ComposerAttachments::kTileSize, ComposerAttachments::kTileSize));
        QCOMPARE(tile->shownName(), QStringLiteral("plan.md"));
        QVERIFY(tile->removeButton());
    }

    // The menu answers the keyboard: its first row has the focus, Tab and Shift+Tab move along
    // the rows, Enter and Space choose the focused one.
    void theAttachMenuAnswersTheKeyboard()
    {
        // The first round walks the rows with Tab and chooses with Enter; the second chooses
        // another row with Space, so both keys are tried on a real pick.
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(f.frame.overlay());
        auto *photos = f.frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("attachPhotos"));
        auto *pdf = f.frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("attachPdf"));
        QVERIFY(photos && pdf);
        // Waits for the focus, because Tab has to start from the first row for the next check to
        // mean anything.
        QTRY_VERIFY(photos->hasFocus());
        QTest::keyClick(photos, Qt::Key_Tab);
        QVERIFY(pdf->hasFocus());
        QTest::keyClick(pdf, Qt::Key_Backtab);
        QVERIFY(photos->hasFocus());
        test::ScriptedMediaPicker::instance()->answers.push_back({f.picture("harbour.png")});
        QTest::keyClick(photos, Qt::Key_Return);
        f.frame.settle();
        QTRY_COMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"Image 1.jpg"}));
        QVERIFY(!f.frame.overlay());

        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(f.frame.overlay());
        auto *file = f.frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("attachFile"));
        QVERIFY(file);
        // The menu gives its first row the focus on opening. Waiting for that before moving on
        // keeps a late arrival from taking the focus back from the file row.
        QTRY_VERIFY(f.frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("attachPhotos"))->hasFocus());
        file->setFocus(Qt::TabFocusReason);
        test::ScriptedMediaPicker::instance()->answers.push_back({f.file("plan.md", 300)});
        QTest::keyClick(file, Qt::Key_Space);
        f.frame.settle();
        QTRY_COMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"Image 1.jpg", "plan.md"}));
        QVERIFY(!f.frame.overlay());
    }

    // Once the file dialog has closed, the keyboard is back in the field, though the menu was
    // opened from the attach button with the keyboard (in the window as the program builds it).
    void afterTheFileDialogTheFieldHasTheKeyboard()
    {
        // The attach button is given the focus first, so a menu that simply handed the focus back
        // to whatever opened it would end on the button and fail the last check.
        AttachmentsFixture f;
        ConversationScreen *screen = f.open(test::SignedInFrame::Host::mainWindow);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        composer->attachButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(composer->attachButton(), Qt::Key_Space);
        f.frame.settle();
        QVERIFY(f.frame.overlay());
        auto *file = f.frame.overlay()->findChild<QAbstractButton *>(QStringLiteral("attachFile"));
        QVERIFY(file);
        file->setFocus(Qt::TabFocusReason);
        test::ScriptedMediaPicker::instance()->answers.push_back({f.file("plan.md", 300)});
        QTest::keyClick(file, Qt::Key_Space);
        f.frame.settle();
        QTRY_COMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"plan.md"}));
        QVERIFY(!f.frame.overlay());
        // Polled, since the focus may return only some time after the file is staged and the menu
        // has gone.
        QTRY_VERIFY(composer->field()->hasFocus());
    }

    // The menu's other entries close it and lead on: "Schedule send" to the schedule sheet
    // (its subtitle then names the chosen time), "Link" to the link dialog with the selected
    // text as its label, "GIF" to the GIF sheet.
    void theAttachMenuLeadsToScheduleLinkAndGif()
    {
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        // Opens the menu, clicks the named row and settles. The row is returned only to be tested
        // for null: by then its menu has closed, so the pointer must not be used further.
        const auto choose = [&](const QString &entry) {
            QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
            f.frame.settle();
            ModalOverlay *menu = f.frame.overlay();
            auto *row = menu ? menu->findChild<ListRow *>(entry) : nullptr;
            if (row)
                QTest::mouseClick(row, Qt::LeftButton);
            f.frame.settle();
            return row;
        };
        // What the overlay now in front holds, or null without one. The casts below turn null into
        // null, so a missing sheet fails the check and does not crash the test.
        const auto shown = [&]() -> QWidget * {
            ModalOverlay *overlay = f.frame.overlay();
            return overlay ? overlay->content() : nullptr;
        };

        QVERIFY(choose(QStringLiteral("attachSchedule")));
        auto *sheet = qobject_cast<ScheduleSheet *>(shown());
        QVERIFY(sheet);
        sheet->rows().front()->click(); // "In 30 minutes"
        f.frame.settle();
        QVERIFY(composer->scheduledAt());
        // Opens the menu again without choosing, just to read the row's subtitle now that a time
        // is set.
        QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
        f.frame.settle();
        auto *scheduleRow = f.frame.overlay()->findChild<ListRow *>(QStringLiteral("attachSchedule"));
        QVERIFY(scheduleRow && scheduleRow->subtitleLabel());
        // The expected text is formatted from the composer's own time in local time, so the check
        // holds in any time zone and at any hour.
        QCOMPARE(scheduleRow->subtitleLabel()->text(),
                 QStringLiteral("Scheduled: ") + formatTimeWithSkeleton(composer->scheduledAt()->toLocalTime(), "jm"));
        // Escape closes the menu without choosing a row, so the chosen time stays and the link
        // part starts with no overlay open.
        QTest::keyClick(f.frame.overlay(), Qt::Key_Escape);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());

        composer->setText(QStringLiteral("see the brief"));
        QTextCursor cursor = composer->field()->textCursor();
        // Position 4 is just after "see " and 13 is the end of the text. Moving there with the
        // anchor kept selects the nine characters "the brief".
        cursor.setPosition(4);
        cursor.setPosition(13, QTextCursor::KeepAnchor);
        composer->field()->setTextCursor(cursor);
        QVERIFY(choose(QStringLiteral("attachLink")));
        auto *link = qobject_cast<LinkDialog *>(shown());
        QVERIFY(link);
        QCOMPARE(link->labelField()->text(), QStringLiteral("the brief"));
        // Typed without a scheme; the inserted link is expected to have https in front.
        link->urlField()->setText(QStringLiteral("harbour.studio/brief"));
        QTest::mouseClick(link->insertButton(), Qt::LeftButton);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
        // Only the selected words are replaced by the link, and "see " before them stays.
        QCOMPARE(composer->text(), QStringLiteral("see [the brief](https://harbour.studio/brief)"));

        QVERIFY(choose(QStringLiteral("attachGif")));
        QVERIFY(qobject_cast<GifPickerSheet *>(shown()));
        QTest::keyClick(f.frame.overlay(), Qt::Key_Escape);
        f.frame.settle();
        QVERIFY(!f.frame.overlay());
        // Leaving the GIF sheet without a choice must not touch the text already written.
        QCOMPARE(composer->text(), QStringLiteral("see [the brief](https://harbour.studio/brief)"));
    }

    // Removing a tile drops that file; starting an edit empties the list, and files dropped
    // while editing are refused.
    void stagedFilesGoByTheirTileOrWhenEditingStarts()
    {
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        f.dropSmallFiles(screen, 3);
        QCOMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"note-0.txt", "note-1.txt", "note-2.txt"}));
        // The storage name is copied before the removal, as index 1 belongs to note-2.txt
        // afterwards. It is also what shows, two checks later, that the tile has gone.
        const QString middle = composer->attachments()->pending()[1].storageName;
        QTest::mouseClick(composer->attachments()->tileOf(middle)->removeButton(), Qt::LeftButton);
        f.frame.settle();
        QCOMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"note-0.txt", "note-2.txt"}));
        QVERIFY(!composer->attachments()->tileOf(middle));

        composer->setText(QStringLiteral("mine"));
        // The two files left go out with the text, and the sent message then serves as the one to
        // edit.
        test::drive(f.frame.clock, composer->send());
        f.frame.settle();
        QTRY_VERIFY(!screen->store()->messages.peek().empty());
        // The text went as the caption of the staged files.
        const Message sent = screen->store()->messages.peek().front();
        QVERIFY(AttachmentsFixture::filesOf(sent));
        QCOMPARE(AttachmentsFixture::filesOf(sent)->files.size(), 2);
        QCOMPARE(AttachmentsFixture::filesOf(sent)->caption, std::optional<QString>(QStringLiteral("mine")));
        QVERIFY(composer->attachments()->isEmpty());

        f.dropSmallFiles(screen, 1, QStringLiteral("later"));
        QCOMPARE(AttachmentsFixture::stagedNames(screen), QStringList{"later-0.txt"});
        // The edit is started on the store, not through the composer, so this also checks that the
        // composer follows the store's state.
        screen->store()->setEditing(sent);
        f.frame.settle();
        QVERIFY(composer->attachments()->isEmpty());
        QVERIFY(!composer->attachButton()->isEnabled());
        // The attach button is disabled, but a drop does not pass through it, so the composer has
        // to refuse this one itself and say why.
        f.dropSmallFiles(screen, 1, QStringLiteral("during"));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Finish editing before attaching files"));
        QVERIFY(composer->attachments()->isEmpty());
    }

    // A send uploads the files one after another, each tile showing its progress while nothing
    // else can be staged, removed or sent; one files message carries them with the text as its
    // caption, and the send's event counts them.
    void sendingUploadsOneAfterAnotherWithProgress()
    {
        // Steps through one send with both uploads held, so that the state between start, progress
        // and end can be looked at.
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        ComposerAttachments *attachments = composer->attachments();
        f.drop(screen, {f.picture("harbour.png"), f.file("notes.txt", 2000)});
        QCOMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"harbour.png", "notes.txt"}));
        // Copies of the storage names, used to find the tiles while the uploads run.
        const QString first = attachments->pending()[0].storageName;
        const QString second = attachments->pending()[1].storageName;

        // Set before sending: an upload then waits in `held` instead of finishing at once.
        f.storage().holdUploads = true;
        composer->setText(QStringLiteral("The quay at dawn"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        f.frame.settle();
        // Two files are staged but only one upload has begun; the second waits until the first is
        // released.
        QCOMPARE(f.storage().held.size(), std::size_t(1)); // one at a time
        QVERIFY(attachments->isUploading());
        QVERIFY(composer->sendButton()->isBusy());
        QVERIFY(!composer->attachButton()->isEnabled());
        // While uploading, a tile has no remove button at all, rather than a disabled one. The
        // waiting second file is locked as well.
        QVERIFY(!attachments->tileOf(first)->removeButton());
        QVERIFY(!attachments->tileOf(second)->removeButton());
        QCOMPARE(attachments->tileOf(first)->overlay()->percentText(), QStringLiteral("0%"));

        auto &upload = *f.storage().held.front();
        // 500 of 1000 bytes reported, so the tile shows 50%. The test calls the progress callback
        // itself; no bytes need to move.
        upload.state->progress({backend::TaskSnapshot::State::Running, 500, 1000, upload.ref});
        f.frame.settle();
        QCOMPARE(attachments->tileOf(first)->overlay()->percentText(), QStringLiteral("50%"));
        // Under 1 % more: the tile is not redrawn.
        upload.state->progress({backend::TaskSnapshot::State::Running, 504, 1000, upload.ref});
        f.frame.settle();
        // 504 of 1000 is 0.504, only 0.4 % above the last shown value, so the entry stays at 0.5.
        QCOMPARE(attachments->pending()[0].progress, std::optional<double>(0.5));
        // Dropping more meanwhile is refused.
        f.dropSmallFiles(screen, 1, QStringLiteral("late"));
        QCOMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Wait for the current upload to finish"));

        // Ending the first upload is what lets the second start. `held` keeps finished uploads, so
        // its size goes to 2 and the second is at the back.
        f.storage().release(upload);
        QTRY_COMPARE(f.storage().held.size(), std::size_t(2));
        f.frame.settle();
        f.storage().release(*f.storage().held.back());
        f.frame.settle();
        QTRY_VERIFY(!screen->store()->messages.peek().empty());
        const Message sent = screen->store()->messages.peek().front();
        const FilesMessageContent *content = AttachmentsFixture::filesOf(sent);
        QVERIFY(content);
        QCOMPARE(content->caption, std::optional<QString>(QStringLiteral("The quay at dawn")));
        QCOMPARE(content->files.size(), 2);
        // The message lists the files in the order they were staged, with the picture first.
        QCOMPARE(content->files[0].name, QStringLiteral("harbour.png"));
        QVERIFY(content->files[0].isImage);
        QCOMPARE(content->files[0].contentType, std::optional<QString>(QStringLiteral("image/png")));
        QCOMPARE(content->files[1].name, QStringLiteral("notes.txt"));
        QCOMPARE(content->files[1].sizeBytes, std::optional<std::int64_t>(2000));
        QVERIFY(!content->files[1].isImage);
        QVERIFY(!content->files[1].url.isEmpty());
        // One stored object per file: no leftovers and no copies in the channel's folder.
        QCOMPARE(f.stored().size(), std::size_t(2));
        QVERIFY(attachments->isEmpty());
        QVERIFY(!attachments->isVisible());
        QCOMPARE(composer->text(), QString());
        QVERIFY(!composer->sendButton()->isBusy());
        f.frame.settle();
        // One event for the whole send, not one per file; its numbers count the files tried and
        // those that went through.
        const QList<QJsonObject> uploaded = f.events(QStringLiteral("Conversation_Attachments_Uploaded"));
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(uploaded.front().value(QStringLiteral("attempted")).toInt(), 2);
        QCOMPARE(uploaded.front().value(QStringLiteral("succeeded")).toInt(), 2);
        // Read through QVariant, because QJsonValue::toBool gives false for a value that is not a
        // JSON boolean, while this also accepts 1.
        QCOMPARE(uploaded.front().value(QStringLiteral("hasCaption")).toVariant().toBool(), true);
        QVERIFY(f.events(QStringLiteral("Conversation_Attachment_Upload_Failed")).isEmpty());
        QVERIFY(f.frame.services.uncaught.empty());
    }

    // Files the user sends into the open conversation leave it read, as their own text does:
    // picked through the attach menu in the window as the program builds it and sent with
    // Enter; or dropped from another program's window, which stays in front, and sent with a
    // click on the send button.
    void sentFilesLeaveTheOpenConversationRead_data()
    {
        QTest::addColumn<bool>("fromAnotherWindow");
        QTest::newRow("picked, sent with Enter") << false;
        QTest::newRow("dropped from another window, sent with a click") << true;
    }
    void sentFilesLeaveTheOpenConversationRead()
    {
        QFETCH(bool, fromAnotherWindow);
        AttachmentsFixture f;
        ConversationScreen *screen = f.open(test::SignedInFrame::Host::mainWindow);
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        const QString bea = f.frame.bea.uid();
        // The message Bea's read mark names, as the backend holds it.
        const auto readMark = [&]() -> QString {
            // Read from the backend's own document for Bea and this channel, so it proves that the
            // mark was saved and not just shown. No document, no field, or a field that is no
            // string all give an empty string.
            const auto stored = f.frame.services.backend().stored("users/" + bea.toStdString() + "/conversationReads/"
                                                                  + f.general.id.toStdString());
            const backend::Value *id = stored ? stored->find("lastReadMessageId") : nullptr;
            return id && id->isString() ? QString::fromStdString(id->asString()) : QString();
        };

        // Declared outside the branch so that it stays open, and in front, until the test ends;
        // closing it earlier could make the App's window active again. In the other row it is
        // never shown.
        QWidget fileManager;
        if (fromAnotherWindow) {
            fileManager.show();
            QApplication::setActiveWindow(&fileManager);
            f.frame.settle();
            // Makes sure of the premise: without it the row would pass with the App active and
            // prove nothing about a window in the background.
            QVERIFY(!screen->isActiveWindow());
            f.drop(screen, {f.picture("diagram.png")});
            QTRY_COMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"diagram.png"}));
            QTest::mouseClick(composer->sendButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(composer->attachButton(), Qt::LeftButton);
            f.frame.settle();
            QVERIFY(f.frame.overlay());
            test::ScriptedMediaPicker::instance()->answers.push_back({f.picture("diagram.png")});
            // Picked through the file entry, so the picture keeps the name "diagram.png" and is
            // not renamed as a photo.
            QTest::mouseClick(f.frame.overlay()->findChild<ListRow *>(QStringLiteral("attachFile")), Qt::LeftButton);
            QTRY_COMPARE(AttachmentsFixture::stagedNames(screen), (QStringList{"diagram.png"}));
            f.frame.settle();
            // Enter is pressed only once the field has the keyboard back after the picker.
            QTRY_VERIFY(composer->field()->hasFocus());
            QTest::keyClick(composer->field(), Qt::Key_Return);
        }
        QTRY_VERIFY(composer->attachments()->isEmpty());
        // Settles the App on each poll, then looks for a first message sent by Bea. The list must
        // not be empty before front() is read.
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(std::chrono::milliseconds(50));
            const std::vector<SharedMessage> &messages = screen->store()->messages.peek();
            return !messages.empty() && messages.front()->senderId == bea;
        }));
        const QString sent = screen->store()->messages.peek().front()->id;
        // The mark reaches the backend after the message does, so it is polled too, until it names
        // exactly the message just sent.
        QVERIFY(test::waitUntil([&] {
            f.frame.settle(std::chrono::milliseconds(50));
            return readMark() == sent;
        }));
        QVERIFY(f.frame.services.uncaught.empty());
    }

    // An upload that fails is told in a snackbar with the failure's text and recorded as an
    // event; with nothing uploaded nothing is sent and the files stay staged.
    void aFailedUploadIsToldAndRecorded()
    {
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        f.drop(screen, {f.file("minutes.txt", 40)});
        f.storage().holdUploads = true;
        // Spawned and not driven to its end, since the send cannot finish while its only upload is
        // held.
        async::spawn(composer->send(), "test.send"); // files alone, no caption
        f.frame.settle();
        QCOMPARE(f.storage().held.size(), std::size_t(1));
        // Fails the held upload as the backend would for a lapsed session. The snackbar below
        // shows the App's own wording for this error code, not the text given here.
        f.storage().held.front()->state->fail(std::make_exception_ptr(
            backend::BackendError(backend::ErrorCode::Unauthenticated, "The sign-in has ended")));
        f.frame.settle();
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()), QStringLiteral("Your session expired. Sign in again to upload."));
        // Nothing is lost: the file is still staged, has its remove button again, and no message
        // was sent.
        QCOMPARE(AttachmentsFixture::stagedNames(screen), QStringList{"minutes.txt"});
        QVERIFY(!composer->attachments()->isUploading());
        QVERIFY(composer->attachments()->tileOf(composer->attachments()->pending()[0].storageName)->removeButton());
        QVERIFY(screen->store()->messages.peek().empty());
        f.frame.settle();
        const QList<QJsonObject> failed = f.events(QStringLiteral("Conversation_Attachment_Upload_Failed"));
        QCOMPARE(failed.size(), 1);
        // The event carries the same text the user was shown, so the two have to change together.
        QCOMPARE(failed.front().value(QStringLiteral("reason")).toString(),
                 QStringLiteral("Your session expired. Sign in again to upload."));
        QCOMPARE(failed.front().value(QStringLiteral("isImage")).toVariant().toBool(), false);
        QCOMPARE(failed.front().value(QStringLiteral("contentType")).toString(), QStringLiteral("text/plain"));
        // A send in which nothing got through is still counted, as 1 attempted and 0 succeeded,
        // next to the event for the failure itself.
        const QList<QJsonObject> uploaded = f.events(QStringLiteral("Conversation_Attachments_Uploaded"));
        QCOMPARE(uploaded.size(), 1);
        QCOMPARE(uploaded.front().value(QStringLiteral("attempted")).toInt(), 1);
        QCOMPARE(uploaded.front().value(QStringLiteral("succeeded")).toInt(), 0);
        QCOMPARE(uploaded.front().value(QStringLiteral("hasCaption")).toVariant().toBool(), false);

        // Another try goes through.
        f.storage().holdUploads = false;
        // With holding off, the upload runs straight through, so this send can be driven to its
        // end. It sends the file still staged from the failed try.
        test::drive(f.frame.clock, composer->send());
        QTRY_VERIFY(!screen->store()->messages.peek().empty());
        QVERIFY(composer->attachments()->isEmpty());
    }

    // An upload still running after 90 s is given up: its transfer is cancelled, nothing it
    // would store is kept, and the message carries the other files with the caption.
    void aTimedOutUploadIsCancelledAndLeftOut()
    {
        // Three files: the first goes through, the second hangs until its time-out and the third
        // goes through, so the gap is in the middle of the message.
        AttachmentsFixture f;
        ConversationScreen *screen = f.open();
        QVERIFY(screen);
        ConversationComposer *composer = screen->composer();
        f.drop(screen, {f.file("a.txt", 10), f.file("b.txt", 20), f.file("c.txt", 30)});
        f.storage().holdUploads = true;
        composer->setText(QStringLiteral("Three, maybe"));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        f.frame.settle();
        QCOMPARE(f.storage().held.size(), std::size_t(1));
        f.storage().release(*f.storage().held[0]);
        // The second upload starts here, and with it its own 90 s; the time the first one took
        // does not count.
        QTRY_COMPARE(f.storage().held.size(), std::size_t(2));

        // `held` stores pointers, so this reference stays valid when the third upload is added to
        // it.
        auto &slow = *f.storage().held[1];
        // At 89 s, one second short of the limit, the upload must still be running and the third
        // must not have started.
        test::advance(f.frame.clock, 89s, 1s);
        QVERIFY(!slow.state->cancelRequested);
        QCOMPARE(f.storage().held.size(), std::size_t(2));
        // 89 s + 2 s = 91 s, just past the limit. The smaller steps let the time-out and what
        // follows it run in turn.
        test::advance(f.frame.clock, 2s, 100ms);
        QVERIFY(slow.state->cancelRequested);
        // Giving up the second upload does not end the send: the third file gets its turn.
        QTRY_COMPARE(f.storage().held.size(), std::size_t(3));
        f.storage().release(*f.storage().held[2]);
        f.frame.settle();
        QTRY_VERIFY(!screen->store()->messages.peek().empty());
        const FilesMessageContent *content = AttachmentsFixture::filesOf(screen->store()->messages.peek().front());
        QVERIFY(content);
        QCOMPARE(content->caption, std::optional<QString>(QStringLiteral("Three, maybe")));
        // Only a.txt and c.txt, still in their order. The two stored objects below show that
        // nothing of b.txt was kept.
        QCOMPARE(content->files.size(), 2);
        QCOMPARE(content->files[0].name, QStringLiteral("a.txt"));
        QCOMPARE(content->files[1].name, QStringLiteral("c.txt"));
        QCOMPARE(f.stored().size(), std::size_t(2));
        f.frame.settle();
        const QList<QJsonObject> uploaded = f.events(QStringLiteral("Conversation_Attachments_Uploaded"));
        QCOMPARE(uploaded.size(), 1);
        // The file given up counts as attempted, so the event reads 3 tried and 2 succeeded.
        QCOMPARE(uploaded.front().value(QStringLiteral("attempted")).toInt(), 3);
        QCOMPARE(uploaded.front().value(QStringLiteral("succeeded")).toInt(), 2);
        // The time-out is not an upload failure of its own.
        QVERIFY(f.events(QStringLiteral("Conversation_Attachment_Upload_Failed")).isEmpty());

        // A single file timing out: nothing is sent, and the snackbar says why.
        f.drop(screen, {f.file("d.txt", 40)});
        // Uploads are still being held, so this one hangs as well. The three earlier uploads stay
        // in the list, which makes it the fourth, at index 3.
        async::spawn(composer->send(), "test.send");
        f.frame.settle();
        QCOMPARE(f.storage().held.size(), std::size_t(4));
        // Past 90 s in one go, as the exact limit was checked above.
        test::advance(f.frame.clock, 91s, 1s);
        QVERIFY(f.storage().held[3]->state->cancelRequested);
        QTRY_COMPARE(f.frame.snackBar().value_or(QString()),
                     QStringLiteral("Upload timed out. Check your connection and try again."));
        f.frame.settle();
        QVERIFY(!composer->attachments()->isUploading());
        // Just d.txt: it stays for another try because no message went out, whereas b.txt left the
        // list when the message was sent without it.
        QCOMPARE(AttachmentsFixture::stagedNames(screen), QStringList{"d.txt"});
        // Still the one message from the first send.
        QCOMPARE(screen->store()->messages.peek().size(), std::size_t(1));
    }
};

// Registers the class with the test program. As it is declared in a .cpp file with Q_OBJECT, the
// generated .moc has to be included below it.
VELTRANA_WIDGET_TEST(ComposerAttachmentsTest);

} // namespace veltrana

#include "composer_attachments_test.moc"
