// Records of stored objects in PostgreSQL, for backends that share one database (and one
// data folder for the bytes). Text is kept as bytea, as the SQLite records take any bytes.

#include "backend/engine/objects/object_store.h"

#include "backend/engine/postgres/pg_connection.h"

namespace veltrana::backend {

namespace {

// Run on every open, so it has to stay harmless when the table already exists. The primary key on
// path gives one record per object path and is what ON CONFLICT (path) in put() depends on.
// content_type and cache_control alone may be NULL.
constexpr const char *kPostgresObjectSchema = R"sql(
CREATE TABLE IF NOT EXISTS stored_objects(
    path bytea PRIMARY KEY,
    content_type bytea,
    cache_control bytea,
    size bigint NOT NULL,
    download_token bytea NOT NULL UNIQUE,
    owner_uid bytea NOT NULL,
    updated_at_ms bigint NOT NULL,
    blob_name bytea NOT NULL);
)sql";

class PostgresObjectRecords final : public ObjectRecords
{
public:
    // The table is set up during construction, so every method can assume it exists.
    explicit PostgresObjectRecords(const std::string &connection) : _db(connection) { pg::createSchema(_db, kPostgresObjectSchema); }

    std::optional<StoredObject> find(const std::string &path) const override
    {
        _db.reconnectIfLost();
        const auto r = _db.exec("SELECT path, content_type, cache_control, size, download_token, owner_uid,"
                                " updated_at_ms, blob_name FROM stored_objects WHERE path = $1",
                                pg::Params().bytes(path));
        if (r.rows() == 0)
            return std::nullopt;
        // The column numbers follow the SELECT list above, so the two must change together.
        // Columns 1 and 2 are nullable and are read as optionals.
        return StoredObject{r.text(0, 0),  r.optionalText(0, 1), r.optionalText(0, 2), r.int8(0, 3),
                            r.text(0, 4),  r.text(0, 5),         r.int8(0, 6),         r.text(0, 7)};
    }

    std::optional<std::string> put(const StoredObject &object) override
    {
        // Reconnecting has to come before the transaction opens, because a new session would not
        // carry the old one's transaction or locks.
        _db.reconnectIfLost();
        // The row lock of the replaced record is held to the end, so two backends storing
        // at one path each learn of the blob they replace.
        pg::Transaction transaction(_db);
        // Read before the upsert, which overwrites blob_name and would leave no trace of the
        // replaced blob.
        const auto previous = _db.exec("SELECT blob_name FROM stored_objects WHERE path = $1 FOR UPDATE",
                                       pg::Params().bytes(object.path));
        // With "b1" stored at a path, putting "b2" there keeps the row, replaces every column but
        // path, and makes the method return "b1".
        _db.exec("INSERT INTO stored_objects(path, content_type, cache_control, size, download_token, owner_uid,"
                 " updated_at_ms, blob_name) VALUES($1, $2, $3, $4, $5, $6, $7, $8)"
                 " ON CONFLICT (path) DO UPDATE SET content_type = excluded.content_type,"
                 " cache_control = excluded.cache_control, size = excluded.size,"
                 " download_token = excluded.download_token, owner_uid = excluded.owner_uid,"
                 " updated_at_ms = excluded.updated_at_ms, blob_name = excluded.blob_name",
                 pg::Params()
                     .bytes(object.path)
                     .optionalBytes(object.contentType)
                     .optionalBytes(object.cacheControl)
                     .int8(object.size)
                     .bytes(object.downloadToken)
                     .bytes(object.ownerUid)
                     .int8(object.updatedAtMillis)
                     .bytes(object.blobName));
        // The old blob's name is returned only once the new record is committed. If the commit
        // throws, the caller gets no name and the old record still stands.
        transaction.commit();
        if (previous.rows() == 0)
            return std::nullopt;
        return previous.text(0, 0);
    }

    std::vector<std::string> blobNames() const override
    {
        _db.reconnectIfLost();
        // No ORDER BY, so callers cannot count on an order, and the whole list is held in memory.
        const auto r = _db.exec("SELECT blob_name FROM stored_objects", pg::Params());
        std::vector<std::string> names;
        for (int i = 0; i < r.rows(); ++i)
            names.push_back(r.text(i, 0));
        return names;
    }

    bool sharedWithOtherProcesses() const override { return true; }

    std::vector<std::string> pathsBetween(const std::string &from, const std::string &to,
                                          std::size_t limit) const override
    {
        _db.reconnectIfLost();
        // Both bounds are exclusive: from "a" to "c" over the paths a, b and c gives only b.
        // Passing the last path received as the next from therefore continues without repeating
        // it. bytea compares byte by byte, whatever the database's collation.
        const auto r = _db.exec("SELECT path FROM stored_objects WHERE path > $1 AND path < $2 ORDER BY path LIMIT $3",
                                pg::Params().bytes(from).bytes(to).int8(static_cast<std::int64_t>(limit)));
        std::vector<std::string> paths;
        for (int i = 0; i < r.rows(); ++i)
            paths.push_back(r.text(i, 0));
        return paths;
    }

    std::optional<std::string> remove(const std::string &path) override
    {
        _db.reconnectIfLost();
        // Deleting and reading the name in one statement means that of two processes removing the
        // same path, only one receives the blob name; the other gets nullopt.
        const auto r = _db.exec("DELETE FROM stored_objects WHERE path = $1 RETURNING blob_name", pg::Params().bytes(path));
        if (r.rows() == 0)
            return std::nullopt;
        return r.text(0, 0);
    }

private:
    // Mutable because the const reads also reconnect and run statements on it.
    mutable pg::Connection _db;
};

} // namespace

std::unique_ptr<ObjectRecords> openPostgresObjectRecords(const std::string &connection)
{
    return std::make_unique<PostgresObjectRecords>(connection);
}

} // namespace veltrana::backend
