/*
 * Turns a picked video into a possibly smaller file, a thumbnail and an aspect ratio, and keeps a
 * process-wide list of the temporary files and buffers made on the way. processVideo drives the
 * run: compressVideo settles which file is used, createVideoThumbnail draws a frame of that file,
 * and createThumbnailFile stores the frame. Each step records its files with MediaResourceManager
 * before doing more with them, so the list can be compared before and after a run to find what a
 * cancelled run must delete. Ordinary failures are logged and answered with a fallback or an empty
 * value, while MediaCancelledError is passed on. The shared lists have no lock and rely on
 * main-thread use.
 */
#include "app/ui/media/media_processor.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/utils/file_utils.h"
#include "app/core/utils/id_generator.h"
#include "lib/async/spawn.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <spdlog/logger.h>

namespace veltrana {

namespace {

// One list of each kind serves the whole process, so entries of separate runs lie side by side and
// carry no mark of the run they came from.
struct RememberedResources
{
    QStringList files;
    QList<QByteArray> buffers;
};

// Built on first use, so no other static object's construction order matters.
RememberedResources &remembered()
{
    static RememberedResources resources;
    return resources;
}

// Returns a reference to the pointer itself, so setTools() can assign through it; null means that
// no replacement is installed.
MediaTools *&installedTools()
{
    static MediaTools *tools = nullptr;
    return tools;
}

// Two decimals for the log: 1,572,864 bytes become "1.50".
std::string mib(double bytes)
{
    return QString::number(bytes / MediaProcessor::kMiB, 'f', 2).toStdString();
}

// Deletes a file of the private folder; true when it is gone.
bool deletePrivateFile(const QString &path, QString *error)
{
    // A path outside the private folder or an already missing file counts as success, so callers
    // log nothing and simply forget it.
    if (!isPrivateTemporaryFile(path) || !QFileInfo::exists(path))
        return true;
    QFile file(path);
    if (file.remove())
        return true;
    *error = file.errorString();
    return false;
}

// "12.5s", or "unknown duration".
std::string durationText(const VideoInfo &info)
{
    if (!info.durationMs)
        return "unknown duration";
    return QString::number(double(*info.durationMs) / 1000, 'f', 1).toStdString() + "s";
}

// An unknown dimension stays empty here; compressVideo logs it as "null".
std::optional<QString> describedSize(const std::optional<int> &value)
{
    return value ? std::optional(QString::number(*value)) : std::nullopt;
}

} // namespace

void MediaResourceManager::rememberFile(const QString &path)
{
    // A path is kept once, however often it is reported.
    if (!remembered().files.contains(path))
        remembered().files << path;
}

void MediaResourceManager::rememberBuffer(const QByteArray &bytes)
{
    // QByteArray shares its data, so this holds a reference rather than a second copy. Only
    // cleanup() lets the buffers go; cleanupFiles() leaves them alone.
    remembered().buffers << bytes;
}

QStringList MediaResourceManager::files()
{
    // The returned list is a snapshot that later changes do not touch. processVideo relies on this
    // when it compares the list before and after a run.
    return remembered().files;
}

void MediaResourceManager::cleanupFiles(const QStringList &paths)
{
    // paths must not be the remembered list itself, since entries are removed from that list
    // inside the loop; a list from files() is a separate copy and may be passed.
    for (const QString &path : paths) {
        QString error;
        if (!deletePrivateFile(path, &error))
            sharedLogger()->warn("Failed to delete temporary file: {}, error: {}", path.toStdString(),
                                 error.toStdString());
        remembered().files.removeAll(path);
    }
}

void MediaResourceManager::cleanup()
{
    // A file that cannot be deleted does not stop the others. The list is cleared after the loop,
    // not during it, because the loop walks it.
    for (const QString &path : remembered().files) {
        QString error;
        if (!deletePrivateFile(path, &error))
            sharedLogger()->warn("Failed to delete temporary file: {}, error: {}", path.toStdString(),
                                 error.toStdString());
    }
    remembered().files.clear();
    remembered().buffers.clear();
}

MediaTools &MediaProcessor::tools()
{
    // An installed replacement wins. The standard tools are created at the first call that finds
    // none and then live until the process ends.
    if (MediaTools *tools = installedTools())
        return *tools;
    static MediaTools processWide;
    return processWide;
}

void MediaProcessor::setTools(MediaTools *tools)
{
    // Only the pointer is stored and nothing here deletes it, so the installer must keep the
    // object alive until another one or null is set.
    installedTools() = tools;
}

// The path is taken by value because the coroutine outlives the call expression: its frame needs
// its own copy across the suspensions.
QCoro::Task<QFileInfo> MediaProcessor::compressVideo(QString path, int quality)
{
    const auto logger = sharedLogger();
    const QFileInfo original(path);
    try {
        const std::int64_t size = QFileInfo(path).size();
        VideoInfo info;
        try {
            auto probing = tools().probe(path);
            info = co_await std::move(probing);
        } catch (const MediaCancelledError &) {
            // Cancellation is rethrown ahead of the general handler, here and further down, so
            // that it is not treated as a failed probe and the work carried on.
            throw;
        } catch (const std::exception &error) {
            // A failed probe does not end the run: info keeps its empty fields, and the policy
            // then decides with unknown duration and dimensions.
            logger->warn("Could not read the video information of {}: {}", path.toStdString(), error.what());
        }
        const std::optional<VideoCompressionTier> tier =
            VideoCompressionPolicy::decide(size, quality, info.durationMs, info.width, info.height);
        const QString width = describedSize(info.width).value_or(QStringLiteral("null"));
        const QString height = describedSize(info.height).value_or(QStringLiteral("null"));
        if (!tier) {
            const std::string duration = durationText(info);
            logger->info("Skipping compression — source is already economical ({}MB, {}, {}x{})", mib(double(size)),
                         duration, width.toStdString(), height.toStdString());
            co_return original;
        }
        const VideoCompressionPreset &preset = videoCompressionPreset(*tier);
        logger->info("Compressing video ({} bytes, {}x{}) with preset: {}", size, width.toStdString(),
                     height.toStdString(), preset.name);
        QString output;
        try {
            auto transcoding = tools().transcode(path, *tier);
            output = co_await std::move(transcoding);
        } catch (const MediaCancelledError &) {
            throw;
        } catch (const MediaToolError &error) {
            logger->warn("Video compression failed, returning original file ({})", error.what());
            co_return original;
        }
        const std::int64_t outputSize = QFileInfo(output).size();
        // Remembered before the sizes are compared, so the output is on the list whichever way the
        // comparison goes.
        MediaResourceManager::rememberFile(output);
        // An equal size also keeps the original, as nothing would be gained. This also shields the
        // division below: with an original size of 0 the condition holds and the ratio is never
        // computed.
        if (outputSize >= size) {
            logger->info("Transcode grew the file ({}MB → {}MB); keeping the original", mib(double(size)),
                         mib(double(outputSize)));
            MediaResourceManager::cleanupFiles({output});
            co_return original;
        }
        // The logged ratio is the share saved: 10 MB reduced to 4 MB gives (1 - 0.4) * 100, so
        // "60.0%".
        logger->info("Video compression completed successfully:\nOriginal size: {}MB\nCompressed size: {}MB\n"
                     "Compression ratio: {}%",
                     mib(double(size)), mib(double(outputSize)),
                     QString::number((1 - double(outputSize) / double(size)) * 100, 'f', 1).toStdString());
        co_return QFileInfo(output);
    } catch (const MediaCancelledError &) {
        throw;
    } catch (const std::exception &error) {
        logger->error("Failed to compress video: {}", error.what());
    }
    co_return original;
}

QCoro::Task<ProcessedVideo> MediaProcessor::processVideo(QFileInfo file, std::optional<QByteArray> webBytes)
{
    ProcessedVideo result;
    result.bytes = webBytes;
    // Files this run made, deleted again when it is cancelled.
    QStringList made;
    // Taken before the first step, so files left by earlier picks are not counted as made by this
    // run.
    const QStringList before = MediaResourceManager::files();
    // With a and b remembered before and a, b and c now, the answer is c alone.
    const auto madeSince = [&before] {
        QStringList fresh;
        for (const QString &path : MediaResourceManager::files()) {
            if (!before.contains(path))
                fresh << path;
        }
        return fresh;
    };
    try {
        auto compressing = compressVideo(file.filePath(), kProcessingQuality);
        const QFileInfo compressed = co_await std::move(compressing);
        result.file = compressed;
        // The frame comes from the file compressVideo settled on, so the aspect ratio describes
        // the video that is handed on, not necessarily the picked one.
        auto drawing = createVideoThumbnail(compressed.filePath());
        const std::optional<QByteArray> thumbnail = co_await std::move(drawing);
        // The fallback in createVideoThumbnail can deliver present but empty bytes, hence both
        // checks.
        if (thumbnail && !thumbnail->isEmpty()) {
            result.aspectRatio = calculateImageAspectRatio(thumbnail);
            const QString name = QStringLiteral("thumbnail_") + QString::fromStdString(generateId()) + QStringLiteral(".jpg");
            auto writing = createThumbnailFile(*thumbnail, name);
            const std::optional<QFileInfo> thumbnailFile = co_await std::move(writing);
            // When the thumbnail file could not be written, the aspect ratio measured from the
            // bytes still stays in the result.
            if (thumbnailFile) {
                result.thumbnail = LocalImage{
                    .sourceCanonicalId = QString::fromStdString(generateId()),
                    .file = records::LocalFile{thumbnailFile->filePath()},
                    .type = MediaType::image,
                    .webFile = VeltranaWebFile{thumbnailFile->filePath(), *thumbnail},
                    .mediaSource = MediaSource{MediaSourceType::fileSystem},
                    .aspectRatio = result.aspectRatio,
                };
            }
        }
    } catch (const MediaCancelledError &) {
        made = madeSince();
        MediaResourceManager::cleanupFiles(made);
        throw;
    } catch (const std::exception &error) {
        // Other failures still return a result. Whatever was set before the failure, such as the
        // file, stays; only the thumbnail is dropped.
        sharedLogger()->error("Failed to process video: {}", error.what());
        result.thumbnail.reset();
    }
    co_return result;
}

// Tries two ways in turn: a size-limited frame in memory, then a frame file read back from disk.
// An empty frame and an exception other than cancellation both lead to the second way; if that
// fails too, the result is nullopt.
QCoro::Task<std::optional<QByteArray>> MediaProcessor::createVideoThumbnail(QString path)
{
    const auto logger = sharedLogger();
    try {
        auto drawing = tools().frame(path, kThumbnailSide, kThumbnailQuality, 0);
        QByteArray bytes = co_await std::move(drawing);
        if (!bytes.isEmpty()) {
            MediaResourceManager::rememberBuffer(bytes);
            co_return bytes;
        }
        logger->warn("The thumbnail generator returned no frame for {}", path.toStdString());
    } catch (const MediaCancelledError &) {
        throw;
    } catch (const std::exception &error) {
        logger->error("The thumbnail generator failed for {}; trying the compressor's thumbnail instead: {}",
                      path.toStdString(), error.what());
    }
    try {
        auto drawing = tools().frameFile(path, kThumbnailQuality, 0);
        const QString thumbnailPath = co_await std::move(drawing);
        // Remembered before it is opened, so a file that cannot be read is still on the list for a
        // later cleanup.
        MediaResourceManager::rememberFile(thumbnailPath);
        QFile file(thumbnailPath);
        // The exception is caught by the handler at the end of this same block, which logs it; the
        // caller sees nullopt.
        if (!file.open(QIODevice::ReadOnly))
            throw MediaToolError("Cannot read " + thumbnailPath.toStdString() + ": " + file.errorString().toStdString());
        const QByteArray bytes = file.readAll();
        MediaResourceManager::rememberBuffer(bytes);
        logger->info("Created the video thumbnail with the fallback for {}", path.toStdString());
        co_return bytes;
    } catch (const MediaCancelledError &) {
        throw;
    } catch (const std::exception &error) {
        logger->error("Failed to create video thumbnail: {}", error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QFileInfo>> MediaProcessor::createThumbnailFile(QByteArray bytes, QString name)
{
    try {
        auto writing = convertUint8ListToFile(bytes, name);
        const QFileInfo file = co_await std::move(writing);
        MediaResourceManager::rememberFile(file.filePath());
        co_return file;
    } catch (const std::exception &error) {
        sharedLogger()->error("Failed to create thumbnail file: {}", error.what());
    }
    co_return std::nullopt;
}

std::optional<double> MediaProcessor::calculateImageAspectRatio(const std::optional<QByteArray> &bytes)
{
    if (!bytes || bytes->isEmpty())
        return std::nullopt;
    // QBuffer works on the array it is pointed at, so data must stay alive as long as the reader
    // does.
    QByteArray data = *bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size normally comes from the image header without decoding the pixels. It is the stored
    // size, before any rotation is applied.
    QSize size = reader.size();
    if (!size.isValid()) {
        // Some formats do not tell their size in advance, so the image is decoded. Here
        // auto-transform has already turned it, and no swap may follow.
        const QImage image = reader.read();
        if (image.isNull()) {
            sharedLogger()->error("Failed to calculate image aspect ratio: {}", reader.errorString().toStdString());
            return std::nullopt;
        }
        // The quarter-turn bit is also part of the 270-degree and mirrored quarter-turn values, so
        // one test covers them. A photo stored as 1920 x 1080 with such a turn becomes 1080 x
        // 1920, a ratio of 0.5625 instead of 1.78.
        size = image.size();
    } else if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        size.transpose();
    }
    if (size.height() <= 0)
        return std::nullopt;
    return double(size.width()) / double(size.height());
}

} // namespace veltrana
