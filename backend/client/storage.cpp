/*
 * Builds storage references from paths and carries the state of an upload from its producer to
 * those who watch it. The producer calls progress as often as it likes, then succeed or fail,
 * which marks the state finished, lets go of the listeners and wakes the coroutines waiting in
 * result(). UploadTask copies read this state or ask it to cancel. Stream ends after a success and
 * wake-ups are queued on the event loop, not run inside the producer's call.
 */
#include "backend/client/storage.h"

#include "backend/common/object_path.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace veltrana::backend {

namespace {

// One leading slash is dropped, so "/a/b" and "a/b" both give a and b. "a//b", "a/" and "//a"
// leave an empty segment and are rejected. An empty path gives no segments, so child("") equals
// the reference it was called on.
std::vector<std::string> splitSegments(std::string_view path)
{
    std::vector<std::string> segments;
    if (path.empty() || path == "/")
        return segments;
    if (path.front() == '/')
        path.remove_prefix(1);
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        segments.emplace_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    for (const auto &segment : segments)
        if (!isValidObjectSegment(segment))
            throwInvalidArgument("A storage path segment is empty, \".\", \"..\" or too long.");
    return segments;
}

// Needs a live application object and a running event loop; the function runs in a later turn.
void onEventLoop(std::function<void()> function)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(function),
                              Qt::QueuedConnection);
}

} // namespace

StorageReference StorageReference::fromPath(std::string_view path)
{
    StorageReference ref;
    ref._segments = splitSegments(path);
    return ref;
}

StorageReference StorageReference::child(std::string_view path) const
{
    StorageReference ref = *this;
    for (auto &segment : splitSegments(path))
        ref._segments.push_back(std::move(segment));
    return ref;
}

std::optional<StorageReference> StorageReference::parent() const
{
    if (isRoot())
        return std::nullopt;
    StorageReference ref = *this;
    ref._segments.pop_back();
    return ref;
}

std::string StorageReference::fullPath() const
{
    std::string path;
    for (const auto &segment : _segments) {
        if (!path.empty())
            path += '/';
        path += segment;
    }
    return path;
}

std::string StorageReference::name() const
{
    return isRoot() ? std::string() : _segments.back();
}

namespace detail {

// Stored before posting, because a listener that joins later starts from this value.
void UploadState::progress(TaskSnapshot snapshot)
{
    latest = std::move(snapshot);
    for (const auto &out : listeners)
        out.post(latest);
}

void UploadState::succeed(TaskSnapshot snapshot)
{
    snapshot.state = TaskSnapshot::State::Success;
    progress(std::move(snapshot));
    _finish();
}

// Only the state of the latest snapshot changes, so its byte counts still show how far the upload
// came. The failure must be set before _finish, which reads it to decide how the streams end.
void UploadState::fail(std::exception_ptr error)
{
    latest.state = TaskSnapshot::State::Error;
    failure = error;
    for (const auto &out : listeners)
        out.postError(error);
    _finish();
}

// Only requests the end: finished stays false until the producer notices the flag and calls fail.
void UploadState::cancel()
{
    if (finished || cancelRequested)
        return;
    cancelRequested = true;
    // Moved into a local first, since the abort may resume the producer at once, and the producer
    // clears abortTransfer; the function must not be destroyed while it runs.
    if (auto abort = std::exchange(abortTransfer, nullptr))
        abort();
}

void UploadState::_finish()
{
    abortTransfer = nullptr;
    finished = true;
    // Both lists are emptied as they are taken, so no listener is ended twice and no coroutine
    // resumed twice.
    const auto ending = std::exchange(listeners, {});
    if (!failure)
        onEventLoop([ending] {
            for (const auto &out : ending)
                out.done();
        });
    for (const auto handle : std::exchange(waiters, {}))
        onEventLoop([handle] { handle.resume(); });
}

// Does not suspend when the upload has already finished; otherwise the handle is parked until
// _finish. Its share of the state keeps that list alive during the wait.
struct FinishAwaiter
{
    std::shared_ptr<UploadState> state;
    bool await_ready() const noexcept { return state->finished; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiters.push_back(handle); }
    void await_resume() const noexcept {}
};

} // namespace detail

UploadTask::UploadTask(std::shared_ptr<detail::UploadState> state)
    : _state(std::move(state))
{
}

async::Stream<TaskSnapshot> UploadTask::snapshotEvents() const
{
    auto state = _state;
    return async::Stream<TaskSnapshot>([state](async::Emitter<TaskSnapshot> out) -> std::function<void()> {
        // A listener arriving after the end gets just the outcome: the error, or the Success
        // snapshot followed by the end of the stream.
        if (state->finished) {
            if (state->failure) {
                out.postError(state->failure);
            } else {
                out.post(state->latest);
                onEventLoop([out] { out.done(); });
            }
            return {};
        }
        out.post(state->latest);
        state->listeners.push_back(out);
        return {};
    });
}

QCoro::Task<TaskSnapshot> UploadTask::result() const
{
    // Copied into the coroutine because the task object may be gone when the wait ends.
    auto state = _state;
    // A named awaiter: g++ 12 destroys a temporary awaiter that owns resources twice.
    detail::FinishAwaiter finished{state};
    co_await finished;
    if (state->failure)
        std::rethrow_exception(state->failure);
    co_return TaskSnapshot(state->latest); // a copy: co_return moves from lvalues
}

void UploadTask::cancel() const
{
    _state->cancel();
}

TaskSnapshot UploadTask::snapshot() const
{
    return _state->latest;
}

} // namespace veltrana::backend
