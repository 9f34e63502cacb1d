/*
 * Answers reads, commits and subscriptions straight from a DocumentStore in the same process. Each
 * operation asks _callerSource who is calling before it reaches the store, so a fixed caller and a
 * changing sign-in take the same path. Results pass through toSnapshot, and both snapshots()
 * overloads use listenStream, which ties a store listener to a stream. A stream keeps the caller
 * that was current when snapshots() was called; a later get or commit asks again.
 */
#include "backend/client/in_process/in_process_database.h"

#include <memory>

namespace veltrana::backend {

InProcessDatabase::InProcessDatabase(DocumentStore &store, CallerContext caller)
    : _store(store), _callerSource([caller = std::move(caller)] { return caller; })
{
}

InProcessDatabase::InProcessDatabase(DocumentStore &store, CallerSource callerSource)
    : _store(store), _callerSource(std::move(callerSource))
{
}

QCoro::Task<DocumentSnapshot> InProcessDatabase::get(DocumentReference ref)
{
    co_return toSnapshot(_store.get(_callerSource(), ref.path()));
}

QCoro::Task<QuerySnapshot> InProcessDatabase::get(Query query)
{
    QuerySnapshot snapshot = toSnapshot(_store.run(_callerSource(), query));
    // A single run has no earlier result to compare with, so its documents are reported as
    // additions: three documents append three Added changes, in result order.
    for (const auto &doc : snapshot.docs)
        snapshot.changes.push_back(DocumentSnapshotChange{DocumentChange::Type::Added, doc});
    co_return snapshot;
}

QCoro::Task<Timestamp> InProcessDatabase::commit(std::vector<Write> writes)
{
    co_return _store.commit(_callerSource(), writes);
}

namespace {

template<typename Snapshot, typename Target, typename Listener>
async::Stream<Snapshot> listenStream(DocumentStore &store, CallerContext caller, Target target)
{
    return async::Stream<Snapshot>([&store, caller = std::move(caller), target = std::move(target)](
                                       async::Emitter<Snapshot> out) -> std::function<void()> {
        try {
            auto handle = std::make_shared<ListenerHandle>(store.listen(
                caller, target,
                // A query's result is the listener's own: its documents are moved into the snapshot.
                Listener{[out](auto &&result) { out.post(toSnapshot(std::forward<decltype(result)>(result))); },
                         [out](std::exception_ptr e) { out.postError(e); }}));
            return [handle]() { handle->cancel(); };
        } catch (...) {
            // A failed listen reaches the subscriber as a stream error; the empty function
            // returned means there is no handle to cancel.
            out.postError(std::current_exception());
            return {};
        }
    });
}

} // namespace

async::Stream<DocumentSnapshot> InProcessDatabase::snapshots(DocumentReference ref)
{
    return listenStream<DocumentSnapshot, DocumentPath, DocumentListener>(_store, _callerSource(), ref.path());
}

async::Stream<QuerySnapshot> InProcessDatabase::snapshots(Query query)
{
    return listenStream<QuerySnapshot, Query, QueryListener>(_store, _callerSource(), std::move(query));
}

} // namespace veltrana::backend
