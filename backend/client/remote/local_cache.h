#pragma once

// The remote client's local copy of one signed-in user's data: an SQLite file holding the
// documents last seen from the backend, the results of the queries listened to, and the
// writes not yet confirmed by the backend (in the order they were made).
//
// The file is a cache, never a source of truth, except for the pending writes: one that
// cannot be read (damaged, of another version, or of another user) is deleted and built
// again empty. The file and its companions are readable by the owner only (0600), in a
// folder of their own (0700).
//
// Failures: reads of a damaged row answer as if it were missing; write failures throw
// sqlite::SqliteError. Thread rules: one thread at a time (the main thread).

#include "backend/common/document.h"
#include "backend/common/query.h"
#include "backend/common/write.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::sqlite {
class Connection;
class WalCheckpointer;
}

namespace veltrana::backend {

// A batch of writes waiting for the backend.
struct PendingWriteBatch
{
    std::int64_t id = 0;        // increasing in the order the batches were made
    std::vector<Write> writes;
    Timestamp localTime;        // when it was made: the estimate of its server timestamps
};

class LocalCache
{
public:
    // Opens (creating) the cache of `uid` at `file`.
    LocalCache(std::filesystem::path file, std::string uid);
    ~LocalCache();
    LocalCache(const LocalCache &) = delete;
    LocalCache &operator=(const LocalCache &) = delete;

    // The file of `uid`'s cache inside the App's data folder (the uid is hashed: it never
    // names a path).
    static std::filesystem::path fileFor(const std::filesystem::path &appDataFolder, const std::string &uid);
    // Deletes a cache file and its companions (sign-out); nothing when there is none.
    static void remove(const std::filesystem::path &file);

    const std::string &uid() const { return _uid; }
    const std::filesystem::path &file() const { return _file; }

    // The last state seen: nullopt when never seen; an empty inner value when the backend
    // said it does not exist.
    std::optional<std::optional<Document>> document(const DocumentPath &path);
    void storeDocument(const DocumentPath &path, const std::optional<Document> &document);

    // The last result of a query listened to (nullopt when never seen), and every cached
    // document the query could hold, for a query never listened to.
    std::optional<std::vector<Document>> queryResult(const Query &query);
    std::vector<Document> documentsInScope(const Query &query);
    // The result's documents in query order; `changed` are stored (the others are kept).
    void storeQueryResult(const Query &query, const std::vector<Document> &result, const std::vector<Document> &changed);
    // Documents seen (of a result whose order is stored already), in one transaction.
    void storeDocuments(const std::vector<Document> &documents);

    std::vector<PendingWriteBatch> pendingWrites();
    // Returns the batch's id.
    std::int64_t addPendingWrite(const std::vector<Write> &writes, Timestamp localTime);
    void removePendingWrite(std::int64_t id);

private:
    void _open();
    void _storeDocument(const DocumentPath &path, const std::optional<Document> &document);

    std::filesystem::path _file;
    std::string _uid;
    std::unique_ptr<sqlite::Connection> _db;
    std::unique_ptr<sqlite::WalCheckpointer> _checkpointer; // goes before _db
};

} // namespace veltrana::backend
