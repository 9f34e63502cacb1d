#pragma once

// Files that users attach or pick, put into the backend's file store.
//
// upload() stores a local file under the folder named by `paths` (each part a child of
// the previous; an empty first part is the root) and the file name, declaring its
// content type (knownContentTypeForFileName, file_types.h) and the cache control
// "private, max-age=31536000, immutable". It reports progress as (bytes sent, total
// bytes, an empty third value), then either success once, with the stored file (its
// full path twice, its name and its first download address), or failure once. Its task
// completes as soon as the upload has started; it fails before any byte is sent for an
// empty path list ("Paths cannot be empty") or a file name that is not one plain path
// segment.
//
// uploadLocalMedia does the same for a picked medium and tells its caller of exactly one
// outcome; a medium whose file is gone is reported to onError and nothing is sent.
//
// Both return an UploadHandle: cancel() (for example when the caller's time-out expires)
// stops all reporting, reports an UploadCancelledError to onError (unless an outcome was
// already reported), and removes the stored object should the store still complete the
// upload (the store's client cannot abort an upload under way). An upload runs on when
// its handle is dropped.
//
// deleteFile removes the object at the stored file's path, deleteByDownloadUrl the object its
// download address names; failures reach the caller.
//
// All callbacks run on the main thread. The storage client must outlive every upload.
// Download addresses carry a secret token and are never logged.

#include "app/core/models/media.h"
#include "app/core/models/shared_records.h"

#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <spdlog/logger.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace veltrana::backend {
class Storage;
}

namespace veltrana {

inline constexpr const char *kUploadCacheControl = "private, max-age=31536000, immutable";

using UploadErrorCallback = std::function<void(std::exception_ptr error)>;
using UploadProgressCallback = std::function<void(double bytesTransferred, double totalBytes, QVariant unused)>;
using UploadSuccessCallback = std::function<void(const FirebaseStorageFile &file)>;

class UploadCancelledError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
struct UploadControl;
}

// Controls one upload. Copies share it; an empty handle controls nothing.
class UploadHandle
{
public:
    UploadHandle() = default;
    explicit UploadHandle(std::shared_ptr<detail::UploadControl> control) : _control(std::move(control)) {}

    void cancel();
    // True until an outcome was reported or the upload was cancelled.
    bool isActive() const;

private:
    std::shared_ptr<detail::UploadControl> _control;
};

// The path of the object a download address of the file store names: the percent-decoded
// part after "/v0/o/", up to the query ("https://host/v0/o/a%2Fb.png?alt=media&token=T"
// names "a/b.png"); none when the address holds no such part or no valid object path
// (backend::parseDownloadUrl, the backend's own reading).
std::optional<QString> storagePathOfDownloadUrl(const QString &url);

class RemoteFileStorageService
{
public:
    // The storage client registered in sl().
    RemoteFileStorageService();
    explicit RemoteFileStorageService(std::shared_ptr<backend::Storage> storage,
                                      std::shared_ptr<spdlog::logger> logger = nullptr);

    UploadHandle uploadLocalMedia(QString fileName, QStringList paths, const LocalMedia &media,
                                  UploadErrorCallback onError, UploadProgressCallback onProgress,
                                  UploadSuccessCallback onSuccess);

    QCoro::Task<UploadHandle> upload(QString filePath, QString fileName, UploadErrorCallback onError,
                                     UploadProgressCallback onProgress, UploadSuccessCallback onSuccess,
                                     QStringList paths);

    QCoro::Task<> deleteFile(FirebaseStorageFile file);
    // Removes the object a download address names; fails (invalid-argument) for an address
    // that names none.
    QCoro::Task<> deleteByDownloadUrl(QString url);

private:
    // Starts the transfer; throws (before any byte is sent) for a bad folder or name.
    void _start(std::shared_ptr<detail::UploadControl> control, QString filePath, QString fileName,
                QStringList paths);

    std::shared_ptr<backend::Storage> _storage;
    std::shared_ptr<spdlog::logger> _logger;
};

} // namespace veltrana
