#pragma once

// Order-preserving byte encoding of values, for index keys compared with memcmp (SQLite
// compares BLOBs that way). For any values a, b: compareValues(a, b) and the byte order of
// their encodings agree, numbers included (1 and 1.0 encode alike). Every encoding is
// prefix-free, so encodings can be concatenated into composite keys; a descending
// component is the bitwise inverse of its ascending encoding.

#include "backend/common/value.h"

#include <string>
#include <string_view>

namespace veltrana::backend {

void appendSortKey(std::string &out, const Value &value, bool descending = false);
// A raw string component (a document path), ordered by its bytes.
void appendSortKeyString(std::string &out, std::string_view text, bool descending = false);

// The smallest byte string greater than every string starting with prefix; empty when
// there is none (a prefix of only 0xFF bytes).
std::string prefixSuccessor(std::string prefix);

} // namespace veltrana::backend
