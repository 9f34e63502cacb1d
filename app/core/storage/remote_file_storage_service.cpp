/*
 * Sends local files to the file store and deletes stored ones. uploadLocalMedia and upload put the
 * caller's callbacks into one shared UploadControl and pass it to _start, which checks folder and
 * name, begins the transfer and listens to its snapshots. A success snapshot starts a look-up of
 * the download address, and that look-up's result decides what the caller hears. Errors end at the
 * same control, and the returned handle shares it too, so a cancel changes what later snapshots
 * do. The delete methods use no control and let failures out to whoever awaits them.
 */
#include "app/core/storage/remote_file_storage_service.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/core/storage/file_types.h"
#include "backend/client/storage.h"
#include "backend/common/download_url.h"
#include "backend/common/errors.h"

#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>

namespace veltrana {

namespace detail {

// One upload's state: the caller's callbacks behind one-shot guards, the listening to
// the store's snapshots and the cancel mark.
struct UploadControl
{
    UploadErrorCallback onError;
    UploadProgressCallback onProgress;
    UploadSuccessCallback onSuccess;
    // The two report methods check all three flags, so at most one of these first two turns true.
    // A cancel can still come after either and sets its own flag beside it.
    bool failureReported = false;
    bool successReported = false;
    bool cancelled = false;
    // Kept after a cancel, to remove an object the store still completes.
    async::Subscription snapshots;
    // Stops the store's transfer.
    std::function<void()> cancelTransfer;

    bool settled() const { return failureReported || successReported || cancelled; }

    void reportFailure(std::exception_ptr error)
    {
        if (failureReported || successReported || cancelled)
            return;
        // Set before the callback runs: a caller that cancels its handle from inside onError then
        // counts as already told and gets no second error.
        failureReported = true;
        if (onError)
            onError(error);
    }

    void reportSuccess(const FirebaseStorageFile &file)
    {
        if (failureReported || successReported || cancelled)
            return;
        // Raised first here as well. When onSuccess throws, the exception lands in the look-up
        // coroutine's handler, whose reportFailure then finds the outcome taken, so the caller
        // does not hear both.
        successReported = true;
        if (onSuccess)
            onSuccess(file);
    }

    void reportProgress(const backend::TaskSnapshot &snapshot)
    {
        if (settled() || !onProgress)
            return;
        // The limits keep the pair usable for a fraction: an empty file at 0 of 0 bytes arrives as
        // 0 and 1, so dividing gives 0.
        onProgress(double(std::max<std::int64_t>(0, snapshot.bytesTransferred)),
                   double(std::max<std::int64_t>(1, snapshot.totalBytes)), QVariant());
    }
};

} // namespace detail

namespace {

// Errors that are not exceptions of ours arrive as an exception with their text.
std::exception_ptr asException(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &) {
        // The original pointer goes back, so the error keeps its own type for a caller that
        // catches it by type.
        return error;
    } catch (...) {
        return std::make_exception_ptr(std::runtime_error(async::describeException(error)));
    }
}

// Ends a listening from outside its own callbacks.
void releaseLater(const std::shared_ptr<detail::UploadControl> &control)
{
    // The queued call waits for the event loop, so the subscription is not cancelled while one of
    // its own callbacks is still running. The captured copy keeps the control alive until then.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [control] { control->snapshots.cancel(); }, Qt::QueuedConnection);
}

QString mediumKind(const LocalMedia &media)
{
    return media.visit([](const auto &member) {
        const auto name = std::remove_cvref_t<decltype(member)>::schema().className;
        return QString::fromUtf8(name.data(), qsizetype(name.size()));
    });
}

} // namespace

void UploadHandle::cancel()
{
    if (!_control || _control->cancelled)
        return;
    const bool reported = _control->failureReported || _control->successReported;
    // Marked before the transfer is stopped, so an error that the stop brings about finds the mark
    // and is neither logged nor reported.
    _control->cancelled = true;
    // The exchange empties the field, so the stop runs at most once and the task copy inside it is
    // let go.
    if (auto stop = std::exchange(_control->cancelTransfer, nullptr))
        stop();
    // onError is called directly because reportFailure would return at once now that the cancel
    // mark is set.
    if (!reported && _control->onError)
        _control->onError(std::make_exception_ptr(UploadCancelledError("Upload cancelled")));
}

