#include "backend/engine/query_pages.h"

#include "backend/engine/binary_codec.h"

#include <utility>

namespace veltrana::backend {

QueryPages::QueryPages(Query query, std::int64_t pageBytes)
    : _query(std::move(query))
    , _pageBytes(pageBytes)
    , _left(_query.limitCount())
{
}

QueryResult QueryPages::next(DocumentStore &store, const CallerContext &caller)
{
    if (_done)
        return {};
    Query page = _query.withPageBytes(_pageBytes);
    if (_after)
        page = page.startAfter(*_after);
    if (_left)
        page = page.limit(*_left);
    QueryResult result = store.run(caller, page);
    // The store stops after the document that takes a page past its bytes: a page well
    // within them was the rest of the result.
    std::int64_t stored = 0;
    for (const auto &document : result.documents)
        stored += std::int64_t(document.path.toString().size() + encodedDocumentSize(document.data));
    if (_left)
        *_left -= std::int64_t(result.documents.size());
    _done = result.documents.empty() || (_left && *_left <= 0) || stored <= _pageBytes / 2;
    if (!result.documents.empty())
        _after = _query.cursorOf(result.documents.back());
    return result;
}

} // namespace veltrana::backend
