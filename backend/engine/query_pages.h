#pragma once

// A query's result read a page at a time (Query::withPageBytes): each page is read when
// asked for, with the caller of that moment, starts after the last document of the page
// before, and keeps to what is left of the query's limit. A reply of any size is read this
// way, holding one page at a time.
//
// Thread rules: the store's thread.

#include "backend/common/query.h"
#include "backend/engine/document_store.h"

#include <cstdint>
#include <optional>

namespace veltrana::backend {

class QueryPages
{
public:
    QueryPages(Query query, std::int64_t pageBytes);

    // Whether the last page was read.
    bool done() const { return _done; }
    // The next page (empty when done); throws what the store throws.
    QueryResult next(DocumentStore &store, const CallerContext &caller);
    const Query &query() const { return _query; }

private:
    Query _query;
    std::int64_t _pageBytes;
    std::optional<QueryCursor> _after;   // where the next page starts
    std::optional<std::int64_t> _left;  // documents still to read under the query's limit
    bool _done = false;
};

} // namespace veltrana::backend
