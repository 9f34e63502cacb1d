/*
 * Converts store results into client snapshots and runs the operations of one fixed caller against
 * a DocumentStore. The toSnapshot overloads build on each other, so the documents and changes of a
 * query all carry the read time of the whole result. One-time reads and live listeners share these
 * conversions, with listenStream joining a store listener to a stream.
 */
#include "backend/client/in_process_database.h"

#include <memory>

namespace veltrana::backend {

DocumentSnapshot toSnapshot(const Document &document, Timestamp readTime)
{
    return DocumentSnapshot{DocumentReference(document.path), document.data, document.createTime, document.updateTime,
                            readTime};
}

// A path without a document still gives a snapshot: only the reference and read time are filled
// in, so the receiver knows which path was read and when.
DocumentSnapshot toSnapshot(const DocumentResult &result)
{
    if (result.document)
        return toSnapshot(*result.document, result.readTime);
    DocumentSnapshot s;
    s.reference = DocumentReference(result.path);
    s.readTime = result.readTime;
    return s;
}

QuerySnapshot toSnapshot(const QueryResult &result)
{
    QuerySnapshot s;
    s.readTime = result.readTime;
    s.docs.reserve(result.documents.size());
    for (const auto &d : result.documents)
        s.docs.push_back(toSnapshot(d, result.readTime));
    s.changes.reserve(result.changes.size());
    for (const auto &c : result.changes)
        s.changes.push_back(DocumentSnapshotChange{c.type, toSnapshot(c.document, result.readTime)});
    return s;
}

InProcessDatabase::InProcessDatabase(DocumentStore &store, CallerContext caller)
    : _store(store), _caller(std::move(caller))
{
}

QCoro::Task<DocumentSnapshot> InProcessDatabase::get(DocumentReference ref)
{
    co_return toSnapshot(_store.get(_caller, ref.path()));
}

QCoro::Task<QuerySnapshot> InProcessDatabase::get(Query query)
{
    QuerySnapshot snapshot = toSnapshot(_store.run(_caller, query));
    // The documents of a one-time read are all new to the reader, so each is also listed as an
    // Added change.
    for (const auto &doc : snapshot.docs)
        snapshot.changes.push_back(DocumentSnapshotChange{DocumentChange::Type::Added, doc});
    co_return snapshot;
}

QCoro::Task<Timestamp> InProcessDatabase::commit(std::vector<Write> writes)
{
    co_return _store.commit(_caller, writes);
}

namespace {

template<typename Snapshot, typename Target, typename Listener>
async::Stream<Snapshot> listenStream(DocumentStore &store, CallerContext caller, Target target)
{
    // The function owns its caller and target but only refers to the store, which must therefore
    // exist when the subscription starts.
    return async::Stream<Snapshot>([&store, caller = std::move(caller), target = std::move(target)](
                                       async::Emitter<Snapshot> out) -> std::function<void()> {
        try {
            // std::function needs a copyable callable; through the shared pointer, copies of the
            // cancel function act on the same handle.
            auto handle = std::make_shared<ListenerHandle>(store.listen(
                caller, target,
                Listener{[out](const auto &result) { out.post(toSnapshot(result)); },
                         [out](std::exception_ptr e) { out.postError(e); }}));
            return [handle]() { handle->cancel(); };
        } catch (...) {
            // An exception from listen is delivered through the stream, so subscribers handle
            // errors in one place.
            out.postError(std::current_exception());
            return {};
        }
    });
}

} // namespace

async::Stream<DocumentSnapshot> InProcessDatabase::snapshots(DocumentReference ref)
{
    return listenStream<DocumentSnapshot, DocumentPath, DocumentListener>(_store, _caller, ref.path());
}

async::Stream<QuerySnapshot> InProcessDatabase::snapshots(Query query)
{
    return listenStream<QuerySnapshot, Query, QueryListener>(_store, _caller, std::move(query));
}

} // namespace veltrana::backend
