// The media service against real small media made with ffmpeg: the compression policy,
// compressed videos and thumbnails, corrupt videos, time-outs and cancellation, hostile
// file names, and picking images through a picker the test stands in for.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "app/core/utils/file_utils.h"
#include "app/ui/media/media_processor.h"
#include "app/ui/media/media_service.h"
#include "app/ui/media/video_compression_policy.h"
#include "app/ui/widgets/snack_bar.h"
#include "tests/app/ui/media_fixtures.h"
#include "tests/support/test_support.h"
#endif

#include <QImageReader>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace veltrana {

namespace {

// Picks what the test says.
class ScriptedPicker final : public MediaPicker
{
public:
    // A failure is thrown inside the coroutine, so it comes out where the task is awaited and not
    // at the call. The kind is noted before that, which leaves failed requests in the list as
    // well.
    QCoro::Task<QStringList> pick(Kind kind) override
    {
        asked << kind;
        if (fail)
            throw std::runtime_error("no dialog");
        co_return QStringList(next); // a copy: co_return of a member would move it out
    }
    QStringList next;
    QList<Kind> asked;
    bool fail = false;
};

// A snapshot of the App's private temporary folder, taken before and after a step to show that
// nothing was left behind. Hidden files are asked for because QDir leaves them out by default.
// QDir sorts by name by default, so two snapshots can be compared as lists.
QStringList privateFiles()
{
    QDir folder(privateTemporaryFolder());
    QStringList files;
    for (const QFileInfo &info : folder.entryInfoList(QDir::Files | QDir::Hidden))
        files << info.absoluteFilePath();
    return files;
}

// Asks for the size without decoding the picture; a file that cannot be read gives an invalid
// size.
QSize imageSizeOf(const QString &path)
{
    QImageReader reader(path);
    return reader.size();
}

VideoInfo probe(const QString &path)
{
    MediaTools tools;
    return test::await(tools.probe(path));
}

} // namespace

class MediaServiceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Both videos are made once and shared, as encoding takes time, so a test may read them but
    // must not change or delete them.
    QString _small;
    QString _large;

