// The video player against a small video ffmpeg makes for the test, served over loopback:
// it starts by itself and paints frames, its controls hide on the injected clock (not while
// the seek thumb is held), taps show the controls before they pause, and an address that
// cannot be reached (or a missing media module) leaves the spinner and logs the failure.

#include "tests/app/ui/widget_test_support.h"

#ifndef Q_MOC_RUN
#include "tests/support/log_capture.h"

#include "app/core/locator/sl.h"
#include "app/core/modules/media_module_loader.h"
#include "app/ui/media/full_video_player_screen.h"
#include "app/ui/theme/motion.h"

#include "lib/async/fake_clock.h"
#endif

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace veltrana {

using namespace std::chrono_literals;

namespace {

// A 4-second, 10-frame-a-second red video of 160 x 120 (H.264 in MP4, index first).
QByteArray makeRedVideo(const QTemporaryDir &dir)
{
    const QString out = dir.filePath(QStringLiteral("red.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=red:s=160x120:r=10:d=4"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-movflags"),
                  QStringLiteral("+faststart"), QStringLiteral("-y"), out});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class VideoPlayerTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _dir;
    QByteArray _video;
    test::LoopbackHttpServer _server;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        motion::setAnimationsEnabled(false);
        _video = makeRedVideo(_dir);
        QVERIFY2(!_video.isEmpty(), "ffmpeg could not make the test video");
        test::LoopbackHttpServer::Response response;
        response.body = _video;
        response.contentType = "video/mp4";
        _server.serve(QStringLiteral("/red.mp4"), response);
    }
    void cleanupTestCase() { motion::setAnimationsEnabled(true); }
    void cleanup() { sl().resetForTests(); }

    void theVideoPlaysAndTheControlsFollowTheClock()
    {
        async::FakeClock clock;
        async::ScopedTimeOverride time(clock, clock);
        FullVideoPlayerScreen screen(_server.url(QStringLiteral("/red.mp4")).toString());
        screen.resize(800, 480);
        screen.show();
        QVERIFY(!screen.isReady());
        QVERIFY(screen.spinnerShown());
        QVERIFY(screen.controlsShown());

        QTRY_VERIFY_WITH_TIMEOUT(screen.isReady(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.isPlaying(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.hasFrame(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.spinnerShown(), 15000);
        // The media backend may tell the length a moment after the first frame on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(screen.player()->duration() - 4000) < 300, 15000);
        QCOMPARE(screen.videoSize(), QSize(160, 120));
        QTRY_COMPARE_WITH_TIMEOUT(screen.seekBar()->totalText(), QStringLiteral("0:04"), 15000);
        QCOMPARE(screen.playPauseButton()->morph(), 0.0); // the pause glyph while playing
        // The frame is painted at its aspect ratio in the middle: red there, black beside.
        const QImage shot = test::render(&screen);
        QVERIFY(test::near(shot.pixelColor(400, 200), QColor(255, 0, 0), 40));
        QCOMPARE(shot.pixelColor(5, 200), QColor(Qt::black));

        // Five seconds after the start the controls go.
        clock.advance(4999ms);
        QVERIFY(screen.controlsShown());
        clock.advance(1ms);
        QVERIFY(!screen.controlsShown());

        // The first tap shows them and does not pause; the second pauses.
        QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(320, 200));
        QVERIFY(screen.controlsShown());
        QVERIFY(screen.isPlaying());
        QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(320, 200));
        QTRY_VERIFY(!screen.isPlaying());
        QCOMPARE(screen.playPauseButton()->morph(), 1.0); // the play glyph while paused
        QTest::mouseClick(screen.playPauseButton(), Qt::LeftButton);
        QTRY_VERIFY(screen.isPlaying());
        clock.advance(5s);
        QVERIFY(!screen.controlsShown());

        // It plays once: at its end it stops there.
        screen.player()->setPosition(3500);
        QTRY_COMPARE_WITH_TIMEOUT(screen.player()->status(), media::MediaPlayback::Status::ended, 15000);
        // The playback settles to stopped after the end and stays at the end.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.isPlaying(), 15000);
        QCOMPARE(screen.player()->status(), media::MediaPlayback::Status::ended);
    }

    void theControlsStayWhileTheThumbIsHeld()
    {
        async::FakeClock clock;
        async::ScopedTimeOverride time(clock, clock);
        FullVideoPlayerScreen screen(_server.url(QStringLiteral("/red.mp4")).toString());
        screen.resize(640, 480);
        screen.show();
        QTRY_VERIFY_WITH_TIMEOUT(screen.isReady() && screen.player()->duration() > 0, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(screen.seekBar()->total().count() > 0, 5000);
        VideoSeekBar *bar = screen.seekBar();
        const int y = VideoSeekBar::kGlowRadius;
        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(20, y));
        QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
        QVERIFY(bar->isDragging());
        clock.advance(10s);
        QVERIFY(screen.controlsShown());
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
        QVERIFY(!bar->isDragging());
        // Released in the middle: the video goes there.
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(screen.player()->position() - 2000) < 400, 10000);
        clock.advance(4s);
        QVERIFY(screen.controlsShown());
        clock.advance(1s);
        QVERIFY(!screen.controlsShown());
    }

    void anUnreachableAddressKeepsTheSpinnerAndIsLogged()
    {
        test::LogCapture capture;
        sl().registerSingleton<spdlog::logger>(capture.logger);
        const quint16 port = test::unusedLoopbackPort();
        const QString address = QStringLiteral("http://127.0.0.1:%1/gone.mp4").arg(port);
        FullVideoPlayerScreen screen(address + QStringLiteral("?token=secret"));
        screen.resize(320, 240);
        screen.show();
        QTRY_VERIFY_WITH_TIMEOUT(screen.failed(), 15000);
        QVERIFY(!screen.isReady());
        QVERIFY(screen.spinnerShown());
        QCOMPARE(capture.count(spdlog::level::err, ("Failed to load video " + address).toStdString()), std::size_t(1));
        for (const auto &line : capture.sink->lines)
            QVERIFY(line.message.find("secret") == std::string::npos);
        // A tap before the video is ready does nothing.
        QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(160, 120));
        QVERIFY(!screen.isPlaying());
    }

    void withoutTheMediaModuleTheVideoFailsAndIsLogged()
    {
        test::LogCapture capture;
        sl().registerSingleton<spdlog::logger>(capture.logger);
        ScopedMediaModule missing(nullptr, QStringLiteral("not found in /nowhere"));
        const QString address = _server.url(QStringLiteral("/red.mp4")).toString();
        FullVideoPlayerScreen screen(address);
        screen.resize(320, 240);
        screen.show();
        QTRY_VERIFY(screen.failed());
        QVERIFY(!screen.isReady());
        QVERIFY(screen.spinnerShown());
        QCOMPARE(capture.count(spdlog::level::err, ("Failed to load video " + address).toStdString()), std::size_t(1));
        QVERIFY(std::any_of(capture.printed->begin(), capture.printed->end(), [](const std::string &line) {
            return line.find("not found in /nowhere") != std::string::npos;
        }));
        QCOMPARE(test::render(&screen).pixelColor(5, 5), QColor(Qt::black));
        QTest::mouseClick(&screen, Qt::LeftButton, {}, QPoint(160, 120));
        QVERIFY(!screen.isPlaying());
    }

    void thePlayButtonAppearsWithoutAnimating()
    {
        motion::setAnimationsEnabled(true);
        AnimatedPlayPauseButton button(true);
        button.show();
        QCOMPARE(button.morph(), 0.0);
        QVERIFY(!button.isAnimating());
        button.setPlaying(false);
        QVERIFY(button.isAnimating());
        QTRY_COMPARE(button.morph(), 1.0);
        motion::setAnimationsEnabled(false);
    }
};

VELTRANA_WIDGET_TEST(VideoPlayerTest);

} // namespace veltrana

#include "video_player_test.moc"
