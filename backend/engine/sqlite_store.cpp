#include "backend/engine/sqlite_store.h"

#include "backend/engine/binary_codec.h"
#include "backend/engine/kept_paths.h"
#include "backend/engine/listener_registry.h"
#include "backend/engine/store_common.h"
#include "lib/sqlite/connection.h"
#include "lib/sqlite/wal_checkpointer.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <spdlog/spdlog.h>

#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace veltrana::backend {

namespace {

// The documents table is its key's own tree, each row kept whole in the key's order. An
// ordinary table with row ids, the key an index of its own beside it, was measured against it
// (bench_store_file --rowid-layout, 100,000 messages, 2 KiB pages): a message's commit costs
// the same (instructions within 3 %, the same bytes to the log), while a conversation's rows,
// no longer together, cost more to read: a document by path a tenth more, the newest 60 a
// fifth, a whole conversation twice and its size over twice as much.
constexpr const char *kDocumentSchema = R"sql(
CREATE TABLE IF NOT EXISTS documents(
    collection_id TEXT NOT NULL,
    parent TEXT NOT NULL,
    doc_id TEXT NOT NULL,
    data BLOB NOT NULL,
    create_time INTEGER NOT NULL,
    update_time INTEGER NOT NULL,
    PRIMARY KEY(collection_id, parent, doc_id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS store_indexes(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE);
CREATE TABLE IF NOT EXISTS index_entries(
    index_id INTEGER NOT NULL,
    key BLOB NOT NULL,
    parent TEXT NOT NULL,
    doc_id TEXT NOT NULL,
    PRIMARY KEY(index_id, key)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS store_meta(
    key TEXT PRIMARY KEY,
    value INTEGER NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS totalled_collections(
    collection_id TEXT PRIMARY KEY) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS collection_bytes(
    collection_id TEXT NOT NULL,
    parent TEXT NOT NULL,
    documents INTEGER NOT NULL,
    bytes INTEGER NOT NULL,
    PRIMARY KEY(collection_id, parent)) WITHOUT ROWID;
)sql";

constexpr const char *kDocumentColumns = "d.parent, d.doc_id, d.data, d.create_time, d.update_time";

// SQLite's failures leave the store as internal errors, as every other failure of its storage.
template <typename Body>
decltype(auto) withSqliteFailuresInternal(Body &&body)
{
    try {
        return std::forward<Body>(body)();
    } catch (const sqlite::SqliteError &error) {
        throw BackendError(ErrorCode::Internal, error.what());
    }
}

std::exception_ptr sqliteFailureAsInternal(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const sqlite::SqliteError &failure) {
        return std::make_exception_ptr(BackendError(ErrorCode::Internal, failure.what()));
    } catch (...) {
        return error;
    }
}

// The page size of a new store file. A commit writes each page it changes whole to the log
// (and checksums it there, and copies it back at the checkpoint): a message changes a few
// leaves (its row, one per index entry) and, now and then, the pages a split rebalances, so
// half-size pages halve most of what a commit writes. Rows of up to about 480 bytes (a
// message, a user) still fit on their leaf; a larger one keeps its first part there and the
// rest on an overflow page. Smaller pages than this cost more than they save: most messages
// would overflow and the trees grow deeper. A file made before keeps its own size.
constexpr int kNewFilePageSize = 2048;

// The store's file opened with its settings: WAL through the VFS that gathers the log's
// writes, the default busy timeout, no foreign keys (the schema declares none), the page
// size above when the file is new.
sqlite::Connection openSqliteDocumentFile(const std::string &path)
{
    sqlite::OpenOptions options;
    options.foreignKeys = false;
    options.newFilePageSize = kNewFilePageSize;
    try {
        return sqlite::Connection(path, options);
    } catch (const sqlite::SqliteError &error) {
        throw BackendError(ErrorCode::Internal,
                           "cannot open the document store at \"" + path + "\": " + error.what());
    }
}

} // namespace

class SqliteDocumentStore::Impl
{
public:
    // The log is copied back once it holds this many pages (64 MiB of 2 KiB pages, 128 MiB in
    // a file made with 4 KiB pages). A checkpoint copies each page changed since the last one
    // once, however many commits changed it: the trees' inner pages, and the last leaves of a
    // conversation that got several messages meanwhile. With many conversations each taking a
    // message now and then, their leaves are pages of their own unless the window spans several
    // of each one's messages, and ever more so as the store grows: at 1,000 conversations and
    // 200 messages a second, a window of 4,096 pages copied 0.6 pages a message at first and 4.6
    // after 12,000 messages, one of 16,384 pages 0.3 to 2, this one about 1 (each page a read
    // and a write, and their share of the syncs). The price is the log's file, as large as
    // this, and reading it all again after a crash (a tenth of a second or two); the writer's
    // page lookups in the log's index stay rare, its page cache serving its reads. Should the
    // checkpointer fall behind, the writer copies the log at twice that itself.
    static constexpr int kCheckpointPages = 32768;
    static constexpr int kLogHardLimitPages = 2 * kCheckpointPages;

    explicit Impl(Options options)
        : _db(openSqliteDocumentFile(options.path))
        , _registry(options.dispatcher ? options.dispatcher : turnDispatcher(),
                    [this](const Query &q) { return withSqliteFailuresInternal([&] { return runDocuments(q); }); })
    {
        _db.execute("PRAGMA synchronous=NORMAL");
        _db.execute("PRAGMA cache_size=-65536");
        _db.execute(kDocumentSchema);
        if (inWalMode())
            // The copying thread gives way to this one (and to the network's) on a shared core.
            _checkpointer = std::make_unique<sqlite::WalCheckpointer>(_db.handle(), options.path, kCheckpointPages,
                                                                      kLogHardLimitPages,
                                                                      sqlite::WalCheckpointer::Priority::Background);
        readCeiling();
        setUp(std::move(options.indexes), options.totalledCollections);
        othersCommitted(); // the first look
        // A file another process may open, on a thread with an event loop.
        const bool shared = options.path != ":memory:" && !options.path.empty();
        if (shared && QAbstractEventDispatcher::instance()) {
            _othersPoll = std::make_unique<QTimer>();
            _othersPoll->setInterval(kOthersPollMs);
            _othersPoll->callOnTimeout([this] {
                try {
                    catchUpWithOthers();
                } catch (const std::exception &error) {
                    spdlog::warn("document store: cannot read what another process committed: {}", error.what());
                }
            });
            _othersPoll->start();
        }
    }

    // Every commit time so far, of this process or another on the same file, is below the
    // stored ceiling: times go on from there.
    void readCeiling()
    {
        auto s = prepare("SELECT value FROM store_meta WHERE key = 'commit_time_ceiling'");
        if (s->step() && s->integer(0) > _commitCeilingNanos) {
            _commitCeilingNanos = s->integer(0);
            _lastCommitNanos = std::max(_lastCommitNanos, _commitCeilingNanos);
        }
    }

    // Whether another connection to the file (another process: veltrana-admin) committed
    // since the last look; this connection's own commits do not count. The connection's
    // change counter is current once a transaction is open (a write transaction holds the
    // file from its start); outside one a statement opens one first, which finds what others
    // committed. Each commit of this connection moves the counter too: committedHere()
    // takes it in.
    bool othersCommitted()
    {
        if (!_db.inTransaction())
            prepare("PRAGMA data_version")->step();
        const std::int64_t version = _db.pagerDataVersion();
        const bool changed = _dataVersion >= 0 && version != _dataVersion;
        _dataVersion = version;
        if (changed)
            forgetKept();
        return changed;
    }

    // After each commit of this connection, while nothing else could have come between the
    // last look and it.
    void committedHere()
    {
        if (_dataVersion >= 0)
            _dataVersion = _db.pagerDataVersion();
    }

    // What another process committed reaches the listeners (and the watchers forget what
    // they keep, and the store what it keeps between commits): which documents it changed is
    // not known, so every listener reads again. Runs at the start of each write transaction
    // of this process, holding the write lock (so nothing another process commits can come
    // between it and the transaction's reads), and on a timer.
    void catchUpWithOthers()
    {
        if (_writing || !othersCommitted())
            return;
        readCeiling();
        _registry.refreshAll(readTime(), [this](const DocumentPath &path) { return load(path); });
    }

    // Ends a failed transaction; a failure may have ended it already.
    void rollBack() noexcept
    {
        try {
            _db.execute("ROLLBACK");
        } catch (...) {
        }
    }

    bool inWalMode()
    {
        auto s = prepare("PRAGMA journal_mode");
        return s->step() && s->textView(0) == "wal";
    }

    // The connection's kept statement of `sql` (see sqlite::Connection::reuse).
    sqlite::ReusedStatement prepare(std::string_view sql) { return _db.reuse(sql); }

    // ---- indexes ------------------------------------------------------------------------

    void setUp(std::vector<IndexDefinition> definitions, const std::vector<std::string> &totalled)
    {
        _db.execute("BEGIN IMMEDIATE");
        // What another connection committed before this transaction is left for the next look.
        const bool othersSinceLook = _db.pagerDataVersion() != _dataVersion;
        try {
            setUpIndexes(std::move(definitions));
            setUpTotals(totalled);
            _db.execute("COMMIT");
            if (!othersSinceLook)
                committedHere();
        } catch (...) {
            _db.execute("ROLLBACK");
            throw;
        }
    }

    void setUpIndexes(std::vector<IndexDefinition> definitions)
    {
        std::unordered_map<std::string, std::int64_t> existing;
        {
            auto s = prepare("SELECT id, name FROM store_indexes");
            while (s->step())
                existing.emplace(s->text(1), s->integer(0));
        }
        std::unordered_set<std::string> declared;
        for (auto &definition : definitions) {
            const std::string name = definition.name();
            if (!declared.insert(name).second)
                continue; // the same index declared twice is one index
            ActiveIndex index{std::move(definition), 0};
            auto it = existing.find(name);
            if (it != existing.end()) {
                index.id = it->second;
                existing.erase(it);
            } else {
                prepare("INSERT INTO store_indexes(name) VALUES(?1)")->bind(1, name).step();
                index.id = _db.lastInsertRowId();
                backfill(index);
            }
            _indexes.add(std::move(index));
        }
        // Indexes no longer declared: their entries would go stale, so drop them.
        for (const auto &[name, id] : existing) {
            prepare("DELETE FROM index_entries WHERE index_id = ?1")->bind(1, id).step();
            prepare("DELETE FROM store_indexes WHERE id = ?1")->bind(1, id).step();
        }
    }

    // Keeps the totals of the collections declared now: those the file totalled before keep
    // theirs; a newly declared one (and every one of a file written before the totals) is
    // counted from its rows once; one no longer declared loses its totals, as nothing would
    // keep them.
    void setUpTotals(const std::vector<std::string> &declared)
    {
        _totalled = std::set<std::string, std::less<>>(declared.begin(), declared.end());
        std::set<std::string, std::less<>> kept;
        {
            auto s = prepare("SELECT collection_id FROM totalled_collections");
            while (s->step())
                kept.insert(s->text(0));
        }
        if (kept == _totalled)
            return;
        for (const auto &id : kept) {
            if (_totalled.count(id))
                continue;
            prepare("DELETE FROM collection_bytes WHERE collection_id = ?1")->bind(1, id).step();
            prepare("DELETE FROM totalled_collections WHERE collection_id = ?1")->bind(1, id).step();
        }
        for (const auto &id : _totalled) {
            if (kept.count(id))
                continue;
            prepare("INSERT INTO collection_bytes(collection_id, parent, documents, bytes)"
                    " SELECT collection_id, parent, count(*), sum(length(data) + length(CAST(doc_id AS BLOB)))"
                    " FROM documents WHERE collection_id = ?1 GROUP BY parent")
                ->bind(1, id)
                .step();
            prepare("INSERT INTO totalled_collections(collection_id) VALUES(?1)")->bind(1, id).step();
        }
    }

    void backfill(const ActiveIndex &index)
    {
        auto s = prepare("SELECT parent, doc_id, data FROM documents WHERE collection_id = ?1");
        s->bind(1, index.definition.collectionId);
        while (s->step()) {
            const auto path = documentPathOf(s->textView(0), s->textView(1));
            for (const auto &key : indexKeys(index.definition, path, decodeDocument(s->bytes(2))))
                insertEntry(index.id, key, documentKeyOf(path));
        }
    }

    // An entry of a collection-scoped index keeps no parent: its key begins with it, and the
    // index's queries read one parent's range (see plan()).
    void insertEntry(std::int64_t index, const std::string &key, const DocumentKey &doc)
    {
        // Every argument outlives the statement's handle, which resets it as it goes.
        prepare("INSERT OR REPLACE INTO index_entries(index_id, key, parent, doc_id) VALUES(?1, ?2, ?3, ?4)")
            ->bind(1, index)
            .bindBlobUncopied(2, key)
            .bindUncopied(3, _indexes.collectionScoped(index) ? std::string_view() : doc.parent)
            .bindUncopied(4, doc.id)
            .step();
    }

    // ---- reads --------------------------------------------------------------------------

    static Document readRow(const sqlite::Statement &s)
    {
        return Document{documentPathOf(s.textView(0), s.textView(1)), decodeDocument(s.bytes(2)),
                        fromNanos(s.integer(3)), fromNanos(s.integer(4))};
    }

    // A document as the store holds it. Inside a write transaction only this connection can
    // change the documents, so what a commit's access rules, hooks and apply read of one
    // document is read from the file once (_transactionReads); the store's own writes and a
    // rollback drop what they could have made stale.
    //
    // Across write transactions the documents they found are kept too (_kept, bounded by
    // kKeptBytes, the least recently used going first): the next commit's rules and hooks
    // mostly read the same few documents (a conversation, its member's place), and the
    // store is the only writer of the file while it holds the write lock. A kept document
    // follows every commit of this connection that changes it; another connection's commit
    // (seen in the connection's change counter once the write lock is held) drops them all.
    // Reads outside a write transaction always go to the file.
    std::optional<Document> load(const DocumentPath &path)
    {
        if (!_writing)
            return loadStored(path);
        auto it = _transactionReads.find(path.toString());
        if (it == _transactionReads.end()) {
            TransactionRead read{path, loadCommitted(path)};
            // The key is the text of the path the entry holds (a copy of a path shares it).
            const std::string_view key = read.path.toString();
            it = _transactionReads.emplace(key, std::move(read)).first;
        }
        return it->second.document;
    }

    // A document as the last commit left it, kept or read (and kept when there is one); one
    // the open transaction has written is read from the file.
    std::optional<Document> loadCommitted(const DocumentPath &path)
    {
        const std::string &key = path.toString();
        if (_writtenNow.contains(key))
            return loadStored(path);
        if (auto kept = _kept.find(key); kept != _kept.end()) {
            _keptOrder.splice(_keptOrder.begin(), _keptOrder, kept->second.place);
            return kept->second.document;
        }
        std::size_t storedBytes = 0;
        auto document = loadStored(path, &storedBytes);
        // A missing one is mostly the path of a document about to be made (a new message):
        // read once, and kept it would push out what is read again.
        if (document)
            keep(key, document, storedBytes);
        return document;
    }

    // Keeps (or replaces) what the file holds at `key`, `storedBytes` long as stored.
    void keep(const std::string &key, const std::optional<Document> &document, std::size_t storedBytes)
    {
        const std::size_t bytes = storedBytes + 2 * key.size() + kKeptEntryBytes;
        auto [it, added] = _kept.try_emplace(key);
        if (added) {
            _keptOrder.push_front(key);
            it->second.place = _keptOrder.begin();
        } else {
            _keptBytes -= it->second.bytes;
            _keptOrder.splice(_keptOrder.begin(), _keptOrder, it->second.place);
        }
        it->second.document = document;
        it->second.bytes = bytes;
        _keptBytes += bytes;
        while (_keptBytes > kKeptBytes && !_keptOrder.empty()) {
            auto last = _kept.find(_keptOrder.back());
            _keptBytes -= last->second.bytes;
            _kept.erase(last);
            _keptOrder.pop_back();
        }
    }

    void forgetKept()
    {
        _kept.clear();
        _keptOrder.clear();
        _keptBytes = 0;
    }

    // After this connection's transaction committed: the kept documents it changed take
    // their new state (what was written is what a read would give back).
    void keepCommitted(const std::vector<ListenerRegistry::Change> &changes)
    {
        for (const auto &change : changes) {
            const std::string &key = change.path.toString();
            auto kept = _kept.find(key);
            if (kept == _kept.end())
                continue;
            const auto written = _writtenNow.find(key);
            if (written == _writtenNow.end()) {
                // Not written by this transaction as far as the store knows: not kept.
                _keptBytes -= kept->second.bytes;
                _keptOrder.erase(kept->second.place);
                _kept.erase(kept);
                continue;
            }
            keep(key, change.after, written->second);
        }
    }

    std::optional<Document> loadStored(const DocumentPath &path, std::size_t *storedBytes = nullptr)
    {
        ++_storedReads;
        const DocumentKey key = documentKeyOf(path);
        static const std::string sql = std::string("SELECT ") + kDocumentColumns
            + " FROM documents d WHERE d.collection_id = ?1 AND d.parent = ?2 AND d.doc_id = ?3";
        auto s = prepare(sql); // made after the key it reads: reset before the key goes
        s->bindUncopied(1, key.collectionId).bindUncopied(2, key.parent).bindUncopied(3, key.id);
        if (!s->step())
            return std::nullopt;
        // The row is the path's own: no need to read the path back from it.
        const auto data = s->bytes(2);
        if (storedBytes)
            *storedBytes = data.size();
        return Document{path, decodeDocument(data), fromNanos(s->integer(3)), fromNanos(s->integer(4))};
    }

    struct Plan
    {
        struct Parameter
        {
            enum class Kind { Text, Blob, Integer } kind;
            std::string bytes;
            std::int64_t integer = 0;
        };
        std::string sql;
        std::vector<Parameter> parameters; // bound as ?1, ?2, ... then the limit
    };

    Plan plan(const Query &query) const
    {
        Plan p;
        if (query.filters().empty() && query.orders().empty()) {
            using K = Plan::Parameter::Kind;
            // A start cursor is a path here: the scan goes on after it.
            const auto &after = query.startCursor();
            const DocumentKey place = after ? documentKeyOf(after->path) : DocumentKey{};
            if (query.isCollectionGroup()) {
                p.sql = std::string("SELECT ") + kDocumentColumns + " FROM documents d WHERE d.collection_id = ?1"
                        + (after ? " AND (d.parent, d.doc_id) > (?2, ?3) ORDER BY d.parent, d.doc_id LIMIT ?4"
                                 : " ORDER BY d.parent, d.doc_id LIMIT ?2");
                p.parameters = {{K::Text, query.collectionId()}};
                if (after) {
                    p.parameters.push_back(Plan::Parameter{K::Text, std::string(place.parent), 0});
                    p.parameters.push_back(Plan::Parameter{K::Text, std::string(place.id), 0});
                }
            } else {
                p.sql = std::string("SELECT ") + kDocumentColumns
                        + " FROM documents d WHERE d.collection_id = ?1 AND d.parent = ?2"
                        + (after ? " AND d.doc_id > ?3 ORDER BY d.doc_id LIMIT ?4" : " ORDER BY d.doc_id LIMIT ?3");
                p.parameters = {{K::Text, query.collectionId()}, {K::Text, query.collectionPath().toString()}};
                if (after)
                    p.parameters.push_back(Plan::Parameter{K::Text, std::string(place.id), 0});
            }
            return p;
        }
        std::vector<const Filter *> keyFilters;
        const ActiveIndex *index = _indexes.serving(query, keyFilters);
        if (!index)
            throwQueryNeedsIndex(query);
        auto [prefix, upper] = queryKeyRange(query, keyFilters);
        using K = Plan::Parameter::Kind;
        // Every key of a collection-scoped index's range begins with the query's collection
        // path, which is then every document's parent (its entries do not repeat it; those
        // of a file written before them may).
        const bool scoped = !index->definition.collectionGroup;
        const std::string select = std::string("SELECT ") + kDocumentColumns
                                   + (scoped ? " FROM index_entries e JOIN documents d ON d.collection_id = ?1 AND d.parent = ?2"
                                               " AND d.doc_id = e.doc_id WHERE e.index_id = ?3 AND e.key >= ?4"
                                             : " FROM index_entries e JOIN documents d ON d.collection_id = ?1 AND d.parent = e.parent"
                                               " AND d.doc_id = e.doc_id WHERE e.index_id = ?2 AND e.key >= ?3");
        p.parameters = {{K::Text, query.collectionId()}};
        if (scoped)
            p.parameters.push_back({K::Text, query.collectionPath().toString()});
        p.parameters.push_back({K::Integer, {}, index->id});
        p.parameters.push_back({K::Blob, std::move(prefix)});
        const int next = int(p.parameters.size()) + 1;
        if (upper.empty()) {
            p.sql = select + " ORDER BY e.key LIMIT ?" + std::to_string(next);
        } else {
            p.sql = select + " AND e.key < ?" + std::to_string(next) + " ORDER BY e.key LIMIT ?" + std::to_string(next + 1);
            p.parameters.push_back({K::Blob, std::move(upper)});
        }
        return p;
    }

    std::vector<Document> runDocuments(const Query &query)
    {
        query.validate();
        const Plan p = plan(query);
        auto s = prepare(p.sql);
        int i = 1;
        for (const auto &parameter : p.parameters) {
            switch (parameter.kind) {
            case Plan::Parameter::Kind::Text: s->bind(i++, parameter.bytes); break;
            case Plan::Parameter::Kind::Blob: s->bindBlob(i++, parameter.bytes); break;
            case Plan::Parameter::Kind::Integer: s->bind(i++, parameter.integer); break;
            }
        }
        s->bind(i, query.limitCount() ? *query.limitCount() : std::int64_t{-1});
        std::vector<Document> out;
        ResultBytes counted(query);
        while (s->step()) {
            // Counted from the row's lengths before anything is decoded.
            if (!counted.take(s->bytes(2).size(), s->textView(0).size() + 1 + s->textView(1).size()))
                break;
            out.push_back(readRow(*s));
        }
        return out;
    }

    std::int64_t collectionBytes(const CollectionPath &collection)
    {
        const std::string &parent = collection.toString();
        if (_totalled.count(collection.collectionId())) {
            auto s = prepare("SELECT documents, bytes FROM collection_bytes WHERE collection_id = ?1 AND parent = ?2");
            s->bind(1, collection.collectionId()).bind(2, parent);
            return s->step() ? s->integer(0) * std::int64_t(parent.size() + 1) + s->integer(1) : 0;
        }
        // length() of a blob reads its size, not its pages; texts are counted in bytes.
        auto s = prepare("SELECT count(*), coalesce(sum(length(data) + length(CAST(doc_id AS BLOB))), 0)"
                         " FROM documents WHERE collection_id = ?1 AND parent = ?2");
        s->bind(1, collection.collectionId()).bind(2, parent);
        if (!s->step())
            return 0;
        return s->integer(0) * std::int64_t(parent.size() + 1) + s->integer(1);
    }

    std::string explain(const Query &query)
    {
        query.validate();
        const Plan p = plan(query);
        auto s = _db.prepare("EXPLAIN QUERY PLAN " + p.sql);
        std::string out;
        while (s.step()) {
            out += s.textView(3);
            out += '\n';
        }
        return out;
    }

    Timestamp readTime() const
    {
        return _lastCommitNanos ? fromNanos(_lastCommitNanos) : Timestamp::now();
    }

    // ---- writes -------------------------------------------------------------------------

    Timestamp nextCommitTime()
    {
        std::int64_t now = toNanos(Timestamp::now());
        if (now <= _lastCommitNanos)
            now = _lastCommitNanos + 1;
        return fromNanos(now);
    }

    Timestamp commit(const std::vector<Write> &writes, std::size_t limit, const CommitHook &hook)
    {
        validateBatch(writes, limit);
        if (writes.empty())
            return readTime();
        Timestamp commitTime;
        std::vector<ListenerRegistry::Change> changes;
        // Once more from the start, reading every document, should a document taken for
        // missing have been there (see takeForMissing()).
        for (bool guessing = true;; guessing = false) {
            prepare("BEGIN IMMEDIATE")->step();
            try {
                catchUpWithOthers();
                commitTime = nextCommitTime();
                const WriteTransaction writing(*this);
                changes = store(writes, hook, commitTime, guessing);
                raiseCeiling(toNanos(commitTime));
                prepare("COMMIT")->step();
                committedHere();
                keepCommitted(changes);
                break;
            } catch (const WronglyTakenForMissing &) {
                rollBack();
            } catch (...) {
                rollBack();
                throw;
            }
        }
        committed(toNanos(commitTime));
        _registry.onCommit(changes, commitTime);
        return commitTime;
    }

    // Every batch in one transaction, each inside a savepoint of its own: a failing batch is
    // rolled back to its savepoint and the group goes on. Each batch's hook runs inside its
    // savepoint, on what the batches before it left. Listeners hear of the group once.
    std::vector<GroupedBatchResult> commitGroup(const std::vector<GroupedBatch> &batches)
    {
        std::vector<GroupedBatchResult> results(batches.size());
        std::vector<ListenerRegistry::Change> changes;
        std::int64_t lastNanos = 0;
        prepare("BEGIN IMMEDIATE")->step();
        std::int64_t lastBefore = _lastCommitNanos;
        try {
            catchUpWithOthers();
            lastBefore = _lastCommitNanos;
            const WriteTransaction writing(*this);
            for (std::size_t i = 0; i < batches.size(); ++i) {
                const GroupedBatch &batch = batches[i];
                prepare("SAVEPOINT grouped_batch")->step();
                try {
                    validateBatch(batch.writes, batchLimit(batch.caller));
                    if (batch.writes.empty()) {
                        results[i].commitTime = readTime();
                    } else {
                        // Later batches read what this one wrote: times grow along the group.
                        const Timestamp time = nextCommitTime();
                        std::vector<ListenerRegistry::Change> stored;
                        try {
                            stored = store(batch.writes, batch.prepare, time, true);
                        } catch (const WronglyTakenForMissing &) {
                            // The batch once more, reading every document.
                            _transactionReads.clear();
                            prepare("ROLLBACK TO grouped_batch")->step();
                            stored = store(batch.writes, batch.prepare, time, false);
                        }
                        changes.insert(changes.end(), std::make_move_iterator(stored.begin()),
                                       std::make_move_iterator(stored.end()));
                        results[i].commitTime = time;
                        lastNanos = _lastCommitNanos = toNanos(time);
                    }
                    prepare("RELEASE grouped_batch")->step();
                } catch (...) {
                    results[i].error = sqliteFailureAsInternal(std::current_exception());
                    if (!_db.inTransaction())
                        throw; // the storage ended the transaction: nothing of the group stays
                    _transactionReads.clear(); // some may have been read after the batch's writes
                    prepare("ROLLBACK TO grouped_batch")->step();
                    prepare("RELEASE grouped_batch")->step();
                }
            }
            if (lastNanos)
                raiseCeiling(lastNanos);
            prepare("COMMIT")->step();
            committedHere();
            keepCommitted(changes);
        } catch (...) {
            rollBack();
            _lastCommitNanos = lastBefore;
            const auto error = sqliteFailureAsInternal(std::current_exception());
            for (auto &result : results)
                result.error = error;
            return results;
        }
        if (lastNanos) {
            committed(lastNanos);
            _registry.onCommit(changes, fromNanos(lastNanos));
        }
        return results;
    }

    // Passes the writes through the hook, applies them and stores the documents they change
    // (inside a transaction); returns the changes for the listeners.
    std::vector<ListenerRegistry::Change> store(const std::vector<Write> &writes, const CommitHook &hook,
                                                Timestamp commitTime, bool guessing)
    {
        _setWhole.clear();
        _takenForMissing = 0;
        if (guessing)
            takeForMissing(writes);
        try {
            auto changes = storeTaken(writes, hook, commitTime);
            if (_takenForMissing > 0 && !missingAsTaken())
                throw WronglyTakenForMissing{};
            _setWhole.clear();
            return changes;
        } catch (const WronglyTakenForMissing &) {
            _setWhole.clear();
            throw;
        } catch (...) {
            // A failure may come of a document wrongly taken for missing (a rule or a
            // precondition seeing it missing): the batch then goes again, reading it.
            const bool wrong = _takenForMissing > 0 && _db.inTransaction() && !missingAsTaken();
            _setWhole.clear();
            if (wrong)
                throw WronglyTakenForMissing{};
            throw;
        }
    }

    std::vector<ListenerRegistry::Change> storeTaken(const std::vector<Write> &writes, const CommitHook &hook,
                                                     Timestamp commitTime)
    {
        const std::int64_t commitNanos = toNanos(commitTime);
        std::vector<Write> hooked;
        const auto &batch = hookedWrites(hook, writes, commitTime, hooked);
        auto changes = applyBatch(batch, commitTime, [this](const DocumentPath &path) { return load(path); });
        for (const auto &change : changes) {
            _transactionReads.erase(change.path.toString());
            const DocumentKey docKey = documentKeyOf(change.path);
            const bool totalled = _totalled.count(docKey.collectionId) > 0;
            std::size_t &written = _writtenNow[change.path.toString()];
            written = 0;
            // The statements' handles go (resetting them) before the texts they read.
            if (change.after) {
                const std::string data = encodeDocument(change.after->data);
                written = data.size();
                if (totalled)
                    retotal(docKey, change.before.has_value(), std::int64_t(data.size()));
                // A document taken for missing goes in as new: should its key be stored after
                // all, the insert fails, and the batch goes again.
                const bool taken = !change.before && stillTakenForMissing(change.path);
                auto s = prepare(taken ? "INSERT INTO documents(collection_id, parent, doc_id, data, create_time, update_time) "
                                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                                       : "INSERT OR REPLACE INTO documents(collection_id, parent, doc_id, data, create_time, update_time) "
                                         "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
                s->bindUncopied(1, docKey.collectionId)
                    .bindUncopied(2, docKey.parent)
                    .bindUncopied(3, docKey.id)
                    .bindBlobUncopied(4, data)
                    .bind(5, toNanos(change.after->createTime))
                    .bind(6, commitNanos);
                if (!taken) {
                    s->step();
                    noteFoundMissing(change.path, !change.before);
                } else {
                    try {
                        s->step();
                    } catch (const sqlite::SqliteError &error) {
                        if (!error.violatesUniqueness())
                            throw;
                        noteFoundMissing(change.path, false);
                        throw WronglyTakenForMissing{};
                    }
                    noteFoundMissing(change.path, true);
                }
            } else {
                if (totalled)
                    retotal(docKey, change.before.has_value(), std::nullopt);
                prepare("DELETE FROM documents WHERE collection_id = ?1 AND parent = ?2 AND doc_id = ?3")
                    ->bindUncopied(1, docKey.collectionId)
                    .bindUncopied(2, docKey.parent)
                    .bindUncopied(3, docKey.id)
                    .step();
            }
            const auto entries = _indexes.entryChanges(change.path, change.before ? &change.before->data : nullptr,
                                                       change.after ? &change.after->data : nullptr);
            for (const auto &[index, key] : entries.removed)
                prepare("DELETE FROM index_entries WHERE index_id = ?1 AND key = ?2")
                    ->bind(1, index)
                    .bindBlobUncopied(2, key)
                    .step();
            for (const auto &[index, key] : entries.added)
                insertEntry(index, key, docKey);
        }
        return changes;
    }

    // ---- documents taken for missing -----------------------------------------------------

    // A batch's stored state of each document it writes is read before its rules and hooks
    // run. A document the caller sets whole, not read lately, is mostly a new one (a
    // message, its id made by the client), and the read that finds it missing costs a seek
    // through the documents' tree as long as the one that then stores it. Such a document is
    // taken for missing without that read: everything the batch reads of it (its rules, its
    // hooks, its change) sees it missing, and the batch stores it with a plain insert, which
    // fails should its key be stored after all; one that the batch leaves unstored is read
    // at the end. Should one turn out to be there, the batch goes again from its start (in
    // a new transaction, or back to its savepoint in a group), reading every document; so
    // does a failing batch that took one for missing wrongly, whose failure may come of
    // that. Every commit thus stores and answers what reading each document first would.
    //
    // A collection whose documents set whole were there often lately (a rewritten profile,
    // say) is read first again, as going again costs a batch far more than the read saves:
    // each found missing counts one up, each found there kWrongMissingCost down, and the
    // documents are taken for missing while the count is not below zero. Those created
    // (set only when missing) are always taken for missing.
    struct WronglyTakenForMissing
    {
    };
    static constexpr int kWrongMissingCost = 20;
    static constexpr int kMissingCountBound = 64;
    static constexpr std::size_t kMissingCountsKept = 256;
    // The documents of a batch looked at so (each found by a walk over those before it):
    // the rest of a larger batch is read as ever.
    static constexpr std::size_t kSetWholeLooked = 16;

    // A document the batch sets whole and had not read (see _setWhole).
    struct SetWhole
    {
        DocumentPath path;
        int *count = nullptr; // in _missingCounts
        bool taken = false;
    };

    void takeForMissing(const std::vector<Write> &writes)
    {
        if (_missingCounts.size() >= kMissingCountsKept)
            _missingCounts.clear(); // a bound, whatever the collections written
        for (const auto &write : writes) {
            if (_setWhole.size() == kSetWholeLooked)
                break;
            if (write.kind != Write::Kind::Set || write.precondition == Precondition::Exists)
                continue;
            const std::string &key = write.path.toString();
            if (_kept.contains(key) || _writtenNow.contains(key) || _transactionReads.contains(key)
                || findSetWhole(write.path) != _setWhole.end())
                continue;
            int &count = missingCount(write.path);
            const bool taken = write.precondition == Precondition::NotExists || count >= 0;
            _setWhole.push_back(SetWhole{write.path, &count, taken});
            if (!taken)
                continue;
            ++_takenForMissing;
            TransactionRead read{write.path, std::nullopt};
            const std::string_view view = read.path.toString(); // a copy of a path shares its text
            _transactionReads.emplace(view, std::move(read));
        }
    }

    // A batch sets a few documents: looked for in turn.
    std::vector<SetWhole>::iterator findSetWhole(const DocumentPath &path)
    {
        return std::find_if(_setWhole.begin(), _setWhole.end(),
                            [&](const SetWhole &entry) { return entry.path.toString() == path.toString(); });
    }

    // Whether the document was taken for missing and not stored yet; it is stored now.
    bool stillTakenForMissing(const DocumentPath &path)
    {
        if (_takenForMissing == 0)
            return false;
        const auto it = findSetWhole(path);
        if (it == _setWhole.end() || !it->taken)
            return false;
        it->taken = false;
        --_takenForMissing;
        return true;
    }

    // Whether every document taken for missing and not stored is missing, as read now.
    bool missingAsTaken()
    {
        for (const auto &entry : _setWhole) {
            if (entry.taken && loadStored(entry.path)) {
                const DocumentPath found = entry.path; // noteFoundMissing() lets the entry go
                noteFoundMissing(found, false);
                return false;
            }
        }
        return true;
    }

    // The count of the path's collection (kept while the batch is stored: the counts are
    // bounded only before a batch).
    int &missingCount(const DocumentPath &path)
    {
        const std::string_view collection = documentKeyOf(path).collectionId;
        auto it = _missingCounts.find(collection);
        if (it == _missingCounts.end())
            it = _missingCounts.emplace(std::string(collection), 0).first;
        return it->second;
    }

    // What the batch found of a document it set, taken for missing or read.
    void noteFoundMissing(const DocumentPath &path, bool missing)
    {
        if (_setWhole.empty())
            return;
        const auto it = findSetWhole(path);
        if (it == _setWhole.end())
            return;
        int &count = *it->count;
        count = missing ? std::min(count + 1, kMissingCountBound)
                        : std::max(count - kWrongMissingCost, -kMissingCountBound);
        _setWhole.erase(it);
    }

    // The running totals of the totalled collections (collection_bytes: per collection, its
    // documents and the bytes of their data and ids as stored) change in the transaction of
    // the write, so a savepoint or a rollback takes them back with it. Called before the
    // document is written (or deleted): its stored row, when there is one, leaves the total
    // as stored; `written`, the bytes of the data about to be stored (none for a delete),
    // joins it. A collection a delete empties keeps no total.
    void retotal(const DocumentKey &key, bool stored, std::optional<std::int64_t> written)
    {
        const std::int64_t idBytes = std::int64_t(key.id.size());
        if (stored) {
            prepare("UPDATE collection_bytes SET documents = documents - ?4, bytes = bytes + ?5 - (SELECT length(data)"
                    " + length(CAST(doc_id AS BLOB)) FROM documents WHERE collection_id = ?1 AND parent = ?2 AND doc_id = ?3)"
                    " WHERE collection_id = ?1 AND parent = ?2")
                ->bindUncopied(1, key.collectionId)
                .bindUncopied(2, key.parent)
                .bindUncopied(3, key.id)
                .bind(4, std::int64_t(written ? 0 : 1))
                .bind(5, written ? *written + idBytes : std::int64_t{0})
                .step();
            if (!written)
                prepare("DELETE FROM collection_bytes WHERE collection_id = ?1 AND parent = ?2 AND documents = 0")
                    ->bindUncopied(1, key.collectionId)
                    .bindUncopied(2, key.parent)
                    .step();
        } else if (written) {
            prepare("INSERT INTO collection_bytes(collection_id, parent, documents, bytes) VALUES(?1, ?2, 1, ?3)"
                    " ON CONFLICT(collection_id, parent) DO UPDATE SET documents = documents + 1, bytes = bytes + excluded.bytes")
                ->bindUncopied(1, key.collectionId)
                .bindUncopied(2, key.parent)
                .bind(3, *written + idBytes)
                .step();
        }
    }

    // Commit times must grow across restarts even if the clock goes back. Rather than
    // storing every commit time, store a ceiling a second ahead and raise it when commits
    // reach it; a reopened store starts above it. Inside the committing transaction.
    void raiseCeiling(std::int64_t commitNanos)
    {
        if (commitNanos < _commitCeilingNanos)
            return;
        prepare("INSERT OR REPLACE INTO store_meta(key, value) VALUES('commit_time_ceiling', ?1)")
            ->bind(1, commitNanos + kCeilingStepNanos)
            .step();
    }

    // After a transaction whose last commit time was commitNanos is durable.
    void committed(std::int64_t commitNanos)
    {
        _lastCommitNanos = commitNanos;
        _commitCeilingNanos = ceilingAfter(commitNanos);
    }

    // Marks a write transaction of this connection for its life: load() keeps what it reads
    // until the transaction ends, however it ends.
    class WriteTransaction
    {
    public:
        explicit WriteTransaction(Impl &impl) : _impl(impl)
        {
            _impl._transactionReads.clear();
            _impl._writtenNow.clear();
            _impl._writing = true;
        }
        ~WriteTransaction()
        {
            _impl._writing = false;
            _impl._transactionReads.clear();
            _impl._writtenNow.clear();
        }
        WriteTransaction(const WriteTransaction &) = delete;
        WriteTransaction &operator=(const WriteTransaction &) = delete;

    private:
        Impl &_impl;
    };
    bool _writing = false;
    struct TransactionRead
    {
        DocumentPath path;
        std::optional<Document> document;
    };
    // By the text of the entry's own path.
    std::unordered_map<std::string_view, TransactionRead> _transactionReads;
    // The paths the open write transaction has written, with the bytes stored (0: deleted).
    std::unordered_map<std::string, std::size_t> _writtenNow;
    // The documents the batch being stored sets whole and had not read: taken for missing
    // and not stored yet, or not (see takeForMissing()); how many are taken so; the counts
    // by collection id.
    std::vector<SetWhole> _setWhole;
    int _takenForMissing = 0;
    std::unordered_map<std::string, int, TextHash, std::equal_to<>> _missingCounts;

    // The documents kept across write transactions (see load()), the most recently used
    // first in _keptOrder; each counted as its stored bytes, its path twice and
    // kKeptEntryBytes for its decoded form.
    struct Kept
    {
        std::optional<Document> document;
        std::size_t bytes = 0;
        std::list<std::string>::iterator place;
    };
    static constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;
    static constexpr std::size_t kKeptEntryBytes = 512;
    std::unordered_map<std::string, Kept> _kept;
    std::list<std::string> _keptOrder;
    std::size_t _keptBytes = 0;
    std::uint64_t _storedReads = 0;

    // Members go in reverse order: the listeners first, then the checkpointer (its close
    // checkpoints what is left), then the connection.
    sqlite::Connection _db;
    std::unique_ptr<sqlite::WalCheckpointer> _checkpointer;
    ActiveIndexes _indexes;
    std::set<std::string, std::less<>> _totalled; // the collection ids whose bytes collection_bytes keeps
    std::int64_t _lastCommitNanos = 0;
    std::int64_t _commitCeilingNanos = 0;
    static constexpr std::int64_t kCeilingStepNanos = 1'000'000'000;

    std::int64_t ceilingAfter(std::int64_t commitNanos) const
    {
        return commitNanos >= _commitCeilingNanos ? commitNanos + kCeilingStepNanos : _commitCeilingNanos;
    }
    // The connection's change counter at the last look or after its own last commit since
    // (-1: no look yet), and the timer that looks.
    static constexpr int kOthersPollMs = 250;
    std::int64_t _dataVersion = -1;
    std::unique_ptr<QTimer> _othersPoll;
    ListenerRegistry _registry; // declared last: destroyed first
};

SqliteDocumentStore::SqliteDocumentStore(Options options)
    : _impl(withSqliteFailuresInternal([&] { return std::make_unique<Impl>(std::move(options)); }))
{
}
SqliteDocumentStore::~SqliteDocumentStore() = default;

DocumentResult SqliteDocumentStore::get(const CallerContext &, const DocumentPath &path)
{
    if (path.isEmpty())
        throwInvalidArgument("empty document path");
    auto stored = withSqliteFailuresInternal([&] { return _impl->load(path); });
    DocumentResult r{path, std::nullopt, _impl->readTime()};
    r.document = std::move(stored);
    return r;
}

QueryResult SqliteDocumentStore::run(const CallerContext &, const Query &query)
{
    QueryResult r;
    r.readTime = _impl->readTime();
    r.documents = withSqliteFailuresInternal([&] { return _impl->runDocuments(query); });
    return r;
}

std::int64_t SqliteDocumentStore::collectionBytes(const CollectionPath &collection)
{
    return withSqliteFailuresInternal([&] { return _impl->collectionBytes(collection); });
}

Timestamp SqliteDocumentStore::commit(const CallerContext &caller, const std::vector<Write> &writes)
{
    return withSqliteFailuresInternal([&] { return _impl->commit(writes, batchLimit(caller), {}); });
}

Timestamp SqliteDocumentStore::commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                                          const CommitHook &hook)
{
    return withSqliteFailuresInternal([&] { return _impl->commit(writes, batchLimit(caller), hook); });
}

std::vector<GroupedBatchResult> SqliteDocumentStore::commitGroup(std::vector<GroupedBatch> batches)
{
    return _impl->commitGroup(batches);
}

ListenerHandle SqliteDocumentStore::listen(const CallerContext &caller, const DocumentPath &path, DocumentListener listener)
{
    auto current = get(caller, path);
    return _impl->_registry.addDocument(path, std::move(current.document), current.readTime, std::move(listener));
}

ListenerHandle SqliteDocumentStore::listen(const CallerContext &, const Query &query, QueryListener listener)
{
    auto current = withSqliteFailuresInternal([&] { return _impl->runDocuments(query.firstRead()); });
    return _impl->_registry.addQuery(query, std::move(current), _impl->readTime(), std::move(listener));
}

ListenerHandle SqliteDocumentStore::watchWrites(WriteWatcher watcher)
{
    return _impl->_registry.watchWrites(std::move(watcher));
}

std::uint64_t SqliteDocumentStore::listenerRerunCount() const
{
    return _impl->_registry.rerunCount();
}

std::uint64_t SqliteDocumentStore::storedReadCount() const
{
    return _impl->_storedReads;
}

std::size_t SqliteDocumentStore::listenerCount() const
{
    return _impl->_registry.size();
}

std::string SqliteDocumentStore::explainQueryPlan(const Query &query)
{
    return withSqliteFailuresInternal([&] { return _impl->explain(query); });
}

} // namespace veltrana::backend
