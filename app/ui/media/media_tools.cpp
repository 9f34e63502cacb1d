/*
 * Runs ffprobe and ffmpeg as child processes and turns their results into video facts, files or
 * JPEG bytes. Probing, transcoding and frame grabbing each build an argument list and hand it to
 * _run, which starts the program, awaits its end on the event loop and returns what it printed or
 * throws. Operations that write a file create its path first and pass it along, so that _run can
 * delete the file when the run does not succeed. Running and cancelled processes are tracked in a
 * shared State, through which cancelAll reaches runs that are suspended.
 */
#include "app/ui/media/media_tools.h"

#include "app/core/utils/file_utils.h"

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace veltrana {

// Shared between the object and each suspended _run, so a run that resumes after MediaTools is
// destroyed still has valid sets to update.
struct MediaTools::State
{
    // Points at QProcess objects living inside _run's coroutine frames; each exit of _run must
    // take its own pointer out before that frame goes away.
    QSet<QProcess *> running;
    // Marks processes killed by cancelAll, so that _run can tell a cancellation from a crash or an
    // ordinary failure.
    QSet<QProcess *> cancelled;
};

namespace {

// The last lines of a program's complaint, for an error message.
std::string toolComplaint(const QByteArray &standardError)
{
    // Four lines a, b, c, d come out as "b / c / d"; trimming first keeps trailing newlines from
    // counting as lines.
    QList<QByteArray> lines = standardError.trimmed().split('\n');
    while (lines.size() > 3)
        lines.removeFirst();
    return lines.join(" / ").toStdString();
}

std::optional<int> positiveInt(const QJsonValue &value)
{
    // A missing or non-numeric value reads as 0 and so becomes none, just as zero and negative
    // numbers do.
    const int number = value.toInt(0);
    return number > 0 ? std::optional(number) : std::nullopt;
}

QString seconds(std::int64_t milliseconds)
{
    // ffmpeg takes positions in seconds: 1500 becomes "1.500", and a negative position is raised
    // to "0.000".
    return QString::number(double(std::max<std::int64_t>(milliseconds, 0)) / 1000.0, 'f', 3);
}

QStringList probeArguments(const QString &path)
{
    // Selecting v:0 limits the streams list to the first video stream. The duration is asked for
    // twice, from the stream and from the container, because some formats store it only in the
    // latter.
    return {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), QStringLiteral("v:0"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=width,height,duration:format=duration"),
            QStringLiteral("-of"), QStringLiteral("json"), MediaTools::inputArgument(path)};
}

// The long side at most the preset's, never enlarged, even dimensions.
QStringList transcodeArguments(const QString &path, VideoCompressionTier tier, const QString &output)
{
    const VideoCompressionPreset &preset = videoCompressionPreset(tier);
    // Bit rates go out in whole kilobits: 2.5 Mbps becomes "2500k".
    const auto rate = [](double mbps) { return QString::number(std::lround(mbps * 1000)) + QLatin1Char('k'); };
    // The question mark in "0:a:0?" makes the audio track optional, so silent videos still
    // transcode. Both sides are bounded by the same limit, which covers portrait and landscape
    // alike: with a limit of 1280, a 1920x1080 video gets a 1280x1080 box and, keeping its ratio,
    // becomes 1280x720. Even sides are required by yuv420p with libx264. The quotes inside the
    // filter keep the commas of min() from ending it.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-nostats"),
            QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), MediaTools::inputArgument(path),
            QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-map"), QStringLiteral("0:a:0?"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=w='min(iw,%1)':h='min(ih,%1)':force_original_aspect_ratio=decrease:"
                           "force_divisible_by=2")
                .arg(preset.maxLongSide),
            QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("veryfast"),
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-b:v"), rate(preset.targetMbps),
            QStringLiteral("-maxrate"), rate(preset.targetMbps * VideoCompressionPolicy::kBitrateTolerance),
            QStringLiteral("-bufsize"), rate(preset.targetMbps * 2), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            QStringLiteral("-f"), QStringLiteral("mp4"), QStringLiteral("-y"), QStringLiteral("file:") + output};
}

