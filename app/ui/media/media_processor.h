#pragma once

// The processing steps of picked media, and the temporary files they leave.
//
// MediaResourceManager remembers, for the whole process, the temporary files processing
// created and the memory buffers kept for the current pick; cleanupFiles() deletes some of
// those files, cleanup() all of them. Only files inside the App's private temporary folder
// are ever deleted: a path from anywhere else (a file the user picked) is only forgotten.
//
// MediaProcessor compresses videos (VideoCompressionPolicy decides; ffmpeg transcodes),
// draws video thumbnails (a JPEG frame at 0 s, at most 720 x 720 at quality 70; a full-size
// frame file as the fallback), measures images and writes thumbnail files. Compression
// never fails a pick: every problem falls back to the original file; only a cancellation
// (MediaTools::cancelAll) ends processing, as MediaCancelledError, after deleting what it
// had made so far.
//
// The tools are the process-wide MediaTools unless a test installs others. Main thread only.

#include "app/core/models/media.h"
#include "app/ui/media/media_tools.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrana {

class MediaResourceManager
{
public:
    static void rememberFile(const QString &path);
    static void rememberBuffer(const QByteArray &bytes);
    static QStringList files();

    // Deletes each file that exists (a failure is logged as a warning) and forgets it.
    static void cleanupFiles(const QStringList &paths);
    // Deletes every remembered file, then forgets all files and buffers.
    static void cleanup();
};

struct ProcessedVideo
{
    std::optional<double> aspectRatio{};
    std::optional<QByteArray> bytes{};
    std::optional<QFileInfo> file{};
    std::optional<LocalImage> thumbnail{};
};

class MediaProcessor
{
public:
    static constexpr int kProcessingQuality = 50;
    static constexpr int kThumbnailSide = 720;
    static constexpr int kThumbnailQuality = 70;
    static constexpr double kMiB = 1'048'576.0;

    // The tools the steps use (the process-wide ones by default; null restores them).
    static MediaTools &tools();
    static void setTools(MediaTools *tools);

    // The file to upload: the transcoded one when the policy asks for it and it came out
    // smaller, else the original.
    static QCoro::Task<QFileInfo> compressVideo(QString path, int quality);
    static QCoro::Task<ProcessedVideo> processVideo(QFileInfo file, std::optional<QByteArray> webBytes);
    static QCoro::Task<std::optional<QByteArray>> createVideoThumbnail(QString path);
    static QCoro::Task<std::optional<QFileInfo>> createThumbnailFile(QByteArray bytes, QString name);
    // Width divided by height of the encoded image; none without bytes, for an image that
    // cannot be read, or one without pixels.
    static std::optional<double> calculateImageAspectRatio(const std::optional<QByteArray> &bytes);
};

} // namespace veltrana
