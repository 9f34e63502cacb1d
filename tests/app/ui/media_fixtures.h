#pragma once

// Small real media for the media tests, made with ffmpeg when a test needs them, and a
// capture of what the App logs through its shared logger.

#include "app/core/logging/shared_logger.h"
#include "tests/support/log_capture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <stdexcept>

namespace veltrana::test {

// Runs ffmpeg with the arguments; throws when it fails.
inline void runFfmpeg(const QStringList &arguments)
{
    QProcess ffmpeg;
    ffmpeg.setProgram(QStringLiteral("ffmpeg"));
    ffmpeg.setArguments(QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"} + arguments);
    ffmpeg.start();
    if (!ffmpeg.waitForFinished(120'000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0)
        throw std::runtime_error("ffmpeg failed: " + ffmpeg.readAllStandardError().toStdString());
}

// A test-pattern video with a tone; noise makes it large (a noise of 5 at 1280 x 720 gives
// about 12 MiB for 2 s).
inline QString makeVideo(const QDir &dir, const QString &name, QSize size, double seconds, int noise = 0)
{
    const QString path = dir.filePath(name);
    QString source = QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(size.width()).arg(size.height()).arg(seconds);
    if (noise > 0)
        source += QStringLiteral(",noise=alls=%1:allf=t").arg(noise);
    runFfmpeg({"-f", "lavfi", "-i", source, "-f", "lavfi", "-i",
               QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:v", "mpeg4", "-q:v", "2", "-c:a",
               "aac", "-shortest", "-f", "mp4", QStringLiteral("file:") + path});
    return path;
}

inline QString makeImage(const QDir &dir, const QString &name, QSize size, const QColor &color = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = dir.filePath(name);
    if (!image.save(path))
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

inline QString writeBytes(const QDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// Everything the shared logger logs while it lives.
struct SharedLogCapture
{
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();

    SharedLogCapture() { sharedLogger()->sinks().push_back(sink); }
    ~SharedLogCapture()
    {
        auto &sinks = sharedLogger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink), sinks.end());
    }
    SharedLogCapture(const SharedLogCapture &) = delete;
    SharedLogCapture &operator=(const SharedLogCapture &) = delete;

    // Lines at the level whose message starts with prefix.
    int count(spdlog::level::level_enum level, const std::string &prefix) const
    {
        return int(std::count_if(sink->lines.begin(), sink->lines.end(), [&](const LoggedLine &line) {
            return line.level == level && line.message.rfind(prefix, 0) == 0;
        }));
    }
};

} // namespace veltrana::test
