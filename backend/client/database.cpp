/*
 * Translates between the client's value types and the store's: references wrap paths, set and
 * update calls become Write values, and store results become snapshots. A batch and a single
 * Database call build their writes with the same helpers and both end in the virtual commit, so a
 * transport gets ready-made writes whichever way the caller went. The snapshots made here keep
 * default metadata, that is, not from a cache and with no pending writes.
 */
#include "backend/client/database.h"

namespace veltrana::backend {

DocumentSnapshot toSnapshot(const Document &document, Timestamp readTime)
{
    return DocumentSnapshot{DocumentReference(document.path), document.data, document.createTime, document.updateTime,
                            readTime};
}

// Takes the path and data out of the document, so the caller must not read those afterwards.
DocumentSnapshot toSnapshot(Document &&document, Timestamp readTime)
{
    return DocumentSnapshot{DocumentReference(std::move(document.path)), std::move(document.data),
                            document.createTime, document.updateTime, readTime};
}

DocumentSnapshot toSnapshot(const DocumentResult &result)
{
    if (result.document)
        return toSnapshot(*result.document, result.readTime);
    // A missing document still names the path that was asked for; data stays empty, which is what
    // makes exists() false.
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

QuerySnapshot toSnapshot(QueryResult &&result)
{
    QuerySnapshot s;
    s.readTime = result.readTime;
    s.docs.reserve(result.documents.size());
    // The loop variable must not be const: std::move on a const document would pick the copying
    // overload.
    for (auto &d : result.documents)
        s.docs.push_back(toSnapshot(std::move(d), result.readTime));
    s.changes.reserve(result.changes.size());
    for (auto &c : result.changes)
        s.changes.push_back(DocumentSnapshotChange{c.type, toSnapshot(std::move(c.document), result.readTime)});
    return s;
}

CollectionReference DocumentReference::parent() const
{
    return CollectionReference(_path.parent());
}

CollectionReference DocumentReference::collection(std::string_view collectionId) const
{
    return CollectionReference(_path.collection(collectionId));
}

DocumentReference CollectionReference::doc(std::string_view id) const
{
    return DocumentReference(_path.document(id));
}

Write makeSetWrite(const DocumentReference &ref, Map data, const SetOptions &options)
{
    // Gathered before the kind of write is chosen, because all three kinds carry these changes.
    std::vector<FieldChange> changes;
    changes.reserve(options.fieldValues.size());
    for (const auto &[field, value] : options.fieldValues)
        changes.push_back(value.toChange(field));
    // Tested before merge, so a field list wins: mergeOnly({a}) leaves merge false and still
    // merges. A list that is present but empty takes this branch too.
    if (options.mergeFields)
        return Write::mergeFieldsOnly(ref.path(), std::move(data), *options.mergeFields, std::move(changes));
    if (options.merge)
        return Write::merge(ref.path(), std::move(data), std::move(changes));
    return Write::set(ref.path(), std::move(data), std::move(changes));
}

Write makeUpdateWrite(const DocumentReference &ref, const FieldUpdates &fields)
{
    // An update has no data map; plain values travel as changes of kind Set, so a field n given 5
    // becomes one Set change holding 5.
    std::vector<FieldChange> changes;
    changes.reserve(fields.size());
    for (const auto &[field, value] : fields)
        changes.push_back(value.toChange(field));
    return Write::update(ref.path(), std::move(changes));
}

WriteBatch &WriteBatch::set(const DocumentReference &ref, Map data, SetOptions options)
{
    // Appended in call order; returning the batch lets calls be chained.
    _writes.push_back(makeSetWrite(ref, std::move(data), options));
    return *this;
}

WriteBatch &WriteBatch::update(const DocumentReference &ref, FieldUpdates fields)
{
    _writes.push_back(makeUpdateWrite(ref, fields));
    return *this;
}

WriteBatch &WriteBatch::deleteDocument(const DocumentReference &ref)
{
    _writes.push_back(Write::remove(ref.path()));
    return *this;
}

QCoro::Task<> WriteBatch::commit()
{
    // The list is copied into commit, so the batch keeps its writes and a second commit() would
    // send them again.
    co_await _database->commit(_writes);
}

CollectionReference Database::collection(std::string_view path) const
{
    return CollectionReference(CollectionPath::parse(path));
}

DocumentReference Database::doc(std::string_view path) const
{
    return DocumentReference(DocumentPath::parse(path));
}

Query Database::collectionGroup(std::string_view collectionId) const
{
    return Query::collectionGroup(std::string(collectionId));
}

QCoro::Task<> Database::set(DocumentReference ref, Map data, SetOptions options)
{
    // A list of one write, so it succeeds or fails by itself; the commit time is dropped.
    std::vector<Write> writes;
    writes.push_back(makeSetWrite(ref, std::move(data), options));
    co_await commit(std::move(writes));
}

QCoro::Task<> Database::update(DocumentReference ref, FieldUpdates fields)
{
    std::vector<Write> writes;
    writes.push_back(makeUpdateWrite(ref, fields));
    co_await commit(std::move(writes));
}

QCoro::Task<> Database::deleteDocument(DocumentReference ref)
{
    std::vector<Write> writes;
    // Needs only the path; nothing is read first.
    writes.push_back(Write::remove(ref.path()));
    co_await commit(std::move(writes));
}

} // namespace veltrana::backend
