#include "backend/engine/store_common.h"

#include "backend/engine/binary_codec.h"
#include "backend/engine/key_encoding.h"
#include "backend/engine/path_keyed.h"

#include <algorithm>
#include <iterator>

namespace veltrana::backend {

DocumentKey documentKeyOf(const DocumentPath &path)
{
    const std::string &text = path.toString();
    const std::size_t slash = text.rfind('/');
    return DocumentKey{path.collectionId(), std::string_view(text).substr(0, slash),
                       std::string_view(text).substr(slash + 1)};
}

DocumentPath documentPathOf(std::string_view parent, std::string_view id)
{
    std::string path;
    path.reserve(parent.size() + 1 + id.size());
    path += parent;
    path += '/';
    path += id;
    return DocumentPath::parse(path);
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

namespace {

// The values of the index's fields in `data`, in the index's order; false when the document
// is outside the index (a missing field, an empty or non-array contains field).
bool indexedValuesOf(const IndexDefinition &index, const Map &data, std::vector<const Value *> &values)
{
    values.clear();
    for (const auto &f : index.fields) {
        const Value *v = lookupField(data, f.field);
        if (!v || (f.mode == IndexField::Mode::Contains && (!v->isArray() || v->asArray().empty())))
            return false;
        values.push_back(v);
    }
    return true;
}

// Appends the keys of a document in the index, made of its indexed `values`, to `keys` (one
// per element of a contains field, repeated elements repeated).
void appendIndexKeys(std::vector<std::string> &keys, const IndexDefinition &index, const DocumentKey &doc,
                     const std::vector<const Value *> &values)
{
    std::string prefix;
    if (!index.collectionGroup)
        appendSortKeyString(prefix, doc.parent); // the parent collection's path
    const Value *contained = nullptr; // the contains field's array
    std::string suffix;
    for (std::size_t i = 0; i < index.fields.size(); ++i) {
        const auto &f = index.fields[i];
        if (f.mode == IndexField::Mode::Contains) {
            contained = values[i];
            continue;
        }
        appendSortKey(contained ? suffix : prefix, *values[i], f.mode == IndexField::Mode::Descending);
    }
    // Document order last: parent collection path (constant within a collection-scoped
    // index), then id, in the direction of the last field.
    const bool descending = !index.fields.empty() && index.fields.back().mode == IndexField::Mode::Descending;
    if (index.collectionGroup)
        appendSortKeyString(suffix, doc.parent, descending);
    appendSortKeyString(suffix, doc.id, descending);
    if (!contained) {
        prefix += suffix;
        keys.push_back(std::move(prefix));
        return;
    }
    for (const auto &e : contained->asArray()) {
        std::string key = prefix;
        appendSortKey(key, e);
        key += suffix;
        keys.push_back(std::move(key));
    }
}

// Whether two documents at the same path have the same keys in the index: the same indexed
// values (equal values encode alike), or both outside it.
bool sameIndexedValues(const std::vector<const Value *> &a, bool aIndexed, const std::vector<const Value *> &b,
                       bool bIndexed)
{
    if (aIndexed != bIndexed)
        return false;
    if (!aIndexed)
        return true;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(*a[i] == *b[i]))
            return false;
    return true;
}

void sortDistinct(std::vector<std::string> &keys)
{
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

} // namespace

std::set<std::string> indexKeys(const IndexDefinition &index, const DocumentPath &path, const Map &data)
{
    if (path.collectionId() != index.collectionId)
        return {};
    std::vector<const Value *> values;
    if (!indexedValuesOf(index, data, values))
        return {};
    std::vector<std::string> keys;
    appendIndexKeys(keys, index, documentKeyOf(path), values);
    return std::set<std::string>(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

void ActiveIndexes::add(ActiveIndex index)
{
    _byCollection[index.definition.collectionId].push_back(_indexes.size());
    _indexes.push_back(std::move(index));
}

const ActiveIndex *ActiveIndexes::serving(const Query &query, std::vector<const Filter *> &keyFilters) const
{
    auto it = _byCollection.find(query.collectionId());
    if (it == _byCollection.end())
        return nullptr;
    for (const auto i : it->second) {
        if (indexServes(_indexes[i].definition, query, &keyFilters))
            return &_indexes[i];
    }
    return nullptr;
}

ActiveIndexes::EntryChanges ActiveIndexes::entryChanges(const DocumentPath &path, const Map *before,
                                                        const Map *after) const
{
    EntryChanges out;
    auto it = _byCollection.find(path.collectionId());
    if (it == _byCollection.end())
        return out;
    const DocumentKey doc = documentKeyOf(path);
    std::vector<const Value *> oldValues, newValues;
    std::vector<std::string> oldKeys, newKeys;
    for (const auto i : it->second) {
        const auto &index = _indexes[i];
        const bool oldIndexed = before && indexedValuesOf(index.definition, *before, oldValues);
        const bool newIndexed = after && indexedValuesOf(index.definition, *after, newValues);
        // An update that leaves the indexed fields as they were keeps the entries as they are.
        if (before && after && sameIndexedValues(oldValues, oldIndexed, newValues, newIndexed))
            continue;
        oldKeys.clear();
        newKeys.clear();
        if (oldIndexed)
            appendIndexKeys(oldKeys, index.definition, doc, oldValues);
        if (newIndexed)
            appendIndexKeys(newKeys, index.definition, doc, newValues);
        sortDistinct(oldKeys);
        sortDistinct(newKeys);
        std::size_t o = 0, n = 0;
        while (o < oldKeys.size() || n < newKeys.size()) {
            if (n == newKeys.size() || (o < oldKeys.size() && oldKeys[o] < newKeys[n])) {
                out.removed.emplace_back(index.id, std::move(oldKeys[o++]));
            } else if (o == oldKeys.size() || newKeys[n] < oldKeys[o]) {
                out.added.emplace_back(index.id, std::move(newKeys[n++]));
            } else {
                ++o;
                ++n;
            }
        }
    }
    return out;
}

bool ActiveIndexes::collectionScoped(std::int64_t id) const
{
    for (const auto &index : _indexes)
        if (index.id == id)
            return !index.definition.collectionGroup;
    return false;
}

KeyRange queryKeyRange(const Query &query, const std::vector<const Filter *> &keyFilters)
{
    KeyRange range;
    if (!query.isCollectionGroup())
        appendSortKeyString(range.lower, query.collectionPath().toString());
    for (const Filter *f : keyFilters)
        appendSortKey(range.lower, f->value);
    range.upper = prefixSuccessor(range.lower);
    // A cursor's own key, as indexKeys() would build it, followed by a zero byte: every key
    // after the cursor's place is at least that (keys are prefix-free), every key up to it
    // below it.
    const auto keyAfter = [&](const QueryCursor &cursor) {
        std::string key = range.lower;
        const auto &orders = query.orders();
        for (std::size_t i = 0; i < orders.size() && i < cursor.values.size(); ++i)
            appendSortKey(key, cursor.values[i], orders[i].direction == Direction::Descending);
        const bool descending = query.tieBreakDirection() == Direction::Descending;
        const DocumentKey place = documentKeyOf(cursor.path);
        if (query.isCollectionGroup())
            appendSortKeyString(key, place.parent, descending);
        appendSortKeyString(key, place.id, descending);
        key.push_back('\0');
        return key;
    };
    std::string lower = query.startCursor() ? keyAfter(*query.startCursor()) : range.lower;
    if (query.endCursor()) {
        std::string upper = keyAfter(*query.endCursor());
        if (range.upper.empty() || upper < range.upper)
            range.upper = std::move(upper);
    }
    range.lower = std::move(lower);
    return range;
}

void throwQueryNeedsIndex(const Query &query)
{
    throw BackendError(ErrorCode::FailedPrecondition,
                       "the query " + query.toString() + " needs an index: " + describeNeededIndex(query));
}

void ResultBytes::add(std::size_t dataBytes, std::size_t pathBytes)
{
    if (!_bound)
        return;
    _count += std::int64_t(dataBytes + pathBytes);
    if (_count > *_bound)
        throw BackendError(ErrorCode::ResourceExhausted,
                           "The result of this query takes more than " + std::to_string(*_bound)
                               + " bytes; ask for fewer documents (a limit or a narrower filter)");
}

bool ResultBytes::take(std::size_t dataBytes, std::size_t pathBytes)
{
    if (_page) {
        // A row is part of the page when the rows before it are within the page's bytes.
        if (_paged > *_page)
            return false;
        _paged += std::int64_t(dataBytes + pathBytes);
    }
    add(dataBytes, pathBytes);
    return true;
}

void ResultBytes::add(const Document &document)
{
    if (_bound)
        add(encodedDocumentSize(document.data), document.path.toString().size());
}

std::vector<DocumentPath> batchPaths(const std::vector<Write> &writes)
{
    std::vector<DocumentPath> paths;
    PathKeyed<bool> seen;
    for (const auto &w : writes) {
        if (!seen.find(w.path)) {
            seen.add(w.path, true);
            paths.push_back(w.path);
        }
    }
    return paths;
}

std::size_t batchLimit(const CallerContext &caller)
{
    return caller.privileged ? kMaxServerBatchWrites : kMaxBatchWrites;
}

const std::vector<Write> &hookedWrites(const CommitHook &hook, const std::vector<Write> &writes, Timestamp commitTime,
                                       std::vector<Write> &storage)
{
    if (!hook)
        return writes;
    storage = hook(writes, commitTime);
    validateBatch(storage, kMaxServerBatchWrites);
    return storage;
}

std::vector<ListenerRegistry::Change> applyBatch(const std::vector<Write> &writes, Timestamp commitTime,
                                                 const DocumentLoader &load)
{
    struct Pending
    {
        std::optional<Document> before;
        std::optional<Map> after;
        bool recreated = false; // deleted earlier in the batch, then written again
    };
    // The documents in the order first written (found by path: a batch holds a few), each
    // read before any write applies.
    std::vector<std::pair<DocumentPath, Pending>> documents;
    documents.reserve(writes.size());
    PathKeyed<std::size_t> placeIn; // each document's place in `documents`
    const auto pendingOf = [&](const DocumentPath &path) -> Pending & {
        return documents[*placeIn.find(path)].second;
    };
    for (const auto &w : writes) {
        if (placeIn.find(w.path))
            continue;
        placeIn.add(w.path, documents.size());
        documents.emplace_back(w.path, Pending{});
    }
    for (auto &[path, p] : documents) {
        p.before = load(path);
        if (p.before)
            p.after = p.before->data;
    }
    for (const auto &w : writes) {
        Pending &p = pendingOf(w.path);
        std::optional<Map> after = applyWrite(w, p.after, commitTime);
        if (p.after && !after)
            p.recreated = true;
        p.after = std::move(after);
    }
    std::vector<ListenerRegistry::Change> changes;
    changes.reserve(documents.size());
    for (auto &[path, p] : documents) {
        if (!p.before && !p.after)
            continue;
        // Stored data identical to what was there: the document keeps its update time and
        // no listener hears of it.
        if (p.before && p.after && !p.recreated && *p.after == p.before->data)
            continue;
        ListenerRegistry::Change change{path, std::move(p.before), std::nullopt};
        if (p.after) {
            const Timestamp created = change.before && !p.recreated ? change.before->createTime : commitTime;
            change.after = Document{path, std::move(*p.after), created, commitTime};
        }
        changes.push_back(std::move(change));
    }
    return changes;
}

} // namespace veltrana::backend