QStringList frameArguments(const QString &path, int maxSide, int quality, std::int64_t positionMs)
{
    // Placing -ss before -i makes ffmpeg seek in the input instead of decoding everything up to
    // the position. The JPEG goes to standard output (pipe:1), so no file needs cleaning up.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-ss"), seconds(positionMs), QStringLiteral("-i"),
            MediaTools::inputArgument(path), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
            QStringLiteral("scale=w='min(iw,%1)':h='min(ih,%1)':force_original_aspect_ratio=decrease").arg(maxSide),
            QStringLiteral("-q:v"), QString::number(MediaTools::jpegScale(quality)), QStringLiteral("-f"),
            QStringLiteral("image2pipe"), QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("pipe:1")};
}

QStringList frameFileArguments(const QString &path, int quality, std::int64_t positionMs, const QString &output)
{
    // Here -ss follows -i, so ffmpeg decodes from the beginning and drops frames until the
    // position is reached; this takes longer the later the position is.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
            QStringLiteral("error"), QStringLiteral("-i"), MediaTools::inputArgument(path), QStringLiteral("-ss"),
            seconds(positionMs), QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-q:v"),
            QString::number(MediaTools::jpegScale(quality)), QStringLiteral("-f"), QStringLiteral("image2"),
            QStringLiteral("-y"), QStringLiteral("file:") + output};
}

} // namespace

MediaTools::MediaTools() : MediaTools(Options{}) {}

MediaTools::MediaTools(Options options) : _options(std::move(options)), _state(std::make_shared<State>()) {}

MediaTools::~MediaTools()
{
    cancelAll();
}

QString MediaTools::inputArgument(const QString &path)
{
    // The path must be absolute because _run sets the child's working directory to the private
    // folder, where a relative path would point elsewhere.
    return QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
}

int MediaTools::jpegScale(int quality)
{
    const int q = std::clamp(quality, 0, 100);
    // Maps quality linearly onto ffmpeg's reversed scale: 100 gives 2, 75 gives 9 (from 9.25) and
    // 0 gives 31. Out-of-range qualities are clamped first.
    return std::clamp(int(std::lround(2 + (100 - q) * 29.0 / 100.0)), 2, 31);
}

void MediaTools::cancelAll()
{
    // Loops over a copy, so a run leaving the set meanwhile cannot disturb the iteration. The
    // entries themselves are removed later, by each _run as it resumes.
    const auto running = _state->running;
    for (QProcess *process : running) {
        _state->cancelled.insert(process);
        process->kill();
    }
}

int MediaTools::running() const
{
    return int(_state->running.size());
}

