#include "app/shell/files/file_staging.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/shell/files/file_types.h"
#include "app/ui/media/media_service.h"
#include "app/ui/widgets/snack_bar.h"
#include "lib/async/spawn.h"

#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <spdlog/logger.h>

namespace veltrana {

void reportPickFailure(QWidget *context, const QString &label, std::exception_ptr error)
{
    sharedLogger()->error("Picker failed ({}): {}", label.toStdString(), async::describeException(error));
    if (context)
        showSnackBar(context, QStringLiteral("Could not open ") + label);
}

QCoro::Task<std::int64_t> mediaSizeBytes(LocalMedia media)
{
    const QString path = media.file().path;
    const std::int64_t size = co_await QtConcurrent::run([path]() -> std::int64_t {
        const QFileInfo info(path);
        return info.exists() && info.isFile() ? info.size() : -1;
    });
    if (size < 0)
        throw std::runtime_error("Cannot read the size of " + path.toStdString());
    co_return size;
}

QCoro::Task<StagedFile> stageLocalFile(std::optional<QByteArray> bytes, QString name, QString path,
                                       std::int64_t sizeBytes, MediaService *mediaService)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const records::LocalFile file{path};
    const std::optional<VeltranaWebFile> webFile =
        bytes ? std::optional(VeltranaWebFile{path, *bytes}) : std::nullopt;
    const MediaSource fileSystem{MediaSourceType::fileSystem};
    const auto storageNameOf = [&id](const QString &extension) {
        return extension.isEmpty() ? id : id + QLatin1Char('.') + extension;
    };

    if (!isImageFileName(name) && isVideoFileName(name)) {
        MediaService &service = mediaService ? *mediaService : sl().get<MediaService>();
        if (std::optional<LocalVideo> video = co_await service.prepareLocalVideo(bytes, name, path)) {
            QString extension = veltrana::extension(*video);
            if (extension.isEmpty())
                extension = fileExtensionOf(name);
            std::int64_t size = sizeBytes;
            try {
                size = co_await mediaSizeBytes(LocalMedia(*video));
            } catch (const std::exception &error) {
                sharedLogger()->error("Could not size the prepared video: {}", error.what());
            }
            co_return StagedFile{
                .media = LocalMedia(*video),
                .displayName = name.isEmpty() ? QStringLiteral("Video") : name,
                .storageName = storageNameOf(extension),
                .isImage = false,
                .contentType = contentTypeForFileName(QStringLiteral("video.") + extension),
                .sizeBytes = size,
            };
        }
    }

    const QString extension = fileExtensionOf(name);
    const auto media = [&]() -> LocalMedia {
        if (isImageFileName(name))
            return LocalImage{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
        if (isVideoFileName(name))
            return LocalVideo{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
        if (extension == QLatin1String("pdf"))
            return LocalPdf{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
        return LocalUnknownMedia{.sourceCanonicalId = id, .file = file, .webFile = webFile, .mediaSource = fileSystem};
    }();
    co_return StagedFile{
        .media = media,
        .displayName = name.isEmpty() ? QStringLiteral("File") : name,
        .storageName = storageNameOf(extension),
        .isImage = isImageFileName(name),
        .contentType = contentTypeForFileName(name),
        .sizeBytes = sizeBytes,
    };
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
