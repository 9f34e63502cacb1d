#pragma once

// Where a backend keeps its state.
//
// By default everything is in SQLite files in the data folder, for one backend process.
// With a PostgreSQL database, the documents, the accounts and the records of stored
// objects live in that database, shared by every backend process on it; state that later
// backend functions keep (webhooks, grants, scheduled sends) is kept as documents, so it
// is shared the same way. The bytes of stored objects and the token signing key stay in
// the data folder, which the processes must then share (one folder on shared storage).
//
// This folder sits above both stores: it names the SQLite and the PostgreSQL ones, which
// include nothing from here.

#include "backend/engine/accounts/account_store.h"
#include "backend/engine/document_store.h"
#include "backend/engine/index_definition.h"
#include "backend/engine/objects/object_store.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace veltrana::backend {

struct StorageLocation
{
    std::filesystem::path dataFolder;
    std::string database; // empty: SQLite in dataFolder; else a PostgreSQL connection string

    bool isPostgres() const { return !database.empty(); }
};

// The documents, with the indexes and the totalled collections the caller hands in (the
// store declares none of its own: the server and the admin tool hand in the application's,
// triggers/application_indexes.h). `followOtherProcesses`: whether the store hears other
// processes' commits (PostgreSQL).
std::unique_ptr<DocumentStore> openDocumentStore(const StorageLocation &location, std::vector<IndexDefinition> indexes,
                                                 std::vector<std::string> totalledCollections,
                                                 bool followOtherProcesses = true);
std::unique_ptr<AccountStore> openAccountStore(const StorageLocation &location);
std::unique_ptr<ObjectRecords> openObjectRecords(const StorageLocation &location);

} // namespace veltrana::backend
