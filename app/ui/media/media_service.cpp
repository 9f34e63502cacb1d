#include "app/ui/media/media_service.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/models/shared_records.h"
#include "app/core/utils/file_utils.h"
#include "app/core/utils/id_generator.h"
#include "app/ui/media/media_processor.h"
#include "app/ui/widgets/snack_bar.h"

#include <QApplication>
#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <spdlog/logger.h>

namespace veltrana {

namespace {

struct FileRead
{
    std::optional<QByteArray> bytes;
    QString error;
};

// The file's content, read beside the user-interface thread.
QCoro::Task<FileRead> readFileAside(QString path)
{
    co_return co_await QtConcurrent::run([path]() -> FileRead {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {std::nullopt, file.errorString()};
        QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            return {std::nullopt, file.errorString()};
        return {std::move(bytes), {}};
    });
}

struct ScaledImage
{
    bool scaled = false;
    QString error;
};

// The image at path scaled down to fit the limits, written to target; nothing is written
// when it fits already.
QCoro::Task<ScaledImage> scaleImageAside(QString path, std::optional<int> maxWidth, std::optional<int> maxHeight,
                                         QString target)
{
    co_return co_await QtConcurrent::run([=]() -> ScaledImage {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        if (image.isNull())
            return {false, reader.errorString()};
        const double width = image.width();
        const double height = image.height();
        double factor = 1;
        if (maxWidth && *maxWidth > 0 && width > *maxWidth)
            factor = std::min(factor, *maxWidth / width);
        if (maxHeight && *maxHeight > 0 && height > *maxHeight)
            factor = std::min(factor, *maxHeight / height);
        if (factor >= 1)
            return {false, {}};
        const QSize size(std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor))));
        const QImage smaller = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImageWriter writer(target);
        if (target.endsWith(QLatin1String(".jpg")))
            writer.setQuality(90);
        if (!writer.write(smaller))
            return {false, writer.errorString()};
        return {true, {}};
    });
}

QString mediaId()
{
    return QString::fromStdString(generateId());
}

std::optional<VeltranaWebFile> webFileOf(const QString &path, const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    return VeltranaWebFile{path, *bytes};
}

LocalVideo preparedVideo(const QString &path, const ProcessedVideo &processed, MediaSourceType source)
{
    const QString file = processed.file ? processed.file->filePath() : path;
    return LocalVideo{
        .sourceCanonicalId = mediaId(),
        .file = records::LocalFile{file},
        .type = MediaType::video,
        .thumbnail = processed.thumbnail,
        .webFile = webFileOf(file, processed.bytes),
        .mediaSource = MediaSource{source},
        .aspectRatio = processed.aspectRatio,
    };
}

// The temporary files a processed video brought (never the user's own file).
QStringList temporaryFilesOf(const ProcessedVideo &processed)
{
    QStringList files;
    if (processed.file)
        files << processed.file->filePath();
    if (processed.thumbnail)
        files << processed.thumbnail->file.path;
    return files;
}

} // namespace

// ---- FileDialogMediaPicker ----

QStringList FileDialogMediaPicker::nameFilters(Kind kind)
{
    switch (kind) {
    case Kind::image:
    case Kind::images:
        return {QStringLiteral("Images (*.apng *.avif *.bmp *.gif *.heic *.heif *.ico *.jfif *.jpeg *.jpg *.png "
                               "*.tif *.tiff *.webp)")};
    case Kind::pdf:
        return {QStringLiteral("PDF documents (*.pdf)")};
    case Kind::video:
        return {QStringLiteral("Videos (*.3gp *.avi *.flv *.m4v *.mkv *.mov *.mp4 *.mpeg *.mpg *.ogv *.webm *.wmv)")};
    }
    return {};
}

QCoro::Task<QStringList> FileDialogMediaPicker::pick(Kind kind)
{
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    dialog->setFileMode(kind == Kind::images ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(nameFilters(kind));
    const QStringList pictures = QStandardPaths::standardLocations(
        kind == Kind::video ? QStandardPaths::MoviesLocation
                            : (kind == Kind::pdf ? QStandardPaths::DocumentsLocation : QStandardPaths::PicturesLocation));
    if (!pictures.isEmpty())
        dialog->setDirectory(pictures.first());
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog)
        co_return QStringList{};
    const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList{};
    dialog->deleteLater();
    co_return chosen;
}

// ---- MediaService ----

MediaService::MediaService() : MediaService(std::make_shared<FileDialogMediaPicker>()) {}

MediaService::MediaService(std::shared_ptr<MediaPicker> picker) : _picker(std::move(picker)) {}

void MediaService::cancelProcessing()
{
    ++_cancellations;
    MediaProcessor::tools().cancelAll();
}

