#include "backend/engine/store_common.h"

#include "backend/engine/binary_codec.h"
#include "backend/engine/key_encoding.h"

#include <unordered_map>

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

std::set<std::string> indexKeys(const IndexDefinition &index, const DocumentPath &path, const Map &data)
{
    if (path.collectionId() != index.collectionId)
        return {};
    // A document the index leaves out costs no encoding: every field is looked at first.
    for (const auto &f : index.fields) {
        const Value *v = lookupField(data, f.field);
        if (!v || (f.mode == IndexField::Mode::Contains && (!v->isArray() || v->asArray().empty())))
            return {};
    }
    const DocumentKey doc = documentKeyOf(path);
    std::string prefix;
    if (!index.collectionGroup)
        appendSortKeyString(prefix, doc.parent); // the parent collection's path
    std::vector<std::string> elements; // the contains field's encodings
    std::string suffix;
    bool afterContains = false;
    for (const auto &f : index.fields) {
        const Value *v = lookupField(data, f.field);
        if (f.mode == IndexField::Mode::Contains) {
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
    for (const auto i : it->second) {
        const auto &index = _indexes[i];
        const auto oldKeys = before ? indexKeys(index.definition, path, *before) : std::set<std::string>();
        const auto newKeys = after ? indexKeys(index.definition, path, *after) : std::set<std::string>();
        for (const auto &k : oldKeys) {
            if (!newKeys.contains(k))
                out.removed.emplace_back(index.id, k);
        }
        for (const auto &k : newKeys) {
            if (!oldKeys.contains(k))
                out.added.emplace_back(index.id, k);
        }
    }
    return out;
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
    std::unordered_map<std::string_view, bool> seen;
    for (const auto &w : writes) {
        if (seen.emplace(w.path.toString(), true).second)
            paths.push_back(w.path);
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
    const std::vector<DocumentPath> order = batchPaths(writes);
    std::unordered_map<std::string_view, Pending> pending;
    for (const auto &path : order) {
        Pending p;
        p.before = load(path);
        if (p.before)
            p.after = p.before->data;
        pending.emplace(path.toString(), std::move(p));
    }
    for (const auto &w : writes) {
        Pending &p = pending.at(w.path.toString());
        std::optional<Map> after = applyWrite(w, p.after, commitTime);
        if (p.after && !after)
            p.recreated = true;
        p.after = std::move(after);
    }
    std::vector<ListenerRegistry::Change> changes;
    for (const auto &path : order) {
        Pending &p = pending.at(path.toString());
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
