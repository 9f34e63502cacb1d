/*
 * Builds queries and evaluates them in memory. Each builder copies the query and changes the copy,
 * mostly unchecked, so validate() has to pass before matches(), compare() or evaluate() are used:
 * they rely on its rules for cursors and the limit. matches() narrows by path, filters, ordered
 * fields and cursors in turn. The cursor tests and the sort share _comparePlaces(), so a page's
 * edges fall where the sort puts them. The bounds in bytes are only carried along here, not
 * applied.
 */
#include "backend/common/query.h"

#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/common/write.h"

#include <algorithm>

namespace veltrana::backend {

// Walks down one map for each segment. A value that is no map ends the walk only if another
// segment follows: in {"a": 1}, "a" finds 1 and "a.b" finds nothing. An empty field path finds
// nothing. The result points into the given map and is valid only as long as that value stays in
// place.
const Value *lookupField(const Map &data, const FieldPath &field)
{
    const Map *current = &data;
    const Value *found = nullptr;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (!current)
            return nullptr;
        found = current->find(field[i]);
        if (!found)
            return nullptr;
        current = found->isMap() ? &found->asMap() : nullptr;
    }
    return found;
}

int compareDocumentPaths(const DocumentPath &a, const DocumentPath &b)
{
    const std::string_view x = a.toString(), y = b.toString();
    // The parent is compared apart from the id because "/" sorts after "-" in bytes: as whole
    // texts "a-b/x" would come before "a/x", but by parent "a" comes before "a-b". An empty path
    // has no slash; npos + 1 wraps to 0, so both its parts are empty.
    const std::size_t xs = x.rfind('/'), ys = y.rfind('/');
    if (const int c = x.substr(0, xs).compare(y.substr(0, ys)))
        return c;
    return x.substr(xs + 1).compare(y.substr(ys + 1));
}

Query Query::collection(CollectionPath path)
{
    Query q;
    // Read before the path is moved. An empty path has no last segment to ask for, so the id stays
    // empty and validate() refuses the query.
    q._collectionId = path.isEmpty() ? std::string() : path.collectionId();
    q._collection = std::move(path);
    return q;
}

Query Query::collectionGroup(std::string collectionId)
{
    validatePathSegment(collectionId, "collection id");
    Query q;
    q._group = true;
    q._collectionId = std::move(collectionId);
    return q;
}

Query Query::where(FieldPath field, FilterOp op, Value value) const
{
    Query q = *this;
    q._filters.push_back(Filter{std::move(field), op, std::move(value)});
    return q;
}

Query Query::orderBy(FieldPath field, Direction direction) const
{
    Query q = *this;
    q._orders.push_back(OrderBy{std::move(field), direction});
    return q;
}

Query Query::limit(std::int64_t count) const
{
    Query q = *this;
    q._limit = count;
    return q;
}

Query Query::withResultBytesBound(std::int64_t bytes) const
{
    Query q = *this;
    q._resultBytesBound = bytes;
    return q;
}

Query Query::withPageBytes(std::int64_t bytes) const
{
    Query q = *this;
    q._pageBytes = bytes;
    return q;
}

Query Query::withFirstReadBytesBound(std::int64_t bytes) const
{
    Query q = *this;
    q._firstReadBytesBound = bytes;
    return q;
}

Query Query::firstRead() const
{
    Query q = *this;
    // The smaller bound wins, and a missing one does not count: 400 for the first read and 1000 in
    // general give 400, 2000 and 1000 give 1000.
    if (q._firstReadBytesBound && (!q._resultBytesBound || *q._firstReadBytesBound < *q._resultBytesBound))
        q._resultBytesBound = q._firstReadBytesBound;
    // Cleared as it is now merged into the general bound, so a second call changes nothing.
    q._firstReadBytesBound.reset();
    return q;
}

Query Query::startAfter(QueryCursor cursor) const
{
    Query q = *this;
    q._startAfter = std::move(cursor);
    return q;
}

Query Query::endAt(QueryCursor cursor) const
{
    Query q = *this;
    q._endAt = std::move(cursor);
    return q;
}

QueryCursor Query::cursorOf(const DocumentPath &path, const Map &data) const
{
    QueryCursor cursor;
    cursor.values.reserve(_orders.size());
    for (const auto &o : _orders) {
        const Value *v = lookupField(data, o.field);
        // A missing field still takes its slot, since the values are matched to the ordered fields
        // by index.
        cursor.values.push_back(v ? *v : Value());
    }
    cursor.path = path;
    return cursor;
}

void Query::validate() const
{
    if (_collectionId.empty())
        throwInvalidArgument("query has no collection");
    if (!_group && _collection.isEmpty())
        throwInvalidArgument("query has no collection");
    int contains = 0;
    for (const auto &f : _filters) {
        f.field.validate();
        checkValueDepth(f.value, "query filter value");
        if (f.op == FilterOp::ArrayContains)
            ++contains;
    }
    if (contains > 1)
        throwInvalidArgument("a query takes at most one array-contains filter");
    for (std::size_t i = 0; i < _orders.size(); ++i) {
        _orders[i].field.validate();
        // Compares with the earlier orders only, so each pair is looked at once.
        for (std::size_t j = 0; j < i; ++j) {
            if (_orders[j].field == _orders[i].field)
                throwInvalidArgument("query orders by \"" + _orders[i].field.toString() + "\" twice");
        }
    }
    if (_limit && *_limit < 1)
        throwInvalidArgument("query limit must be at least 1");
    for (const auto *cursor : {&_startAfter, &_endAt}) {
        if (!*cursor)
            continue;
        // Without an order the result goes by path: a start cursor is then the path alone.
        if (_orders.empty() && (cursor == &_endAt || !(*cursor)->values.empty()))
            throwInvalidArgument("a query cursor needs an order");
        // matches() reads the cursor's values by the order's index without a check of its own, so
        // a shorter list would be read past its end.
        if ((*cursor)->values.size() != _orders.size())
            throwInvalidArgument("a query cursor takes one value for each ordered field");
        for (const auto &v : (*cursor)->values)
            checkValueDepth(v, "query cursor value");
        if (!inScope((*cursor)->path))
            throwInvalidArgument("a query cursor's document is outside the queried collection");
    }
}

