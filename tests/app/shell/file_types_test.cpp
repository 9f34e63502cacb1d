// The vocabulary of attached files: names, content types, glyphs, sizes, upload error texts,
// and staging a picked or dropped file.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/errors/veltrana_exception.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "app/shell/files/file_staging.h"
#include "app/shell/files/file_types.h"
#include "app/ui/media/media_processor.h"
#include "app/ui/media/media_service.h"
#include "tests/app/ui/media_fixtures.h"
#include "backend/common/errors.h"
#include "tests/support/test_support.h"
#endif

#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>

namespace veltrana {

namespace {

// A media service whose video preparation is told by the test.
class ScriptedVideos final : public MediaPicker
{
public:
    // Finishes at once with an empty list. No test here opens a picker; MediaService just needs
    // one to be constructed.
    QCoro::Task<QStringList> pick(Kind) override { co_return QStringList{}; }
};

} // namespace

// The first tests check plain functions that work on a name, a content type or an error and need
// no files. The staging and drop tests use real files in a temporary folder. Qt Test runs a test
// once for each row of the function with the same name plus "_data", so the two must be renamed
// together.
class FileTypesTest : public QObject
{
    Q_OBJECT

private slots:
    void extensions_data()
    {
        // An extension is the lower-case text after the last dot of the last path component,
        // without the dot itself.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "photo.jpg" << "jpg";
        QTest::newRow("upper case") << "Photo.JPEG" << "jpeg";
        // Only the last part counts, so this archive is known as "gz" and not as "tar.gz".
        QTest::newRow("two dots") << "archive.tar.gz" << "gz";
        // The dot in the folder "dir.d" must not matter; the folders are cut off before the dot is
        // looked for.
        QTest::newRow("unix path") << "/home/ann/dir.d/report.PDF" << "pdf";
        // Backslashes separate folders on every platform. If they did not, the last dot would be
        // the one in "dir.d" and the result would be "d\report" instead of nothing.
        QTest::newRow("windows path") << "C:\\Users\\ann\\dir.d\\Report" << "";
        QTest::newRow("windows path with an extension") << "C:\\a.b\\clip.Mov" << "mov";
        // A dot at the very start marks a hidden file and does not begin an extension.
        QTest::newRow("hidden file") << ".profile" << "";
        // A dot with nothing after it gives an empty extension, the same result as having no dot.
        QTest::newRow("name ending in a dot") << "notes." << "";
        QTest::newRow("no dot") << "README" << "";
        QTest::newRow("empty") << "" << "";
    }

    void extensions()
    {
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QCOMPARE(fileExtensionOf(name), extension);
    }