bool UploadHandle::isActive() const
{
    return _control && !_control->settled();
}

RemoteFileStorageService::RemoteFileStorageService() : RemoteFileStorageService(sl().getShared<backend::Storage>()) {}

RemoteFileStorageService::RemoteFileStorageService(std::shared_ptr<backend::Storage> storage,
                                                   std::shared_ptr<spdlog::logger> logger)
    : _storage(std::move(storage)), _logger(logger ? std::move(logger) : sharedLogger())
{
}

// Turns an exception from _start into a call of onError, so the caller gets a handle in that case
// too. That call happens before this method returns: a handle from a failed start is already
// inactive, and onError must not count on holding it.
UploadHandle RemoteFileStorageService::uploadLocalMedia(QString fileName, QStringList paths, const LocalMedia &media,
                                                        UploadErrorCallback onError,
                                                        UploadProgressCallback onProgress,
                                                        UploadSuccessCallback onSuccess)
{
    auto control = std::make_shared<detail::UploadControl>();
    control->onError = std::move(onError);
    control->onProgress = std::move(onProgress);
    control->onSuccess = std::move(onSuccess);

    const QString path = media.file().path;
    const QFileInfo info(path);
    // A relative path is refused, as it would depend on the process's working directory; a
    // directory fails isFile.
    if (path.isEmpty() || !info.isAbsolute() || !info.isFile() || !info.isReadable()) {
        const auto error = std::make_exception_ptr(std::runtime_error(
            ("Cannot upload " + mediumKind(media) + ": no file at '" + path
             + "'. The pick produced a path that is not readable — an iCloud asset that never materialised, or a "
               "temp file the OS reclaimed before send.")
                .toStdString()));
        logWithError(*_logger, LogLevel::error, "Native upload source missing", async::describeException(error), {});
        control->reportFailure(error);
        return UploadHandle(control);
    }
    try {
        _start(control, path, std::move(fileName), std::move(paths));
    } catch (...) {
        const auto failure = std::current_exception();
        logWithError(*_logger, LogLevel::error, "Native upload threw before it could start",
                     async::describeException(failure), {});
        control->reportFailure(asException(failure));
    }
    return UploadHandle(control);
}

// Unlike in uploadLocalMedia, a throw from _start is not caught: it is stored in the task and
// comes out where the caller awaits it, without a call of onError. Nothing is awaited in the body,
// so the transfer has begun by the time the call returns.
QCoro::Task<UploadHandle> RemoteFileStorageService::upload(QString filePath, QString fileName,
                                                           UploadErrorCallback onError,
                                                           UploadProgressCallback onProgress,
                                                           UploadSuccessCallback onSuccess, QStringList paths)
{
    auto control = std::make_shared<detail::UploadControl>();
    control->onError = std::move(onError);
    control->onProgress = std::move(onProgress);
    control->onSuccess = std::move(onSuccess);
    _start(control, std::move(filePath), std::move(fileName), std::move(paths));
    co_return UploadHandle(control);
}

