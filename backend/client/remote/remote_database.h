#pragma once

// The Database over a RemoteConnection to veltrana-backend. Behaves as InProcessDatabase
// does for the signed-in user of the connection; in addition, any call fails with
// "unavailable" while the connection is down, and listenings survive a reconnect (the
// first snapshot after it carries the changes since the last one delivered).
//
// Ownership: the connection is borrowed and must outlive this object; subscriptions may
// outlive both (they then end silently). Thread rules: main thread only.

#include "backend/client/database.h"
#include "backend/client/remote/remote_connection.h"

#include <QPointer>

namespace veltrana::backend {

class RemoteDatabase final : public Database
{
public:
    explicit RemoteDatabase(RemoteConnection &connection);

    QCoro::Task<DocumentSnapshot> get(DocumentReference ref) override;
    QCoro::Task<QuerySnapshot> get(Query query) override;
    QCoro::Task<Timestamp> commit(std::vector<Write> writes) override;
    async::Stream<DocumentSnapshot> snapshots(DocumentReference ref) override;
    async::Stream<QuerySnapshot> snapshots(Query query) override;

private:
    QPointer<RemoteConnection> _connection;
};

// The changes that turn `before` into `after` (by path; modified when the update time or
// the data differ), as a listener reports them.
std::vector<DocumentChange> diffResults(const std::vector<Document> &before, const std::vector<Document> &after);

} // namespace veltrana::backend
