/*
 * Keeps one user's documents, query results and unsent writes in a SQLite file, so that they
 * outlast the program. Bodies are stored once per path and a query result is only an ordered list
 * of paths, so a newer body also shows in results stored earlier. Opening checks the file's
 * version and owner, and a file that fails is deleted and built anew. Content that cannot be
 * decoded is passed over or treated as not cached instead of raising an error. The methods share
 * one connection.
 */
#include "backend/client/remote/local_cache.h"

#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/common/wire/frame.h"
#include "lib/sqlite/connection.h"
#include "lib/sqlite/wal_checkpointer.h"
#include "lib/support/private_file.h"

#include <QCryptographicHash>

#include <system_error>
#include <unordered_map>

namespace veltrana::backend {

namespace {

// A file marked with another value is deleted on opening, along with any pending writes in it.
constexpr const char *kSchemaVersion = "1";

// The folder (0700) and the file (empty if new, 0600) exist before SQLite opens it; SQLite
// gives its journal files the mode of the database file. A link planted at either is refused.
void makeCacheFile(const std::filesystem::path &file)
{
    std::error_code error = support::makePrivateFolder(file.parent_path());
    if (!error)
        error = support::createPrivateFile(file);
    if (error)
        throw BackendError(ErrorCode::Internal,
                           "Cannot create the local cache in " + file.parent_path().string() + ": " + error.message());
}

// Queries share a stored result only if they encode to the same JSON text.
std::string queryKey(const Query &query)
{
    return toJsonText(wire::encodeQuery(query));
}

std::optional<Document> decodeStoredDocument(const std::string &text)
{
    try {
        return wire::decodeDocument(fromJsonText(text));
    } catch (const BackendError &) {
        return std::nullopt;
    }
}

} // namespace

LocalCache::LocalCache(std::filesystem::path file, std::string uid)
    : _file(std::move(file))
    , _uid(std::move(uid))
{
    try {
        _open();
    } catch (const sqlite::SqliteError &) {
        // Not a database, another version or another user's: a cache is rebuilt, not mended.
        _checkpointer.reset();
        // The connection is closed before its files are removed, and the checkpointer goes before
        // it because it was made from the connection's handle.
        _db.reset();
        remove(_file);
        // A second failure is not caught and leaves the constructor, so there is one rebuild at
        // most.
        _open();
    }
}

LocalCache::~LocalCache() = default;

// Hashing gives a valid file name whatever characters the uid holds. The first 32 hex digits, 128
// bits of the SHA-256, are kept.
std::filesystem::path LocalCache::fileFor(const std::filesystem::path &appDataFolder, const std::string &uid)
{
    const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(uid), QCryptographicHash::Sha256).toHex();
    return appDataFolder / "offline" / (hash.left(32).toStdString() + ".sqlite");
}

// The side files go with the database, since SQLite could otherwise take a leftover journal for
// part of a new file of the same name. Files that do not exist are no error.
void LocalCache::remove(const std::filesystem::path &file)
{
    std::error_code ignored;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        std::filesystem::remove(file.string() + suffix, ignored);
}

