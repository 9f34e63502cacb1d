#include "backend/engine/objects/object_store.h"

#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/objects/serving_headers.h"
#include "lib/sqlite/connection.h"

#include <QByteArray>
#include <QUrl>
#include <QUrlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <cstring>

namespace veltrana::backend {

namespace {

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

constexpr const char *kColumns =
    "path, content_type, cache_control, size, download_token, owner_uid, updated_at_ms, blob_name";
constexpr const char *kDownloadPrefix = "/v0/o/";
constexpr std::size_t kMaxHeaderText = 512;
constexpr const char *kTemporarySuffix = ".part";
constexpr const char *kFrontUploadPrefix = "upload-"; // network_front.cpp's TempFile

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

void checkHeaderText(const std::optional<std::string> &text, const char *what)
{
    if (!text)
        return;
    const bool printable = std::all_of(text->begin(), text->end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
    });
    if (!printable || text->empty() || text->size() > kMaxHeaderText)
        throwInvalidArgument(std::string("The ") + what
                             + " must be 1 to 512 printable ASCII characters.");
}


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

// The path named by a download address and the token it carries.
std::optional<std::pair<std::string, std::string>> parseDownloadUrl(const std::string &url)
{
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid())
        return std::nullopt;
    const QByteArray encodedPath = parsed.path(QUrl::FullyEncoded).toUtf8();
    const auto at = encodedPath.indexOf(kDownloadPrefix);
    if (at < 0)
        return std::nullopt;
    const QByteArray encodedObject = encodedPath.mid(at + qsizetype(std::strlen(kDownloadPrefix)));
    const std::string path = QByteArray::fromPercentEncoding(encodedObject).toStdString();
    const QUrlQuery query(parsed);
    const std::string token = query.queryItemValue("token", QUrl::FullyDecoded).toStdString();
    if (path.empty() || token.empty())
        return std::nullopt;
    return std::make_pair(path, token);
}

} // namespace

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
    if (_files->source.fd < 0 || ::fstat(_files->source.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throwInvalidArgument("The file to upload cannot be read.");
    _total = info.st_size;
    if (_total > _store._options.maxObjectBytes)
        throwInvalidArgument("The file is larger than the limit of "
                             + std::to_string(_store._options.maxObjectBytes) + " bytes.");
    _blobName = crypto::randomAlphanumeric(32);
    _tempFile = _store._blobFolder / (_blobName + kTemporarySuffix);
    _files->target.fd = ::open(_tempFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (_files->target.fd < 0)
        storageFailure("cannot create a temporary file");
}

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
    if (_transferred + got > _store._options.maxObjectBytes)
        throwInvalidArgument("The file is larger than the limit of "
                             + std::to_string(_store._options.maxObjectBytes) + " bytes.");
    ssize_t written = 0;
    while (written < got) {
        const ssize_t n = ::write(_files->target.fd, buffer.data() + written,
                                  static_cast<std::size_t>(got - written));
        if (n < 0)
            storageFailure("cannot write the object");
        written += n;
    }
    _transferred += got;
    _total = std::max(_total, _transferred);
    return true;
}

StoredObject PendingUpload::commit()
{
    while (step()) {
    }
    if (::fsync(_files->target.fd) != 0)
        storageFailure("cannot write the object");
    _files.reset();
    const auto finalFile = _store._blobFolder / _blobName;
    std::error_code error;
    std::filesystem::rename(_tempFile, finalFile, error);
    if (error)
        storageFailure("cannot store the object");
    _committed = true;
    try {
        return _store._record(_path, _metadata, _ownerUid, _transferred, _blobName);
    } catch (...) {
        std::filesystem::remove(finalFile, error);
        throw;
    }
}

void checkObjectMetadata(const ObjectMetadata &metadata)
{
    checkHeaderText(metadata.contentType, "content type");
    checkHeaderText(metadata.cacheControl, "cache control");
    if (metadata.contentType && !parseMediaType(*metadata.contentType))
        throwInvalidArgument("The content type must be one media type, as \"image/png\" or "
                             "\"text/plain; charset=utf-8\".");
}

ObjectStore::ObjectStore(const std::filesystem::path &dataFolder, const Clock &clock,
                         ObjectStoreOptions options, const std::string &databasePath)
    : _blobFolder(dataFolder / "objects")
    , _clock(clock)
    , _options(std::move(options))
{
    std::error_code error;
    std::filesystem::create_directories(_blobFolder, error);
    if (!std::filesystem::is_directory(_blobFolder))
        throw std::runtime_error("cannot create the object folder " + _blobFolder.string());
    ::chmod(_blobFolder.c_str(), 0700);
    _db = std::make_unique<sqlite::Connection>(
        databasePath.empty() ? (dataFolder / "objects.sqlite").string() : databasePath);
    _db->execute(kObjectSchema);
    _sweepLeftovers(dataFolder);
}

void ObjectStore::_sweepLeftovers(const std::filesystem::path &dataFolder)
{
    std::set<std::string> referenced;
    auto statement = _db->prepare("SELECT blob_name FROM stored_objects");
    while (statement.step())
        referenced.insert(statement.text(0));
    std::error_code error;
    // Temporary files and blobs that no object names: an upload cut short by a crash.
    for (const auto &entry : std::filesystem::directory_iterator(_blobFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(error) && !referenced.contains(name))
            std::filesystem::remove(entry.path(), error);
    }
    // Request bodies the network front buffered in the data folder.
    for (const auto &entry : std::filesystem::directory_iterator(dataFolder, error)) {
        if (entry.path().filename().string().rfind(kFrontUploadPrefix, 0) == 0 && entry.is_regular_file(error))
            std::filesystem::remove(entry.path(), error);
    }
}

std::filesystem::path ObjectStore::createTemporaryFile() const
{
    const auto file = _blobFolder / (crypto::randomAlphanumeric(32) + kTemporarySuffix);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        storageFailure("cannot create a temporary file");
    ::close(fd);
    return file;
}

ObjectStore::~ObjectStore() = default;

std::unique_ptr<PendingUpload> ObjectStore::beginPut(const ObjectPath &path,
                                                     const std::filesystem::path &source,
                                                     ObjectMetadata metadata, std::string ownerUid)
{
    checkObjectMetadata(metadata);
    return std::unique_ptr<PendingUpload>(
        new PendingUpload(*this, path, std::move(metadata), std::move(ownerUid), source));
}

StoredObject ObjectStore::put(const ObjectPath &path, const std::filesystem::path &source,
                              ObjectMetadata metadata, std::string ownerUid,
                              const UploadProgress &progress)
{
    auto upload = beginPut(path, source, std::move(metadata), std::move(ownerUid));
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
    StoredObject object{path.text(),
                        metadata.contentType,
                        metadata.cacheControl,
                        size,
                        crypto::randomToken(24),
                        ownerUid,
                        _clock.nowMillis(),
                        blobName};
    std::optional<std::string> replacedBlob;
    try {
        sqlite::Transaction transaction(*_db);
        if (const auto previous = find(path))
            replacedBlob = previous->blobName;
        auto statement = _db->prepare(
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
        transaction.commit();
    } catch (const sqlite::SqliteError &) {
        storageFailure("cannot record the object");
    }
    if (replacedBlob)
        _removeBlob(*replacedBlob);
    return object;
}

std::optional<StoredObject> ObjectStore::find(const ObjectPath &path) const
{
    auto statement = _db->prepare(std::string("SELECT ") + kColumns
                                  + " FROM stored_objects WHERE path = ?1");
    statement.bind(1, path.text());
    if (!statement.step())
        return std::nullopt;
    return readObject(statement);
}

StoredObject ObjectStore::objectForDownloadUrl(const std::string &url) const
{
    const auto parsed = parseDownloadUrl(url);
    if (!parsed)
        notFound();
    std::optional<StoredObject> object;
    try {
        object = find(ObjectPath::parse(parsed->first));
    } catch (const BackendError &) {
        notFound();
    }
    if (!object || !crypto::constantTimeEquals(object->downloadToken, parsed->second))
        notFound();
    return *object;
}

std::string ObjectStore::downloadUrl(const StoredObject &object) const
{
    const QByteArray encodedPath = QByteArray::fromStdString(object.path).toPercentEncoding();
    const QByteArray encodedToken = QByteArray::fromStdString(object.downloadToken).toPercentEncoding();
    return _options.publicBaseUrl + kDownloadPrefix + encodedPath.toStdString()
        + "?alt=media&token=" + encodedToken.toStdString();
}

std::filesystem::path ObjectStore::blobFile(const StoredObject &object) const
{
    return _blobFolder / object.blobName;
}

std::vector<std::string> ObjectStore::pathsUnder(const ObjectPath &folder, std::size_t limit) const
{
    // Every path below "a/b" lies between "a/b/" and "a/b0" ('0' follows '/'), in byte order.
    auto statement = _db->prepare(
        "SELECT path FROM stored_objects WHERE path > ?1 AND path < ?2 ORDER BY path LIMIT ?3");
    statement.bind(1, folder.text() + "/").bind(2, folder.text() + "0").bind(3, std::int64_t(limit));
    std::vector<std::string> paths;
    while (statement.step())
        paths.push_back(statement.text(0));
    return paths;
}

void ObjectStore::remove(const ObjectPath &path)
{
    const auto object = find(path);
    if (!object)
        notFound();
    auto statement = _db->prepare("DELETE FROM stored_objects WHERE path = ?1");
    statement.bind(1, path.text()).run();
    _removeBlob(object->blobName);
}

void ObjectStore::removeByDownloadUrl(const std::string &url)
{
    remove(ObjectPath::parse(objectForDownloadUrl(url).path));
}

void ObjectStore::_removeBlob(const std::string &blobName) const
{
    std::error_code ignored;
    std::filesystem::remove(_blobFolder / blobName, ignored);
}

} // namespace veltrana::backend
