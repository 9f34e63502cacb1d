#pragma once

// The document database as the App's repositories see it.
//
// References name documents, collections and queries; they are plain values and do not
// touch the database. Reads, writes and live snapshots go through a Database, which is
// transport-neutral: InProcessDatabase (in_process_database.h) calls a DocumentStore
// directly; RemoteDatabase (remote/remote_database.h) speaks to veltrana-backend.
//
// Thread rules: a Database and everything it returns are used from the main thread (the
// thread that runs the Qt event loop) only.
//
// Failures: builders that take paths throw BackendError(invalid-argument) at once for an
// invalid path or id. Operations report failures through their task (co_await rethrows a
// BackendError: "not-found" for an update of a missing document, "invalid-argument" for
// bad data, "failed-precondition" for a query no index serves, "permission-denied" when
// the access rules refuse the caller, "unavailable" when the backend cannot be reached
// over the network). A snapshot stream
// reports a failure as its error and ends.

#include "backend/common/document.h"
#include "backend/common/errors.h"
#include "backend/common/path.h"
#include "backend/common/query.h"
#include "backend/common/value.h"
#include "backend/common/write.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::backend {

class CollectionReference;

class DocumentReference
{
public:
    DocumentReference() = default;
    explicit DocumentReference(DocumentPath path) : _path(std::move(path)) {}

    const DocumentPath &path() const { return _path; }
    const std::string &id() const { return _path.id(); }
    CollectionReference parent() const;
    CollectionReference collection(std::string_view collectionId) const; // throws on a bad id

    bool operator==(const DocumentReference &) const = default;

private:
    DocumentPath _path;
};

class CollectionReference
{
public:
    CollectionReference() = default;
    explicit CollectionReference(CollectionPath path) : _path(std::move(path)) {}

    const CollectionPath &path() const { return _path; }
    const std::string &id() const { return _path.collectionId(); }
    DocumentReference doc(std::string_view id) const; // throws on a bad id

    // The collection as a query, and the query builders.
    Query query() const { return Query::collection(_path); }
    operator Query() const { return query(); }
    Query where(FieldPath field, FilterOp op, Value value) const { return query().where(std::move(field), op, std::move(value)); }
    Query whereEqualTo(FieldPath field, Value value) const { return query().whereEqualTo(std::move(field), std::move(value)); }
    Query whereArrayContains(FieldPath field, Value value) const
    {
        return query().whereArrayContains(std::move(field), std::move(value));
    }
    Query orderBy(FieldPath field, Direction direction = Direction::Ascending) const
    {
        return query().orderBy(std::move(field), direction);
    }
    Query limit(std::int64_t count) const { return query().limit(count); }

    bool operator==(const CollectionReference &) const = default;

private:
    CollectionPath _path;
};

// A value to write at a field, or one of the transforms.
class FieldValue
{
public:
    template<typename T>
        requires std::constructible_from<Value, T>
    FieldValue(T &&value) : _change{FieldPath(), FieldChange::Kind::Set, Value(std::forward<T>(value))}
    {
    }

    static FieldValue serverTimestamp() { return FieldValue(FieldChange::Kind::ServerTimestamp, {}); }
    static FieldValue arrayUnion(Array elements) { return FieldValue(FieldChange::Kind::ArrayUnion, Value(std::move(elements))); }
    static FieldValue arrayRemove(Array elements) { return FieldValue(FieldChange::Kind::ArrayRemove, Value(std::move(elements))); }
    static FieldValue deleteField() { return FieldValue(FieldChange::Kind::Delete, {}); }

    FieldChange::Kind kind() const { return _change.kind; }
    const Value &value() const { return _change.value; }
    FieldChange toChange(FieldPath field) const { return FieldChange{std::move(field), _change.kind, _change.value}; }

private:
    FieldValue(FieldChange::Kind kind, Value value) : _change{FieldPath(), kind, std::move(value)} {}
    FieldChange _change;
};

// Field paths and what to write there. Keys are FieldPath: "a.b" is one key named "a.b";
// a nested field is FieldPath{"members", uid}.
using FieldUpdates = std::vector<std::pair<FieldPath, FieldValue>>;

struct SetOptions
{
    // Merge into the existing document instead of replacing it (maps merge at every depth).
    bool merge = false;
    // Merge only these field paths from the data (implies merge).
    std::optional<std::vector<FieldPath>> mergeFields;
    // Written after the data: transforms such as serverTimestamp() or plain values.
    FieldUpdates fieldValues;

    static SetOptions mergeAll()
    {
        SetOptions o;
        o.merge = true;
        return o;
    }
    static SetOptions mergeOnly(std::vector<FieldPath> fields)
    {
        SetOptions o;
        o.mergeFields = std::move(fields);
        return o;
    }
    SetOptions withFieldValues(FieldUpdates values) const
    {
        SetOptions o = *this;
        o.fieldValues = std::move(values);
        return o;
    }
};