void LocalCache::_open()
{
    makeCacheFile(_file);
    _db = std::make_unique<sqlite::Connection>(_file.string());
    // A write made offline must survive the program, not necessarily a power cut; this
    // keeps a local write well under a millisecond.
    _db->execute("PRAGMA synchronous = NORMAL");
    _db->execute("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    std::optional<std::string> version, owner;
    {
        // The block ends the read statement before the write transaction below begins.
        auto read = _db->prepare("SELECT key, value FROM meta");
        while (read.step()) {
            if (read.text(0) == "schema")
                version = read.text(1);
            else if (read.text(0) == "uid")
                owner = read.text(1);
        }
    }
    // A new file has neither row and passes. The mismatch is thrown as SqliteError because that is
    // the type the constructor catches to rebuild.
    if ((version && *version != kSchemaVersion) || (owner && *owner != _uid))
        throw sqlite::SqliteError("the cache belongs to another user or version");
    // The tables and the version and owner rows are committed together, so an interrupted setup
    // does not leave a marked file without its tables.
    sqlite::Transaction transaction(*_db);
    _db->execute("CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, parent TEXT NOT NULL, "
                 "collection_id TEXT NOT NULL, body TEXT)");
    _db->execute("CREATE INDEX IF NOT EXISTS documents_by_parent ON documents (parent)");
    _db->execute("CREATE INDEX IF NOT EXISTS documents_by_group ON documents (collection_id)");
    _db->execute("CREATE TABLE IF NOT EXISTS query_results (query TEXT PRIMARY KEY, paths TEXT NOT NULL)");
    // AUTOINCREMENT keeps the id of a removed batch from being given to a later one, so an old id
    // cannot remove the wrong batch.
    _db->execute("CREATE TABLE IF NOT EXISTS pending_writes (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                 "local_time TEXT NOT NULL, writes TEXT NOT NULL)");
    _db->prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('schema', ?1)").bind(1, kSchemaVersion).run();
    _db->prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('uid', ?1)").bind(1, _uid).run();
    transaction.commit();
    // The log's checkpoints (and their disk syncs) run beside the thread using the cache,
    // which is the user interface's.
    _checkpointer = std::make_unique<sqlite::WalCheckpointer>(_db->handle(), _file.string());
}

// The outer optional says whether the cache knows the path, the inner one whether the document
// exists. No row gives an empty outer value, while a row with a NULL body gives a filled outer
// value holding an empty inner one.
std::optional<std::optional<Document>> LocalCache::document(const DocumentPath &path)
{
    auto read = _db->reuse("SELECT body FROM documents WHERE path = ?1");
    read->bind(1, path.toString());
    if (!read->step())
        return std::nullopt;
    if (read->isNull(0))
        return std::optional<Document>();
    auto document = decodeStoredDocument(read->text(0));
    // Returning the empty inner value here would claim that the document does not exist, so an
    // unreadable body counts as unknown.
    if (!document)
        return std::nullopt;
    return document;
}

// The parent and collection id are stored beside the body so that documentsInScope can select by
// them without decoding. An empty document is written as a NULL body, which records that the path
// is known to hold nothing. No transaction is opened here, so callers can group several documents
// in their own.
void LocalCache::_storeDocument(const DocumentPath &path, const std::optional<Document> &document)
{
    auto write = _db->reuse(
        "INSERT OR REPLACE INTO documents (path, parent, collection_id, body) VALUES (?1, ?2, ?3, ?4)");
    write->bind(1, path.toString()).bind(2, path.parent().toString()).bind(3, path.collectionId());
    if (document)
        write->bind(4, toJsonText(wire::encodeDocument(*document)));
    else
        write->bind(4, std::nullopt);
    write->run();
}

void LocalCache::storeDocument(const DocumentPath &path, const std::optional<Document> &document)
{
    _storeDocument(path, document);
}

// An empty optional means that no readable path list is stored for the query, while a stored empty
// result gives an empty vector. Paths whose body is absent, NULL or unreadable are left out, so
// the result can be shorter than the stored list.
std::optional<std::vector<Document>> LocalCache::queryResult(const Query &query)
{
    auto read = _db->reuse("SELECT paths FROM query_results WHERE query = ?1");
    read->bind(1, queryKey(query));
    if (!read->step())
        return std::nullopt;
    const std::string pathsText = read->text(0);
    Value paths;
    try {
        paths = fromJsonText(pathsText);
    } catch (const BackendError &) {
        return std::nullopt;
    }
    if (!paths.isArray())
        return std::nullopt;
    // One statement for the whole result, then back in the result's order.
    std::unordered_map<std::string, Document> found;
    // json_each turns the stored JSON array into rows, so one fixed statement serves lists of
    // different lengths.
    auto documents = _db->reuse("SELECT path, body FROM documents WHERE path IN (SELECT value FROM json_each(?1)) "
                                  "AND body IS NOT NULL");
    documents->bind(1, pathsText);
    while (documents->step()) {
        if (auto document = decodeStoredDocument(documents->text(1)))
            found.emplace(documents->text(0), std::move(*document));
    }
    std::vector<Document> result;
    result.reserve(found.size());
    // The SELECT promises no order, so the stored list decides it: paths b, a, c with a NULL body
    // for c give the documents b, a.
    for (const Value &path : paths.asArray()) {
        if (!path.isString())
            continue;
        if (auto it = found.find(path.asString()); it != found.end())
            result.push_back(std::move(it->second));
    }
    return result;
}

std::vector<Document> LocalCache::documentsInScope(const Query &query)
{
    std::vector<Document> documents;
    // A collection group matches the collection id under different parents; another query matches
    // one exact parent. Both columns are indexed.
    auto read = query.isCollectionGroup()
                    ? _db->reuse("SELECT body FROM documents WHERE collection_id = ?1 AND body IS NOT NULL")
                    : _db->reuse("SELECT body FROM documents WHERE parent = ?1 AND body IS NOT NULL");
    read->bind(1, query.isCollectionGroup() ? query.collectionId() : query.collectionPath().toString());
    while (read->step()) {
        if (auto document = decodeStoredDocument(read->text(0)))
            documents.push_back(std::move(*document));
    }
    // SQL only narrows the candidates to the scope; the rest of the query is applied by
    // evaluate().
    return query.evaluate(std::move(documents));
}

// The result supplies the paths and their order, but only the changed documents have their bodies
// written. A document missing from changed must already be stored, or queryResult() will leave it
// out.
void LocalCache::storeQueryResult(const Query &query, const std::vector<Document> &result,
                                  const std::vector<Document> &changed)
{
    Array paths;
    paths.reserve(result.size());
    for (const auto &document : result)
        paths.push_back(Value(document.path.toString()));
    // One transaction covers bodies and list, so the list is not saved without the bodies that
    // came with it.
    sqlite::Transaction transaction(*_db);
    for (const auto &document : changed)
        _storeDocument(document.path, document);
    _db->reuse("INSERT OR REPLACE INTO query_results (query, paths) VALUES (?1, ?2)")
        ->bind(1, queryKey(query))
        .bind(2, toJsonText(Value(std::move(paths))))
        .run();
    transaction.commit();
}

void LocalCache::storeDocuments(const std::vector<Document> &documents)
{
    if (documents.empty())
        return;
    // One commit for the whole batch, so either all of these documents are stored or none.
    sqlite::Transaction transaction(*_db);
    for (const auto &document : documents)
        _storeDocument(document.path, document);
    transaction.commit();
}

std::vector<PendingWriteBatch> LocalCache::pendingWrites()
{
    std::vector<PendingWriteBatch> batches;
    // Ids grow with each insert, so this returns the batches in the order they were added.
    auto read = _db->reuse("SELECT id, local_time, writes FROM pending_writes ORDER BY id");
    while (read->step()) {
        PendingWriteBatch batch;
        batch.id = read->integer(0);
        try {
            const Value time = fromJsonText(read->text(1));
            // A readable value that is not a timestamp is replaced by the current time, so the
            // batch's writes are still returned.
            batch.localTime = time.isTimestamp() ? time.asTimestamp() : Timestamp::now();
            batch.writes = wire::decodeWrites(fromJsonText(read->text(2)));
        } catch (const BackendError &) {
            continue; // unreadable: nothing could be sent of it
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

std::int64_t LocalCache::addPendingWrite(const std::vector<Write> &writes, Timestamp localTime)
{
    auto insert = _db->reuse("INSERT INTO pending_writes (local_time, writes) VALUES (?1, ?2)");
    insert->bind(1, toJsonText(Value(localTime))).bind(2, toJsonText(wire::encodeWrites(writes))).run();
    // SQLite keeps this value per connection, so it must be read before another insert on the same
    // connection. The id returned is the one removePendingWrite() takes.
    auto id = _db->reuse("SELECT last_insert_rowid()");
    id->step();
    return id->integer(0);
}

void LocalCache::removePendingWrite(std::int64_t id)
{
    // An id that is no longer present matches no row, so removing a batch twice does no harm.
    _db->reuse("DELETE FROM pending_writes WHERE id = ?1")->bind(1, id).run();
}

} // namespace veltrana::backend
