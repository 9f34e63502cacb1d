#pragma once

// The document store: documents addressed by path, queries, atomic batches of writes and
// live listeners. Implemented over SQLite (SqliteDocumentStore, one process) and
// PostgreSQL (PostgresDocumentStore, several processes on one database); both pass the
// same conformance tests.
//
// Server-side state of backend functions (webhooks, grants, scheduled sends and the like)
// is kept as documents in server-only collections of this store, so that every backend
// process on a shared database sees it; no process keeps such state of its own.
//
// Thread rules: a store is used from the thread that created it, which runs a Qt event
// loop (listener results are delivered through it). Nothing here is thread-safe.
//
// Caller: every call carries the CallerContext established by the transport. The storage
// engines (SqliteDocumentStore) ignore it and let every caller do anything: they are for
// server-side code. Clients reach documents through RulesCheckedDocumentStore
// (rules/rules_checked_store.h), which checks each call against the access rules first
// and refuses with "permission-denied".
//
// Failures are thrown as BackendError:
//   invalid-argument    bad paths, field paths, queries, batches over 500 writes (1000 for
//                       a privileged caller: the backend's own batches), values
//                       nested deeper than 100 levels, documents over 1 MiB
//   not-found           an update (or a write with the Exists precondition) of a
//                       missing document
//   already-exists      a create (NotExists precondition) of an existing document
//   failed-precondition a query that no index serves
//   internal, data-loss the storage failed or holds corrupt data
// A failing commit leaves the store unchanged.

#include "backend/common/document.h"
#include "backend/common/errors.h"
#include "backend/common/kept_buffer.h"
#include "backend/common/query.h"
#include "backend/common/write.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrana::backend {

// Runs a function later on the owning thread's event loop, in call order.
using Dispatcher = std::function<void(std::function<void()>)>;

// The default dispatcher: a queued call on the Qt application object.
Dispatcher eventLoopDispatcher();

// The stores' default for listener results: like eventLoopDispatcher(), except that work
// dispatched while a TurnScope is open on the thread runs when the scope closes (a server
// turn that handles requests and commits them: its results leave in the same turn,
// without another pass of the event loop). Still never inside the call that dispatched it.
Dispatcher turnDispatcher();

// Collects turnDispatcher() work on this thread until destroyed, then runs it in call
// order; work dispatched while that runs goes to the event loop. Scopes nest (the
// outermost collects).
class TurnScope
{
public:
    TurnScope();
    ~TurnScope();
    TurnScope(const TurnScope &) = delete;
    TurnScope &operator=(const TurnScope &) = delete;

private:
    // The collected work, in the thread's kept room; none in a nested scope.
    std::optional<KeptBuffer<std::vector<std::function<void()>>>> _work;
};

namespace detail {
class ListenerSlot;
}

// Keeps one listener registered; move-only; destroying it cancels. After cancel() returns
// no callback of the listener runs, not even one already queued. Safe to outlive the store.
class ListenerHandle
{
public:
    ListenerHandle() = default;
    explicit ListenerHandle(std::shared_ptr<detail::ListenerSlot> slot);
    ListenerHandle(ListenerHandle &&) noexcept;
    ListenerHandle &operator=(ListenerHandle &&) noexcept;
    ListenerHandle(const ListenerHandle &) = delete;
    ListenerHandle &operator=(const ListenerHandle &) = delete;
    ~ListenerHandle();

    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<detail::ListenerSlot> _slot;
};

// Listener callbacks run on the event loop and must not throw. onError ends the listening.
struct DocumentListener
{
    std::function<void(const DocumentResult &)> onResult;
    std::function<void(std::exception_ptr)> onError;
};

struct QueryListener
{
    // Takes its own result (a listener keeping the documents moves them, not copies).
    std::function<void(QueryResult)> onResult;
    std::function<void(std::exception_ptr)> onError;
    // Optional: runs once, inside listen() (not on the event loop), with the documents of the
    // first result as read, for a caller that must account for what it read before the result
    // comes; not kept after that call.
    std::function<void(const std::vector<Document> &)> onRead = {};
};

