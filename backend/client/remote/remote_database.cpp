#include "backend/client/remote/remote_database.h"

#include "backend/client/database.h"
#include "backend/common/wire/frame.h"
#include "lib/async/spawn.h"
#include "lib/sqlite/connection.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace veltrana::backend {

namespace {

BackendError closedConnection()
{
    return BackendError(ErrorCode::Unavailable, "The connection to the backend was closed");
}

// How long a batch waits before it is sent again after a failure that may pass (while
// connected; a reconnect sends it at once).
constexpr std::chrono::milliseconds kResendDelay{1000};
constexpr std::chrono::milliseconds kResendUnauthenticatedDelay{30000};

// Failures after which a pending batch stays queued: the backend did not judge it.
bool sendAgainLater(const BackendError &error)
{
    switch (error.code()) {
    case ErrorCode::Unavailable:
    case ErrorCode::DeadlineExceeded:
    case ErrorCode::Unauthenticated:
    case ErrorCode::ResourceExhausted:
        return true;
    default:
        return false;
    }
}

// The end of one commit() with a local copy: the commit time or the refusal.
struct WriteOutcome
{
    std::optional<Timestamp> time;
    std::optional<BackendError> error;
    bool finished = false;
    std::coroutine_handle<> waiter;

    // Once only: a write cancelled when the user changed may still sit among the answered ones,
    // and a second resume would run a coroutine that has already ended.
    void finish()
    {
        if (finished)
            return;
        finished = true;
        if (auto handle = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(qApp, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

class WriteAwaiter
{
public:
    explicit WriteAwaiter(std::shared_ptr<WriteOutcome> outcome) : _outcome(std::move(outcome)) {}
    bool await_ready() const noexcept { return _outcome->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { _outcome->waiter = handle; }
    Timestamp await_resume()
    {
        if (_outcome->error)
            throw *_outcome->error;
        return *_outcome->time;
    }

private:
    std::shared_ptr<WriteOutcome> _outcome;
};

struct Batch
{
    std::int64_t id = 0;
    std::vector<Write> writes;
    Timestamp localTime;
    std::shared_ptr<WriteOutcome> outcome; // none for a batch of an earlier run
    std::optional<BackendError> refusal;   // of a batch of an earlier run, for onWriteRefused
};

// What a listening or a read is about: one document or a query.
struct Target
{
    std::optional<Query> query;
    DocumentPath path;

    bool covers(const DocumentPath &p) const { return query ? query->inScope(p) : p == path; }
    bool holds(const DocumentPath &p, const Map &data) const { return query ? query->matches(p, data) : p == path; }
    Map wireTarget() const
    {
        return query ? Map{{"query", wire::encodeQuery(*query)}} : Map{{"path", Value(path.toString())}};
    }
};

// A result with its documents' positions by path: a write finds its document without a
// search of the whole result.
struct IndexedResult
{
    std::vector<Document> docs;
    std::unordered_map<std::string, std::size_t> at;

    IndexedResult() = default;
    explicit IndexedResult(std::vector<Document> documents) { assign(std::move(documents)); }

    void assign(std::vector<Document> documents)
    {
        docs = std::move(documents);
        at.clear();
        at.reserve(docs.size());
        for (std::size_t i = 0; i < docs.size(); ++i)
            at.emplace(docs[i].path.toString(), i);
    }

    std::optional<std::size_t> position(const std::string &path) const
    {
        const auto it = at.find(path);
        return it == at.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
};

struct TimedWrite
{
    const Write *write;
    Timestamp time;
};

// What a listener is shown.
struct View
{
    std::vector<Document> docs;
    std::unordered_set<std::string> pending; // paths of documents showing local writes
    SnapshotMetadata metadata;
    Timestamp readTime;
};

struct Listening
{
    Target target;
    bool includeMetadata = false;
    bool hasBase = false; // a result to show, from the server or the cache
    bool synced = false;  // the server's result since the last (re)connect
    IndexedResult base;
    Timestamp baseReadTime;
    std::optional<std::vector<Document>> server; // the last result from the server (query deltas apply to it)
    // The server's results are shown and kept in the cache once per turn of the event
    // loop (a flush), however many arrived in it.
    bool stale = false;    // to be refreshed at the next flush
    bool unstored = false; // `server` is not in the cache yet
    std::unordered_map<std::string, Document> unstoredChanged; // its documents that changed since the last store
    bool ended = false;    // unlistened or failed
    // The order of the result as last stored in the cache (of `storedGeneration`'s cache):
    // while it stays, only the changed documents are written.
    std::vector<std::string> storedOrder;
    std::optional<std::uint64_t> storedGeneration;
    bool delivered = false;
    std::vector<Document> shownDocs;
    std::unordered_set<std::string> shownPending;
    SnapshotMetadata shownMetadata;
    std::function<void(const View &, std::vector<DocumentChange>)> deliver;
    std::function<void(std::exception_ptr)> fail;
    RemoteConnection::ListenKey key = 0;
};

DocumentSnapshot snapshotOf(const Document &document, const View &view)
{
    DocumentSnapshot snapshot = toSnapshot(document, view.readTime);
    snapshot.metadata = SnapshotMetadata{view.metadata.fromCache, view.pending.contains(document.path.toString())};
    return snapshot;
}

DocumentSnapshot documentSnapshotOf(const DocumentPath &path, const View &view)
{
    if (!view.docs.empty()) {
        DocumentSnapshot snapshot = toSnapshot(view.docs.front(), view.readTime);
        snapshot.metadata = view.metadata;
        return snapshot;
    }
    DocumentSnapshot snapshot;
    snapshot.reference = DocumentReference(path);
    snapshot.readTime = view.readTime;
    snapshot.metadata = view.metadata;
    return snapshot;
}

QuerySnapshot querySnapshotOf(const View &view, const std::vector<DocumentChange> &changes)
{
    QuerySnapshot snapshot;
    snapshot.readTime = view.readTime;
    snapshot.metadata = view.metadata;
    snapshot.docs.reserve(view.docs.size());
    for (const auto &document : view.docs)
        snapshot.docs.push_back(snapshotOf(document, view));
    snapshot.changes.reserve(changes.size());
    for (const auto &change : changes)
        snapshot.changes.push_back(DocumentSnapshotChange{change.type, snapshotOf(change.document, view)});
    return snapshot;
}

} // namespace

struct RemoteDatabase::State : std::enable_shared_from_this<RemoteDatabase::State>
{
    QPointer<RemoteConnection> connection;
    RemoteDatabase *owner = nullptr;
    std::unique_ptr<LocalCache> cache;
    std::uint64_t generation = 0; // changes with the cache
    std::deque<std::shared_ptr<Batch>> batches; // not yet confirmed, in the order made
    std::map<std::uint64_t, std::shared_ptr<Listening>> listenings;
    std::uint64_t nextListening = 1;
    bool sending = false;
    bool flushPosted = false;
    bool anyUnstored = false;
    // What the cache answered for documents written but not in a listening's result, until
    // the cache is written again: every refresh overlays every pending write, and would
    // otherwise read (and decode) each such document again.
    std::unordered_map<std::string, std::optional<std::optional<Document>>> knownDocuments;
    std::vector<std::shared_ptr<Batch>> settled; // answered by the backend; their callers are told at the flush
    // Writes the backend confirmed, at their commit times, while a listening they concern
    // still shows (or has yet to get) a result older than the commit: such a result, read
    // before the commit and still on its way, must not hide the write again.
    struct Confirmed
    {
        std::vector<Write> writes;
        Timestamp time;
    };
    std::deque<Confirmed> confirmed;

    bool online() const { return connection && connection->isConnected(); }

    // The cache's state of a document a pending write touches outside a listening's result.
    std::optional<std::optional<Document>> known(const DocumentPath &path)
    {
        storeAll();
        std::string key = path.toString();
        if (auto it = knownDocuments.find(key); it != knownDocuments.end())
            return it->second;
        auto found = cached(path);
        knownDocuments.emplace(std::move(key), found);
        return found;
    }

    // The cache is about to change.
    void cacheWritten() { knownDocuments.clear(); }

    std::optional<std::optional<Document>> cached(const DocumentPath &path)
    {
        if (!cache)
            return std::nullopt;
        storeAll();
        try {
            return cache->document(path);
        } catch (const sqlite::SqliteError &) {
            return std::nullopt;
        }
    }

    // `base` (the result of `target`) after `writes`, each applied as the engine applies
    // it at its time. A write the engine would refuse (an update of a document not known
    // to exist, a failed precondition) leaves the document as it was: the backend decides.
    // The paths whose documents the writes changed go to `changed`.
    std::vector<Document> overlay(const Target &target, const IndexedResult &base,
                                  const std::vector<TimedWrite> &writes, std::unordered_set<std::string> *changed)
    {
        std::vector<std::string> order;
        std::unordered_map<std::string, std::vector<TimedWrite>> byPath;
        for (const auto &timed : writes) {
            if (!target.covers(timed.write->path))
                continue;
            auto &list = byPath[timed.write->path.toString()];
            if (list.empty())
                order.push_back(timed.write->path.toString());
            list.push_back(timed);
        }
        if (order.empty())
            return base.docs;
        // The documents the writes touch are taken out of the result and put back as written.
        std::vector<bool> written(base.docs.size(), false);
        for (const auto &key : order) {
            if (const auto at = base.position(key))
                written[*at] = true;
        }
        std::vector<Document> docs;
        docs.reserve(base.docs.size() + order.size());
        for (std::size_t i = 0; i < base.docs.size(); ++i) {
            if (!written[i])
                docs.push_back(base.docs[i]);
        }
        for (const auto &key : order) {
            const auto &list = byPath.at(key);
            const DocumentPath &path = list.front().write->path;
            const auto at = base.position(key);
            const Document *inBase = at ? &base.docs[*at] : nullptr;
            std::optional<Document> current;
            if (inBase)
                current = *inBase;
            else if (auto stored = known(path))
                current = *stored;
            std::optional<Map> data = current ? std::optional<Map>(current->data) : std::nullopt;
            Timestamp createTime = current ? current->createTime : Timestamp{};
            Timestamp updateTime = current ? current->updateTime : Timestamp{};
            bool applied = false;
            for (const auto &timed : list) {
                if (timed.write->kind == Write::Kind::Update && !data)
                    continue;
                try {
                    const bool existed = data.has_value();
                    data = applyWrite(*timed.write, data, timed.time);
                    if (data && !existed)
                        createTime = timed.time;
                    updateTime = timed.time;
                    applied = true;
                } catch (const BackendError &) {
                }
            }
            if (!applied) {
                if (inBase)
                    docs.push_back(*inBase);
                continue;
            }
            if (changed)
                changed->insert(key);
            if (data && target.holds(path, *data))
                docs.push_back(Document{path, std::move(*data), createTime, updateTime});
        }
        if (target.query)
            return target.query->evaluate(std::move(docs));
        return docs;
    }

    View view(const Target &target, const IndexedResult &base, Timestamp readTime, bool fromCache)
    {
        std::vector<TimedWrite> writes;
        for (const auto &batch : batches) {
            for (const auto &write : batch->writes)
                writes.push_back(TimedWrite{&write, batch->localTime});
        }
        View result;
        std::unordered_set<std::string> changed;
        result.docs = overlay(target, base, writes, &changed);
        result.readTime = readTime;
        result.metadata.fromCache = fromCache;
        if (target.query) {
            for (const auto &document : result.docs) {
                if (changed.contains(document.path.toString()))
                    result.pending.insert(document.path.toString());
            }
            result.metadata.hasPendingWrites = !result.pending.empty();
        } else {
            result.pending = std::move(changed);
            result.metadata.hasPendingWrites = !result.pending.empty();
        }
        return result;
    }

    void refresh(Listening &listening)
    {
        listening.stale = false;
        if (!listening.hasBase || listening.ended)
            return;
        View shown = view(listening.target, listening.base, listening.baseReadTime, !listening.synced);
        const bool docsChanged = !listening.delivered || shown.docs != listening.shownDocs;
        const bool metadataChanged = shown.metadata != listening.shownMetadata || shown.pending != listening.shownPending;
        if (!docsChanged && !(metadataChanged && listening.includeMetadata))
            return;
        auto changes = diffResults(listening.delivered ? listening.shownDocs : std::vector<Document>{}, shown.docs);
        listening.delivered = true;
        listening.shownPending = shown.pending;
        listening.shownMetadata = shown.metadata;
        if (listening.deliver)
            listening.deliver(shown, std::move(changes)); // (posts the snapshot: nothing runs meanwhile)
        listening.shownDocs = std::move(shown.docs);
    }

    static bool covers(const Listening &listening, const std::vector<Write> &writes)
    {
        return std::any_of(writes.begin(), writes.end(), [&](const Write &w) { return listening.target.covers(w.path); });
    }

    // Every listening one of the writes may concern.
    void refreshFor(const std::vector<Write> &writes)
    {
        for (auto &entry : listenings) {
            if (covers(*entry.second, writes))
                refresh(*entry.second);
        }
    }

    void refreshAll()
    {
        for (auto &entry : listenings)
            refresh(*entry.second);
    }

    // A listening without a result gets the cache's: at once when it holds the target, and
    // when offline even when it does not (then empty).
    void answerFromCache(Listening &listening)
    {
        if (!cache || listening.hasBase)
            return;
        const bool offline = !online();
        storeAll();
        try {
            if (listening.target.query) {
                if (auto result = cache->queryResult(*listening.target.query)) {
                    listening.base.assign(std::move(*result));
                    listening.hasBase = true;
                } else if (offline) {
                    listening.base.assign(cache->documentsInScope(*listening.target.query));
                    listening.hasBase = true;
                }
            } else if (auto known = cache->document(listening.target.path)) {
                std::vector<Document> documents;
                if (*known)
                    documents.push_back(std::move(**known));
                listening.base.assign(std::move(documents));
                listening.hasBase = true;
            }
        } catch (const sqlite::SqliteError &) {
        }
        if (offline && !listening.hasBase) {
            listening.base.assign({});
            listening.hasBase = true;
        }
        if (listening.hasBase) {
            listening.baseReadTime = Timestamp{};
            refresh(listening);
        }
    }

    // A result from the server for a listening: its base at once; shown and stored at the
    // flush, so that a turn of the event loop with many results costs one refresh and a
    // local write's snapshot, posted before, does not wait behind them.
    void serverResult(Listening &listening, std::vector<Document> documents, const std::vector<Document> &changed,
                      Timestamp readTime)
    {
        if (cache) {
            for (const auto &document : changed)
                listening.unstoredChanged.insert_or_assign(document.path.toString(), document);
            listening.unstored = true;
            anyUnstored = true;
        }
        listening.server = documents;
        listening.base.assign(std::move(documents));
        listening.baseReadTime = readTime;
        listening.hasBase = true;
        listening.synced = true;
        listening.stale = true;
        overlayConfirmed(listening);
        pruneConfirmed();
        scheduleFlush();
    }

    // The confirmed writes the listening's result predates, applied to it at their times.
    void overlayConfirmed(Listening &listening)
    {
        std::vector<TimedWrite> writes;
        for (const auto &entry : confirmed) {
            if (listening.baseReadTime < entry.time) {
                for (const auto &write : entry.writes)
                    writes.push_back(TimedWrite{&write, entry.time});
            }
        }
        if (!writes.empty())
            listening.base.assign(overlay(listening.target, listening.base, writes, nullptr));
    }

    // Forgets the confirmed writes every listening they concern has a result as new as.
    void pruneConfirmed()
    {
        std::erase_if(confirmed, [&](const Confirmed &entry) {
            return std::none_of(listenings.begin(), listenings.end(), [&](const auto &item) {
                const Listening &listening = *item.second;
                return !listening.ended && (!listening.hasBase || listening.baseReadTime < entry.time)
                       && covers(listening, entry.writes);
            });
        });
    }

    // Keeps the listening's last server result in the cache.
    void store(Listening &listening)
    {
        if (!listening.unstored)
            return;
        listening.unstored = false;
        auto changed = std::move(listening.unstoredChanged);
        listening.unstoredChanged.clear();
        if (!cache || !listening.server)
            return;
        cacheWritten();
        const std::vector<Document> &documents = *listening.server;
        try {
            if (listening.target.query) {
                std::vector<Document> changedDocuments;
                changedDocuments.reserve(changed.size());
                for (auto &entry : changed)
                    changedDocuments.push_back(std::move(entry.second));
                // Most results differ from the last only in documents changed in place.
                const bool sameOrder = listening.storedGeneration == generation
                                       && std::equal(documents.begin(), documents.end(), listening.storedOrder.begin(),
                                                     listening.storedOrder.end(),
                                                     [](const Document &d, const std::string &p) { return d.path.toString() == p; });
                if (sameOrder) {
                    cache->storeDocuments(changedDocuments);
                    return;
                }
                listening.storedOrder.clear();
                listening.storedGeneration.reset();
                cache->storeQueryResult(*listening.target.query, documents, changedDocuments);
                listening.storedOrder.reserve(documents.size());
                for (const auto &document : documents)
                    listening.storedOrder.push_back(document.path.toString());
                listening.storedGeneration = generation;
            } else {
                cache->storeDocument(listening.target.path,
                                     documents.empty() ? std::nullopt : std::optional<Document>(documents.front()));
            }
        } catch (const sqlite::SqliteError &) {
            // A cache that cannot be written only loses its use offline.
        }
    }

    // Every server result not yet in the cache goes there (before the cache is read).
    void storeAll()
    {
        if (!anyUnstored)
            return;
        anyUnstored = false;
        for (auto &entry : listenings)
            store(*entry.second);
    }

    void scheduleFlush()
    {
        if (flushPosted)
            return;
        flushPosted = true;
        QMetaObject::invokeMethod(
            qApp,
            [weak = weak_from_this()] {
                if (auto state = weak.lock())
                    state->flush();
            },
            Qt::QueuedConnection);
    }

    // What the server's frames of this turn left to do: the cache, the listeners (each at
    // most once, with the newest state), then the callers of the answered writes, who so
    // see their write's outcome after the listeners' snapshots showing it.
    void flush()
    {
        flushPosted = false;
        storeAll();
        for (auto &entry : listenings) {
            if (entry.second->stale)
                refresh(*entry.second);
        }
        tellAnswered();
    }

    void tellAnswered()
    {
        auto answered = std::move(settled);
        settled.clear();
        for (const auto &batch : answered)
            tell(*batch);
    }

    void tell(Batch &batch)
    {
        if (batch.outcome) {
            batch.outcome->finish();
        } else if (batch.refusal && owner && owner->onWriteRefused) {
            owner->onWriteRefused(*batch.refusal, batch.writes);
        }
    }

    // A listening goes: what it received is kept; nothing more is shown.
    void end(Listening &listening)
    {
        store(listening);
        listening.ended = true;
        pruneConfirmed();
    }

    void connectionChanged(bool up)
    {
        if (up) {
            pump();
            return;
        }
        for (auto &entry : listenings) {
            Listening &listening = *entry.second;
            listening.synced = false;
            if (listening.hasBase)
                refresh(listening);
            else
                answerFromCache(listening);
        }
    }

    // Sends the oldest pending batch when connected and none is in flight.
    void pump()
    {
        if (sending || !cache || batches.empty() || !online())
            return;
        sending = true;
        async::spawn(send(weak_from_this(), batches.front(), generation), "sending a pending write");
    }

    static QCoro::Task<> send(std::weak_ptr<State> weak, std::shared_ptr<Batch> batch, std::uint64_t generation)
    {
        std::optional<Timestamp> time;
        std::optional<BackendError> failure;
        {
            auto state = weak.lock();
            if (!state)
                co_return;
            if (!state->connection) {
                state->sending = false;
                co_return;
            }
            Map body;
            body.set("writes", wire::encodeWrites(batch->writes));
            auto request = state->connection->authorizedRequest(std::string(wire::frame_types::kCommit), std::move(body));
            state.reset(); // nothing held across the wait
            try {
                const Value result = co_await std::move(request);
                const Value *commitTime = result.get("commitTime");
                if (commitTime && commitTime->isTimestamp())
                    time = commitTime->asTimestamp();
                else
                    failure = BackendError(ErrorCode::Internal, "The backend's commit reply has no commit time");
            } catch (const BackendError &error) {
                failure = error;
            }
        }
        if (auto state = weak.lock())
            state->sent(batch, generation, time, failure);
    }

    void sent(const std::shared_ptr<Batch> &batch, std::uint64_t sentGeneration, std::optional<Timestamp> time,
              const std::optional<BackendError> &failure)
    {
        if (sentGeneration != generation)
            return; // the cache was replaced meanwhile; its sending started afresh
        sending = false;
        if (batches.empty() || batches.front() != batch) {
            pump();
            return;
        }
        if (!time && failure && sendAgainLater(*failure)) {
            // A backend too busy or too slow: again in a moment; a sign-in that could not be
            // renewed: again later; a lost connection: again once connected.
            if (online()) {
                const auto delay = failure->code() == ErrorCode::Unauthenticated ? kResendUnauthenticatedDelay : kResendDelay;
                QTimer::singleShot(delay, qApp, [weak = weak_from_this()] {
                    if (auto state = weak.lock())
                        state->pump();
                });
            }
            return;
        }
        batches.pop_front();
        if (batches.empty())
            knownDocuments.clear(); // nothing pending needs them any more
        try {
            cache->removePendingWrite(batch->id);
        } catch (const sqlite::SqliteError &) {
        }
        if (time) {
            // Confirmed: the listenings whose result predates the commit show it as the
            // backend made it, until a result as new as the commit arrives.
            std::vector<TimedWrite> writes;
            for (const auto &write : batch->writes)
                writes.push_back(TimedWrite{&write, *time});
            for (auto &entry : listenings) {
                Listening &listening = *entry.second;
                if (listening.hasBase && listening.baseReadTime < *time)
                    listening.base.assign(overlay(listening.target, listening.base, writes, nullptr));
            }
            confirmed.push_back(Confirmed{batch->writes, *time});
            pruneConfirmed();
        }
        for (auto &entry : listenings) {
            if (covers(*entry.second, batch->writes))
                entry.second->stale = true;
        }
        if (batch->outcome) {
            batch->outcome->time = time;
            if (!time)
                batch->outcome->error = *failure;
        } else if (!time) {
            batch->refusal = *failure;
        }
        settled.push_back(batch);
        scheduleFlush();
        pump();
    }

    void cancelWaiting(const std::string &why)
    {
        for (auto &batch : batches) {
            if (batch->outcome && !batch->outcome->finished) {
                batch->outcome->error = BackendError(ErrorCode::Cancelled, why);
                batch->outcome->finish();
            }
        }
    }
};

RemoteDatabase::RemoteDatabase(RemoteConnection &connection)
    : _state(std::make_shared<State>())
{
    _state->connection = &connection;
    _state->owner = this;
    auto previous = std::move(connection.onConnectionChanged);
    connection.onConnectionChanged = [previous, weak = std::weak_ptr<State>(_state)](bool up) {
        if (previous)
            previous(up);
        if (auto state = weak.lock())
            state->connectionChanged(up);
    };
}

RemoteDatabase::~RemoteDatabase()
{
    _state->owner = nullptr;
    // What arrived is kept; the callers of writes already answered learn how they ended.
    _state->storeAll();
    _state->tellAnswered();
    _state->cancelWaiting("The database was closed");
}

void RemoteDatabase::setCache(std::unique_ptr<LocalCache> cache)
{
    State &state = *_state;
    state.flush(); // what the previous cache was owed goes to it
    state.cancelWaiting("The signed-in user changed");
    state.batches.clear();
    ++state.generation;
    state.cacheWritten();
    state.confirmed.clear();
    state.sending = false;
    state.cache = std::move(cache);
    if (state.cache) {
        try {
            for (auto &stored : state.cache->pendingWrites()) {
                auto batch = std::make_shared<Batch>();
                batch->id = stored.id;
                batch->writes = std::move(stored.writes);
                batch->localTime = stored.localTime;
                state.batches.push_back(std::move(batch));
            }
        } catch (const sqlite::SqliteError &) {
        }
    }
    state.refreshAll();
    for (auto &entry : state.listenings)
        state.answerFromCache(*entry.second);
    state.pump();
}

LocalCache *RemoteDatabase::cache() const
{
    return _state->cache.get();
}

std::size_t RemoteDatabase::pendingWriteCount() const
{
    return _state->batches.size();
}

QCoro::Task<DocumentSnapshot> RemoteDatabase::get(DocumentReference ref)
{
    auto state = _state;
    const Target target{std::nullopt, ref.path()};
    if (state->online() || !state->cache) {
        if (!state->connection)
            throw closedConnection();
        // (Arguments are built before co_await: g++ 12 mishandles initializer lists inside it.)
        Map body;
        body.set("path", Value(ref.path().toString()));
        auto request = state->connection->authorizedRequest(std::string(wire::frame_types::kGet), std::move(body));
        std::optional<DocumentResult> result;
        try {
            const Value value = co_await std::move(request);
            result = wire::decodeDocumentResult(value);
        } catch (const BackendError &error) {
            if (!state->cache || error.code() != ErrorCode::Unavailable)
                throw;
        }
        if (result) {
            std::vector<Document> base;
            if (result->document)
                base.push_back(*result->document);
            if (state->cache) {
                try {
                    state->cacheWritten();
                    state->cache->storeDocument(ref.path(), result->document);
                } catch (const sqlite::SqliteError &) {
                }
            }
            co_return documentSnapshotOf(ref.path(), state->view(target, IndexedResult(std::move(base)), result->readTime, false));
        }
    }
    const auto known = state->cached(ref.path());
    if (!known)
        throw BackendError(ErrorCode::Unavailable, "Offline, and the document is not in the local cache");
    std::vector<Document> base;
    if (*known)
        base.push_back(**known);
    co_return documentSnapshotOf(ref.path(), state->view(target, IndexedResult(std::move(base)), Timestamp{}, true));
}

QCoro::Task<QuerySnapshot> RemoteDatabase::get(Query query)
{
    auto state = _state;
    query.validate();
    const Target target{query, DocumentPath()};
    std::vector<Document> base;
    Timestamp readTime;
    bool fromServer = false;
    if (state->online() || !state->cache) {
        if (!state->connection)
            throw closedConnection();
        Map body;
        body.set("query", wire::encodeQuery(query));
        auto request = state->connection->authorizedRequest(std::string(wire::frame_types::kRun), std::move(body));
        try {
            const Value value = co_await std::move(request);
            QueryResult result = wire::decodeQueryResult(value);
            base = std::move(result.documents);
            readTime = result.readTime;
            fromServer = true;
        } catch (const BackendError &error) {
            if (!state->cache || error.code() != ErrorCode::Unavailable)
                throw;
        }
    }
    if (!fromServer) {
        state->storeAll();
        try {
            auto stored = state->cache->queryResult(query);
            base = stored ? std::move(*stored) : state->cache->documentsInScope(query);
        } catch (const sqlite::SqliteError &) {
        }
    }
    const View shown = state->view(target, IndexedResult(std::move(base)), readTime, !fromServer);
    QuerySnapshot snapshot = querySnapshotOf(shown, {});
    co_return snapshot;
}

QCoro::Task<Timestamp> RemoteDatabase::commit(std::vector<Write> writes)
{
    auto state = _state;
    if (!state->cache) {
        if (!state->connection)
            throw closedConnection();
        validateBatch(writes);
        Map body;
        body.set("writes", wire::encodeWrites(writes));
        auto request = state->connection->authorizedRequest(std::string(wire::frame_types::kCommit), std::move(body));
        const Value result = co_await std::move(request);
        const Value *time = result.get("commitTime");
        if (!time || !time->isTimestamp())
            throw BackendError(ErrorCode::Internal, "The backend's commit reply has no commit time");
        co_return time->asTimestamp();
    }
    validateBatch(writes);
    if (writes.empty())
        co_return Timestamp::now();
    auto batch = std::make_shared<Batch>();
    batch->writes = std::move(writes);
    batch->localTime = Timestamp::now();
    batch->outcome = std::make_shared<WriteOutcome>();
    try {
        batch->id = state->cache->addPendingWrite(batch->writes, batch->localTime);
    } catch (const sqlite::SqliteError &) {
        throw BackendError(ErrorCode::Unavailable, "The write could not be kept in the local cache");
    }
    state->batches.push_back(batch);
    state->refreshFor(batch->writes);
    state->pump();
    WriteAwaiter awaiter(batch->outcome); // named: g++ 12 mishandles temporaries in co_await
    const Timestamp time = co_await awaiter;
    co_return time;
}

namespace {

template<typename Snapshot>
async::Stream<Snapshot> listenTo(std::shared_ptr<RemoteDatabase::State> owner, Target target, bool includeMetadata,
                                 std::function<void(async::Emitter<Snapshot>, const View &, std::vector<DocumentChange>)> present)
{
    using State = RemoteDatabase::State;
    std::weak_ptr<State> weak = owner;
    return async::Stream<Snapshot>([weak, target = std::move(target), includeMetadata,
                                    present = std::move(present)](async::Emitter<Snapshot> out) -> std::function<void()> {
        auto state = weak.lock();
        if (!state || !state->connection) {
            out.postError(std::make_exception_ptr(closedConnection()));
            return {};
        }
        if (target.query) {
            try {
                target.query->validate();
            } catch (...) {
                out.postError(std::current_exception());
                return {};
            }
        }
        const std::uint64_t id = state->nextListening++;
        auto listening = std::make_shared<Listening>();
        listening->target = target;
        listening->includeMetadata = includeMetadata;
        listening->deliver = [out, present](const View &view, std::vector<DocumentChange> changes) {
            present(out, view, std::move(changes));
        };
        listening->fail = [out](std::exception_ptr error) { out.postError(error); };
        state->listenings.emplace(id, listening);
        std::weak_ptr<Listening> weakListening = listening;
        const bool isQuery = target.query.has_value();
        listening->key = state->connection->listen(
            target.wireTarget(),
            [weak, weakListening, isQuery](const Value &value, bool) {
                auto state = weak.lock();
                auto listening = weakListening.lock();
                if (!state || !listening)
                    return;
                try {
                    if (!isQuery) {
                        DocumentResult decoded = wire::decodeDocumentResult(value);
                        std::vector<Document> documents;
                        if (decoded.document)
                            documents.push_back(std::move(*decoded.document));
                        state->serverResult(*listening, documents, documents, decoded.readTime);
                        return;
                    }
                    QueryResult result;
                    std::vector<Document> changed;
                    if (wire::isQueryDelta(value)) {
                        if (!listening->server)
                            throw BackendError(ErrorCode::Internal, "The backend sent changes before a result");
                        result = wire::applyQueryDelta(*listening->server, value);
                        for (const auto &change : result.changes) {
                            if (change.type != DocumentChange::Type::Removed)
                                changed.push_back(change.document);
                        }
                    } else {
                        result = wire::decodeQueryResult(value);
                        changed = result.documents;
                    }
                    state->serverResult(*listening, std::move(result.documents), changed, result.readTime);
                } catch (...) {
                    if (listening->fail)
                        listening->fail(std::current_exception());
                }
            },
            [weak, id, weakListening](const BackendError &error) {
                auto listening = weakListening.lock();
                if (auto state = weak.lock(); state && listening) {
                    if (listening->stale)
                        state->refresh(*listening); // what arrived before the error is shown first
                    state->end(*listening);
                    state->listenings.erase(id);
                }
                if (listening && listening->fail)
                    listening->fail(std::make_exception_ptr(error));
            });
        state->answerFromCache(*listening);
        return [weak, id] {
            auto state = weak.lock();
            if (!state)
                return;
            auto it = state->listenings.find(id);
            if (it == state->listenings.end())
                return;
            const auto key = it->second->key;
            state->end(*it->second);
            state->listenings.erase(it);
            if (state->connection)
                state->connection->unlisten(key);
        };
    });
}

} // namespace

async::Stream<DocumentSnapshot> RemoteDatabase::snapshots(DocumentReference ref)
{
    return snapshots(std::move(ref), MetadataChanges::Exclude);
}

async::Stream<QuerySnapshot> RemoteDatabase::snapshots(Query query)
{
    return snapshots(std::move(query), MetadataChanges::Exclude);
}

async::Stream<DocumentSnapshot> RemoteDatabase::snapshots(DocumentReference ref, MetadataChanges changes)
{
    DocumentPath path = ref.path();
    return listenTo<DocumentSnapshot>(
        _state, Target{std::nullopt, path}, changes == MetadataChanges::Include,
        [path](async::Emitter<DocumentSnapshot> out, const View &view, std::vector<DocumentChange>) {
            out.post(documentSnapshotOf(path, view));
        });
}

async::Stream<QuerySnapshot> RemoteDatabase::snapshots(Query query, MetadataChanges changes)
{
    return listenTo<QuerySnapshot>(
        _state, Target{std::move(query), DocumentPath()}, changes == MetadataChanges::Include,
        [](async::Emitter<QuerySnapshot> out, const View &view, std::vector<DocumentChange> changed) {
            out.post(querySnapshotOf(view, changed));
        });
}

} // namespace veltrana::backend
