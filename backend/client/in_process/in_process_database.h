#pragma once

// The Database over a DocumentStore in the same process (tests, tools, the backend's own
// triggers). Every call carries the caller context given at construction, or the one the
// caller source names at the time of the call (the user an Auth has signed in), so the
// store's access rules see who is asking.
//
// Ownership: the store is borrowed and must outlive this object; subscriptions may
// outlive both (they then simply end silently).
// Thread rules: main thread only, like the store.

#include "backend/client/database.h"
#include "backend/engine/document_store.h"

#include <functional>

namespace veltrana::backend {

class InProcessDatabase final : public Database
{
public:
    using CallerSource = std::function<CallerContext()>;

    InProcessDatabase(DocumentStore &store, CallerContext caller);
    InProcessDatabase(DocumentStore &store, CallerSource callerSource);

    CallerContext caller() const { return _callerSource(); }

    QCoro::Task<DocumentSnapshot> get(DocumentReference ref) override;
    QCoro::Task<QuerySnapshot> get(Query query) override;
    QCoro::Task<Timestamp> commit(std::vector<Write> writes) override;
    using Database::snapshots;
    async::Stream<DocumentSnapshot> snapshots(DocumentReference ref) override;
    async::Stream<QuerySnapshot> snapshots(Query query) override;

private:
    DocumentStore &_store;
    CallerSource _callerSource;
};

} // namespace veltrana::backend