QCoro::Task<std::optional<LocalImage>> MediaService::pickImage(std::optional<int> maxWidth, std::optional<int> maxHeight)
{
    const auto logger = sharedLogger();
    try {
        const QStringList picked = co_await _picker->pick(MediaPicker::Kind::image);
        if (picked.isEmpty())
            co_return std::nullopt;
        QString path = picked.first();
        if (maxWidth || maxHeight) {
            const QString suffix = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? QStringLiteral(".png")
                                                                                              : QStringLiteral(".jpg");
            const QString target = privateTemporaryPath(suffix);
            const ScaledImage scaled = co_await scaleImageAside(path, maxWidth, maxHeight, target);
            if (scaled.scaled) {
                MediaResourceManager::rememberFile(target);
                path = target;
            } else if (!scaled.error.isEmpty()) {
                logger->warn("Could not scale the picked image down: {}", scaled.error.toStdString());
            }
        }
        const FileRead read = co_await readFileAside(path);
        if (!read.bytes)
            logger->error("Failed to read image bytes: {}", read.error.toStdString());
        co_return LocalImage{
            .sourceCanonicalId = mediaId(),
            .file = records::LocalFile{path},
            .type = MediaType::image,
            .webFile = webFileOf(path, read.bytes),
            .mediaSource = MediaSource{MediaSourceType::fileSystem},
            .aspectRatio = MediaProcessor::calculateImageAspectRatio(read.bytes),
        };
    } catch (const std::exception &error) {
        logger->error("Failed to pick image: {}", error.what());
        throw;
    }
}

QCoro::Task<std::optional<std::vector<LocalImage>>> MediaService::pickMultipleImage(QWidget *context)
{
    const auto logger = sharedLogger();
    const QPointer<QWidget> guard(context);
    try {
        QStringList picked = co_await _picker->pick(MediaPicker::Kind::images);
        if (picked.isEmpty())
            co_return std::nullopt;
        if (picked.size() > kMaxPickedImages) {
            if (guard)
                showSnackBar(guard, new SimpleSnackBarContent(QStringLiteral("You can only select up to 8 files")),
                             Sound::fail);
            picked = picked.mid(0, kMaxPickedImages);
        }
        std::vector<LocalImage> images;
        for (const QString &path : picked) {
            const FileRead read = co_await readFileAside(path);
            if (!read.bytes)
                logger->error("Failed to read media bytes: {}", read.error.toStdString());
            logger->info("Picking media with mimeType: {}\nName: {}",
                         QMimeDatabase().mimeTypeForFile(path).name().toStdString(),
                         path.section(QLatin1Char('/'), -1).toStdString());
            images.push_back(LocalImage{
                .sourceCanonicalId = mediaId(),
                .file = records::LocalFile{path},
                .type = MediaType::image,
                .webFile = std::nullopt,
                .mediaSource = MediaSource{MediaSourceType::fileSystem},
                .aspectRatio = MediaProcessor::calculateImageAspectRatio(read.bytes),
            });
        }
        co_return images;
    } catch (const std::exception &error) {
        logger->error("Failed to pick multiple images: {}", error.what());
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalPdf>> MediaService::pickPdf()
{
    const QStringList picked = co_await _picker->pick(MediaPicker::Kind::pdf);
    if (picked.isEmpty() || picked.first().isEmpty())
        co_return std::nullopt;
    co_return LocalPdf{
        .sourceCanonicalId = mediaId(),
        .file = records::LocalFile{picked.first()},
        .type = MediaType::pdf,
        .mediaSource = MediaSource{MediaSourceType::fileSystem},
    };
}

QCoro::Task<std::optional<LocalVideo>> MediaService::pickVideo()
{
    const int cancellations = _cancellations;
    try {
        const QStringList picked = co_await _picker->pick(MediaPicker::Kind::video);
        if (picked.isEmpty())
            co_return std::nullopt;
        const ProcessedVideo processed = co_await MediaProcessor::processVideo(QFileInfo(picked.first()), std::nullopt);
        if (_cancellations != cancellations) {
            MediaResourceManager::cleanupFiles(temporaryFilesOf(processed));
            co_return std::nullopt;
        }
        co_return preparedVideo(picked.first(), processed, MediaSourceType::gallery);
    } catch (const MediaCancelledError &) {
        sharedLogger()->info("Video processing cancelled");
        co_return std::nullopt;
    } catch (const std::exception &error) {
        sharedLogger()->error("Failed to pick video: {}", error.what());
    }
    MediaResourceManager::cleanup();
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalImage>> MediaService::pickAndCropImage()
{
    try {
        co_return co_await pickImage();
    } catch (const std::exception &error) {
        sharedLogger()->error("Failed to pick and crop image: {}", error.what());
    }
    MediaResourceManager::cleanup();
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalVideo>> MediaService::prepareLocalVideo(std::optional<QByteArray> bytes, QString name,
                                                                       QString path)
{
    Q_UNUSED(name);
    const int cancellations = _cancellations;
    try {
        const ProcessedVideo processed = co_await MediaProcessor::processVideo(QFileInfo(path), bytes);
        if (_cancellations != cancellations) {
            MediaResourceManager::cleanupFiles(temporaryFilesOf(processed));
            co_return std::nullopt;
        }
        co_return preparedVideo(path, processed, MediaSourceType::fileSystem);
    } catch (const MediaCancelledError &) {
        sharedLogger()->info("Video preparation cancelled");
    } catch (const std::exception &error) {
        sharedLogger()->error("Failed to prepare local video: {}", error.what());
    }
    co_return std::nullopt;
}

} // namespace veltrana
