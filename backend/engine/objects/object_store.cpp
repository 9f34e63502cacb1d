/*
 * Keeps uploaded files as blobs with random names in one folder, and one SQLite row per object
 * path that names its blob. An upload runs from beginPut() through step(), which copies chunk by
 * chunk into a ".part" file, to commit(), which flushes and renames that file and then has
 * _record() write the row. The row is what makes a blob an object: lookups, links and listings go
 * through it. Files are deleted after their row has changed, so an interruption leaves at worst an
 * unnamed file, which a later construction sweeps up. A PendingUpload refers to its store and must
 * not be used after it.
 */
#include "backend/engine/objects/object_store.h"

#include "backend/common/download_url.h"
#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/objects/serving_headers.h"
#include "lib/sqlite/connection.h"
#include "lib/support/percent_encoding.h"
#include "lib/support/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace veltrana::backend {

namespace {

// Run at every opening. IF NOT EXISTS leaves an existing table as it is, so a column changed here
// does not reach a database that already has the table. The two header columns are null when the
// uploader gave no value.
constexpr const char *kObjectSchema = R"sql(
CREATE TABLE IF NOT EXISTS stored_objects (
    path TEXT PRIMARY KEY,
    content_type TEXT,
    cache_control TEXT,
    size INTEGER NOT NULL,
    download_token TEXT NOT NULL UNIQUE,
    owner_uid TEXT NOT NULL,
    updated_at_ms INTEGER NOT NULL,
    blob_name TEXT NOT NULL
);
)sql";

// readObject() takes these by position and fills StoredObject in the same order, so a column added
// or moved here must change there too.
constexpr const char *kColumns =
    "path, content_type, cache_control, size, download_token, owner_uid, updated_at_ms, blob_name";
constexpr std::size_t kMaxHeaderText = 512;
constexpr const char *kTemporarySuffix = ".part";
constexpr const char *kFrontUploadPrefix = "upload-"; // the network front's TempFile (temp_file.h)
constexpr auto kSharedLeftoverAge = std::chrono::hours(24);

StoredObject readObject(const sqlite::Statement &row)
{
    return {row.text(0),    row.optionalText(1), row.optionalText(2), row.integer(3),
            row.text(4),    row.text(5),         row.integer(6),      row.text(7)};
}

[[noreturn]] void notFound()
{
    throw BackendError(ErrorCode::NotFound, "No object exists at this location.");
}

[[noreturn]] void storageFailure(const std::string &what)
{
    throw BackendError(ErrorCode::Internal, "Object storage failed: " + what);
}

class SqliteObjectRecords final : public ObjectRecords
{
public:
    explicit SqliteObjectRecords(const std::string &databasePath) : _db(databasePath) { _db.execute(kObjectSchema); }

    std::optional<StoredObject> find(const std::string &path) const override
    {
        auto statement = _db.prepare(std::string("SELECT ") + kColumns + " FROM stored_objects WHERE path = ?1");
        statement.bind(1, path);
        if (!statement.step())
            return std::nullopt;
        return readObject(statement);
    }

