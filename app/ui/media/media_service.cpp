/*
 * Lets the user choose media in a file dialog and turns the chosen paths into records with an id,
 * a type, a source and, for images and videos, an aspect ratio. The picker only yields paths;
 * images are then read, and where limits are given scaled, beside the user-interface thread, and
 * videos go through MediaProcessor. An empty list from the picker means that nothing was chosen.
 * Video runs compare a cancellation counter from their start with its value at the end, so a
 * result that completes after a cancellation is discarded. The coroutines use members after
 * suspending, so the service must outlive them.
 */
#include "app/ui/media/media_service.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/models/shared_records.h"
#include "app/core/utils/file_utils.h"
#include "app/core/utils/id_generator.h"
#include "app/ui/media/media_processor.h"
#include "app/ui/media/run_aside.h"
#include "app/ui/widgets/snack_bar.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPointer>
#include <QStandardPaths>

#include <spdlog/logger.h>

namespace veltrana {

namespace {

// bytes is empty only on failure, and error then holds the reason. An empty file is a success with
// present, zero-length bytes.
struct FileRead
{
    std::optional<QByteArray> bytes;
    QString error;
};

// The file's content, read beside the user-interface thread.
QCoro::Task<FileRead> readFileAside(QString path)
{
    // The lambda owns a copy of the path and touches nothing but its own objects, as it runs off
    // the user-interface thread.
    auto reading = runAside([path]() -> FileRead {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {std::nullopt, file.errorString()};
        QByteArray bytes = file.readAll();
        // readAll() reports no failure itself and returns what it got so far, so without this
        // check a truncated read would pass for the whole file.
        if (file.error() != QFileDevice::NoError)
            return {std::nullopt, file.errorString()};
        return {std::move(bytes), {}};
    });
    co_return co_await std::move(reading);
}

// Three outcomes: scaled is true when the target was written; false with no error means the image
// fits already; false with an error means reading or writing failed.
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
    auto scaling = runAside([=]() -> ScaledImage {
        QImageReader reader(path);
        // Applies the stored rotation before measuring, so the limits are compared with the
        // upright width and height.
        reader.setAutoTransform(true);
        QImage image = reader.read();
        if (image.isNull())
            return {false, reader.errorString()};
        const double width = image.width();
        const double height = image.height();
        // The smaller factor wins, so both limits hold and the proportions stay. For 4000 x 3000
        // with limits of 1000 x 1000, the width gives 0.25 and the height 0.33, so the result is
        // 1000 x 750. A missing, zero or negative limit is ignored.
        double factor = 1;
        if (maxWidth && *maxWidth > 0 && width > *maxWidth)
            factor = std::min(factor, *maxWidth / width);
        if (maxHeight && *maxHeight > 0 && height > *maxHeight)
            factor = std::min(factor, *maxHeight / height);
        if (factor >= 1)
            return {false, {}};
        // At least one pixel per side, since an image scaled to a zero side is null. A 5000 x 2
        // picture limited to a width of 100 would round to a height of 0 and gets 1. The aspect
        // ratio is already in these numbers, so scaled() is told to ignore it.
        const QSize size(std::max(1, int(std::lround(width * factor))), std::max(1, int(std::lround(height * factor))));
        const QImage smaller = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QImageWriter writer(target);
        if (target.endsWith(QLatin1String(".jpg")))
            writer.setQuality(90);
        if (!writer.write(smaller))
            return {false, writer.errorString()};
        return {true, {}};
    });
    co_return co_await std::move(scaling);
}

// Where an image scaled down is written: a PNG stays a PNG, anything else becomes a JPEG.
// (Coroutines here keep conditional expressions and string literals in plain functions:
// GCC 12 mishandles their temporaries across a suspension.)
QString scaledImagePath(const QString &original)
{
    // Decided by the name alone, in upper or lower case; the content is not looked at.
    if (original.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
        return privateTemporaryPath(QStringLiteral(".png"));
    return privateTemporaryPath(QStringLiteral(".jpg"));
}

// The dialog can be null here because it may be destroyed while the user is choosing. That case
// and a dismissed dialog both give an empty list.
QStringList selectedFilesOf(QFileDialog *dialog, int result)
{
    if (!dialog || result != QDialog::Accepted)
        return {};
    return dialog->selectedFiles();
}

// The scaled copy when the image was scaled (remembered among the temporary files), else
// the original.
QString keptPath(const QString &original, const QString &target, const ScaledImage &scaled)
{
    if (scaled.scaled) {
        // Only a copy that was really written is put on the list of temporary files; the original
        // never is.
        MediaResourceManager::rememberFile(target);
        return target;
    }
    // A failed scaling does not fail the pick: it is logged, and the image goes on at its full
    // size. An empty error means that it fitted.
    if (!scaled.error.isEmpty())
        sharedLogger()->warn("Could not scale the picked image down: {}", scaled.error.toStdString());
    return original;
}

// The image at path, or a copy scaled down to fit the limits.
QCoro::Task<QString> pathWithinLimits(QString path, std::optional<int> maxWidth, std::optional<int> maxHeight)
{
    if (!maxWidth && !maxHeight)
        co_return path;
    // Without limits the image was returned above and is never decoded. From here on a target path
    // is chosen first, although it stays unused when the image fits.
    const QString target = scaledImagePath(path);
    auto scaling = scaleImageAside(path, maxWidth, maxHeight, target);
    const ScaledImage scaled = co_await std::move(scaling);
    co_return keptPath(path, target, scaled);
}

QString mediaId()
{
    return QString::fromStdString(generateId());
}

// Present but empty bytes still give a web file; only missing bytes, as after a failed read, give
// none.
std::optional<VeltranaWebFile> webFileOf(const QString &path, const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return std::nullopt;
    return VeltranaWebFile{path, *bytes};
}

LocalVideo preparedVideo(const QString &path, const ProcessedVideo &processed, MediaSourceType source)
{
    // processed.file is missing when processing failed before it settled on a file; the path that
    // was handed in is used then.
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
    // When compression kept the original, the list contains that very path. MediaResourceManager
    // only forgets a path outside the private temporary folder, which is what keeps the user's
    // file on disk.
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
    // The switch has no default branch; the empty list after it answers a value outside the listed
    // kinds.
    switch (kind) {
    case Kind::image:
    case Kind::images:
        return {QStringLiteral("Images (*.apng *.avif *.bmp *.gif *.heic *.heif *.ico *.jfif *.jpeg *.jpg *.png "
                               "*.tif *.tiff *.webp)")};
    case Kind::pdf:
        return {QStringLiteral("PDF documents (*.pdf)")};
    case Kind::video:
        return {QStringLiteral("Videos (*.3gp *.avi *.flv *.m4v *.mkv *.mov *.mp4 *.mpeg *.mpg *.ogv *.webm *.wmv)")};
    case Kind::audio:
        return {QStringLiteral("Audio (*.aac *.flac *.m4a *.mp3 *.oga *.ogg *.opus *.wav *.wma)")};
    case Kind::files:
        return {QStringLiteral("All files (*)")};
    }
    return {};
}

QCoro::Task<QStringList> FileDialogMediaPicker::pick(Kind kind)
{
    // The dialog belongs to the active window and is destroyed with it, possibly during the wait
    // below. The QPointer then turns null instead of dangling.
    QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow());
    // Only the kinds images and files allow several selections; the others yield at most one path,
    // which their callers take with first().
    dialog->setFileMode(kind == Kind::images || kind == Kind::files ? QFileDialog::ExistingFiles
                                                                    : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilters(nameFilters(kind));
    QStandardPaths::StandardLocation start = QStandardPaths::PicturesLocation;
    if (kind == Kind::video)
        start = QStandardPaths::MoviesLocation;
    else if (kind == Kind::audio)
        start = QStandardPaths::MusicLocation;
    else if (kind == Kind::pdf || kind == Kind::files)
        start = QStandardPaths::DocumentsLocation;
    // The list can be empty when the platform knows no such folder; the dialog then keeps its own
    // starting directory.
    const QStringList pictures = QStandardPaths::standardLocations(start);
    if (!pictures.isEmpty())
        dialog->setDirectory(pictures.first());
    // open() shows the dialog and returns at once. The coroutine suspends until finished is
    // emitted, so no nested event loop runs.
    dialog->open();
    auto finished = qCoro(dialog.data(), &QFileDialog::finished);
    const int result = co_await std::move(finished);
    const QStringList chosen = selectedFilesOf(dialog.data(), result);
    // Checked again because the wait may have outlived the dialog. deleteLater() is used since the
    // coroutine may be resumed from the dialog's own signal, where deleting it directly would
    // destroy the sender during the emission.
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

// ---- MediaService ----

MediaService::MediaService() : MediaService(std::make_shared<FileDialogMediaPicker>()) {}

MediaService::MediaService(std::shared_ptr<MediaPicker> picker) : _picker(std::move(picker)) {}

// Two measures together: cancelAll() stops the tools at work, and the counter reaches runs that no
// tool is working for at this moment, such as one whose dialog is still open. The counter goes up
// first, so a run resumed by cancelAll() already sees the new value.
void MediaService::cancelProcessing()
{
    ++_cancellations;
    MediaProcessor::tools().cancelAll();
}

// Picks one image, shrinks it when limits are given and reads the resulting file. Unlike the other
// picks it logs an exception and throws it on, so callers must be ready for it; pickAndCropImage
// catches it.
QCoro::Task<std::optional<LocalImage>> MediaService::pickImage(std::optional<int> maxWidth, std::optional<int> maxHeight)
{
    const auto logger = sharedLogger();
    try {
        auto picking = _picker->pick(MediaPicker::Kind::image);
        const QStringList picked = co_await std::move(picking);
        if (picked.isEmpty())
            co_return std::nullopt;
        auto sizing = pathWithinLimits(picked.first(), maxWidth, maxHeight);
        const QString path = co_await std::move(sizing);
        // Reads the scaled copy if there is one, so the bytes, the path and the aspect ratio in
        // the record describe the same file.
        auto reading = readFileAside(path);
        const FileRead read = co_await std::move(reading);
        // An unreadable file is still returned as a pick, only without a web file and an aspect
        // ratio.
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
    // The widget can be destroyed while the dialog is open or a file is being read, so it is
    // watched instead of kept as a plain pointer.
    const QPointer<QWidget> guard(context);
    try {
        auto picking = _picker->pick(MediaPicker::Kind::images);
        QStringList picked = co_await std::move(picking);
        if (picked.isEmpty())
            co_return std::nullopt;
        // Too large a selection is cut, not refused: the first kMaxPickedImages paths stay, in the
        // dialog's order. The cut does not depend on the widget; only the message is left out when
        // the widget is gone.
        if (picked.size() > kMaxPickedImages) {
            if (guard)
                showSnackBar(guard, new SimpleSnackBarContent(QStringLiteral("You can only select up to 8 files")),
                             Sound::fail);
            picked = picked.mid(0, kMaxPickedImages);
        }
        std::vector<LocalImage> images;
        // The files are read one after another, which keeps the order of the selection and holds
        // the bytes of just one file at a time. They serve only to measure the image, so the
        // record carries no web file. An unreadable image stays in the list without an aspect
        // ratio.
        for (const QString &path : picked) {
            auto reading = readFileAside(path);
            const FileRead read = co_await std::move(reading);
            if (!read.bytes)
                logger->error("Failed to read media bytes: {}", read.error.toStdString());
            // The logged name is the part after the last slash: "/a/b/c.jpg" gives "c.jpg". Qt
            // uses forward slashes in paths on Windows too.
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
        // A failure part-way drops the images gathered so far, and the caller gets nullopt, the
        // same answer as for an empty selection.
        logger->error("Failed to pick multiple images: {}", error.what());
    }
    co_return std::nullopt;
}

// Only the path is recorded; the document is neither opened nor checked here. Nothing is caught
// either, so an exception from the picker reaches the caller.
QCoro::Task<std::optional<LocalPdf>> MediaService::pickPdf()
{
    auto picking = _picker->pick(MediaPicker::Kind::pdf);
    const QStringList picked = co_await std::move(picking);
    if (picked.isEmpty() || picked.first().isEmpty())
        co_return std::nullopt;
    co_return LocalPdf{
        .sourceCanonicalId = mediaId(),
        .file = records::LocalFile{picked.first()},
        .type = MediaType::pdf,
        .mediaSource = MediaSource{MediaSourceType::fileSystem},
    };
}

// A dismissed dialog gives an empty list rather than nullopt. Empty paths are removed, and the
// rest keep their order.
QCoro::Task<QStringList> MediaService::pickAnyFiles()
{
    auto picking = _picker->pick(MediaPicker::Kind::files);
    QStringList picked = co_await std::move(picking);
    picked.removeAll(QString());
    co_return picked;
}

QCoro::Task<std::optional<QString>> MediaService::pickAudioFile()
{
    auto picking = _picker->pick(MediaPicker::Kind::audio);
    const QStringList picked = co_await std::move(picking);
    if (picked.isEmpty() || picked.first().isEmpty())
        co_return std::nullopt;
    co_return picked.first();
}

QCoro::Task<std::optional<LocalVideo>> MediaService::pickVideo()
{
    // Read before the dialog opens, so a cancellation while the user is still choosing counts as
    // well.
    const int cancellations = _cancellations;
    try {
        auto picking = _picker->pick(MediaPicker::Kind::video);
        const QStringList picked = co_await std::move(picking);
        if (picked.isEmpty())
            co_return std::nullopt;
        // No bytes are handed in, so the finished record has no web file.
        auto processing = MediaProcessor::processVideo(QFileInfo(picked.first()), std::nullopt);
        const ProcessedVideo processed = co_await std::move(processing);
        // Catches a cancellation that did not surface as an exception. If the count was 3 at the
        // start and is 4 now, the finished result is dropped and its temporary files are deleted.
        if (_cancellations != cancellations) {
            MediaResourceManager::cleanupFiles(temporaryFilesOf(processed));
            co_return std::nullopt;
        }
        co_return preparedVideo(picked.first(), processed, MediaSourceType::gallery);
    } catch (const MediaCancelledError &) {
        // processVideo has already deleted what the run made before it threw, so nothing is left
        // to clean up here.
        sharedLogger()->info("Video processing cancelled");
        co_return std::nullopt;
    } catch (const std::exception &error) {
        sharedLogger()->error("Failed to pick video: {}", error.what());
    }
    // Reached only after a failure other than a cancellation, as the other ways out return
    // earlier.
    MediaResourceManager::cleanup();
    co_return std::nullopt;
}

// Calls pickImage without size limits and turns the exception it may throw into nullopt, so
// callers need no handler of their own.
QCoro::Task<std::optional<LocalImage>> MediaService::pickAndCropImage()
{
    try {
        auto picking = pickImage();
        std::optional<LocalImage> image = co_await std::move(picking);
        co_return image;
    } catch (const std::exception &error) {
        sharedLogger()->error("Failed to pick and crop image: {}", error.what());
    }
    MediaResourceManager::cleanup();
    co_return std::nullopt;
}

// Does for a video whose path is already known what pickVideo does after its dialog, with the same
// counter check. The given bytes pass through processing unchanged and end up in the record's web
// file. Cancellation and failure both give nullopt; they differ only in the log.
QCoro::Task<std::optional<LocalVideo>> MediaService::prepareLocalVideo(std::optional<QByteArray> bytes, QString name,
                                                                       QString path)
{
    Q_UNUSED(name);
    const int cancellations = _cancellations;
    try {
        auto processing = MediaProcessor::processVideo(QFileInfo(path), bytes);
        const ProcessedVideo processed = co_await std::move(processing);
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
