#pragma once

#include "backend/common/json_codec.h"
#include "backend/common/value.h"

#include <string_view>

namespace veltrana::test {

// A map from JSON text, for readable fixtures.
inline backend::Map jsonMap(std::string_view text)
{
    return backend::fromJsonText(text).asMap();
}

} // namespace veltrana::test