    std::optional<std::string> put(const StoredObject &object) override
    {
        // The old row is read in the same transaction that replaces it, so the blob name handed
        // back is that of the row actually replaced. A new path gives nothing back.
        sqlite::Transaction transaction(_db);
        std::optional<std::string> replaced;
        if (const auto previous = find(object.path))
            replaced = previous->blobName;
        auto statement = _db.prepare(
            "INSERT OR REPLACE INTO stored_objects (path, content_type, cache_control, size, "
            "download_token, owner_uid, updated_at_ms, blob_name) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        statement.bind(1, object.path)
            .bind(2, object.contentType)
            .bind(3, object.cacheControl)
            .bind(4, object.size)
            .bind(5, object.downloadToken)
            .bind(6, object.ownerUid)
            .bind(7, object.updatedAtMillis)
            .bind(8, object.blobName);
        statement.run();
        // Must come before the return: the caller deletes the replaced blob's file, which no row
        // may name by then.
        transaction.commit();
        return replaced;
    }

    std::vector<std::string> pathsBetween(const std::string &from, const std::string &to,
                                          std::size_t limit) const override
    {
        // Both bounds are exclusive. A TEXT column without a declared collation compares by bytes,
        // which the range built in pathsUnder() relies on.
        auto statement = _db.prepare("SELECT path FROM stored_objects WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT ?3");
        statement.bind(1, from).bind(2, to).bind(3, std::int64_t(limit));
        std::vector<std::string> paths;
        while (statement.step())
            paths.push_back(statement.text(0));
        return paths;
    }

    std::optional<std::string> remove(const std::string &path) override
    {
        sqlite::Transaction transaction(_db);
        const auto object = find(path);
        if (!object)
            return std::nullopt;
        auto statement = _db.prepare("DELETE FROM stored_objects WHERE path = ?1");
        statement.bind(1, path).run();
        transaction.commit();
        return object->blobName;
    }

    std::vector<std::string> blobNames() const override
    {
        auto statement = _db.prepare("SELECT blob_name FROM stored_objects");
        std::vector<std::string> names;
        while (statement.step())
            names.push_back(statement.text(0));
        return names;
    }

private:
    // Mutable so that the const lookups can prepare statements on it.
    mutable sqlite::Connection _db;
};

// Runs a records call; the storage's failures become "internal".
template<typename F>
auto records(F &&f, const char *what) -> decltype(f())
{
    // A BackendError passes through unchanged and keeps its code. Other runtime errors become
    // Internal with `what` as the text, and exceptions of other kinds, such as std::bad_alloc, are
    // not caught. storageFailure() does not return, so that branch needs no result.
    try {
        return f();
    } catch (const BackendError &) {
        throw;
    } catch (const std::runtime_error &) {
        storageFailure(what);
    }
}

void checkHeaderText(const std::optional<std::string> &text, const char *what)
{
    if (!text)
        return;
    // Accepts 0x20 to 0x7e. Line breaks are thereby refused, which would end a header line early,
    // and so are the bytes of non-ASCII UTF-8 letters, from 0x80 up.
    const bool printable = std::all_of(text->begin(), text->end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    // all_of is true for an empty text, so emptiness needs its own test.
    if (!printable || text->empty() || text->size() > kMaxHeaderText)
        throwInvalidArgument(std::string("The ") + what
                             + " must be 1 to 512 printable ASCII characters.");
}


// Owns one descriptor, with -1 for none, so reset() may be called repeatedly. Keep it in one
// place, as Files does: a copy would close the same number twice.
struct FdCloser
{
    int fd = -1;
    ~FdCloser() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

} // namespace

std::unique_ptr<ObjectRecords> openSqliteObjectRecords(const std::string &databasePath)
{
    return std::make_unique<SqliteObjectRecords>(databasePath);
}

// Dropping this closes both descriptors at once, which commit() and the destructor do before they
// rename or remove the temporary file.
struct PendingUpload::Files
{
    FdCloser source;
    FdCloser target;
};

PendingUpload::PendingUpload(ObjectStore &store, ObjectPath path, ObjectMetadata metadata,
                             std::string ownerUid, const std::filesystem::path &source)
    : _store(store)
    , _path(std::move(path))
    , _metadata(std::move(metadata))
    , _ownerUid(std::move(ownerUid))
    , _files(std::make_unique<Files>())
{
    _files->source.fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // The check looks at the opened descriptor and not at the path, so the file examined is the
    // one step() reads. Directories and devices are refused, as their size says nothing about the
    // bytes to copy.
    if (_files->source.fd < 0 || ::fstat(_files->source.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throwInvalidArgument("The file to upload cannot be read.");
    // The size now allows an early refusal and a first total for progress. It is not final, since
    // the source may still grow; step() counts what it really reads.
    _total = info.st_size;
    if (_total > _store._options.maxObjectBytes)
        throwInvalidArgument("The file is larger than the limit of "
                             + std::to_string(_store._options.maxObjectBytes) + " bytes.");
    // A fresh name for each upload means a replacement does not write over the blob the current
    // row names: until commit() the path keeps serving its old bytes.
    _blobName = crypto::randomAlphanumeric(32);
    _tempFile = _store._blobFolder / (_blobName + kTemporarySuffix);
    // A result that tests true is an error. The descriptor then stays -1, so a failed creation and
    // a failed opening both end in the check below. O_NOFOLLOW refuses a symbolic link at this
    // name.
    if (!support::createPrivateFile(_tempFile))
        _files->target.fd = ::open(_tempFile.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (_files->target.fd < 0)
        storageFailure("cannot create a temporary file");
}

// An upload dropped before commit(), or whose rename failed, takes its temporary file with it.
// After a successful rename there is nothing left under that name.
PendingUpload::~PendingUpload()
{
    _files.reset();
    if (!_committed) {
        std::error_code ignored;
        std::filesystem::remove(_tempFile, ignored);
    }
}

bool PendingUpload::step()
{
    // The end of the file closes the source, so further calls keep answering false. commit()
    // depends on this when put() has already stepped to the end.
    if (_files->source.fd < 0)
        return false;
    std::vector<char> buffer(_store._options.chunkBytes);
    const ssize_t got = ::read(_files->source.fd, buffer.data(), buffer.size());
    if (got < 0)
        throwInvalidArgument("The file to upload could not be read to its end.");
    if (got == 0) {
        _files->source.reset();
        return false;
    }
    // Checked again before writing, because the source may have grown since the constructor
    // measured it.
    if (_transferred + got > _store._options.maxObjectBytes)
        throwInvalidArgument("The file is larger than the limit of "
                             + std::to_string(_store._options.maxObjectBytes) + " bytes.");
    ssize_t written = 0;
    // write() may take fewer bytes than offered: if 40000 of 65536 are taken, the next turn offers
    // the remaining 25536 from where it stopped.
    while (written < got) {
        const ssize_t n = ::write(_files->target.fd, buffer.data() + written,
                                  static_cast<std::size_t>(got - written));
        if (n < 0)
            storageFailure("cannot write the object");
        written += n;
    }
    _transferred += got;
    // Keeps progress from passing its total: with a measured size of 100 and 120 bytes copied, the
    // total becomes 120.
    _total = std::max(_total, _transferred);
    return true;
}

// Copies whatever is left, so a caller may commit without stepping first. Call it once, and no
// step() after it: `_files` is released here and step() reads through it.
StoredObject PendingUpload::commit()
{
    while (step()) {
    }
    // The bytes are flushed before the final name and the row exist, so that a crash does not
    // leave a row naming a half-written file.
    if (::fsync(_files->target.fd) != 0)
        storageFailure("cannot write the object");
    _files.reset();
    const auto finalFile = _store._blobFolder / _blobName;
    std::error_code error;
    std::filesystem::rename(_tempFile, finalFile, error);
    if (error)
        storageFailure("cannot store the object");
    // Set as soon as the rename has succeeded: the temporary name is gone, and from here the catch
    // below looks after the final file.
    _committed = true;
    try {
        return _store._record(_path, _metadata, _ownerUid, _transferred, _blobName);
    } catch (...) {
        // With no row recorded, nobody could reach these bytes. The removal's own error is dropped
        // so that the caller sees the original one.
        std::filesystem::remove(finalFile, error);
        throw;
    }
}

void checkObjectMetadata(const ObjectMetadata &metadata)
{
    checkHeaderText(metadata.contentType, "content type");
    checkHeaderText(metadata.cacheControl, "cache control");
    // Runs after the character check, and for the content type alone. An absent value passes both.
    if (metadata.contentType && !parseMediaType(*metadata.contentType))
        throwInvalidArgument("The content type must be one media type, as \"image/png\" or "
                             "\"text/plain; charset=utf-8\".");
}

ObjectStore::ObjectStore(const std::filesystem::path &dataFolder, const Clock &clock,
                         ObjectStoreOptions options, const std::string &databasePath)
    : ObjectStore(dataFolder, clock, std::move(options),
                  openSqliteObjectRecords(databasePath.empty() ? objectsDatabasePath(dataFolder).string() : databasePath))
{
}

ObjectStore::ObjectStore(const std::filesystem::path &dataFolder, const Clock &clock, ObjectStoreOptions options,
                         std::unique_ptr<ObjectRecords> records)
    : _blobFolder(dataFolder / "objects")
    , _clock(clock)
    , _options(std::move(options))
    , _records(std::move(records))
{
    // A result that tests true is an error here too.
    if (support::makePrivateFolder(_blobFolder))
        throw BackendError(ErrorCode::FailedPrecondition, "cannot create the object folder " + _blobFolder.string());
    // Comes last because it needs the folder and the records, and before this store can begin an
    // upload. In a folder that is not shared, a file without a row can therefore only be a
    // leftover.
    _sweepLeftovers(dataFolder);
}

void ObjectStore::_sweepLeftovers(const std::filesystem::path &dataFolder)
{
    // When other processes share the folder, a file may be one of their uploads in progress
    // (written to as it goes) or bytes just stored whose record is being written: only what
    // has lain untouched for a day is a leftover then.
    const bool shared = _records->sharedWithOtherProcesses();
    // Taken from the file clock, so that it compares directly with last_write_time().
    const auto untouchedSince = std::filesystem::file_time_type::clock::now() - kSharedLeftoverAge;
    std::error_code error;
    const auto isLeftover = [&](const std::filesystem::directory_entry &entry) {
        if (!entry.is_regular_file(error))
            return false;
        if (!shared)
            return true;
        const auto modified = entry.last_write_time(error);
        // A file last written 25 hours ago goes, one of 23 hours stays. One whose time cannot be
        // read is kept.
        return !error && modified < untouchedSince;
    };
    const auto blobs = records([&] { return _records->blobNames(); }, "cannot read the objects' records");
    const std::set<std::string> referenced(blobs.begin(), blobs.end());
    // Temporary files and blobs that no object names: an upload cut short by a crash.
    for (const auto &entry : std::filesystem::directory_iterator(_blobFolder, error)) {
        // A file named by a row stays whatever its age. Partial files do not match a row, because
        // rows hold the blob name without the ".part" suffix.
        if (!referenced.contains(entry.path().filename().string()) && isLeftover(entry))
            std::filesystem::remove(entry.path(), error);
    }
    // Request bodies the network front buffered in the data folder.
    for (const auto &entry : std::filesystem::directory_iterator(dataFolder, error)) {
        // rfind() with position 0 tests for a prefix. The data folder holds other things, the
        // object folder among them, so only regular files with this prefix are removed.
        if (entry.path().filename().string().rfind(kFrontUploadPrefix, 0) == 0 && isLeftover(entry))
            std::filesystem::remove(entry.path(), error);
    }
}

ObjectStore::~ObjectStore() = default;

std::unique_ptr<PendingUpload> ObjectStore::beginPut(const ObjectPath &path,
                                                     const std::filesystem::path &source,
                                                     ObjectMetadata metadata, std::string ownerUid)
{
    // Checked before any file is opened or created, so bad metadata leaves nothing behind.
    checkObjectMetadata(metadata);
    return std::unique_ptr<PendingUpload>(
        new PendingUpload(*this, path, std::move(metadata), std::move(ownerUid), source));
}

StoredObject ObjectStore::put(const ObjectPath &path, const std::filesystem::path &source,
                              ObjectMetadata metadata, std::string ownerUid,
                              const UploadProgress &progress)
{
    auto upload = beginPut(path, source, std::move(metadata), std::move(ownerUid));
    // Progress is told 0 first and then the count after each chunk. If the callback throws, the
    // upload's destructor discards the partial file.
    if (progress)
        progress(0, upload->totalBytes());
    while (upload->step())
        if (progress)
            progress(upload->transferredBytes(), upload->totalBytes());
    return upload->commit();
}

StoredObject ObjectStore::_record(const ObjectPath &path, const ObjectMetadata &metadata,
                                  const std::string &ownerUid, std::int64_t size,
                                  const std::string &blobName)
{
    // Each put draws a new token, so links to the replaced version of a path stop working.
    StoredObject object{path.text(),
                        metadata.contentType,
                        metadata.cacheControl,
                        size,
                        crypto::randomToken(24),
                        ownerUid,
                        _clock.nowMillis(),
                        blobName};
    // If writing the row fails, this throws before the old blob is touched, and commit() removes
    // the new one. The previous object stays whole.
    const auto replacedBlob = records([&] { return _records->put(object); }, "cannot record the object");
    if (replacedBlob)
        _removeBlob(*replacedBlob);
    return object;
}

std::optional<StoredObject> ObjectStore::find(const ObjectPath &path) const
{
    return records([&] { return _records->find(path.text()); }, "cannot read the object's record");
}

// A malformed link, an unknown path and a wrong token all give the same NotFound, so the answer
// does not tell whether an object exists at that path.
StoredObject ObjectStore::objectForDownloadUrl(const std::string &url) const
{
    const auto parsed = parseDownloadUrl(url);
    if (!parsed || parsed->token.empty())
        notFound();
    const std::optional<StoredObject> object = find(parsed->path);
    if (!object || !crypto::constantTimeEquals(object->downloadToken, parsed->token))
        notFound();
    return *object;
}

std::string ObjectStore::downloadUrl(const StoredObject &object) const
{
    // Path and token are encoded so that a "?" or "&" inside them is not read as part of the
    // query.
    return _options.publicBaseUrl + std::string(kDownloadPathPrefix) + support::percentEncode(object.path)
        + "?alt=media&token=" + support::percentEncode(object.downloadToken);
}

// Only joins the names. The file may be gone if the object was replaced or removed after the
// record was read.
std::filesystem::path ObjectStore::blobFile(const StoredObject &object) const
{
    return _blobFolder / object.blobName;
}

// For the folder "a/b" this finds "a/b/c" but neither "a/b" itself nor its neighbour "a/bc". At
// most `limit` paths come back, in byte order.
std::vector<std::string> ObjectStore::pathsUnder(const ObjectPath &folder, std::size_t limit) const
{
    // Every path below "a/b" lies between "a/b/" and "a/b0" ('0' follows '/'), in byte order.
    return records([&] { return _records->pathsBetween(folder.text() + "/", folder.text() + "0", limit); },
                   "cannot list objects");
}

void ObjectStore::remove(const ObjectPath &path)
{
    // The row goes first: stopping between the two steps leaves an unnamed file for the sweep,
    // while the other order would leave a row whose bytes are gone.
    const auto blob = records([&] { return _records->remove(path.text()); }, "cannot remove the object's record");
    if (!blob)
        notFound();
    _removeBlob(*blob);
}

void ObjectStore::removeByDownloadUrl(const std::string &url)
{
    // The token is checked against the row before anything is removed; a link that fails the check
    // ends in NotFound.
    remove(ObjectPath::parse(objectForDownloadUrl(url).path));
}

void ObjectStore::_removeBlob(const std::string &blobName) const
{
    // A failure is ignored because no row names this blob any more; a file that stays behind is
    // left to a later sweep.
    std::error_code ignored;
    std::filesystem::remove(_blobFolder / blobName, ignored);
}

} // namespace veltrana::backend
