#pragma once

// The Database over a RemoteConnection to veltrana-backend. Behaves as InProcessDatabase
// does for the signed-in user of the connection; listenings survive a reconnect (the
// first snapshot after it carries the changes since the last one delivered, and nothing
// unchanged is delivered again).
//
// Without a local cache, any call fails with "unavailable" while the connection is down.
//
// With a LocalCache (setCache, one per signed-in user) the database works offline:
// - Listeners answer first from the cache (metadata.fromCache), at once when offline or
//   when the cache holds the target, then with the server's result once connected; every
//   server result is kept in the cache.
// - A write is kept in the cache's queue and shown at once to every listener it concerns
//   (metadata.hasPendingWrites; server timestamps show the time of the write as an
//   estimate), then sent, one batch after the other in the order they were made, while
//   connected. commit() resolves when the backend confirmed it (so not while offline). A
//   batch the backend refuses (anything but a lost connection, a timeout or an expired
//   sign-in) is dropped, rolled back in the listeners and its error thrown to the caller
//   of commit(); a batch of an earlier run of the program reports it to onWriteRefused.
// - One-time reads answer from the server when connected and from the cache otherwise
//   (a document the cache does not hold: "unavailable"), with the pending writes applied.
//
// Delivery: a local write is shown at once (its snapshot is posted before commit() first
// suspends). What the backend sends (results, answers to writes) is taken in as it is
// read but shown from a posted call, once per turn of the event loop: a listener sees the
// newest state once however many frames the turn brought, never an older state after a
// newer one, and the caller of commit() resumes after the listeners' snapshots showing the
// outcome were posted.
//
// Ownership: the connection is borrowed and must outlive this object; subscriptions and
// pending commit() tasks may outlive both (they then end silently, or fail "unavailable").
// Thread rules: main thread only.

#include "backend/client/database.h"
#include "backend/client/remote/local_cache.h"
#include "backend/client/remote/remote_connection.h"

#include <functional>
#include <memory>

namespace veltrana::backend {

class RemoteDatabase final : public Database
{
public:
    explicit RemoteDatabase(RemoteConnection &connection);
    ~RemoteDatabase() override;

    // Takes the local copy of the signed-in user (nullptr: none). The writes pending in it
    // are shown to the listeners and sent when connected; the callers of commit() still
    // waiting on the previous cache get "cancelled".
    void setCache(std::unique_ptr<LocalCache> cache);
    LocalCache *cache() const;
    // Batches made and not yet confirmed by the backend.
    std::size_t pendingWriteCount() const;
    // A refused batch of an earlier run (nobody awaits it any more).
    std::function<void(const BackendError &error, const std::vector<Write> &writes)> onWriteRefused;

    QCoro::Task<DocumentSnapshot> get(DocumentReference ref) override;
    QCoro::Task<QuerySnapshot> get(Query query) override;
    QCoro::Task<Timestamp> commit(std::vector<Write> writes) override;
    async::Stream<DocumentSnapshot> snapshots(DocumentReference ref) override;
    async::Stream<QuerySnapshot> snapshots(Query query) override;
    async::Stream<DocumentSnapshot> snapshots(DocumentReference ref, MetadataChanges changes) override;
    async::Stream<QuerySnapshot> snapshots(Query query, MetadataChanges changes) override;

    struct State; // shared with the listenings and the sender

private:
    std::shared_ptr<State> _state;
};

} // namespace veltrana::backend
