#pragma once

// A query over one collection or over every collection with a given id (a collection
// group): equality and array-contains filters, ordering by several fields, a cursor that
// starts the result after a given document, and a limit.
//
// Semantics, shared by every store and by in-memory evaluation:
// - `==` matches a field whose value compares equal (compareValues), so 1 matches 1.0;
//   array-contains matches an array field holding an element that compares equal.
// - A document lacking a filtered or ordered field is not part of the result.
// - Results are ordered by the order-by fields, then in document order (parent collection
//   path, then id, compared by bytes) in the direction of the last order-by (ascending
//   without one).
// - A cursor holds the values of the ordered fields and the path of a document: a place
//   in result order (the document itself need not exist any more). startAfter keeps only
//   the documents after the place, endAt only those up to it, the place included. Reading
//   a long result page by page: each page starts after the last document of the one
//   before; a page that must stay next to the one after it ends at that one's start.
// Builders return a new Query; validate() throws BackendError(invalid-argument).

#include "backend/common/document.h"
#include "backend/common/path.h"
#include "backend/common/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

enum class FilterOp { Equal, ArrayContains };
enum class Direction { Ascending, Descending };

struct Filter
{
    FieldPath field;
    FilterOp op = FilterOp::Equal;
    Value value;
    bool operator==(const Filter &) const = default;
};

struct OrderBy
{
    FieldPath field;
    Direction direction = Direction::Ascending;
    bool operator==(const OrderBy &) const = default;
};

// A place in a query's result: the values of its ordered fields, in order, and the path of
// the document there.
struct QueryCursor
{
    std::vector<Value> values;
    DocumentPath path;
    bool operator==(const QueryCursor &) const = default;
};

class Query
{
public:
    Query() = default;
    static Query collection(CollectionPath path);
    static Query collectionGroup(std::string collectionId); // throws on a bad id

    Query where(FieldPath field, FilterOp op, Value value) const;
    Query whereEqualTo(FieldPath field, Value value) const { return where(std::move(field), FilterOp::Equal, std::move(value)); }
    Query whereArrayContains(FieldPath field, Value value) const
    {
        return where(std::move(field), FilterOp::ArrayContains, std::move(value));
    }
    Query orderBy(FieldPath field, Direction direction = Direction::Ascending) const;
    Query limit(std::int64_t count) const;
    // Starts the result after the cursor's place, ends it at the cursor's place (see above).
    Query startAfter(QueryCursor cursor) const;
    Query endAt(QueryCursor cursor) const;
    // The most the documents of the result may take, as they are stored (their encoded
    // data and path); a store reading more refuses the query with "resource-exhausted"
    // before it has read much past the bound. Not part of the query's wire form: the
    // server sets it on what clients ask.
    Query withResultBytesBound(std::int64_t bytes) const;
    // One page of the result: a store reads documents while those before them take at most
    // `bytes` as stored (so a page holds at least one document and at most one past the
    // bytes), then stops without an error. The next page starts after the page's last
    // document (startAfter(cursorOf(last)); without an order the cursor is the path alone).
    // Not part of the wire form either.
    Query withPageBytes(std::int64_t bytes) const;
    // A listen's first reading only: the most its result may take as stored, held as the bound
    // in bytes holds it (past it the listen is refused with "resource-exhausted"); the later
    // results of the listener are held to resultBytesBound alone. Not part of the wire form.
    Query withFirstReadBytesBound(std::int64_t bytes) const;
    // The query as a listen's first reading is held: its bound in bytes is the tighter of the two.
    Query firstRead() const;

    bool isCollectionGroup() const { return _group; }
    const CollectionPath &collectionPath() const { return _collection; } // empty for a group
    const std::string &collectionId() const { return _collectionId; }
    const std::vector<Filter> &filters() const { return _filters; }
    const std::vector<OrderBy> &orders() const { return _orders; }
    const std::optional<std::int64_t> &limitCount() const { return _limit; }
    const std::optional<QueryCursor> &startCursor() const { return _startAfter; }
    const std::optional<QueryCursor> &endCursor() const { return _endAt; }
    const std::optional<std::int64_t> &resultBytesBound() const { return _resultBytesBound; }
    const std::optional<std::int64_t> &pageBytes() const { return _pageBytes; }

    // The place of a document in this query's result (its ordered fields' values, null
    // for a missing one, and its path): the cursor of the next page after it.
    QueryCursor cursorOf(const DocumentPath &path, const Map &data) const;
    QueryCursor cursorOf(const Document &doc) const { return cursorOf(doc.path, doc.data); }

    // Direction of the final tie-break by document path.
    Direction tieBreakDirection() const { return _orders.empty() ? Direction::Ascending : _orders.back().direction; }

    // Throws BackendError(invalid-argument): no collection, bad field paths, more than
    // one array-contains filter, a limit below 1, a field ordered twice, a cursor without
    // an order or whose values do not match the ordered fields one for one, or whose path
    // is outside the queried collection(s).
    void validate() const;

    // Whether a document at this path belongs to the queried collection(s).
    bool inScope(const DocumentPath &path) const;
    // inScope and every filter holds and every ordered field is present and the document
    // lies between the cursors.
    bool matches(const DocumentPath &path, const Map &data) const;
    bool matches(const Document &doc) const { return matches(doc.path, doc.data); }
    // <0, 0, >0 in result order.
    int compare(const Document &a, const Document &b) const;

    // Sorts matching documents, applies the limit (for in-memory evaluation).
    std::vector<Document> evaluate(std::vector<Document> candidates) const;

    // A readable form for messages and logs.
    std::string toString() const;

    bool operator==(const Query &) const = default;

private:
    // <0, 0, >0 in result order between two places given by their ordered fields' values
    // (a function of the order's index, null for a missing value) and their paths.
    template<typename ValuesA, typename ValuesB>
    int _comparePlaces(const ValuesA &a, const DocumentPath &pathA, const ValuesB &b, const DocumentPath &pathB) const;

    bool _group = false;
    CollectionPath _collection;
    std::string _collectionId;
    std::vector<Filter> _filters;
    std::vector<OrderBy> _orders;
    std::optional<std::int64_t> _limit;
    std::optional<QueryCursor> _startAfter;
    std::optional<QueryCursor> _endAt;
    std::optional<std::int64_t> _resultBytesBound;
    std::optional<std::int64_t> _pageBytes;
    std::optional<std::int64_t> _firstReadBytesBound;
};

// Document order: by parent collection path, then by id (bytes). <0, 0, >0.
int compareDocumentPaths(const DocumentPath &a, const DocumentPath &b);

// The value at a field path of a map; nullptr when any segment is missing or a step is
// not a map.
const Value *lookupField(const Map &data, const FieldPath &field);

} // namespace veltrana::backend
