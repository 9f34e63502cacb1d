#pragma once

// Short forms the engine tests use for paths, queries, callers and documents.

#include "backend/common/document.h"
#include "backend/common/path.h"
#include "backend/common/query.h"
#include "backend/common/value.h"

#include <string>
#include <string_view>

namespace veltrana::backend::test_values {

inline DocumentPath doc(std::string_view path)
{
    return DocumentPath::parse(path);
}

inline Query collection(std::string_view path)
{
    return Query::collection(CollectionPath::parse(path));
}

// A signed-in, unprivileged caller with no address on its token.
inline CallerContext user(const std::string &uid)
{
    return CallerContext{uid, {}, false};
}

inline Map with(Map data, const std::string &key, Value value)
{
    data.set(key, std::move(value));
    return data;
}

} // namespace veltrana::backend::test_values
