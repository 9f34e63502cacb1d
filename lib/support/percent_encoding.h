#pragma once

// Percent-decoding, one rule everywhere: "%XX" is the byte XX (either case of hex digit), a
// "%" not followed by two hex digits makes the whole text malformed, and "+" is a blank only
// where a query or form is decoded (in a path it stays a "+").

#include <optional>
#include <string>
#include <string_view>

namespace veltrana::support {

enum class PlusSign { Literal, Blank };

// The decoded bytes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus = PlusSign::Literal);

} // namespace veltrana::support