private slots:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        _small = test::makeVideo(QDir(_dir.path()), QStringLiteral("small.mp4"), QSize(320, 240), 2);
        // 1280 x 720 and about 12 MiB: the economy tier transcodes it (1280 > 960).
        _large = test::makeVideo(QDir(_dir.path()), QStringLiteral("large.mp4"), QSize(1280, 720), 2, 5);
        // Checks the fixture itself: below this size the policy would keep the file, and the
        // compression tests would have nothing to compress.
        QVERIFY(QFileInfo(_large).size() >= VideoCompressionPolicy::kSmallVideoBytes);
    }

    // Runs after each test. Some tests give MediaProcessor the address of a local MediaTools,
    // which is gone once they return; taking it back here keeps the next test from using it. The
    // remembered files are deleted next, so that the next test starts with an empty list.
    void cleanup()
    {
        MediaProcessor::setTools(nullptr);
        MediaResourceManager::cleanup();
    }

    // Size comes first: under 8 MiB a video is kept whatever else is known. From there the quality
    // picks a target preset, and a video is transcoded when its long side or its bit rate is over
    // that target. Without a width and height the size alone decides, with a border that lies
    // between the 49 and 60 MiB rows.
    void thePolicyPicksPresets_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("quality");
        QTest::addColumn<qint64>("durationMs"); // 0: unknown
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("preset"); // empty: keep
        const qint64 mib = 1'048'576;
        QTest::newRow("10 MiB 1080p at 50: economy, too wide") << 10 * mib << 50 << qint64(20'000) << 1920 << 1080
                                                                << "960x540";
        // 9 MiB over 60 s is about 1.26 Mbit/s, and 960 is not over the preset's 960, so neither
        // rule asks for a transcode.
        QTest::newRow("9 MiB 540p for 60 s: economical") << 9 * mib << 50 << qint64(60'000) << 960 << 540 << "";
        QTest::newRow("under 8 MiB: never") << 8 * mib - 1 << 90 << qint64(1'000) << 4000 << 3000 << "";
        QTest::newRow("60 MiB without information") << 60 * mib << 50 << qint64(0) << 0 << 0 << "960x540";
        QTest::newRow("49 MiB without information") << 49 * mib << 50 << qint64(0) << 0 << 0 << "";
        // 49 MiB in 10 s is about 41 Mbit/s, far more than the 4.2 that the row below is
        // transcoded for; it is kept because without a frame size the bit rate is not looked at.
        QTest::newRow("a duration but no size is no information") << 49 * mib << 50 << qint64(10'000) << 0 << 0 << "";
        // 10 MiB in 20 s is about 4.2 Mbit/s. The frame fits the preset exactly, so the bit rate
        // alone brings about the transcode.
        QTest::newRow("bit rate over 1.35 x target") << 10 * mib << 50 << qint64(20'000) << 960 << 540 << "960x540";
        // The width of 720 would fit; the height of 1400 is over 1280. The preset is named in
        // landscape for a portrait video too.
        QTest::newRow("portrait long side") << 12 * mib << 70 << qint64(60'000) << 720 << 1400 << "1280x720";
        QTest::newRow("quality 80 is full HD") << 20 * mib << 80 << qint64(60'000) << 2560 << 1440 << "1920x1080";
        QTest::newRow("quality 39 is low") << 20 * mib << 39 << qint64(60'000) << 1280 << 720 << "640x480";
    }

    void thePolicyPicksPresets()
    {
        QFETCH(qint64, size);
        QFETCH(int, quality);
        QFETCH(qint64, durationMs);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, preset);
        // A zero in the table becomes an absent value, so the policy sees unknown and not a size
        // of zero.
        const auto decided = VideoCompressionPolicy::decide(
            size, quality, durationMs > 0 ? std::optional<std::int64_t>(durationMs) : std::nullopt,
            width > 0 ? std::optional(width) : std::nullopt, height > 0 ? std::optional(height) : std::nullopt);
        QCOMPARE(decided ? QString::fromLatin1(videoCompressionPreset(*decided).name) : QString(), preset);
    }

    void aLargeVideoIsCompressedAndGetsAThumbnail()
    {
        MediaService service(std::make_shared<ScriptedPicker>());
        test::SharedLogCapture log;
        const auto video = test::await(service.prepareLocalVideo(std::nullopt, QStringLiteral("large.mp4"), _large));
        QVERIFY(video);
        QVERIFY(video->file.path != _large);
        QVERIFY(isPrivateTemporaryFile(video->file.path));
        QVERIFY(QFileInfo(video->file.path).size() < QFileInfo(_large).size());
        const VideoInfo compressed = probe(video->file.path);
        // 1280 x 720 scaled by 0.75, so the shape stays 16 : 9.
        QCOMPARE(compressed.width, std::optional(960));
        QCOMPARE(compressed.height, std::optional(540));
        QVERIFY(compressed.durationMs && *compressed.durationMs >= 1900 && *compressed.durationMs <= 2200);
        QCOMPARE(log.count(spdlog::level::info, "Video compression completed successfully:"), 1);

        QVERIFY(video->thumbnail);
        const QString thumbnail = video->thumbnail->file.path;
        QVERIFY(isPrivateTemporaryFile(thumbnail));
        QVERIFY(QFileInfo(thumbnail).fileName().startsWith(QLatin1String("thumbnail_")));
        const QSize side = imageSizeOf(thumbnail);
        QVERIFY(side.isValid());
        QVERIFY(std::max(side.width(), side.height()) <= MediaProcessor::kThumbnailSide);
        // FF D8 are the first two bytes of a JPEG, so the thumbnail's bytes were loaded along with
        // its path.
        QVERIFY(video->thumbnail->webFile && video->thumbnail->webFile->bytes->startsWith("\xFF\xD8"));
        QVERIFY(video->aspectRatio && std::abs(*video->aspectRatio - 16.0 / 9.0) < 0.02);
        QCOMPARE(video->thumbnail->aspectRatio, video->aspectRatio);
        QCOMPARE(video->mediaSource.type, MediaSourceType::fileSystem);
        QCOMPARE(video->webFile, std::nullopt);
        // Both files are the App's to delete later.
        QVERIFY(MediaResourceManager::files().contains(video->file.path));
        QVERIFY(MediaResourceManager::files().contains(thumbnail));
        MediaResourceManager::cleanup();
        QVERIFY(!QFileInfo::exists(video->file.path));
        QVERIFY(!QFileInfo::exists(thumbnail));
        QVERIFY(QFileInfo::exists(_large)); // never the user's own file
    }

    void aSmallVideoKeepsItsFileAndItsBytes()
    {
        MediaService service(std::make_shared<ScriptedPicker>());
        test::SharedLogCapture log;
        QFile file(_small);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The caller hands in the bytes it has already read; below, the same bytes must come back
        // unchanged, with the path itself as the blob address.
        const auto video = test::await(service.prepareLocalVideo(bytes, QStringLiteral("ignored"), _small));
        QVERIFY(video);
        QCOMPARE(video->file.path, _small);
        // This log line tells a deliberate skip from a compression that failed and fell back to
        // the same file.
        QCOMPARE(log.count(spdlog::level::info, "Skipping compression — source is already economical ("), 1);
        QVERIFY(video->thumbnail);
        QVERIFY(video->aspectRatio && std::abs(*video->aspectRatio - 4.0 / 3.0) < 0.02);
        QVERIFY(video->webFile);
        QCOMPARE(video->webFile->bytes, std::optional(bytes));
        QCOMPARE(video->webFile->blobUrl, std::optional(_small));
    }

    void aCorruptVideoFallsBackToItsOwnFileWithoutThumbnail()
    {
        MediaService service(std::make_shared<ScriptedPicker>());
        test::SharedLogCapture log;
        // 64 KiB of one letter under a video's name: no container for ffprobe to read, and too
        // small for the policy to compress.
        const QString corrupt = test::writeBytes(QDir(_dir.path()), QStringLiteral("corrupt.mp4"),
                                                 QByteArray(64 * 1024, 'x'));
        const QStringList before = privateFiles();
        const auto video = test::await(service.prepareLocalVideo(std::nullopt, QStringLiteral("corrupt.mp4"), corrupt));
        QVERIFY(video);
        QCOMPARE(video->file.path, corrupt);
        QCOMPARE(video->thumbnail, std::nullopt);
        QCOMPARE(video->aspectRatio, std::nullopt);
        QCOMPARE(log.count(spdlog::level::warn, "Could not read the video information of "), 1);
        QCOMPARE(log.count(spdlog::level::err, "Failed to create video thumbnail"), 1);
        QCOMPARE(privateFiles(), before);
    }

    void namesThatLookLikeOptionsOrProtocolsAreJustFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("dash") << "-y.mp4";
        QTest::newRow("option with a value") << "-i -f null.mp4";
        // ffmpeg knows concat: as a protocol that joins the files between the bars, and would look
        // for two files instead of this one.
        QTest::newRow("protocol") << "concat:small.mp4|x.mp4";
        QTest::newRow("blanks and quotes") << "my \"clip\" 'one'.mp4";
    }

    void namesThatLookLikeOptionsOrProtocolsAreJustFiles()
    {
        QFETCH(QString, name);
        const QString path = QDir(_dir.path()).filePath(name);
        // QFile::copy does not overwrite, so a leftover copy would make it fail.
        QFile::remove(path);
        QVERIFY(QFile::copy(_small, path));
        MediaService service(std::make_shared<ScriptedPicker>());
        const auto video = test::await(service.prepareLocalVideo(std::nullopt, name, path));
        QVERIFY(video);
        QCOMPARE(video->file.path, path);
        // A thumbnail proves that ffmpeg opened the file under this name; the path alone would
        // come back after a failure as well.
        QVERIFY(video->thumbnail);
        QVERIFY(QFileInfo::exists(path));
    }

    void cancellingLeavesNoFile()
    {
        MediaService service(std::make_shared<ScriptedPicker>());
        const QStringList before = privateFiles();
        // Two layers: the outer is empty while the task runs, the inner when it ended without a
        // video. A cancelled task must fill the outer and leave the inner empty.
        std::optional<std::optional<LocalVideo>> result;
        auto task = [&]() -> QCoro::Task<> {
            result = co_await service.prepareLocalVideo(std::nullopt, QStringLiteral("large.mp4"), _large);
        }();
        // Cancel while ffmpeg writes the compressed file.
        QVERIFY(test::waitUntil([&] { return privateFiles().size() > before.size(); }, 60'000));
        // Makes sure the cancellation meets a running process; otherwise the test would pass
        // without testing it.
        QVERIFY(MediaProcessor::tools().running() > 0);
        service.cancelProcessing();
        QVERIFY(test::waitUntil([&] { return result.has_value(); }, 30'000));
        QCOMPARE(*result, std::nullopt);
        QCOMPARE(privateFiles(), before);
        QCOMPARE(MediaProcessor::tools().running(), 0);
    }

    void aTranscodeThatRunsOutOfTimeKeepsTheOriginal()
    {
        MediaTools::Options options;
        // 30 ms runs out before ffmpeg has worked through 2 s of 1280 x 720.
        options.transcodeTimeout = std::chrono::milliseconds(30);
        MediaTools tools(options);
        MediaProcessor::setTools(&tools);
        test::SharedLogCapture log;
        const QStringList before = privateFiles();
        const QFileInfo kept = test::await(MediaProcessor::compressVideo(_large, 50));
        QCOMPARE(kept.filePath(), _large);
        QCOMPARE(log.count(spdlog::level::warn, "Video compression failed, returning original file"), 1);
        QCOMPARE(privateFiles(), before);
    }

    void aMissingProgramFallsBackToo()
    {
        MediaTools::Options options;
        // Without ffprobe the video's information is unknown, and without ffmpeg there is neither
        // transcode nor thumbnail.
        options.ffmpeg = QStringLiteral("/nonexistent/ffmpeg");
        options.ffprobe = QStringLiteral("/nonexistent/ffprobe");
        // A program that cannot start is known at once: were its start awaited to the end,
        // this test would outlast its run's limit.
        options.startTimeout = std::chrono::hours(1);
        MediaTools tools(options);
        MediaProcessor::setTools(&tools);
        MediaService service(std::make_shared<ScriptedPicker>());
        const auto video = test::await(service.prepareLocalVideo(std::nullopt, QStringLiteral("large.mp4"), _large));
        QVERIFY(video);
        QCOMPARE(video->file.path, _large); // 12 MiB without information: under 50 MiB, kept
        QCOMPARE(video->thumbnail, std::nullopt);
    }

    void pickingAnImageScalesItDownToTheLimits()
    {
        const QString photo = test::makeImage(QDir(_dir.path()), QStringLiteral("photo.png"), QSize(800, 600));
        auto picker = std::make_shared<ScriptedPicker>();
        picker->next = {photo};
        MediaService service(picker);
        const auto image = test::await(service.pickImage(400, 400));
        QVERIFY(image);
        QVERIFY(isPrivateTemporaryFile(image->file.path));
        // 800 x 600 into 400 x 400: the width asks for a factor of 0.5, the height for 0.67; the
        // smaller one is used for both sides, which gives 400 x 300.
        QCOMPARE(imageSizeOf(image->file.path), QSize(400, 300));
        QVERIFY(image->aspectRatio && std::abs(*image->aspectRatio - 4.0 / 3.0) < 0.01);
        QVERIFY(image->webFile && image->webFile->bytes && !image->webFile->bytes->isEmpty());
        QCOMPARE(image->mediaSource.type, MediaSourceType::fileSystem);
        QCOMPARE(picker->asked, QList<MediaPicker::Kind>{MediaPicker::Kind::image});

        // Within the limits, or without any, the picked file itself.
        const auto unscaled = test::await(service.pickImage(1000, std::nullopt));
        QVERIFY(unscaled);
        QCOMPARE(unscaled->file.path, photo);
        const auto plain = test::await(service.pickImage());
        QVERIFY(plain);
        QCOMPARE(plain->file.path, photo);
        // The same file picked twice gets two ids, so an id names a pick and not a path.
        QVERIFY(plain->sourceCanonicalId != unscaled->sourceCanonicalId);

        // Nothing picked, nothing returned.
        picker->next = {};
        QCOMPARE(test::await(service.pickImage()), std::nullopt);
    }

    void anImageThatCannotBeReadIsStillReturned()
    {
        auto picker = std::make_shared<ScriptedPicker>();
        // The path was picked but nothing exists there, as when a file is deleted between the
        // choice and the reading.
        picker->next = {QDir(_dir.path()).filePath(QStringLiteral("vanished.png"))};
        MediaService service(picker);
        test::SharedLogCapture log;
        const auto image = test::await(service.pickImage());
        QVERIFY(image);
        QCOMPARE(image->webFile, std::nullopt);
        QCOMPARE(image->aspectRatio, std::nullopt);
        QCOMPARE(log.count(spdlog::level::err, "Failed to read image bytes: "), 1);
    }

    void pickerFailuresReachTheCallerOrAnswerNothing()
    {
        auto picker = std::make_shared<ScriptedPicker>();
        picker->fail = true;
        MediaService service(picker);
        test::SharedLogCapture log;
        // A failing picker has two outcomes: pickImage and pickPdf pass the exception on, while
        // the multiple, video and crop variants turn it into an empty answer.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(service.pickImage()));
        QCOMPARE(log.count(spdlog::level::err, "Failed to pick image"), 1);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(service.pickPdf()));
        QCOMPARE(test::await(service.pickMultipleImage(nullptr)), std::nullopt);
        QCOMPARE(test::await(service.pickVideo()), std::nullopt);
        QCOMPARE(test::await(service.pickAndCropImage()), std::nullopt);
        QCOMPARE(log.count(spdlog::level::err, "Failed to pick and crop image: "), 1);
    }

    void pickingElevenImagesTakesTheFirstEightAndSaysSo()
    {
        QStringList paths;
        // The widths run from 20 to 30 at a height of 10, so the ratios from 2.0 to 3.0 differ and
        // show which picture ended up where.
        for (int i = 0; i < 11; ++i)
            paths << test::makeImage(QDir(_dir.path()), QStringLiteral("p%1.png").arg(i), QSize(20 + i, 10));
        auto picker = std::make_shared<ScriptedPicker>();
        picker->next = paths;
        MediaService service(picker);
        QWidget window;
        window.resize(600, 400);
        window.show();
        const auto images = test::await(service.pickMultipleImage(&window));
        QVERIFY(images);
        QCOMPARE(images->size(), std::size_t(8));
        QSet<QString> ids;
        for (std::size_t i = 0; i < images->size(); ++i) {
            const LocalImage &image = (*images)[i];
            QCOMPARE(image.file.path, paths[int(i)]);
            // With several pictures the bytes are not loaded, unlike pickImage, which fills
            // webFile.
            QCOMPARE(image.webFile, std::nullopt);
            QVERIFY(image.aspectRatio && std::abs(*image.aspectRatio - (20.0 + double(i)) / 10.0) < 0.001);
            ids.insert(image.sourceCanonicalId);
        }
        QCOMPARE(ids.size(), 8);
        auto *host = SnackBarHost::of(&window);
        QVERIFY(host->current());
        auto *content = qobject_cast<SimpleSnackBarContent *>(host->current()->content());
        QVERIFY(content);
        QCOMPARE(content->message(), QStringLiteral("You can only select up to 8 files"));
    }

    void pickingAVideoProcessesIt()
    {
        auto picker = std::make_shared<ScriptedPicker>();
        picker->next = {_small};
        MediaService service(picker);
        const auto video = test::await(service.pickVideo());
        QVERIFY(video);
        QCOMPARE(video->file.path, _small);
        QVERIFY(video->thumbnail);
        // A picked video counts as coming from the gallery, while prepareLocalVideo called
        // directly gives fileSystem.
        QCOMPARE(video->mediaSource.type, MediaSourceType::gallery);
        picker->next = {QStringLiteral("/tmp/report.pdf")};
        const auto pdf = test::await(service.pickPdf());
        QVERIFY(pdf);
        QCOMPARE(pdf->file.path, QStringLiteral("/tmp/report.pdf"));
        QCOMPARE(pdf->type, MediaType::pdf);
    }

    void cleanupDeletesOnlyTheAppsOwnFiles()
    {
        const QString users = test::writeBytes(QDir(_dir.path()), QStringLiteral("keep.txt"), "mine");
        const QString ours = privateTemporaryPath(QStringLiteral(".tmp"));
        test::writeBytes(QDir(), ours, "ours");
        // Both files are remembered and both are named for deletion, yet the user's survives:
        // being on the list is not enough for a file to be deleted.
        MediaResourceManager::rememberFile(users);
        MediaResourceManager::rememberFile(ours);
        MediaResourceManager::cleanupFiles({users, ours});
        QVERIFY(QFileInfo::exists(users));
        QVERIFY(!QFileInfo::exists(ours));
        // Both entries are gone from the list, also the one whose file was kept.
        QCOMPARE(MediaResourceManager::files(), QStringList{});
    }
};

VELTRANA_WIDGET_TEST(MediaServiceTest);

} // namespace veltrana

#include "media_service_test.moc"
