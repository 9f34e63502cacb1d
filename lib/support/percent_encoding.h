#pragma once

// Percent-encoding and decoding, one rule each everywhere.
//
// Encoding keeps the unreserved characters (letters, digits, "-", ".", "_", "~") and writes
// every other byte as "%XX" with upper-case hex digits, so the result fits a path segment, a
// query key or value and a redirect parameter alike.
//
// Decoding: "%XX" is the byte XX (either case of hex digit), a "%" not followed by two hex
// digits makes the whole text malformed, and "+" is a blank only where a query or form is
// decoded (in a path it stays a "+").

#include <optional>
#include <string>
#include <string_view>

namespace veltrana::support {

// Whether c is one of the unreserved characters, which encoding leaves as they are.
bool isUnreserved(char c);

// The text's bytes with all but the unreserved characters escaped.
std::string percentEncode(std::string_view text);

enum class PlusSign { Literal, Blank };

// The decoded bytes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text, PlusSign plus = PlusSign::Literal);

} // namespace veltrana::support