// Where a snapshot comes from. fromCache: the local copy answered (offline, or before the
// server's first answer); hasPendingWrites: it shows local writes the server has not
// confirmed yet (their server timestamps are then estimates).
struct SnapshotMetadata
{
    bool fromCache = false;
    bool hasPendingWrites = false;
    bool operator==(const SnapshotMetadata &) const = default;
};

// Whether a listener also hears of changes of the metadata alone (the same documents,
// now confirmed by the server or no longer from the cache).
enum class MetadataChanges { Exclude, Include };

struct DocumentSnapshot
{
    DocumentReference reference;
    std::optional<Map> data; // empty when the document does not exist
    Timestamp createTime;
    Timestamp updateTime;
    Timestamp readTime;
    SnapshotMetadata metadata{};

    bool exists() const { return data.has_value(); }
    const std::string &id() const { return reference.id(); }
    // The value at a field path; nullptr when missing or when the document does not exist.
    const Value *get(const FieldPath &field) const { return data ? lookupField(*data, field) : nullptr; }
};

struct DocumentSnapshotChange
{
    DocumentChange::Type type = DocumentChange::Type::Added;
    DocumentSnapshot document;
};

struct QuerySnapshot
{
    std::vector<DocumentSnapshot> docs; // in query order
    std::vector<DocumentSnapshotChange> changes; // since the previous snapshot of the stream; a one-time read lists every document as added
    Timestamp readTime;
    SnapshotMetadata metadata{}; // hasPendingWrites when any document has

    std::size_t size() const { return docs.size(); }
    bool empty() const { return docs.empty(); }
};

class Database;

// Writes collected and committed atomically (at most 500). A batch is a value: build it,
// then co_await commit(). The Database must outlive the batch.
class WriteBatch
{
public:
    explicit WriteBatch(Database &database) : _database(&database) {}

    WriteBatch &set(const DocumentReference &ref, Map data, SetOptions options = {});
    WriteBatch &update(const DocumentReference &ref, FieldUpdates fields);
    WriteBatch &deleteDocument(const DocumentReference &ref);

    std::size_t size() const { return _writes.size(); }
    const std::vector<Write> &writes() const { return _writes; }

    // All or nothing; fails like Database::commit.
    QCoro::Task<> commit();

private:
    Database *_database;
    std::vector<Write> _writes;
};

// Building writes (shared by Database and WriteBatch; also used by transports).
Write makeSetWrite(const DocumentReference &ref, Map data, const SetOptions &options);
Write makeUpdateWrite(const DocumentReference &ref, const FieldUpdates &fields);

class Database
{
public:
    virtual ~Database() = default;

    // References; throw BackendError(invalid-argument) for an invalid path or id.
    CollectionReference collection(std::string_view path) const;
    DocumentReference doc(std::string_view path) const;
    Query collectionGroup(std::string_view collectionId) const;

    // One-time reads. A missing document is a snapshot with exists() false.
    virtual QCoro::Task<DocumentSnapshot> get(DocumentReference ref) = 0;
    virtual QCoro::Task<QuerySnapshot> get(Query query) = 0;

    // Single writes, each its own commit.
    QCoro::Task<> set(DocumentReference ref, Map data, SetOptions options = {});
    // Fails with "not-found" when the document does not exist.
    QCoro::Task<> update(DocumentReference ref, FieldUpdates fields);
    // Succeeds when the document does not exist.
    QCoro::Task<> deleteDocument(DocumentReference ref);

    WriteBatch batch() { return WriteBatch(*this); }

    // Commits writes atomically and returns the commit time (the value of every server
    // timestamp in them). Over 500 writes: "invalid-argument".
    virtual QCoro::Task<Timestamp> commit(std::vector<Write> writes) = 0;

    // Live snapshots: the current state first, then one after every commit that changes
    // it. Each listen() is an independent listening; cancelling its Subscription stops
    // every delivery at once.
    virtual async::Stream<DocumentSnapshot> snapshots(DocumentReference ref) = 0;
    virtual async::Stream<QuerySnapshot> snapshots(Query query) = 0;
    // The same; with MetadataChanges::Include a snapshot also follows a change of the
    // metadata alone. A database without a local copy has no such changes.
    virtual async::Stream<DocumentSnapshot> snapshots(DocumentReference ref, MetadataChanges changes)
    {
        (void)changes;
        return snapshots(std::move(ref));
    }
    virtual async::Stream<QuerySnapshot> snapshots(Query query, MetadataChanges changes)
    {
        (void)changes;
        return snapshots(std::move(query));
    }
};

// Conversions from store results (the in-process and the remote transport).
DocumentSnapshot toSnapshot(const DocumentResult &result);
DocumentSnapshot toSnapshot(const Document &document, Timestamp readTime);
DocumentSnapshot toSnapshot(Document &&document, Timestamp readTime);
QuerySnapshot toSnapshot(const QueryResult &result);
// The same, its documents moved rather than copied.
QuerySnapshot toSnapshot(QueryResult &&result);

} // namespace veltrana::backend
