/*
 * Serves uploads, download URLs and deletions from an ObjectStore. Each operation turns the
 * reference into an ObjectPath, awaits the caller from auth and requires the matching access rule
 * before it touches the object. An upload runs as a spawned coroutine, and the UploadState it
 * shares with the returned UploadTask carries progress, the cancel request and the outcome.
 */
#include "backend/client/in_process/in_process_storage.h"

#include "backend/engine/rules/access_rules.h"
#include "lib/async/spawn.h"

#include <QCoro/QCoroTimer>

#include <chrono>

namespace veltrana::backend {

namespace {

ObjectPath objectPath(const StorageReference &ref)
{
    if (ref.isRoot())
        throwInvalidArgument("The root of the file store is not an object.");
    return ObjectPath::fromSegments(ref.segments());
}

// Holds the state by shared pointer and refers to the stores rather than to InProcessStorage, so
// it does not depend on that object staying alive. Errors end in state->fail instead of leaving
// the coroutine.
QCoro::Task<> runUpload(std::shared_ptr<detail::UploadState> state, ObjectStore &objects,
                        InProcessAuth &auth, DocumentStore &documents, StorageReference ref,
                        std::filesystem::path file, SettableMetadata metadata)
{
    try {
        const ObjectPath path = objectPath(ref);
        const CallerContext caller = co_await auth.callerContext();
        access_rules::require(access_rules::canWriteObject(caller, path, StoreRuleReader(documents)));
        auto upload = objects.beginPut(path, file, {metadata.contentType, metadata.cacheControl},
                                       caller.uid);
        state->progress({TaskSnapshot::State::Running, 0, upload->totalBytes(), ref});
        while (upload->step()) {
            // Checked before reporting, so a cancelled upload sends no further progress.
            if (state->cancelRequested)
                throw BackendError(ErrorCode::Cancelled, "The upload was cancelled.");
            state->progress({TaskSnapshot::State::Running, upload->transferredBytes(),
                             upload->totalBytes(), ref});
            // The zero-length sleep gives the event loop a turn, in which a cancel request can
            // arrive.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        }
        // A cancel made during the last sleep is not seen inside the loop if step() then returns
        // false; this is the last chance before the object is committed.
        if (state->cancelRequested)
            throw BackendError(ErrorCode::Cancelled, "The upload was cancelled.");
        const StoredObject object = upload->commit();
        state->succeed({TaskSnapshot::State::Success, object.size, object.size, ref});
    } catch (const AuthError &error) {
        state->fail(std::make_exception_ptr(
            BackendError(ErrorCode::Unauthenticated, error.what())));
    } catch (...) {
        state->fail(std::current_exception());
    }
}

} // namespace

InProcessStorage::InProcessStorage(ObjectStore &objects, InProcessAuth &auth, DocumentStore &documents)
    : _objects(objects)
    , _auth(auth)
    , _documents(documents)
{
}

UploadTask InProcessStorage::putFile(const StorageReference &ref, std::filesystem::path file,
                                     SettableMetadata metadata)
{
    auto state = std::make_shared<detail::UploadState>();
    // Set before the upload starts, so the state names its object even if the upload fails before
    // its first progress report.
    state->latest.ref = ref;
    async::spawn(runUpload(state, _objects, _auth, _documents, ref, std::move(file), std::move(metadata)),
                 "Upload");
    return UploadTask(state);
}

QCoro::Task<std::string> InProcessStorage::downloadUrl(const StorageReference &ref)
{
    const ObjectPath path = objectPath(ref);
    const CallerContext caller = co_await _auth.callerContext();
    // The rule comes before the lookup, so a caller without read access is refused whether or not
    // the object exists.
    access_rules::require(access_rules::canReadObject(caller, path, StoreRuleReader(_documents)));
    const auto object = _objects.find(path);
    if (!object)
        throw BackendError(ErrorCode::NotFound, "No object exists at this location.");
    co_return _objects.downloadUrl(*object);
}

QCoro::Task<> InProcessStorage::deleteObject(const StorageReference &ref)
{
    const ObjectPath path = objectPath(ref);
    const CallerContext caller = co_await _auth.callerContext();
    access_rules::require(access_rules::canWriteObject(caller, path, StoreRuleReader(_documents)));
    _objects.remove(path);
}

} // namespace veltrana::backend