bool Query::inScope(const DocumentPath &path) const
{
    // Must come first: collectionId() reads the last segment but one, which an empty path lacks.
    if (path.isEmpty())
        return false;
    if (_group)
        return path.collectionId() == _collectionId;
    const auto &segs = path.segments();
    const auto &coll = _collection.segments();
    // Exactly one segment more than the collection: "workspaces/w1" is in "workspaces", the deeper
    // "workspaces/w1/projects/p1" is not. It also ensures that the comparison below has enough
    // segments to read.
    if (segs.size() != coll.size() + 1)
        return false;
    return std::equal(coll.begin(), coll.end(), segs.begin());
}

bool Query::matches(const DocumentPath &path, const Map &data) const
{
    if (!inScope(path))
        return false;
    for (const auto &f : _filters) {
        const Value *v = lookupField(data, f.field);
        if (!v)
            return false;
        if (f.op == FilterOp::Equal) {
            if (compareValues(*v, f.value) != 0)
                return false;
        } else {
            if (!v->isArray())
                return false;
            const auto &arr = v->asArray();
            if (std::none_of(arr.begin(), arr.end(), [&](const Value &e) { return compareValues(e, f.value) == 0; }))
                return false;
        }
    }
    // Needed even without cursors: _comparePlaces() would take a missing field for null and sort
    // the document in, where it has to be left out.
    for (const auto &o : _orders) {
        if (!lookupField(data, o.field))
            return false;
    }
    const auto valueAt = [&](std::size_t i) { return lookupField(data, _orders[i].field); };
    if (_startAfter) {
        const auto cursorAt = [&](std::size_t i) { return &_startAfter->values[i]; };
        // Zero is the cursor's own place, dropped here but kept by the end cursor below. With a
        // descending order and a cursor at 5, a document with 4 compares as 1 and stays, one with
        // 6 as -1 and goes.
        if (_comparePlaces(valueAt, path, cursorAt, _startAfter->path) <= 0)
            return false;
    }
    if (_endAt) {
        const auto cursorAt = [&](std::size_t i) { return &_endAt->values[i]; };
        if (_comparePlaces(valueAt, path, cursorAt, _endAt->path) > 0)
            return false;
    }
    return true;
}

// Takes functions instead of value lists, so that documents and cursors are compared by the same
// rules without copying their values. The first ordered field that differs decides; the paths
// count only when all are equal.
template<typename ValuesA, typename ValuesB>
int Query::_comparePlaces(const ValuesA &a, const DocumentPath &pathA, const ValuesB &b,
                          const DocumentPath &pathB) const
{
    static const Value kNull;
    for (std::size_t i = 0; i < _orders.size(); ++i) {
        const Value *x = a(i);
        const Value *y = b(i);
        const int c = compareValues(x ? *x : kNull, y ? *y : kNull);
        if (c != 0)
            return _orders[i].direction == Direction::Ascending ? c : -c;
    }
    const int c = compareDocumentPaths(pathA, pathB);
    // Reduced to its sign because a text comparison may return any int, and negating the smallest
    // one would overflow.
    const int s = c < 0 ? -1 : (c > 0 ? 1 : 0);
    return tieBreakDirection() == Direction::Ascending ? s : -s;
}

int Query::compare(const Document &a, const Document &b) const
{
    return _comparePlaces([&](std::size_t i) { return lookupField(a.data, _orders[i].field); }, a.path,
                          [&](std::size_t i) { return lookupField(b.data, _orders[i].field); }, b.path);
}

std::vector<Document> Query::evaluate(std::vector<Document> candidates) const
{
    // Filtered and sorted before the cut, as the limit counts the first matches in result order.
    // Different paths never compare equal, so the outcome does not depend on the order of the
    // candidates.
    std::erase_if(candidates, [&](const Document &d) { return !matches(d); });
    std::sort(candidates.begin(), candidates.end(), [&](const Document &a, const Document &b) { return compare(a, b) < 0; });
    // The cast relies on validate() having refused a limit below 1.
    if (_limit && candidates.size() > static_cast<std::size_t>(*_limit))
        candidates.resize(static_cast<std::size_t>(*_limit));
    return candidates;
}

// Leaves out the bounds in bytes, so two queries that differ only there print the same text
// although == tells them apart.
std::string Query::toString() const
{
    std::string out = _group ? "group(" + _collectionId + ")" : _collection.toString();
    for (const auto &f : _filters)
        out += " where " + f.field.toString() + (f.op == FilterOp::Equal ? " == " : " array-contains ") + toJsonText(f.value);
    for (const auto &o : _orders)
        out += " orderBy " + o.field.toString() + (o.direction == Direction::Ascending ? " asc" : " desc");
    // Goes through pointers so that the cursors are not copied.
    for (const auto &[name, cursor] : {std::pair{" startAfter", &_startAfter}, std::pair{" endAt", &_endAt}}) {
        if (!*cursor)
            continue;
        out += name;
        for (const auto &v : (*cursor)->values)
            out += " " + toJsonText(v);
        out += " " + (*cursor)->path.toString();
    }
    if (_limit)
        out += " limit " + std::to_string(*_limit);
    return out;
}

} // namespace veltrana::backend
