/*
 * Turns local files into StagedFile records for upload. droppedLocalFiles lists a drag's files,
 * and stageLocalFile takes one file's name, path, size and optional bytes, then follows one of two
 * paths: a video goes through the media service and is measured again with mediaSizeBytes, while
 * everything else, and a video the service returned nothing for, is classified by its name alone.
 * Both paths share one fresh id, which becomes the storage name.
 */
#include "app/shell/files/file_staging.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/storage/file_types.h"
#include "app/shell/root/screen_context.h"
#include "app/ui/media/media_service.h"
#include "app/ui/media/run_aside.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"

#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QUuid>

#include <spdlog/logger.h>

namespace veltrana {

void reportPickFailure(QWidget *context, const QString &label, std::exception_ptr error)
{
    // Logged before the widget is looked at, so a failure leaves a trace even when context is
    // null, as it is once the QPointer in pickOrReport has lost its widget.
    sharedLogger()->error("Picker failed ({}): {}", label.toStdString(), async::describeException(error));
    if (context)
        showSnackBar(context, QStringLiteral("Could not open ") + label);
}

QCoro::Task<std::int64_t> mediaSizeBytes(LocalMedia media)
{
    const QString path = media.file().path;
    // The lambda holds its own copy of the path and reports a missing file or a folder as -1, so
    // the throw happens in this coroutine after the wait; an empty file gives 0 and passes.
    auto measuring = runAside([path]() -> std::int64_t {
        const QFileInfo info(path);
        return info.exists() && info.isFile() ? info.size() : -1;
    });
    const std::int64_t size = co_await std::move(measuring);
    if (size < 0)
        throw VeltranaException("Cannot read the size of " + path.toStdString());
    co_return size;
}

namespace {

// (Coroutines here keep conditional expressions and string literals in plain functions: GCC
// 12 mishandles their temporaries across a suspension.)

QString storageNameOf(const QString &id, const QString &extension)
{
    return extension.isEmpty() ? id : id + QLatin1Char('.') + extension;
}

QString nameOr(const QString &name, const char *fallback)
{
    return name.isEmpty() ? QString::fromLatin1(fallback) : name;
}

// The staged prepared video.
StagedFile stagedVideo(const LocalVideo &video, const QString &id, const QString &name, std::int64_t size)
{
    // The prepared video's own extension wins, and the picked name's fills in when that is empty.
    // The namespace is spelled out because the variable being declared hides the function of the
    // same name.
    QString extension = veltrana::extension(video);
    if (extension.isEmpty())
        extension = fileExtensionOf(name);
    // The content type comes from a made-up name such as video.mp4, so it follows the extension in
    // the storage name even when the picked name had another.
    return StagedFile{
        .media = LocalMedia(video),
        .displayName = nameOr(name, "Video"),
        .storageName = storageNameOf(id, extension),
        .isImage = false,
        .contentType = contentTypeForFileName(QStringLiteral("video.") + extension),
        .sizeBytes = size,
    };
}

// The file staged as it is.
StagedFile stagedAsItIs(const std::optional<QByteArray> &bytes, const QString &id, const QString &name,
                        const QString &path, std::int64_t size)
{
    const records::LocalFile file{path};
    std::optional<VeltranaWebFile> webFile;
    if (bytes)
        webFile = VeltranaWebFile{path, *bytes};
    const MediaSource fileSystem{MediaSourceType::fileSystem};
    const QString extension = fileExtensionOf(name);
    // Unknown is the starting kind; the name then picks image before video before PDF, in line
    // with stageLocalFile, which keeps image names out of video preparation.
    LocalMedia media = LocalUnknownMedia{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
    if (isImageFileName(name))
        media = LocalImage{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
    else if (isVideoFileName(name))
        media = LocalVideo{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
    else if (extension == QLatin1String("pdf"))
        media = LocalPdf{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
    return StagedFile{
        .media = std::move(media),
        .displayName = nameOr(name, "File"),
        .storageName = storageNameOf(id, extension),
        .isImage = isImageFileName(name),
        .contentType = contentTypeForFileName(name),
        .sizeBytes = size,
    };
}

MediaService &mediaServiceOr(MediaService *given)
{
    return given ? *given : ScreenContext::service<MediaService>();
}

} // namespace

QCoro::Task<StagedFile> stageLocalFile(std::optional<QByteArray> bytes, QString name, QString path,
                                       std::int64_t sizeBytes, MediaService *mediaService)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!isImageFileName(name) && isVideoFileName(name)) {
        MediaService &service = mediaServiceOr(mediaService);
        auto preparing = service.prepareLocalVideo(bytes, name, path);
        const std::optional<LocalVideo> video = co_await std::move(preparing);
        if (video) {
            // The picked size holds until the prepared file is measured: 80 MB picked and 12 MB
            // prepared gives 12, but if measuring throws, the error is logged and 80 is kept, so
            // staging still succeeds.
            std::int64_t size = sizeBytes;
            try {
                auto measuring = mediaSizeBytes(LocalMedia(*video));
                size = co_await std::move(measuring);
            } catch (const std::exception &error) {
                sharedLogger()->error("Could not size the prepared video: {}", error.what());
            }
            co_return stagedVideo(*video, id, name, size);
        }
    }
    co_return stagedAsItIs(bytes, id, name, path, sizeBytes);
}

std::vector<DroppedFile> droppedLocalFiles(const QMimeData *data)
{
    std::vector<DroppedFile> files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (!info.isFile())
            continue;
        files.push_back(DroppedFile{info.fileName(), info.absoluteFilePath(), info.size()});
    }
    return files;
}

} // namespace veltrana
