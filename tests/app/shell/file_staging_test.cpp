// Staging a picked or dropped file: its name, content type, size and storage name, and a
// video's preparation.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/shell/files/file_staging.h"
#include "app/ui/media/media_processor.h"
#include "app/ui/media/media_service.h"
#include "tests/app/ui/media_fixtures.h"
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
    // The tests pass paths straight to stageLocalFile, so this picker has nothing to offer; it is
    // there because MediaService is built with one.
    QCoro::Task<QStringList> pick(Kind) override { co_return QStringList{}; }
};

} // namespace

// Each test writes real files into its own QTemporaryDir, which is removed with its contents at
// the end of the test, and waits for the staging result with test::await.
class FileStagingTest : public QObject
{
    Q_OBJECT

private slots:
    void stagingKeepsNamesTypesAndSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<bool>("isImage");
        QTest::addColumn<QString>("suffix");
        // The suffix is expected in lower case although the picked name has ".PNG"; the display
        // name keeps its capitals.
        QTest::newRow("image") << "Photo.PNG" << "LocalImage" << "image/png" << true << ".png";
        QTest::newRow("pdf") << "cv.pdf" << "LocalPdf" << "application/pdf" << false << ".pdf";
        // SVG keeps its image content type but is not treated as an image, so code that relies on
        // isImage must not expect one here.
        QTest::newRow("svg is an unknown medium") << "logo.svg" << "LocalUnknownMedia" << "image/svg+xml" << false
                                                  << ".svg";
        // Without an extension the type falls back to the generic one and the storage name is the
        // bare UUID.
        QTest::newRow("no extension") << "Makefile" << "LocalUnknownMedia" << "application/octet-stream" << false << "";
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
        // The file on disk has neither the picked name nor an extension, so the type and suffix
        // can only come from the name passed in.
        const QString path = test::writeBytes(QDir(dir.path()), QStringLiteral("on-disk"), "0123456789");
        MediaService media(std::make_shared<ScriptedVideos>());
        const StagedFile staged = test::await(stageLocalFile(QByteArray("0123456789"), name, path, 10, &media));
        QCOMPARE(staged.displayName, name.isEmpty() ? QStringLiteral("File") : name);
        QCOMPARE(staged.contentType, contentType);
        QCOMPARE(staged.isImage, isImage);
        QCOMPARE(staged.sizeBytes, std::int64_t(10));
        QVERIFY(staged.storageName.endsWith(suffix));
        // Cutting off the suffix must leave a random UUID. Other text would parse to a null UUID,
        // whose version is not Random.
        const QString uuid = staged.storageName.left(staged.storageName.size() - suffix.size());
        QCOMPARE(QUuid::fromString(uuid).version(), QUuid::Random);
        QVERIFY(QString::fromStdString(staged.media.toString().toStdString()).startsWith(kind));
        QCOMPARE(staged.media.file().path, path);
        // Reads the same field from whichever kind of media is held. It is filled because the
        // bytes were passed in, and its blobUrl is simply the local path.
        const auto webFile = staged.media.visit([](const auto &m) { return m.webFile; });
        QVERIFY(webFile);
        QCOMPARE(webFile->blobUrl, std::optional(path));
        QCOMPARE(webFile->bytes, std::optional(QByteArray("0123456789")));
    }

    void stagingAVideoPreparesIt()
    {
        QTemporaryDir dir;
        const QString clip = test::makeVideo(QDir(dir.path()), QStringLiteral("clip.MOV"), QSize(320, 180), 1);
        MediaService media(std::make_shared<ScriptedVideos>());
        // The caller's size of 1 is not the clip's real one, so the size check below passes only
        // if the file itself is measured.
        const StagedFile staged = test::await(stageLocalFile(std::nullopt, QStringLiteral("Clip.MOV"), clip, 1, &media));
        const LocalVideo *video = staged.media.as<LocalVideo>();
        QVERIFY(video);
        QVERIFY(video->thumbnail);
        // 320 by 180 is 16:9, about 1.778; the tolerance is 0.02. Presence is tested before the
        // value is read.
        QVERIFY(video->aspectRatio && std::abs(*video->aspectRatio - 16.0 / 9.0) < 0.02);
        QCOMPARE(staged.displayName, QStringLiteral("Clip.MOV"));
        QCOMPARE(staged.isImage, false);
        // The prepared file (kept: it is small) names the type; its size is measured.
        QCOMPARE(staged.contentType, QStringLiteral("video/quicktime"));
        // Unlike the image row above, which ends in lower case, the suffix of a prepared video
        // keeps its capitals.
        QVERIFY(staged.storageName.endsWith(QLatin1String(".MOV")));
        QCOMPARE(staged.sizeBytes, std::int64_t(QFileInfo(clip).size()));
        // The thumbnail is a file of its own, separate from the clip, and has to be deleted
        // explicitly.
        MediaResourceManager::cleanupFiles({video->thumbnail->file.path});
        QVERIFY(!QFileInfo::exists(video->thumbnail->file.path));

        // A video that cannot be read keeps its own name, type and the caller's size.
        const QString broken = test::writeBytes(QDir(dir.path()), QStringLiteral("broken.webm"), "not a video");
        // The caller says 999, but the expected size is the 11 bytes of "not a video" on disk.
        const StagedFile kept = test::await(stageLocalFile(std::nullopt, QStringLiteral("broken.webm"), broken, 999, &media));
        QCOMPARE(kept.displayName, QStringLiteral("broken.webm"));
        QVERIFY(kept.media.as<LocalVideo>());
        // Failed preparation does not fail the staging: the file stays a LocalVideo, only without
        // a thumbnail.
        QCOMPARE(kept.media.as<LocalVideo>()->thumbnail, std::nullopt);
        QCOMPARE(kept.contentType, QStringLiteral("video/webm"));
        QCOMPARE(kept.sizeBytes, std::int64_t(11));
    }

    void twoStagedFilesNeverShareAStorageName()
    {
        QTemporaryDir dir;
        const QString path = test::writeBytes(QDir(dir.path()), QStringLiteral("a.txt"), "x");
        MediaService media(std::make_shared<ScriptedVideos>());
        // The same name and path are staged twice, so only the random part can keep the storage
        // names apart and stop one upload from replacing the other.
        const StagedFile a = test::await(stageLocalFile(std::nullopt, QStringLiteral("a.txt"), path, 1, &media));
        const StagedFile b = test::await(stageLocalFile(std::nullopt, QStringLiteral("a.txt"), path, 1, &media));
        QVERIFY(a.storageName != b.storageName);
        // No bytes were passed in, so there is no web file, in contrast to the test that passes
        // them.
        QCOMPARE(a.media.visit([](const auto &m) { return m.webFile; }), std::nullopt);
    }

    void dropsTakeLocalFilesOnly()
    {
        QTemporaryDir dir;
        const QString one = test::writeBytes(QDir(dir.path()), QStringLiteral("one.pdf"), "12345");
        const QString two = test::writeBytes(QDir(dir.path()), QStringLiteral("-two.mp4"), "1");
        QMimeData data;
        // Of the five addresses, the remote one, the folder and the missing file are left out; the
        // two real files remain, in the order they were dropped.
        data.setUrls({QUrl::fromLocalFile(one), QUrl(QStringLiteral("https://x.com/remote.png")),
                      QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone.txt"))),
                      QUrl::fromLocalFile(two)});
        const std::vector<DroppedFile> files = droppedLocalFiles(&data);
        QCOMPARE(files.size(), std::size_t(2));
        QCOMPARE(files[0].name, QStringLiteral("one.pdf"));
        QCOMPARE(files[0].sizeBytes, std::int64_t(5));
        // A leading dash is part of the name and is kept.
        QCOMPARE(files[1].name, QStringLiteral("-two.mp4"));
        QCOMPARE(files[1].path, QFileInfo(two).absoluteFilePath());
        QMimeData text;
        text.setText(QStringLiteral("not files"));
        // Data without any addresses gives an empty list rather than an error.
        QCOMPARE(droppedLocalFiles(&text).size(), std::size_t(0));
    }
};

VELTRANA_WIDGET_TEST(FileStagingTest);

} // namespace veltrana

#include "file_staging_test.moc"
