#pragma once

// Stored files (uploads) as the App sees them: references by path, uploads with progress
// snapshots, download addresses and deletion.
//
// Transport-neutral: InProcessStorage works on an ObjectStore in the same process;
// RemoteStorage (remote/remote_storage.h) speaks HTTP to veltrana-backend. Both store the
// metadata given (content type, cache control) and nothing else. Main thread only.
//
// Failures are BackendError: "invalid-argument" (a bad path segment — at once, from the
// reference builders — an unreadable file, a file over the size limit, an upload to the
// root, a content type that is not one media type), "permission-denied" (the access rules), "not-found" (no object there),
// "unauthenticated" (the sign-in has ended).

#include "backend/common/errors.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana::backend {

// A location in the file store; the root has no segments. A plain value.
class StorageReference
{
public:
    StorageReference() = default;
    // "a/b/c"; "" and "/" give the root. Throws "invalid-argument" for a bad segment
    // (empty between slashes, ".", "..", over 1500 bytes).
    static StorageReference fromPath(std::string_view path);

    // A reference below this one; `path` may hold several segments ("a/b").
    StorageReference child(std::string_view path) const;
    // None for the root.
    std::optional<StorageReference> parent() const;

    bool isRoot() const { return _segments.empty(); }
    const std::vector<std::string> &segments() const { return _segments; }
    std::string fullPath() const;
    std::string name() const; // the last segment; "" for the root

    bool operator==(const StorageReference &) const = default;

private:
    std::vector<std::string> _segments;
};

struct SettableMetadata
{
    std::optional<std::string> contentType;
    std::optional<std::string> cacheControl;
};

struct TaskSnapshot
{
    enum class State { Running, Success, Error };
    State state = State::Running;
    std::int64_t bytesTransferred = 0;
    std::int64_t totalBytes = 0;
    StorageReference ref;
};

namespace detail {
struct UploadState;
}

// An upload in progress. Copies share the same upload.
class UploadTask
{
public:
    explicit UploadTask(std::shared_ptr<detail::UploadState> state);

    // Running snapshots as bytes go up, then one Success snapshot and the end of the
    // stream, or an error. A listener that starts late first gets the latest snapshot.
    async::Stream<TaskSnapshot> snapshotEvents() const;
    // The final (Success) snapshot; rethrows the failure.
    QCoro::Task<TaskSnapshot> result() const;
    // Stops the transfer: unless it already finished, the task fails with "cancelled" and
    // nothing is stored. Calling it again, or after the end, does nothing.
    void cancel() const;
    // The latest snapshot.
    TaskSnapshot snapshot() const;

private:
    std::shared_ptr<detail::UploadState> _state;
};

class Storage
{
public:
    virtual ~Storage() = default;

    StorageReference ref(std::string_view path = {}) const { return StorageReference::fromPath(path); }

    // Starts uploading the local file to `ref` with the metadata; returns at once.
    virtual UploadTask putFile(const StorageReference &ref, std::filesystem::path file,
                               SettableMetadata metadata = {}) = 0;
    // The object's download address (it carries a secret token: never log it).
    virtual QCoro::Task<std::string> downloadUrl(const StorageReference &ref) = 0;
    virtual QCoro::Task<> deleteObject(const StorageReference &ref) = 0;
};

namespace detail {

// Shared by an upload's producer and its UploadTask copies.
struct UploadState
{
    TaskSnapshot latest;
    bool finished = false;
    std::exception_ptr failure;
    std::vector<async::Emitter<TaskSnapshot>> listeners;
    std::vector<std::coroutine_handle<>> waiters;

    void progress(TaskSnapshot snapshot);
    void succeed(TaskSnapshot snapshot);
    void fail(std::exception_ptr error);
    // Marks the upload cancelled and stops a transfer in flight (abortTransfer).
    void cancel();

    bool cancelRequested = false;
    // Set by the producer while a transfer runs; stops it at once.
    std::function<void()> abortTransfer;

private:
    void _finish();
};

} // namespace detail
} // namespace veltrana::backend
