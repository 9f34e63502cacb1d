#include "backend/engine/sqlite_store.h"

#include "backend/engine/binary_codec.h"
#include "backend/engine/key_encoding.h"
#include "backend/engine/listener_registry.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace veltrana::backend {

namespace {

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
)sql";

constexpr const char *kDocumentColumns = "d.parent, d.doc_id, d.data, d.create_time, d.update_time";

// The three parts of a document's key: its collection id, parent collection path and id.
struct DocumentKey
{
    std::string_view collectionId;
    std::string_view parent;
    std::string_view id;
};

DocumentKey keyOf(const DocumentPath &path)
{
    const std::string &text = path.toString();
    const std::size_t slash = text.rfind('/');
    return DocumentKey{path.collectionId(), std::string_view(text).substr(0, slash),
                       std::string_view(text).substr(slash + 1)};
}

std::int64_t toNanos(Timestamp t)
{
    return t.seconds * 1'000'000'000 + t.nanos;
}

Timestamp fromNanos(std::int64_t ns)
{
    std::int64_t s = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --s;
    }
    return Timestamp{s, static_cast<std::int32_t>(rest)};
}

[[noreturn]] void fail(sqlite3 *db, const std::string &what)
{
    throw BackendError(ErrorCode::Internal, what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// One use of a cached prepared statement; resets it when done.
class Statement
{
public:
    Statement(sqlite3 *db, sqlite3_stmt *stmt) : _db(db), _stmt(stmt) {}
    ~Statement()
    {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int i, std::int64_t v)
    {
        check(sqlite3_bind_int64(_stmt, i, v));
        return *this;
    }
    Statement &bindText(int i, std::string_view v)
    {
        check(sqlite3_bind_text(_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bindBlob(int i, std::string_view v)
    {
        check(sqlite3_bind_blob(_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }

    // True while there is a row.
    bool step()
    {
        const int rc = sqlite3_step(_stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        fail(_db, "database step failed");
    }

    std::int64_t integer(int col) const { return sqlite3_column_int64(_stmt, col); }
    std::string_view text(int col) const
    {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(_stmt, col));
        return p ? std::string_view(p, sqlite3_column_bytes(_stmt, col)) : std::string_view();
    }
    std::string_view blob(int col) const
    {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(_stmt, col));
        return p ? std::string_view(p, sqlite3_column_bytes(_stmt, col)) : std::string_view();
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            fail(_db, "binding a parameter failed");
    }

    sqlite3 *_db;
    sqlite3_stmt *_stmt;
};

struct StoredDocument
{
    Document document;
};

} // namespace

class SqliteDocumentStore::Impl
{
public:
    struct ActiveIndex
    {
        IndexDefinition definition;
        std::int64_t id = 0;
    };

    explicit Impl(Options options)
        : _registry(options.dispatcher ? options.dispatcher : eventLoopDispatcher(),
                    [this](const Query &q) { return runDocuments(q); })
    {
        if (sqlite3_open_v2(options.path.c_str(), &_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr)
            != SQLITE_OK) {
            const std::string message = "cannot open the document store at \"" + options.path + "\"";
            sqlite3_close(_db);
            _db = nullptr;
            throw BackendError(ErrorCode::Internal, message);
        }
        try {
            sqlite3_busy_timeout(_db, 5000);
            exec("PRAGMA journal_mode=WAL");
            exec("PRAGMA synchronous=NORMAL");
            exec("PRAGMA cache_size=-65536");
            exec(kDocumentSchema);
            {
                // Every commit time so far is below the stored ceiling.
                Statement s = prepare("SELECT value FROM store_meta WHERE key = 'commit_time_ceiling'");
                if (s.step()) {
                    _commitCeilingNanos = s.integer(0);
                    _lastCommitNanos = _commitCeilingNanos;
                }
            }
            setUpIndexes(std::move(options.indexes));
        } catch (...) {
            closeDatabase();
            throw;
        }
    }

    ~Impl() { closeDatabase(); }

    void closeDatabase()
    {
        for (auto &[sql, stmt] : _statements)
            sqlite3_finalize(stmt);
        _statements.clear();
        if (_db)
            sqlite3_close(_db);
        _db = nullptr;
    }

    void exec(const char *sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : "unknown error";
            sqlite3_free(error);
            throw BackendError(ErrorCode::Internal, "database statement failed: " + message);
        }
    }

    Statement prepare(const std::string &sql)
    {
        auto it = _statements.find(sql);
        if (it == _statements.end()) {
            sqlite3_stmt *stmt = nullptr;
            if (sqlite3_prepare_v3(_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
                fail(_db, "preparing a statement failed");
            it = _statements.emplace(sql, stmt).first;
        }
        return Statement(_db, it->second);
    }

    // ---- indexes ------------------------------------------------------------------------

    void setUpIndexes(std::vector<IndexDefinition> definitions)
    {
        exec("BEGIN IMMEDIATE");
        try {
            std::unordered_map<std::string, std::int64_t> existing;
            {
                Statement s = prepare("SELECT id, name FROM store_indexes");
                while (s.step())
                    existing.emplace(std::string(s.text(1)), s.integer(0));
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
                    prepare("INSERT INTO store_indexes(name) VALUES(?1)").bindText(1, name).step();
                    index.id = sqlite3_last_insert_rowid(_db);
                    backfill(index);
                }
                _indexesByCollection[index.definition.collectionId].push_back(_indexes.size());
                _indexes.push_back(std::move(index));
            }
            // Indexes no longer declared: their entries would go stale, so drop them.
            for (const auto &[name, id] : existing) {
                prepare("DELETE FROM index_entries WHERE index_id = ?1").bind(1, id).step();
                prepare("DELETE FROM store_indexes WHERE id = ?1").bind(1, id).step();
            }
            exec("COMMIT");
        } catch (...) {
            exec("ROLLBACK");
            throw;
        }
    }

    void backfill(const ActiveIndex &index)
    {
        Statement s = prepare("SELECT parent, doc_id, data FROM documents WHERE collection_id = ?1");
        s.bindText(1, index.definition.collectionId);
        while (s.step()) {
            const auto path = DocumentPath::parse(std::string(s.text(0)) + "/" + std::string(s.text(1)));
            for (const auto &key : indexKeys(index.definition, path, decodeDocument(s.blob(2))))
                insertEntry(index.id, key, keyOf(path));
        }
    }

    void insertEntry(std::int64_t index, const std::string &key, const DocumentKey &doc)
    {
        prepare("INSERT OR REPLACE INTO index_entries(index_id, key, parent, doc_id) VALUES(?1, ?2, ?3, ?4)")
            .bind(1, index)
            .bindBlob(2, key)
            .bindText(3, doc.parent)
            .bindText(4, doc.id)
            .step();
    }

    static std::set<std::string> indexKeys(const IndexDefinition &index, const DocumentPath &path, const Map &data)
    {
        if (path.collectionId() != index.collectionId)
            return {};
        std::string prefix;
        if (!index.collectionGroup)
            appendSortKeyString(prefix, path.parent().toString());
        std::vector<std::string> elements; // the contains field's distinct encodings
        std::string suffix;
        bool afterContains = false;
        for (const auto &f : index.fields) {
            const Value *v = lookupField(data, f.field);
            if (!v)
                return {};
            if (f.mode == IndexField::Mode::Contains) {
                if (!v->isArray() || v->asArray().empty())
                    return {};
                for (const auto &e : v->asArray()) {
                    std::string k;
                    appendSortKey(k, e);
                    elements.push_back(std::move(k));
                }
                afterContains = true;
                continue;
            }
            appendSortKey(afterContains ? suffix : prefix, *v, f.mode == IndexField::Mode::Descending);
        }
        // Document order last: parent collection path (constant within a collection-scoped
        // index), then id, in the direction of the last field.
        const bool descending = !index.fields.empty() && index.fields.back().mode == IndexField::Mode::Descending;
        const DocumentKey doc = keyOf(path);
        if (index.collectionGroup)
            appendSortKeyString(suffix, doc.parent, descending);
        appendSortKeyString(suffix, doc.id, descending);
        std::set<std::string> keys;
        if (!afterContains) {
            keys.insert(prefix + suffix);
        } else {
            for (const auto &e : elements)
                keys.insert(prefix + e + suffix);
        }
        return keys;
    }

    const ActiveIndex *findIndex(const Query &query, std::vector<const Filter *> &keyFilters) const
    {
        auto it = _indexesByCollection.find(query.collectionId());
        if (it == _indexesByCollection.end())
            return nullptr;
        for (const auto i : it->second) {
            if (indexServes(_indexes[i].definition, query, &keyFilters))
                return &_indexes[i];
        }
        return nullptr;
    }

    // ---- reads --------------------------------------------------------------------------

    static StoredDocument readRow(const Statement &s)
    {
        StoredDocument d;
        std::string path(s.text(0));
        path += '/';
        path += s.text(1);
        d.document.path = DocumentPath::parse(path);
        d.document.data = decodeDocument(s.blob(2));
        d.document.createTime = fromNanos(s.integer(3));
        d.document.updateTime = fromNanos(s.integer(4));
        return d;
    }

    std::optional<StoredDocument> load(const DocumentPath &path)
    {
        const DocumentKey key = keyOf(path);
        Statement s = prepare(std::string("SELECT ") + kDocumentColumns
                              + " FROM documents d WHERE d.collection_id = ?1 AND d.parent = ?2 AND d.doc_id = ?3");
        s.bindText(1, key.collectionId).bindText(2, key.parent).bindText(3, key.id);
        if (!s.step())
            return std::nullopt;
        return readRow(s);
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
            if (query.isCollectionGroup()) {
                p.sql = std::string("SELECT ") + kDocumentColumns
                        + " FROM documents d WHERE d.collection_id = ?1 ORDER BY d.parent, d.doc_id LIMIT ?2";
                p.parameters = {{K::Text, query.collectionId()}};
            } else {
                p.sql = std::string("SELECT ") + kDocumentColumns
                        + " FROM documents d WHERE d.collection_id = ?1 AND d.parent = ?2 ORDER BY d.doc_id LIMIT ?3";
                p.parameters = {{K::Text, query.collectionId()}, {K::Text, query.collectionPath().toString()}};
            }
            return p;
        }
        std::vector<const Filter *> keyFilters;
        const ActiveIndex *index = findIndex(query, keyFilters);
        if (!index) {
            throw BackendError(ErrorCode::FailedPrecondition,
                               "the query " + query.toString() + " needs an index: " + describeNeededIndex(query));
        }
        std::string prefix;
        if (!query.isCollectionGroup())
            appendSortKeyString(prefix, query.collectionPath().toString());
        for (const Filter *f : keyFilters)
            appendSortKey(prefix, f->value);
        std::string upper = prefixSuccessor(prefix);
        using K = Plan::Parameter::Kind;
        const std::string select = std::string("SELECT ") + kDocumentColumns
                                   + " FROM index_entries e JOIN documents d ON d.collection_id = ?1 AND d.parent = e.parent"
                                     " AND d.doc_id = e.doc_id WHERE e.index_id = ?2 AND e.key >= ?3";
        p.parameters = {{K::Text, query.collectionId()}, {K::Integer, {}, index->id}, {K::Blob, std::move(prefix)}};
        if (upper.empty()) {
            p.sql = select + " ORDER BY e.key LIMIT ?4";
        } else {
            p.sql = select + " AND e.key < ?4 ORDER BY e.key LIMIT ?5";
            p.parameters.push_back({K::Blob, std::move(upper)});
        }
        return p;
    }

    std::vector<Document> runDocuments(const Query &query)
    {
        query.validate();
        const Plan p = plan(query);
        Statement s = prepare(p.sql);
        int i = 1;
        for (const auto &parameter : p.parameters) {
            switch (parameter.kind) {
            case Plan::Parameter::Kind::Text: s.bindText(i++, parameter.bytes); break;
            case Plan::Parameter::Kind::Blob: s.bindBlob(i++, parameter.bytes); break;
            case Plan::Parameter::Kind::Integer: s.bind(i++, parameter.integer); break;
            }
        }
        s.bind(i, query.limitCount() ? *query.limitCount() : -1);
        std::vector<Document> out;
        while (s.step())
            out.push_back(readRow(s).document);
        return out;
    }

    std::string explain(const Query &query)
    {
        query.validate();
        const Plan p = plan(query);
        sqlite3_stmt *stmt = nullptr;
        const std::string sql = "EXPLAIN QUERY PLAN " + p.sql;
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            fail(_db, "explaining a query failed");
        std::string out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            out += reinterpret_cast<const char *>(sqlite3_column_text(stmt, 3));
            out += '\n';
        }
        sqlite3_finalize(stmt);
        return out;
    }

    Timestamp readTime() const
    {
        return _lastCommitNanos ? fromNanos(_lastCommitNanos) : Timestamp::now();
    }

    // ---- writes -------------------------------------------------------------------------

    struct Pending
    {
        std::optional<StoredDocument> before;
        std::optional<Map> after;
        bool recreated = false; // deleted earlier in the batch, then written again
    };

    Timestamp nextCommitTime()
    {
        std::int64_t now = toNanos(Timestamp::now());
        if (now <= _lastCommitNanos)
            now = _lastCommitNanos + 1;
        return fromNanos(now);
    }

    Timestamp commit(const std::vector<Write> &writes, std::size_t limit)
    {
        validateBatch(writes, limit);
        if (writes.empty())
            return readTime();
        const Timestamp commitTime = nextCommitTime();
        std::vector<ListenerRegistry::Change> changes;
        prepare("BEGIN IMMEDIATE").step();
        try {
            changes = store(writes, commitTime);
            raiseCeiling(toNanos(commitTime));
            prepare("COMMIT").step();
        } catch (...) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
        committed(toNanos(commitTime));
        _registry.onCommit(changes, commitTime);
        return commitTime;
    }

    // Every batch in one transaction, each inside a savepoint of its own: a failing batch is
    // rolled back to its savepoint and the group goes on. Listeners hear of the group once.
    std::vector<GroupedBatchResult> commitGroup(std::vector<GroupedBatch> &batches)
    {
        std::vector<GroupedBatchResult> results(batches.size());
        std::vector<ListenerRegistry::Change> changes;
        std::int64_t lastNanos = 0;
        prepare("BEGIN IMMEDIATE").step();
        const std::int64_t lastBefore = _lastCommitNanos;
        try {
            for (std::size_t i = 0; i < batches.size(); ++i) {
                GroupedBatch &batch = batches[i];
                prepare("SAVEPOINT grouped_batch").step();
                try {
                    if (batch.prepare)
                        batch.prepare(batch);
                    validateBatch(batch.writes, batch.caller.privileged ? kMaxServerBatchWrites : kMaxBatchWrites);
                    if (batch.writes.empty()) {
                        results[i].commitTime = readTime();
                    } else {
                        // Later batches read what this one wrote: times grow along the group.
                        const Timestamp time = nextCommitTime();
                        auto stored = store(batch.writes, time);
                        changes.insert(changes.end(), std::make_move_iterator(stored.begin()),
                                       std::make_move_iterator(stored.end()));
                        results[i].commitTime = time;
                        lastNanos = _lastCommitNanos = toNanos(time);
                    }
                    prepare("RELEASE grouped_batch").step();
                } catch (...) {
                    results[i].error = std::current_exception();
                    if (sqlite3_get_autocommit(_db))
                        throw; // the storage ended the transaction: nothing of the group stays
                    prepare("ROLLBACK TO grouped_batch").step();
                    prepare("RELEASE grouped_batch").step();
                }
            }
            if (lastNanos)
                raiseCeiling(lastNanos);
            prepare("COMMIT").step();
        } catch (...) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            _lastCommitNanos = lastBefore;
            const auto error = std::current_exception();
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

    // Applies the writes and stores the documents they change (inside a transaction);
    // returns the changes for the listeners.
    std::vector<ListenerRegistry::Change> store(const std::vector<Write> &writes, Timestamp commitTime)
    {
        const std::int64_t commitNanos = toNanos(commitTime);
        std::vector<std::string> order;
        std::unordered_map<std::string, Pending> pending;
        std::vector<ListenerRegistry::Change> changes;
        for (const auto &w : writes) {
            const std::string &key = w.path.toString();
            auto it = pending.find(key);
            if (it == pending.end()) {
                Pending p;
                p.before = load(w.path);
                if (p.before)
                    p.after = p.before->document.data;
                it = pending.emplace(key, std::move(p)).first;
                order.push_back(key);
            }
            Pending &p = it->second;
            const bool existed = p.after.has_value();
            p.after = applyWrite(w, p.after, commitTime);
            if (existed && !p.after)
                p.recreated = true;
        }
        for (const auto &key : order) {
            Pending &p = pending.at(key);
            if (!p.before && !p.after)
                continue;
            // Stored data identical to what was there: the document keeps its update
            // time and no listener hears of it.
            if (p.before && p.after && !p.recreated && *p.after == p.before->document.data)
                continue;
            // A copy: the document it comes from is moved into the change below.
            const DocumentPath path = p.before ? p.before->document.path : writesPath(writes, key);
            const DocumentKey docKey = keyOf(path);
            Timestamp createTime = p.before && !p.recreated ? p.before->document.createTime : commitTime;
            if (p.after) {
                const std::string blob = encodeDocument(*p.after);
                if (p.before) {
                    prepare("UPDATE documents SET data = ?4, update_time = ?5, create_time = ?6 "
                            "WHERE collection_id = ?1 AND parent = ?2 AND doc_id = ?3")
                        .bindText(1, docKey.collectionId)
                        .bindText(2, docKey.parent)
                        .bindText(3, docKey.id)
                        .bindBlob(4, blob)
                        .bind(5, commitNanos)
                        .bind(6, toNanos(createTime))
                        .step();
                } else {
                    prepare("INSERT INTO documents(collection_id, parent, doc_id, data, create_time, update_time) "
                            "VALUES(?1, ?2, ?3, ?4, ?5, ?5)")
                        .bindText(1, docKey.collectionId)
                        .bindText(2, docKey.parent)
                        .bindText(3, docKey.id)
                        .bindBlob(4, blob)
                        .bind(5, commitNanos)
                        .step();
                }
            } else {
                prepare("DELETE FROM documents WHERE collection_id = ?1 AND parent = ?2 AND doc_id = ?3")
                    .bindText(1, docKey.collectionId)
                    .bindText(2, docKey.parent)
                    .bindText(3, docKey.id)
                    .step();
            }
            updateEntries(path, p.before ? &p.before->document.data : nullptr, p.after ? &*p.after : nullptr);

            ListenerRegistry::Change change{path, std::nullopt, std::nullopt};
            if (p.before)
                change.before = std::move(p.before->document);
            if (p.after)
                change.after = Document{path, std::move(*p.after), createTime, commitTime};
            changes.push_back(std::move(change));
        }
        return changes;
    }

    // Commit times must grow across restarts even if the clock goes back. Rather than
    // storing every commit time, store a ceiling a second ahead and raise it when commits
    // reach it; a reopened store starts above it. Inside the committing transaction.
    void raiseCeiling(std::int64_t commitNanos)
    {
        if (commitNanos < _commitCeilingNanos)
            return;
        prepare("INSERT OR REPLACE INTO store_meta(key, value) VALUES('commit_time_ceiling', ?1)")
            .bind(1, commitNanos + kCeilingStepNanos)
            .step();
    }

    // After a transaction whose last commit time was commitNanos is durable.
    void committed(std::int64_t commitNanos)
    {
        _lastCommitNanos = commitNanos;
        _commitCeilingNanos = ceilingAfter(commitNanos);
    }

    static const DocumentPath &writesPath(const std::vector<Write> &writes, const std::string &key)
    {
        for (const auto &w : writes) {
            if (w.path.toString() == key)
                return w.path;
        }
        assert(false);
        return writes.front().path;
    }

    void updateEntries(const DocumentPath &path, const Map *before, const Map *after)
    {
        auto it = _indexesByCollection.find(path.collectionId());
        if (it == _indexesByCollection.end())
            return;
        for (const auto i : it->second) {
            const auto &index = _indexes[i];
            const auto oldKeys = before ? indexKeys(index.definition, path, *before) : std::set<std::string>();
            const auto newKeys = after ? indexKeys(index.definition, path, *after) : std::set<std::string>();
            for (const auto &k : oldKeys) {
                if (!newKeys.contains(k))
                    prepare("DELETE FROM index_entries WHERE index_id = ?1 AND key = ?2").bind(1, index.id).bindBlob(2, k).step();
            }
            for (const auto &k : newKeys) {
                if (!oldKeys.contains(k))
                    insertEntry(index.id, k, keyOf(path));
            }
        }
    }

    sqlite3 *_db = nullptr;
    std::unordered_map<std::string, sqlite3_stmt *> _statements;
    std::vector<ActiveIndex> _indexes;
    std::unordered_map<std::string, std::vector<std::size_t>> _indexesByCollection;
    std::int64_t _lastCommitNanos = 0;
    std::int64_t _commitCeilingNanos = 0;
    static constexpr std::int64_t kCeilingStepNanos = 1'000'000'000;

    std::int64_t ceilingAfter(std::int64_t commitNanos) const
    {
        return commitNanos >= _commitCeilingNanos ? commitNanos + kCeilingStepNanos : _commitCeilingNanos;
    }
    ListenerRegistry _registry; // declared last: destroyed first, before the database
};

SqliteDocumentStore::SqliteDocumentStore(Options options) : _impl(std::make_unique<Impl>(std::move(options))) {}
SqliteDocumentStore::~SqliteDocumentStore() = default;

DocumentResult SqliteDocumentStore::get(const CallerContext &, const DocumentPath &path)
{
    if (path.isEmpty())
        throwInvalidArgument("empty document path");
    auto stored = _impl->load(path);
    DocumentResult r{path, std::nullopt, _impl->readTime()};
    if (stored)
        r.document = std::move(stored->document);
    return r;
}

QueryResult SqliteDocumentStore::run(const CallerContext &, const Query &query)
{
    QueryResult r;
    r.readTime = _impl->readTime();
    r.documents = _impl->runDocuments(query);
    return r;
}

Timestamp SqliteDocumentStore::commit(const CallerContext &caller, const std::vector<Write> &writes)
{
    return _impl->commit(writes, caller.privileged ? kMaxServerBatchWrites : kMaxBatchWrites);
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
    auto current = _impl->runDocuments(query);
    return _impl->_registry.addQuery(query, std::move(current), _impl->readTime(), std::move(listener));
}

std::uint64_t SqliteDocumentStore::listenerRerunCount() const
{
    return _impl->_registry.rerunCount();
}

std::string SqliteDocumentStore::explainQueryPlan(const Query &query)
{
    return _impl->explain(query);
}

} // namespace veltrana::backend