// Hears of what commits change, for a cache of documents read from the store that must never
// be older than what the store's listeners have heard of. `changed` runs for every document a
// commit created, changed or deleted, in commit order (this process's commits and, on a shared
// database, the other processes' as the listeners hear of them), right after the commit and
// before any listener result of it is dispatched; `unknown` runs when commits went by whose
// documents are not known (any document may have changed). Both run inside the store's own
// call and must not call the store.
struct WriteWatcher
{
    std::function<void(const DocumentPath &)> changed;
    std::function<void()> unknown;
};

// Runs inside a commit, before its writes are applied, with the batch and the commit time
// (the value of its server timestamps). Reads of the store made from inside it see the
// state the commit meets: no other commit, of this process or another, comes in between.
// It returns the writes to commit (those given, changed, or with the backend's own added,
// up to kMaxServerBatchWrites in all) or throws to refuse the batch. The access rules and
// the backend's triggers run this way, so that what they read still holds when the batch
// is stored.
using CommitHook = std::function<std::vector<Write>(const std::vector<Write> &writes, Timestamp commitTime)>;

// One batch of a group (DocumentStore::commitGroup).
struct GroupedBatch
{
    CallerContext caller;
    std::vector<Write> writes;
    // The batch's hook (see CommitHook), run inside the group right before the batch is
    // applied, once the earlier batches of the group are: reads of the store made from it
    // see that state. Wrapping stores check access rules and run triggers here, as they do
    // through commitWith(); throwing refuses this batch alone, with that error.
    CommitHook prepare;
};

// What became of one batch of a group: committed at commitTime, or refused with error (and
// nothing of it written).
struct GroupedBatchResult
{
    Timestamp commitTime;
    std::exception_ptr error;

    bool committed() const { return !error; }
};

class DocumentStore
{
public:
    virtual ~DocumentStore() = default;

    // The document's current state (absent when it does not exist).
    virtual DocumentResult get(const CallerContext &caller, const DocumentPath &path) = 0;

    // The query's current result; changes stays empty (it is for listeners).
    virtual QueryResult run(const CallerContext &caller, const Query &query) = 0;

    // What the documents of one collection (not those under them) take as stored: their
    // encoded data and their paths, as a query's bound in bytes counts them
    // (Query::resultBytesBound). The engines read the running total of a collection they
    // were told to total (their Options::totalledCollections) and otherwise add up the
    // stored lengths without reading the documents; the default runs the whole collection.
    // Inside a commit hook it sees the state the commit meets.
    virtual std::int64_t collectionBytes(const CollectionPath &collection);

    // Applies the writes atomically, in order (a later write to the same document sees the
    // earlier one), and returns the commit time, which is also the value of every server
    // timestamp of the batch. All or nothing: on any failure nothing is written and no
    // listener hears of it. A document whose data the batch leaves identical (by Value
    // equality) keeps its update time and wakes no listener. An empty batch commits
    // nothing and returns the current time.
    virtual Timestamp commit(const CallerContext &caller, const std::vector<Write> &writes) = 0;
    // The same, with the batch passed through `hook` inside the commit (none: as commit()).
    virtual Timestamp commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                                 const CommitHook &hook) = 0;

    // Commits independent batches in order, as many commits would: each all or nothing, with
    // its own commit time (growing along the group) or its own error, a failing batch
    // affecting no other, a later batch seeing what the earlier ones wrote. Listeners see
    // every committed batch whole, in order; they may hear of the group once, after its
    // last batch. Returns one result per batch, in order. A store may commit the group in
    // one transaction (SQLite: one savepoint per batch), which is what makes it faster than
    // one commit per batch; the default commits the batches one by one, each through
    // commitWith() with its prepare as the hook. Throws only for a failure of the store
    // itself after which no batch is known to be committed.
    virtual std::vector<GroupedBatchResult> commitGroup(std::vector<GroupedBatch> batches);

    // Watches what commits change (WriteWatcher) until the handle goes. A store that cannot
    // tell returns an inactive handle (the default): nothing read from it may be kept then.
    virtual ListenerHandle watchWrites(WriteWatcher watcher);

    // Live listening. The first result is delivered soon after (on the event loop, never
    // inside this call); then the new state after every commit that changes it, in commit
    // order; a batch is seen whole or not at all. Invalid input throws here.
    virtual ListenerHandle listen(const CallerContext &caller, const DocumentPath &path, DocumentListener listener) = 0;
    virtual ListenerHandle listen(const CallerContext &caller, const Query &query, QueryListener listener) = 0;
};

} // namespace veltrana::backend
