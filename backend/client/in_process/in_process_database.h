#pragma once

// The Database over a DocumentStore in the same process (tests, tools, the backend's own
// triggers). Every call carries the caller context given at construction, so the store's
// access rules see who is asking.
//
// Ownership: the store is borrowed and must outlive this object; subscriptions may
// outlive both (they then simply end silently).
// Thread rules: main thread only, like the store.

#include "backend/client/database.h"
#include "backend/engine/document_store.h"

namespace veltrana::backend {

class InProcessDatabase final : public Database
{
public:
    InProcessDatabase(DocumentStore &store, CallerContext caller);

    const CallerContext &caller() const { return _caller; }

    QCoro::Task<DocumentSnapshot> get(DocumentReference ref) override;
    QCoro::Task<QuerySnapshot> get(Query query) override;
    QCoro::Task<Timestamp> commit(std::vector<Write> writes) override;
    async::Stream<DocumentSnapshot> snapshots(DocumentReference ref) override;
    async::Stream<QuerySnapshot> snapshots(Query query) override;

private:
    DocumentStore &_store;
    CallerContext _caller;
};

} // namespace veltrana::backend
