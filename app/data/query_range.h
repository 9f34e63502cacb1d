#pragma once

// One stretch of a paged live query: the conversation's messages and my tasks are listened to
// a page at a time, each page a bounded query of its own that starts where the one before ended.

#include "backend/common/query.h"

#include <optional>
#include <utility>

namespace veltrana {

// After the place `after` (none: from the start of the order), up to and including the place
// `endAt` (none: no end), at most `limit` documents (0: no limit).
struct QueryRange
{
    std::optional<backend::QueryCursor> after;
    std::optional<backend::QueryCursor> endAt;
    int limit = 0;
    bool operator==(const QueryRange &) const = default;
};

// The query narrowed to the stretch.
inline backend::Query withinRange(backend::Query query, QueryRange range)
{
    if (range.after)
        query = query.startAfter(std::move(*range.after));
    if (range.endAt)
        query = query.endAt(std::move(*range.endAt));
    if (range.limit > 0)
        query = query.limit(range.limit);
    return query;
}

} // namespace veltrana
