// The vocabulary of attached files: names, content types, glyphs, sizes and upload error
// texts.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/errors/veltrana_exception.h"
#include "app/core/storage/file_types.h"
#include "app/core/storage/remote_file_storage_service.h"
#include "backend/common/errors.h"
#endif

#include <QTest>

namespace veltrana {

// Most tests here are tables: a _data slot fills the rows and the slot of the same name runs once
// per row. One classification row checks six functions on the same file name, so a new file type
// needs its kind, content type, glyph and size limit to be settled together.
class FileTypesTest : public QObject
{
    Q_OBJECT

private slots:
private slots:
    // The extension is what follows the last dot of the last path component, in lower case and
    // without the dot. "archive.tar.gz" therefore gives "gz", not "tar.gz".
    void extensions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "photo.jpg" << "jpg";
        QTest::newRow("upper case") << "Photo.JPEG" << "jpeg";
        QTest::newRow("two dots") << "archive.tar.gz" << "gz";
        QTest::newRow("unix path") << "/home/ann/dir.d/report.PDF" << "pdf";
        // Backslashes separate directories on every platform. If only slashes did, the last dot
        // would be the one in "dir.d", and the result would be the rest of the path instead of
        // nothing.
        QTest::newRow("windows path") << "C:\\Users\\ann\\dir.d\\Report" << "";
        QTest::newRow("windows path with an extension") << "C:\\a.b\\clip.Mov" << "mov";
        // A dot that starts the name marks no extension, so "profile" is not taken for one.
        QTest::newRow("hidden file") << ".profile" << "";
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

    // The kinds column holds the letters of the file name tests that must say yes; an empty column
    // means that all three must say no.
    void classification_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kinds"); // i(mage) v(ideo) a(udio)
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QString>("glyph");
        QTest::newRow("jpeg") << "a.JPG" << "i" << "image/jpeg" << "photo";
        QTest::newRow("heif") << "a.heif" << "i" << "image/heif" << "photo";
        QTest::newRow("ico") << "favicon.ico" << "i" << "image/x-icon" << "photo";
        // The name test and the other two lookups part ways here: an SVG has an image content type
        // and the photo glyph, yet does not count as an image by name.
        QTest::newRow("svg is no image name") << "logo.svg" << "" << "image/svg+xml" << "photo";
        QTest::newRow("mp4") << "clip.mp4" << "v" << "video/mp4" << "play";
        QTest::newRow("m4v") << "clip.m4v" << "v" << "video/mp4" << "play";
        // The kind comes from the name and not from the content type. This file falls back to the
        // generic type but still counts as a video, and so gets the video size limit.
        QTest::newRow("flv has no content type") << "clip.flv" << "v" << "application/octet-stream" << "play";
        QTest::newRow("mp3") << "song.mp3" << "a" << "audio/mpeg" << "music";
        // Being audio by name brings neither an audio content type nor the music glyph. This row
        // and the next two keep the generic type and the plain document glyph, unlike "song.mp3".
        QTest::newRow("opus: audio, plain glyph") << "voice.opus" << "a" << "application/octet-stream" << "doc";
        QTest::newRow("wma: audio, plain glyph") << "old.wma" << "a" << "application/octet-stream" << "doc";
        QTest::newRow("oga: audio, plain glyph") << "x.oga" << "a" << "application/octet-stream" << "doc";
        QTest::newRow("pdf") << "Report.PDF" << "" << "application/pdf" << "richText";
        QTest::newRow("docx") << "cv.docx" << ""
                              << "application/vnd.openxmlformats-officedocument.wordprocessingml.document" << "docText";
        // A glyph can be known for an extension whose content type is not, as here and for
        // "numbers" and "dmg" below.
        QTest::newRow("rtf: glyph only") << "a.rtf" << "" << "application/octet-stream" << "docText";
        QTest::newRow("csv") << "t.csv" << "" << "text/csv" << "table";
        QTest::newRow("numbers") << "t.numbers" << "" << "application/octet-stream" << "table";
        QTest::newRow("pptx") << "deck.pptx" << ""
                              << "application/vnd.openxmlformats-officedocument.presentationml.presentation" << "windows";
        QTest::newRow("7z") << "a.7z" << "" << "application/x-7z-compressed" << "archive";
        QTest::newRow("dmg") << "setup.dmg" << "" << "application/octet-stream" << "cube";
        QTest::newRow("yaml") << "ci.yml" << "" << "application/yaml" << "code";
        QTest::newRow("html") << "index.html" << "" << "text/html" << "code";
        QTest::newRow("no extension") << "Makefile" << "" << "application/octet-stream" << "doc";
    }

