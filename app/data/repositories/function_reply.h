#pragma once

// The data of a backend function's reply as a map, for the repositories that read records
// from it.

#include "app/core/functions/cloud_functions_records.h"

#include "backend/common/value.h"

#include <stdexcept>

namespace veltrana {

// The reply's "data" map. Absent or null data is an empty map when `nullIsEmpty`, else a
// failure like any other value that is not a map (std::invalid_argument).
inline backend::Map functionReplyMap(const CloudFunctionsResponse &response, bool nullIsEmpty)
{
    const backend::Value data = response.data ? response.data->value : backend::Value();
    if (data.isNull() && nullIsEmpty)
        return {};
    if (!data.isMap())
        throw std::invalid_argument("The function's reply data is not a map");
    return data.asMap();
}

} // namespace veltrana