    void classification_data()
    {
        // Kind, content type and glyph are separate answers that need not agree, and several rows
        // below pin down where they differ. A new extension may therefore need a decision for each
        // of them.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kinds"); // i(mage) v(ideo) a(udio)
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("glyph");
        QTest::newRow("jpeg") << "a.JPG" << "i" << "image/jpeg" << "photo";
        QTest::newRow("heif") << "a.heif" << "i" << "image/heif" << "photo";
        QTest::newRow("ico") << "favicon.ico" << "i" << "image/x-icon" << "photo";
        // SVG has an image content type and the photo glyph, yet isImageFileName denies it; this
        // is also why staging such a file gives an unknown medium.
        QTest::newRow("svg is no image name") << "logo.svg" << "" << "image/svg+xml" << "photo";
        QTest::newRow("mp4") << "clip.mp4" << "v" << "video/mp4" << "play";
        QTest::newRow("m4v") << "clip.m4v" << "v" << "video/x-m4v" << "play";
        // The name alone makes this a video, with the play glyph and the video size limit, even
        // though its content type is the generic one.
        QTest::newRow("flv has no content type") << "clip.flv" << "v" << "application/octet-stream" << "play";
        QTest::newRow("mp3") << "song.mp3" << "a" << "audio/mpeg" << "music";
        // This row and the next two are audio by name but have neither an audio content type nor
        // the music glyph, so a check on the content type alone would miss them.
        QTest::newRow("opus: audio, plain glyph") << "voice.opus" << "a" << "application/octet-stream" << "doc";
        QTest::newRow("wma: audio, plain glyph") << "old.wma" << "a" << "application/octet-stream" << "doc";
        QTest::newRow("oga: audio, plain glyph") << "x.oga" << "a" << "application/octet-stream" << "doc";
        QTest::newRow("pdf") << "Report.PDF" << "" << "application/pdf" << "richText";
        QTest::newRow("docx") << "cv.docx" << ""
                              << "application/vnd.openxmlformats-officedocument.wordprocessingml.document" << "docText";
        // The glyph is known while the content type is not, the reverse of what a shared table
        // would suggest.
        QTest::newRow("rtf: glyph only") << "a.rtf" << "" << "application/octet-stream" << "docText";
        QTest::newRow("csv") << "t.csv" << "" << "text/csv" << "table";
        QTest::newRow("numbers") << "t.numbers" << "" << "application/octet-stream" << "table";
        QTest::newRow("pptx") << "deck.pptx" << ""
                              << "application/vnd.openxmlformats-officedocument.presentationml.presentation" << "windows";
        QTest::newRow("7z") << "a.7z" << "" << "application/x-7z-compressed" << "archive";
        QTest::newRow("dmg") << "setup.dmg" << "" << "application/octet-stream" << "cube";
        // The file is spelled ".yml", so the short form has to be recognised as YAML.
        QTest::newRow("yaml") << "ci.yml" << "" << "application/yaml" << "code";
        QTest::newRow("html") << "index.html" << "" << "text/html" << "code";
        // Without an extension everything falls back: no kind, the generic content type and the
        // plain document glyph.
        QTest::newRow("no extension") << "Makefile" << "" << "application/octet-stream" << "doc";
    }

    void classification()
    {
        QFETCH(QString, name);
        QFETCH(QString, kinds);
        QFETCH(QString, contentType);
        QFETCH(QString, glyph);
        // All three questions are put to each row, so a row marked "v" also proves that the name
        // is neither an image nor audio, and an empty mark proves that it is none of them.
        QCOMPARE(isImageFileName(name), kinds.contains('i'));
        QCOMPARE(isVideoFileName(name), kinds.contains('v'));
        QCOMPARE(isAudioFileName(name), kinds.contains('a'));
        QCOMPARE(contentTypeForFileName(name), contentType);
        QCOMPARE(fileGlyphFor(name), glyph);
        // The limit depends only on whether the name is a video's; images, audio and documents
        // share the other one.
        QCOMPARE(attachmentLimitFor(name), kinds.contains('v') ? kVideoAttachmentLimitBytes : kAttachmentLimitBytes);
    }

    void contentTypeTests()
    {
        // Content types are compared without regard to case, and a missing or empty one is neither
        // audio nor video.
        QVERIFY(isAudioContentType(QStringLiteral("Audio/MPEG")));
        QVERIFY(!isAudioContentType(std::nullopt));
        QVERIFY(!isAudioContentType(QStringLiteral("video/mp4")));
        QVERIFY(isVideoContentType(QStringLiteral("VIDEO/quicktime")));
        QVERIFY(!isVideoContentType(QStringLiteral("")));
    }

    void attachedFilesText()
    {
        // A single file is named without a count; the text goes through fromUtf8 because of the
        // paper clip sign.
        QCOMPARE(attachedFilesLogText({"a.pdf"}), QString::fromUtf8("📎 Attached a.pdf"));
        QCOMPARE(attachedFilesLogText({"a", "b"}), QString::fromUtf8("📎 Attached 2 files: a, b"));
        // Three names are still written out in full, which is the most that are listed.
        QCOMPARE(attachedFilesLogText({"a", "b", "c"}), QString::fromUtf8("📎 Attached 3 files: a, b, c"));
        // With five files the first three are named and the remaining 5 - 3 = 2 are only counted.
        QCOMPARE(attachedFilesLogText({"a", "b", "c", "d", "e"}),
                 QString::fromUtf8("📎 Attached 5 files: a, b, c and 2 more"));
    }

