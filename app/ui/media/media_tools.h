#pragma once

// The programs that read, transcode and draw videos: ffprobe and ffmpeg, run as processes.
//
// Every run passes an argument list to the program directly (never through a shell), in
// the App's private temporary folder (app/core/utils/file_utils.h), with standard input
// closed and a time-out. Inputs are given as "file:" + the absolute path, so no name can be
// read as an option or a protocol; outputs are fresh unguessable paths of the private
// folder. A run that fails, times out or is cancelled leaves no output behind.
//
// cancelAll() ends every running process; their callers see MediaCancelledError.
//
// Main thread only; the processes run beside the App, their ends are awaited on its event
// loop.

#include "app/ui/media/video_compression_policy.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

class QProcess;

namespace veltrana {

// A program could not be started, failed, or ran out of time.
class MediaToolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The run was cancelled (cancelAll) before it ended.
class MediaCancelledError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct VideoInfo
{
    std::optional<std::int64_t> durationMs{};
    std::optional<int> width{};
    std::optional<int> height{};

    bool operator==(const VideoInfo &) const = default;
};

class MediaTools
{
public:
    struct Options
    {
        QString ffmpeg = QStringLiteral("ffmpeg");
        QString ffprobe = QStringLiteral("ffprobe");
        std::chrono::milliseconds startTimeout{30'000};
        std::chrono::milliseconds probeTimeout{30'000};
        std::chrono::milliseconds frameTimeout{60'000};
        std::chrono::milliseconds transcodeTimeout{20 * 60'000};
    };

    MediaTools();
    explicit MediaTools(Options options);
    ~MediaTools();
    MediaTools(const MediaTools &) = delete;
    MediaTools &operator=(const MediaTools &) = delete;

    const Options &options() const { return _options; }

    // The duration and the size of the first video stream (each none when not told).
    // Throws MediaToolError when the file cannot be read as a video.
    QCoro::Task<VideoInfo> probe(QString path);

    // Transcodes to an H.264 and AAC MP4 whose long side is at most the preset's (never
    // enlarged) at about its bit rate; returns the output's path.
    QCoro::Task<QString> transcode(QString path, VideoCompressionTier tier);

    // One JPEG frame at the position, scaled down to fit maxSide x maxSide, at a quality of
    // 0 to 100.
    QCoro::Task<QByteArray> frame(QString path, int maxSide, int quality, std::int64_t positionMs);

    // One JPEG frame at the position at full size, written to a file; returns its path.
    QCoro::Task<QString> frameFile(QString path, int quality, std::int64_t positionMs);

    // Ends every running process.
    void cancelAll();
    // How many processes run now.
    int running() const;

    // The argument that names an input file to the programs.
    static QString inputArgument(const QString &path);
    // ffmpeg's JPEG scale (2 best .. 31 worst) of a quality of 0 to 100.
    static int jpegScale(int quality);

private:
    struct Output
    {
        QByteArray standardOutput;
        QByteArray standardError;
    };
    struct State;

    QCoro::Task<Output> _run(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                             QString outputPath);

    Options _options;
    std::shared_ptr<State> _state;
};

} // namespace veltrana