    void classification()
    {
        QFETCH(QString, name);
        QFETCH(QString, kinds);
        QFETCH(QString, contentType);
        QFETCH(QString, glyph);
        QCOMPARE(isImageFileName(name), kinds.contains('i'));
        QCOMPARE(isVideoFileName(name), kinds.contains('v'));
        QCOMPARE(isAudioFileName(name), kinds.contains('a'));
        QCOMPARE(contentTypeForFileName(name), contentType);
        QCOMPARE(fileGlyphFor(name), glyph);
        // Only videos get the limit of their own; images, audio and everything else share the
        // general one. For "clip.mp4" the column contains v, so the video limit is expected, while
        // "song.mp3" expects the general limit.
        QCOMPARE(attachmentLimitFor(name), kinds.contains('v') ? kVideoAttachmentLimitBytes : kAttachmentLimitBytes);
    }

    void contentTypeTests()
    {
        // The type's case is ignored, and a missing type counts as neither a match nor an error.
        QVERIFY(isAudioContentType(QStringLiteral("Audio/MPEG")));
        QVERIFY(!isAudioContentType(std::nullopt));
        QVERIFY(!isAudioContentType(QStringLiteral("video/mp4")));
        QVERIFY(isVideoContentType(QStringLiteral("VIDEO/quicktime")));
        QVERIFY(!isVideoContentType(QStringLiteral("")));
    }

    void attachedFilesText()
    {
        QCOMPARE(attachedFilesLogText({"a.pdf"}), QString::fromUtf8("📎 Attached a.pdf"));
        QCOMPARE(attachedFilesLogText({"a", "b"}), QString::fromUtf8("📎 Attached 2 files: a, b"));
        QCOMPARE(attachedFilesLogText({"a", "b", "c"}), QString::fromUtf8("📎 Attached 3 files: a, b, c"));
        // At most three names are listed and the rest are counted: five files give a, b, c and 5 -
        // 3 = 2 more. Three files still list every name, without a remainder.
        QCOMPARE(attachedFilesLogText({"a", "b", "c", "d", "e"}),
                 QString::fromUtf8("📎 Attached 5 files: a, b, c and 2 more"));
    }

    void uploadErrors_data()
    {
        // The position of the row's error in the list that uploadErrors() builds, from 0 to 10.
        // Inserting or reordering entries there means renumbering the rows here.
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("text");
        QTest::newRow("permission") << 0
                                    << "You don't have permission to upload to this workspace. If you were just added, "
                                       "try reopening the app.";
        QTest::newRow("signed out") << 1 << "Your session expired. Sign in again to upload.";
        // A cancelled upload and a backend deadline are different exception types, but both have
        // to read as a time-out to the user.
        QTest::newRow("time-out of the caller") << 2 << "The upload timed out. Check your connection and try again.";
        QTest::newRow("deadline") << 3 << "The upload timed out. Check your connection and try again.";
        QTest::newRow("quota") << 4 << "This workspace is out of storage.";
        QTest::newRow("no storage") << 5 << "Attachment storage is not set up for this project yet.";
        // A backend code without a text of its own is named in the message in lower case with
        // hyphens, so InvalidArgument appears as "invalid-argument".
        QTest::newRow("another code") << 6 << "Could not upload (invalid-argument).";
        // The code is a plain string here, not an ErrorCode, yet "quota-exceeded" must lead to the
        // same text as ResourceExhausted in the quota row.
        QTest::newRow("an exception with a storage code") << 7 << "This workspace is out of storage.";
        // The outer exception carries no code, so the text can only come from the backend error
        // held as its source.
        QTest::newRow("an exception around a backend error") << 8
                                                             << "Your session expired. Sign in again to upload.";
        QTest::newRow("anything else") << 9 << "Could not upload attachments.";
        QTest::newRow("nothing") << 10 << "Could not upload attachments.";
    }

    void uploadErrors()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        using backend::BackendError;
        using backend::ErrorCode;
        // Exception pointers let unrelated types share one list while each keeps its concrete
        // type, which is what describeUploadError has to tell apart. The last entry is a null
        // pointer, for which the general text is expected, just as for the runtime_error before
        // it.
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
        // The index is not range-checked, so a row's number must stay below the list's 11 entries.
        QCOMPARE(describeUploadError(errors[std::size_t(which)]), text);
    }
};

VELTRANA_WIDGET_TEST(FileTypesTest);

} // namespace veltrana

#include "file_types_test.moc"