    void uploadErrors_data()
    {
        // This number is an index into the list of errors in uploadErrors(), so the rows here and
        // the entries there must stay in the same order; an error inserted in the middle shifts
        // the rows after it.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("permission") << 0
                                    << "You don't have permission to upload to this workspace. If you were just added, "
                                       "try reopening the app.";
        QTest::newRow("signed out") << 1 << "Your session expired. Sign in again to upload.";
        // Entry 2 is an UploadCancelledError, which is described to the user as a time-out, with
        // the same words as the backend's own DeadlineExceeded in the next row.
        QTest::newRow("time-out of the caller") << 2 << "The upload timed out. Check your connection and try again.";
        QTest::newRow("deadline") << 3 << "The upload timed out. Check your connection and try again.";
        QTest::newRow("quota") << 4 << "This workspace is out of storage.";
        // During an upload, NotFound is taken to mean that the storage itself is missing, not a
        // single file.
        QTest::newRow("no storage") << 5 << "Attachment storage is not set up for this project yet.";
        // A backend code without a text of its own is shown in brackets in its written form, here
        // "invalid-argument"; the error's message "bad" is not shown.
        QTest::newRow("another code") << 6 << "Could not upload (invalid-argument).";
        // Here the code is the string "quota-exceeded" carried by a VeltranaException, and it must
        // lead to the same text as the backend's ResourceExhausted.
        QTest::newRow("an exception with a storage code") << 7 << "This workspace is out of storage.";
        // This exception has no code, so the text has to come from the backend error held as its
        // source.
        QTest::newRow("an exception around a backend error") << 8
                                                             << "Your session expired. Sign in again to upload.";
        // The message of an unknown exception, "disk" here, stays out of the text shown to the
        // user.
        QTest::newRow("anything else") << 9 << "Could not upload attachments.";
        // A null pointer must be caught before any rethrow, because std::rethrow_exception has
        // undefined behaviour on null.
        QTest::newRow("nothing") << 10 << "Could not upload attachments.";
    }

    void uploadErrors()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        using backend::BackendError;
        using backend::ErrorCode;
        // One entry for each row of uploadErrors_data(), numbered from 0 to 10. The exceptions are
        // wrapped as pointers because describeUploadError takes them in that form, as a failed
        // upload would deliver them.
        const std::vector<std::exception_ptr> errors = {
            std::make_exception_ptr(BackendError(ErrorCode::PermissionDenied, "no")),
            std::make_exception_ptr(BackendError(ErrorCode::Unauthenticated, "no")),
            std::make_exception_ptr(UploadCancelledError("Upload cancelled")),
            std::make_exception_ptr(BackendError(ErrorCode::DeadlineExceeded, "slow")),
            std::make_exception_ptr(BackendError(ErrorCode::ResourceExhausted, "full")),
            std::make_exception_ptr(BackendError(ErrorCode::NotFound, "none")),
            std::make_exception_ptr(BackendError(ErrorCode::InvalidArgument, "bad")),
            std::make_exception_ptr(VeltranaException("Upload failed", std::string("quota-exceeded"))),
            std::make_exception_ptr(VeltranaException(
                "Upload failed", std::nullopt,
                ErrorSource(std::make_exception_ptr(BackendError(ErrorCode::Unauthenticated, "expired"))))),
            std::make_exception_ptr(std::runtime_error("disk")),
            nullptr,
        };
        // The index is not checked by the vector, so a new row needs its entry in the list above.
        QCOMPARE(describeUploadError(errors[std::size_t(which)]), text);
    }

    void stagingKeepsNamesTypesAndSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<QString>("suffix");
        // Staging puts the extension in lower case for the storage name, while the name shown to
        // the user stays "Photo.PNG".
        QTest::newRow("image") << "Photo.PNG" << "LocalImage" << "image/png" << true << ".png";
        QTest::newRow("pdf") << "cv.pdf" << "LocalPdf" << "application/pdf" << false << ".pdf";
        QTest::newRow("svg is an unknown medium") << "logo.svg" << "LocalUnknownMedia" << "image/svg+xml" << false
                                                  << ".svg";
        // With no extension to add, the expected suffix is empty, and the endsWith check below
        // then holds for any name; the UUID check does the real work.
        QTest::newRow("no extension") << "Makefile" << "LocalUnknownMedia" << "application/octet-stream" << false << "";
        // An empty name is accepted and shown as "File"; its type and storage name are those of a
        // file without an extension.
        QTest::newRow("empty name") << "" << "LocalUnknownMedia" << "application/octet-stream" << false << "";
    }

    void stagingKeepsNamesTypesAndSizes()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, contentType);
        QFETCH(bool, isImage);
        QFETCH(QString, suffix);
        QTemporaryDir dir;
        // The path has no extension, so a wrong use of the path instead of the picked name would
        // show up in the type and the suffix.
        const QString path = test::writeBytes(QDir(dir.path()), QStringLiteral("on-disk"), "0123456789");
        MediaService media(std::make_shared<ScriptedVideos>());
        const StagedFile staged = test::await(stageLocalFile(QByteArray("0123456789"), name, path, 10, &media));
        QCOMPARE(staged.displayName, name.isEmpty() ? QStringLiteral("File") : name);
        QCOMPARE(staged.contentType, contentType);
        QCOMPARE(staged.isImage, isImage);
        QCOMPARE(staged.sizeBytes, std::int64_t(10));
        QVERIFY(staged.storageName.endsWith(suffix));
        const QString uuid = staged.storageName.left(staged.storageName.size() - suffix.size());
        // Parsing what is left after the suffix proves that nothing else, such as the user's file
        // name, is part of the storage name.
        QCOMPARE(QUuid::fromString(uuid).version(), QUuid::Random);
        // The text form of the media begins with the name of its kind, which lets one string
        // column cover all the kinds.
        QVERIFY(QString::fromStdString(staged.media.toString().toStdString()).startsWith(kind));
        QCOMPARE(staged.media.file().path, path);
        const auto webFile = staged.media.visit([](const auto &m) { return m.webFile; });
        QVERIFY(webFile);
        // Passing bytes creates a web file that holds both the path and those bytes.
        QCOMPARE(webFile->blobUrl, std::optional(path));
        QCOMPARE(webFile->bytes, std::optional(QByteArray("0123456789")));
    }

    void stagingAVideoPreparesIt()
    {
        QTemporaryDir dir;
        const QString clip = test::makeVideo(QDir(dir.path()), QStringLiteral("clip.MOV"), QSize(320, 180), 1);
        MediaService media(std::make_shared<ScriptedVideos>());
        // The name "Clip.MOV" and the file "clip.MOV" differ in their first letter, so the display
        // name check below shows that the user's spelling wins over the one on disk.
        const StagedFile staged = test::await(stageLocalFile(std::nullopt, QStringLiteral("Clip.MOV"), clip, 1, &media));
        const LocalVideo *video = staged.media.as<LocalVideo>();
        QVERIFY(video);
        QVERIFY(video->thumbnail);
        // The clip is 320 by 180, so the ratio should be about 1.778; anything within 0.02 of that
        // is accepted.
        QVERIFY(video->aspectRatio && std::abs(*video->aspectRatio - 16.0 / 9.0) < 0.02);
        QCOMPARE(staged.displayName, QStringLiteral("Clip.MOV"));
        QCOMPARE(staged.isImage, false);
        // The prepared file (kept: it is small) names the type; its size is measured.
        QCOMPARE(staged.contentType, QStringLiteral("video/quicktime"));
        QVERIFY(staged.storageName.endsWith(QLatin1String(".MOV")));
        // The caller passed 1 as the size, so this holds only if staging measures the prepared
        // file.
        QCOMPARE(staged.sizeBytes, std::int64_t(QFileInfo(clip).size()));
        // Preparing a video leaves a thumbnail file behind; whoever stages the video has to clean
        // it up.
        MediaResourceManager::cleanupFiles({video->thumbnail->file.path});
        QVERIFY(!QFileInfo::exists(video->thumbnail->file.path));

        // A video that cannot be read keeps its own name, type and the caller's size.
        const QString broken = test::writeBytes(QDir(dir.path()), QStringLiteral("broken.webm"), "not a video");
        // A video that cannot be decoded is still staged. The size passed is 999, yet 11 is
        // expected, the length of "not a video" on disk.
        const StagedFile kept = test::await(stageLocalFile(std::nullopt, QStringLiteral("broken.webm"), broken, 999, &media));
        QCOMPARE(kept.displayName, QStringLiteral("broken.webm"));
        QVERIFY(kept.media.as<LocalVideo>());
        QCOMPARE(kept.media.as<LocalVideo>()->thumbnail, std::nullopt);
        QCOMPARE(kept.contentType, QStringLiteral("video/webm"));
        QCOMPARE(kept.sizeBytes, std::int64_t(11));
    }

    void twoStagedFilesNeverShareAStorageName()
    {
        QTemporaryDir dir;
        const QString path = test::writeBytes(QDir(dir.path()), QStringLiteral("a.txt"), "x");
        MediaService media(std::make_shared<ScriptedVideos>());
        // Both calls get identical input, so a storage name derived from the name or path would
        // collide here.
        const StagedFile a = test::await(stageLocalFile(std::nullopt, QStringLiteral("a.txt"), path, 1, &media));
        const StagedFile b = test::await(stageLocalFile(std::nullopt, QStringLiteral("a.txt"), path, 1, &media));
        QVERIFY(a.storageName != b.storageName);
        // Without bytes no web file is made, and the file is reached through its path alone.
        QCOMPARE(a.media.visit([](const auto &m) { return m.webFile; }), std::nullopt);
    }

    void dropsTakeLocalFilesOnly()
    {
        QTemporaryDir dir;
        const QString one = test::writeBytes(QDir(dir.path()), QStringLiteral("one.pdf"), "12345");
        const QString two = test::writeBytes(QDir(dir.path()), QStringLiteral("-two.mp4"), "1");
        QMimeData data;
        // Only existing local files count: the web address, the folder itself and "gone.txt",
        // which was never written, are skipped without an error.
        data.setUrls({QUrl::fromLocalFile(one), QUrl(QStringLiteral("https://x.com/remote.png")),
                      QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt"))),
                      QUrl::fromLocalFile(two)});
        const std::vector<DroppedFile> files = droppedLocalFiles(&data);
        QCOMPARE(files.size(), std::size_t(2));
        // The name is the last part of the path and the size is read from the disk, 5 bytes for
        // "12345"; the order of the drop is kept.
        QCOMPARE(files[0].name, QStringLiteral("one.pdf"));
        QCOMPARE(files[0].sizeBytes, std::int64_t(5));
        QCOMPARE(files[1].name, QStringLiteral("-two.mp4"));
        // The path is expected to be absolute, so it does not depend on the current folder.
        QCOMPARE(files[1].path, QFileInfo(two).absoluteFilePath());
        QMimeData text;
        text.setText(QStringLiteral("not files"));
        // A drop of plain text is no error; it just yields no files.
        QCOMPARE(droppedLocalFiles(&text).size(), std::size_t(0));
    }
};

VELTRANA_WIDGET_TEST(FileTypesTest);

} // namespace veltrana

#include "file_types_test.moc"
