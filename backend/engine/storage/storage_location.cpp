/*
 * Chooses the storage backend: each function asks isPostgres() and passes on either
 * location.database or a path derived from location.dataFolder. They share no state, so documents,
 * accounts and object records stay on one backend only if callers give all three the same
 * location.
 */
#include "backend/engine/storage/storage_location.h"

#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/postgres/postgres_store.h"
#include "backend/engine/sqlite_store.h"

namespace veltrana::backend {

std::unique_ptr<DocumentStore> openDocumentStore(const StorageLocation &location, std::vector<IndexDefinition> indexes,
                                                 std::vector<std::string> totalledCollections, bool followOtherProcesses)
{
    if (location.isPostgres()) {
        PostgresDocumentStore::Options options;
        // Only one branch runs, so moving the by-value vectors here leaves nothing the SQLite
        // branch could miss.
        options.indexes = std::move(indexes);
        options.totalledCollections = std::move(totalledCollections);
        options.connection = location.database;
        options.followOtherProcesses = followOtherProcesses;
        return std::make_unique<PostgresDocumentStore>(std::move(options));
    }
    // followOtherProcesses has no field here and so no effect; the dispatcher stays empty, which
    // selects turnDispatcher().
    SqliteDocumentStore::Options options;
    options.indexes = std::move(indexes);
    options.totalledCollections = std::move(totalledCollections);
    // Must be set: the default path is ":memory:", which would lose the documents on close.
    options.path = documentsDatabasePath(location.dataFolder).string();
    return std::make_unique<SqliteDocumentStore>(std::move(options));
}

std::unique_ptr<AccountStore> openAccountStore(const StorageLocation &location)
{
    // PostgreSQL accounts get the same location.database as the documents.
    if (location.isPostgres())
        return openPostgresAccountStore(location.database);
    return openSqliteAccountStore(accountsDatabasePath(location.dataFolder).string());
}

std::unique_ptr<ObjectRecords> openObjectRecords(const StorageLocation &location)
{
    if (location.isPostgres())
        return openPostgresObjectRecords(location.database);
    return openSqliteObjectRecords(objectsDatabasePath(location.dataFolder).string());
}

} // namespace veltrana::backend
