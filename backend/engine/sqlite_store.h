#pragma once

// The SQLite document store (the default engine): one database file in WAL mode, or
// ":memory:" for tests.
//
// Schema: `documents` holds each document once (path, parent collection path, collection
// id, binary data, create and update times in nanoseconds), with indexes on (parent,
// path) and (collection_id, path) for whole-collection reads. `index_entries` holds the
// declared indexes (index_definition.h): one row per document (and per distinct array
// element for a contains field) whose key is the order-preserving encoding of
// [parent path for collection-scoped indexes] + equality fields + contains element +
// ordered fields + document path, so every served query is one range scan of that key;
// beside the key, the document's parent (empty in a collection-scoped index's entry, whose key
// begins with it; a file written before that holds it there too) and id.
// Entries are maintained in the same transaction as the documents they describe; an index
// added to an existing file is filled when the store opens. `collection_bytes` holds the
// running byte totals of the collections the opener names (Options::totalledCollections),
// changed with every write to one of their documents.
//
// A new file is made with 2 KiB pages (smaller commits to the log); a file made before with
// another page size keeps it.
//
// Thread rules and failures: see DocumentStore. Opening throws BackendError(internal)
// when the file cannot be opened or is not a store.

#include "backend/engine/document_store.h"
#include "backend/engine/index_definition.h"

#include <memory>
#include <string>
#include <utility>

namespace veltrana::backend {

class SqliteDocumentStore final : public DocumentStore
{
public:
    struct Options
    {
        std::string path = ":memory:";
        std::vector<IndexDefinition> indexes; // as its opener declares them (the store knows no collection)
        Dispatcher dispatcher; // empty: turnDispatcher()
        // The ids of the collections whose bytes the store keeps a running total of, per
        // collection, in the transaction of every write: collectionBytes() of one of them
        // reads one row instead of the collection. A file written without them is counted
        // once when it opens.
        std::vector<std::string> totalledCollections = {};

        // A store in memory carrying `indexes` (tests, tools).
        static Options inMemory(std::vector<IndexDefinition> indexes)
        {
            Options options;
            options.indexes = std::move(indexes);
            return options;
        }
    };

    explicit SqliteDocumentStore(Options options);
    ~SqliteDocumentStore() override;
    SqliteDocumentStore(const SqliteDocumentStore &) = delete;
    SqliteDocumentStore &operator=(const SqliteDocumentStore &) = delete;

    DocumentResult get(const CallerContext &caller, const DocumentPath &path) override;
    QueryResult run(const CallerContext &caller, const Query &query) override;
    std::int64_t collectionBytes(const CollectionPath &collection) override;
    Timestamp commit(const CallerContext &caller, const std::vector<Write> &writes) override;
    Timestamp commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                         const CommitHook &hook) override;
    // One transaction for the group, one savepoint per batch; each
    // batch's hook runs inside its savepoint.
    std::vector<GroupedBatchResult> commitGroup(std::vector<GroupedBatch> batches) override;
    ListenerHandle listen(const CallerContext &caller, const DocumentPath &path, DocumentListener listener) override;
    ListenerHandle listen(const CallerContext &caller, const Query &query, QueryListener listener) override;
    ListenerHandle watchWrites(WriteWatcher watcher) override;

    // For tests and benchmarks: how many listener query re-runs commits have caused.
    std::uint64_t listenerRerunCount() const;
    // For tests and benchmarks: how many documents have been read from the file by path.
    std::uint64_t storedReadCount() const;
    // For tests: how many listeners are registered (cancelled ones are gone at once).
    std::size_t listenerCount() const;
    // The SQL plan of a query's read (for tests proving an index serves it).
    std::string explainQueryPlan(const Query &query);

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace veltrana::backend
