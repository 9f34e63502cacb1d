#pragma once

#include "backend/common/json_codec.h"
#include "backend/common/value.h"

#include <QString>

#include <ostream>
#include <string_view>

// Readable QString values in test failures.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace veltrana::test {

// A map from JSON text, for readable fixtures.
inline backend::Map jsonMap(std::string_view text)
{
    return backend::fromJsonText(text).asMap();
}

} // namespace veltrana::test
