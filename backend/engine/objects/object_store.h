#pragma once

// Stored objects (uploaded files): bytes under the data folder by a generated name,
// records (path, content type, cache control, size, download token, owner) in SQLite or,
// for backends sharing one PostgreSQL database, there (ObjectRecords); those backends
// must then share the data folder too.
//
// An object is reached either by its path (server-side code, after the access rules)
// or by its download address, which carries an unguessable token. One ObjectStore is
// used from one thread at a time. Failures are BackendError:
//   "invalid-argument"  bad path, bad metadata (a content type that is not one media type,
//                       see serving_headers.h), unreadable source, over the size limit
//   "not-found"         no object at that path or for that address
// Storage failures (disk, SQLite) surface as BackendError "internal" with no secret in it.

#include "backend/engine/accounts/clock.h"
#include "backend/common/object_path.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

struct ObjectMetadata
{
    std::optional<std::string> contentType;
    std::optional<std::string> cacheControl;
};

// Throws BackendError(invalid-argument) unless the content type is one media type (see
// serving_headers.h) and both texts are 1 to 512 printable ASCII characters. beginPut()
// checks this too; a front calls it to refuse an upload from its head.
void checkObjectMetadata(const ObjectMetadata &metadata);

struct StoredObject
{
    std::string path;
    std::optional<std::string> contentType;
    std::optional<std::string> cacheControl;
    std::int64_t size = 0;
    std::string downloadToken;         // secret: never logged
    std::string ownerUid;              // empty when stored by server-side code
    std::int64_t updatedAtMillis = 0;
    std::string blobName;              // generated file name under the blob folder
};

struct ObjectStoreOptions
{
    // Uploads above this size are refused with "invalid-argument".
    std::int64_t maxObjectBytes = 200ll * 1024 * 1024;
    std::size_t chunkBytes = 256 * 1024;
    // Prefix of download addresses; the HTTP front serves "<base>/v0/o/<path>?token=...".
    std::string publicBaseUrl = "http://127.0.0.1:8080";
};

// Where the records of stored objects are kept. Failures are the storage's own errors
// (sqlite::SqliteError, pg::PgError); ObjectStore reports them as "internal".
class ObjectRecords
{
public:
    virtual ~ObjectRecords() = default;
    virtual std::optional<StoredObject> find(const std::string &path) const = 0;
    // Stores the record, replacing one at the same path; returns the replaced record's blob.
    virtual std::optional<std::string> put(const StoredObject &object) = 0;
    // Removes the record at the path; returns its blob, nullopt when there was none.
    virtual std::optional<std::string> remove(const std::string &path) = 0;
    // The paths of up to `limit` records with from < path < to, in byte order.
    virtual std::vector<std::string> pathsBetween(const std::string &from, const std::string &to,
                                                  std::size_t limit) const = 0;
    // The blob names of every record.
    virtual std::vector<std::string> blobNames() const = 0;
    // True when other processes keep their records here too (and share the data folder).
    virtual bool sharedWithOtherProcesses() const { return false; }
};

// In an SQLite file (":memory:" for tests).
std::unique_ptr<ObjectRecords> openSqliteObjectRecords(const std::string &databasePath);
// In the PostgreSQL connection's schema.
std::unique_ptr<ObjectRecords> openPostgresObjectRecords(const std::string &connection);

// (bytes transferred, total bytes)
using UploadProgress = std::function<void(std::int64_t, std::int64_t)>;

class ObjectStore;

// One upload in progress: the source is copied chunk by chunk into a temporary file,
// then committed. Destroying it before commit() removes the temporary file and changes
// nothing.
class PendingUpload
{
public:
    ~PendingUpload();
    PendingUpload(const PendingUpload &) = delete;
    PendingUpload &operator=(const PendingUpload &) = delete;

    std::int64_t totalBytes() const { return _total; }
    std::int64_t transferredBytes() const { return _transferred; }
    // Copies the next chunk; false once everything is copied. Throws "invalid-argument"
    // when the source grows past the size limit.
    bool step();
    // Finishes the copy if needed and records the object (replacing any object at the
    // same path, whose bytes are then removed). Returns the stored object.
    StoredObject commit();

private:
    friend class ObjectStore;
    PendingUpload(ObjectStore &store, ObjectPath path, ObjectMetadata metadata,
                  std::string ownerUid, const std::filesystem::path &source);

    ObjectStore &_store;
    ObjectPath _path;
    ObjectMetadata _metadata;
    std::string _ownerUid;
    std::filesystem::path _tempFile;
    std::string _blobName;
    struct Files;
    std::unique_ptr<Files> _files;
    std::int64_t _total = 0;
    std::int64_t _transferred = 0;
    bool _committed = false;
};

class ObjectStore
{
public:
    // Opens (creating when missing) "<dataFolder>/objects.sqlite" and the blob folder
    // "<dataFolder>/objects"; databasePath ":memory:" keeps metadata in memory (tests).
    // Opening sweeps what uploads cut short by a crash left behind (temporary files, bytes
    // that no object names, and the request bodies named "upload-*" that the network front
    // buffers in the data folder). When the records are shared with other processes, only
    // such files untouched for a day are swept, as the others' uploads may be in progress.
    ObjectStore(const std::filesystem::path &dataFolder, const Clock &clock,
                ObjectStoreOptions options = {}, const std::string &databasePath = {});
    // The records kept elsewhere; the bytes still go under "<dataFolder>/objects".
    ObjectStore(const std::filesystem::path &dataFolder, const Clock &clock, ObjectStoreOptions options,
                std::unique_ptr<ObjectRecords> records);
    ~ObjectStore();

    // Starts an upload of the local file `source`. Refuses at once a bad path, bad
    // metadata, a missing source and a source over the size limit.
    std::unique_ptr<PendingUpload> beginPut(const ObjectPath &path, const std::filesystem::path &source,
                                            ObjectMetadata metadata, std::string ownerUid);
    // The whole upload in one call, reporting progress after every chunk.
    StoredObject put(const ObjectPath &path, const std::filesystem::path &source,
                     ObjectMetadata metadata, std::string ownerUid,
                     const UploadProgress &progress = {});

    std::optional<StoredObject> find(const ObjectPath &path) const;
    // The object a download address names; "not-found" unless the path exists and the
    // token matches.
    StoredObject objectForDownloadUrl(const std::string &url) const;
    std::string downloadUrl(const StoredObject &object) const;
    // Where the bytes of an object are, for serving.
    std::filesystem::path blobFile(const StoredObject &object) const;

    // The paths of up to `limit` objects below the folder (in path order).
    std::vector<std::string> pathsUnder(const ObjectPath &folder, std::size_t limit) const;

    // "not-found" when absent.
    void remove(const ObjectPath &path);
    void removeByDownloadUrl(const std::string &url);

    const ObjectStoreOptions &options() const { return _options; }

private:
    friend class PendingUpload;
    StoredObject _record(const ObjectPath &path, const ObjectMetadata &metadata,
                         const std::string &ownerUid, std::int64_t size,
                         const std::string &blobName);
    void _removeBlob(const std::string &blobName) const;
    void _sweepLeftovers(const std::filesystem::path &dataFolder);

    std::filesystem::path _blobFolder;
    const Clock &_clock;
    ObjectStoreOptions _options;
    std::unique_ptr<ObjectRecords> _records;
};

} // namespace veltrana::backend