QCoro::Task<MediaTools::Output> MediaTools::_run(QString program, QStringList arguments,
                                                 std::chrono::milliseconds timeout, QString outputPath)
{
    // After the first suspension only this copy, the parameters and the locals are used, never
    // members, since the destructor may have run by then.
    const std::shared_ptr<State> state = _state;
    QProcess process;
    process.setWorkingDirectory(privateTemporaryFolder());
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    state->running.insert(&process);
    // Cleanup for the unsuccessful exits: unregisters the process, deletes any partial output and
    // tells whether cancelAll had marked this run.
    const auto forget = [&] {
        state->running.remove(&process);
        const bool cancelled = state->cancelled.remove(&process);
        if (!outputPath.isEmpty())
            QFile::remove(outputPath);
        return cancelled;
    };

    // Waits for the start or the failure to start, whichever comes first: awaiting started()
    // alone would sit out the whole time-out when the program is missing.
    bool started = false;
    // One timer serves both purposes: it is armed with the start time-out, and a start or an error
    // rearms it to 0, which ends the wait on the next turn of the event loop.
    QTimer settled;
    settled.setSingleShot(true);
    const auto settle = [&settled] { settled.start(0); };
    QObject::connect(&process, &QProcess::started, &settled, [&started, settle] {
        started = true;
        settle();
    });
    QObject::connect(&process, &QProcess::errorOccurred, &settled, settle);
    settled.start(_options.startTimeout);
    process.start();
    // A start that has already succeeded or failed inside start() needs no wait.
    if (process.state() == QProcess::Starting && !started) {
        auto starting = qCoro(settled).waitForTimeout();
        co_await std::move(starting);
    }
    // From here on a process error must no longer touch the timer; the exit checks below deal with
    // it.
    QObject::disconnect(&process, nullptr, &settled, nullptr);
    if (!started) {
        const QString why = process.errorString();
        if (forget())
            throw MediaCancelledError("Cancelled");
        throw MediaToolError("Cannot run " + program.toStdString() + ": " + why.toStdString());
    }
    auto finishing = qCoro(process).waitForFinished(timeout);
    const bool finished = co_await std::move(finishing);
    if (!finished) {
        // The program has to be gone before forget() deletes its output, or it could still be
        // writing there. This wait blocks the calling thread, for at most five seconds.
        process.kill();
        process.waitForFinished(5'000);
        if (forget())
            throw MediaCancelledError("Cancelled");
        throw MediaToolError(program.toStdString() + " did not finish within "
                             + std::to_string(timeout.count() / 1000) + " s");
    }
    Output output{process.readAllStandardOutput(), process.readAllStandardError()};
    // Checked before the exit status, because a killed process also counts as a crash and would be
    // reported as a tool failure. A cancellation wins even if the program had just ended normally.
    if (state->cancelled.contains(&process)) {
        forget();
        throw MediaCancelledError("Cancelled");
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        forget();
        throw MediaToolError(program.toStdString() + " failed (exit code " + std::to_string(process.exitCode())
                             + "): " + toolComplaint(output.standardError));
    }
    // Success does not go through forget(): the output file must survive, and it now belongs to
    // the caller.
    state->running.remove(&process);
    co_return output;
}

QCoro::Task<VideoInfo> MediaTools::probe(QString path)
{
    // (Argument lists are made outside the awaited expressions: GCC 12 cannot keep string
    // literals' temporaries across a suspension.)
    const QStringList arguments = probeArguments(path);
    auto running = _run(_options.ffprobe, arguments, _options.probeTimeout, {});
    const Output output = co_await std::move(running);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output.standardOutput, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw MediaToolError("Unreadable description of " + path.toStdString());
    const QJsonArray streams = document.object().value(QStringLiteral("streams")).toArray();
    // A file with only audio ends up here, since the probe selected video streams alone.
    if (streams.isEmpty())
        throw MediaToolError("No video stream in " + path.toStdString());
    const QJsonObject stream = streams.first().toObject();
    VideoInfo info;
    info.width = positiveInt(stream.value(QStringLiteral("width")));
    info.height = positiveInt(stream.value(QStringLiteral("height")));
    // ffprobe writes durations as JSON strings, so "12.345" is parsed and rounded to 12345 ms.
    // Text that is no positive number leaves the duration unset without failing the probe.
    QString duration = stream.value(QStringLiteral("duration")).toString();
    if (duration.isEmpty())
        duration = document.object().value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString();
    bool ok = false;
    const double secondsLong = duration.toDouble(&ok);
    if (ok && secondsLong > 0)
        info.durationMs = std::int64_t(std::llround(secondsLong * 1000));
    co_return info;
}

QCoro::Task<QString> MediaTools::transcode(QString path, VideoCompressionTier tier)
{
    const QString output = privateTemporaryPath(QStringLiteral(".mp4"));
    const QStringList arguments = transcodeArguments(path, tier, output);
    auto running = _run(_options.ffmpeg, arguments, _options.transcodeTimeout, output);
    co_await std::move(running);
    // A zero exit code alone does not prove that a file was written, so its existence is checked
    // before the path is handed out.
    if (!QFileInfo::exists(output))
        throw MediaToolError("ffmpeg wrote no output for " + path.toStdString());
    co_return output;
}

QCoro::Task<QByteArray> MediaTools::frame(QString path, int maxSide, int quality, std::int64_t positionMs)
{
    const QStringList arguments = frameArguments(path, maxSide, quality, positionMs);
    auto running = _run(_options.ffmpeg, arguments, _options.frameTimeout, {});
    const Output output = co_await std::move(running);
    // The bytes are passed on unchecked; a caller has to handle an empty array itself.
    co_return output.standardOutput;
}

QCoro::Task<QString> MediaTools::frameFile(QString path, int quality, std::int64_t positionMs)
{
    const QString output = privateTemporaryPath(QStringLiteral(".jpg"));
    const QStringList arguments = frameFileArguments(path, quality, positionMs, output);
    auto running = _run(_options.ffmpeg, arguments, _options.frameTimeout, output);
    co_await std::move(running);
    if (!QFileInfo::exists(output))
        throw MediaToolError("ffmpeg wrote no frame for " + path.toStdString());
    co_return output;
}

} // namespace veltrana
