#pragma once

// The PostgreSQL document store: several backend processes share one database, and every
// listener in every process hears every commit.
//
// Schema (in the connection's schema, the first of its search_path): `documents` holds
// each document once, keyed by (collection id, parent collection path, id) as bytea so
// that order is byte order, with the data in the engine's binary encoding (integers,
// doubles, timestamps and bytes stay distinct). `index_entries` holds the declared indexes
// (index_definition.h) under a btree on (index id, order-preserving key), so every served
// query is one index range scan, as in the SQLite store; `store_indexes` names them. An
// index declared anew is filled when the store opens; an index no longer declared is
// dropped.
//
// Commits: a batch is one transaction. It first takes the row of `store_clock`, which
// serialises commits across processes and gives each its sequence number and commit time
// from one clock, the database server's (strictly growing, also when that clock goes
// back). Each commit records the documents it changed, before and after, in `change_log`
// under its sequence number and announces the number with NOTIFY.
//
// Other processes' commits: a second connection LISTENs; on a notification (or after
// reconnecting, when notifications may have been missed) the store reads the change log
// past the last commit it applied, in one snapshot, and hands each commit whole to its
// listeners in sequence order, before any later commit of its own. Entries older than
// the retention are pruned; a process that was away longer than that re-reads every
// listener's state instead.
//
// Thread rules and failures: see DocumentStore; storage failures (the server gone
// included) are BackendError(internal). Opening throws BackendError(internal) when the
// database cannot be reached or set up. Messages never carry the connection's password.

#include "backend/engine/document_store.h"
#include "backend/engine/index_definition.h"

#include <chrono>
#include <memory>
#include <string>

namespace veltrana::backend {

class PostgresDocumentStore final : public DocumentStore
{
public:
    struct Options
    {
        std::string connection; // libpq connection string ("postgresql://...")
        std::vector<IndexDefinition> indexes; // as its opener declares them (the store knows no collection)
        Dispatcher dispatcher; // empty: turnDispatcher()
        // The ids of the collections whose bytes the store keeps a running total of, per
        // collection, in the transaction of every write: collectionBytes() of one of them
        // reads one row instead of the collection. A database written without them is
        // counted once when it opens.
        std::vector<std::string> totalledCollections = {};
        // Whether to hear other processes' commits (a tool that only writes does not).
        bool followOtherProcesses = true;
        // How long the change log keeps a commit for processes that were away.
        std::chrono::milliseconds changeLogRetention = std::chrono::minutes(10);
    };

    explicit PostgresDocumentStore(Options options);
    ~PostgresDocumentStore() override;
    PostgresDocumentStore(const PostgresDocumentStore &) = delete;
    PostgresDocumentStore &operator=(const PostgresDocumentStore &) = delete;

    DocumentResult get(const CallerContext &caller, const DocumentPath &path) override;
    QueryResult run(const CallerContext &caller, const Query &query) override;
    std::int64_t collectionBytes(const CollectionPath &collection) override;
    Timestamp commit(const CallerContext &caller, const std::vector<Write> &writes) override;
    Timestamp commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                         const CommitHook &hook) override;
    ListenerHandle listen(const CallerContext &caller, const DocumentPath &path, DocumentListener listener) override;
    ListenerHandle listen(const CallerContext &caller, const Query &query, QueryListener listener) override;
    ListenerHandle watchWrites(WriteWatcher watcher) override;

    // For tests and benchmarks: how many listener query re-runs commits have caused.
    std::uint64_t listenerRerunCount() const;
    // The plan PostgreSQL chooses for a query's read (for tests proving an index serves it).
    std::string explainQueryPlan(const Query &query);
    // Applies other processes' commits now (a notification normally triggers it).
    void catchUp();
    // The server process of the connection that listens for other processes' commits
    // (0 while it is reconnecting), so tests can cut it.
    int notificationBackendPid() const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace veltrana::backend