void RemoteFileStorageService::_start(std::shared_ptr<detail::UploadControl> control, QString filePath,
                                      QString fileName, QStringList paths)
{
    if (paths.isEmpty())
        throw std::invalid_argument("Paths cannot be empty");
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QLatin1String(".")
        || fileName == QLatin1String(".."))
        throw std::invalid_argument("The file name must be one plain path segment");

    // Each part becomes a child of the one before: paths {"chats", "42"} with "a.png" gives
    // ref("chats"), then child "42", then the target chats/42/a.png.
    backend::StorageReference folder = _storage->ref(paths.first().toStdString());
    for (qsizetype i = 1; i < paths.size(); ++i)
        folder = folder.child(paths[i].toStdString());
    const backend::StorageReference target = folder.child(fileName.toStdString());

    backend::SettableMetadata metadata;
    if (const auto type = knownContentTypeForFileName(fileName))
        metadata.contentType = type->toStdString();
    metadata.cacheControl = kUploadCacheControl;

    if (control->cancelled)
        return;
    const backend::UploadTask task =
        _storage->putFile(target, std::filesystem::path(filePath.toStdString()), std::move(metadata));
    control->cancelTransfer = [task] { task.cancel(); };
    // Copies for the callbacks below, which do not capture `this` and so keep working after the
    // service object is gone.
    const auto storage = _storage;
    const auto logger = _logger;
    const auto stored = std::make_shared<const backend::StorageReference>(target);

    // The task's snapshots tell everything: progress, success, and (as the stream's error)
    // the failure of the task as a whole. The listening holds the control until the stream
    // ends (releaseLater breaks that cycle), so an upload runs on without its handle.
    auto onSnapshot = [c = control, storage, logger, stored](const backend::TaskSnapshot &snapshot) {
        if (snapshot.state != backend::TaskSnapshot::State::Success) {
            c->reportProgress(snapshot);
            return;
        }
        if (c->cancelled) {
            // The store finished an upload its caller gave up on: remove what it stored.
            async::spawn(
                [](std::shared_ptr<backend::Storage> s, std::shared_ptr<const backend::StorageReference> ref,
                   std::shared_ptr<spdlog::logger> log) -> QCoro::Task<> {
                    // What the coroutine needs comes in as parameters, which are kept in its
                    // frame. Captures would live in the temporary lambda object, which is gone
                    // once the spawn statement ends, while the delete may still be waiting.
                    std::exception_ptr failure;
                    try {
                        co_await s->deleteObject(*ref);
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    if (failure)
                        logWithError(*log, LogLevel::warning, "Failed to remove the object of a cancelled upload",
                                     async::describeException(failure), {});
                }(storage, stored, logger),
                "Cancelled upload");
            return;
        }
        if (c->successReported)
            return;
        async::spawn(
            [](std::shared_ptr<detail::UploadControl> ctl, std::shared_ptr<backend::Storage> s,
               std::shared_ptr<const backend::StorageReference> ref,
               std::shared_ptr<spdlog::logger> log) -> QCoro::Task<> {
                std::exception_ptr failure;
                try {
                    // Until the address arrives the outcome is open: isActive() stays true, and a
                    // cancel in this gap makes reportSuccess do nothing.
                    const std::string url = co_await s->downloadUrl(*ref);
                    const QString fullPath = QString::fromStdString(ref->fullPath());
                    ctl->reportSuccess(FirebaseStorageFile{fullPath, QString::fromStdString(ref->name()), fullPath,
                                                           QString::fromStdString(url)});
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) {
                    logWithError(*log, LogLevel::error, "Failed to resolve uploaded file",
                                 async::describeException(failure), {});
                    ctl->reportFailure(asException(failure));
                }
            }(c, storage, std::make_shared<const backend::StorageReference>(snapshot.ref), logger),
            "Upload");
    };
    auto onFailure = [c = control, logger](std::exception_ptr error) {
        // After a cancel the caller has already been told, so only the release of the listening
        // remains.
        if (!c->cancelled) {
            logWithError(*logger, LogLevel::error, "Failed to upload file", async::describeException(error), {});
            c->reportFailure(asException(error));
        }
        releaseLater(c);
    };
    auto onDone = [c = control] { releaseLater(c); };
    control->snapshots = task.snapshotEvents().listen(std::move(onSnapshot), std::move(onFailure), std::move(onDone));
}

QCoro::Task<> RemoteFileStorageService::deleteFile(FirebaseStorageFile file)
{
    co_await _storage->deleteObject(_storage->ref(file.path.toStdString()));
}

std::optional<QString> storagePathOfDownloadUrl(const QString &url)
{
    const auto parsed = backend::parseDownloadUrl(url.toStdString());
    if (!parsed)
        return std::nullopt;
    return QString::fromStdString(parsed->path.text());
}

QCoro::Task<> RemoteFileStorageService::deleteByDownloadUrl(QString url)
{
    const std::optional<QString> path = storagePathOfDownloadUrl(url);
    if (!path)
        backend::throwInvalidArgument("Not the download address of a stored file.");
    // The path is dereferenced from here on without a further check, which relies on
    // throwInvalidArgument leaving by exception.
    const backend::StorageReference ref = _storage->ref(path->toStdString());
    co_await _storage->deleteObject(ref);
}

} // namespace veltrana
