#pragma once

// Text JSON form of a Value.
//
// Plain JSON types map one to one (integers stay integers, doubles are written with a
// fraction or exponent so they read back as doubles). The types JSON lacks are written as
// one-key objects whose key starts with "$":
//     {"$timestamp": {"seconds": 1700000000, "nanos": 5}}
//     {"$bytes": "<base64>"}
//     {"$double": "NaN" | "Infinity" | "-Infinity"}
// A map key of the user's that starts with "$" is written with one more "$" in front
// ("$bytes" becomes "$$bytes") and read back without it, so a plain map is never taken
// for a tagged value. Every Value round-trips: fromJsonText(toJsonText(v)) == v.
// Text written elsewhere may hold a key with a single "$" that is not a tag ("$foo"): it
// is read as that key, unless the same map also holds its escaped form ("$$foo"), which
// would name the same field.
//
// Failures: fromJsonText throws BackendError(invalid-argument) for text that is not JSON,
// a malformed tag, a tag beside other keys, two keys naming the same field, an integer
// outside int64, or nesting deeper than kMaxJsonDepth.

#include "backend/common/value.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace veltrana::backend {

inline constexpr int kMaxJsonDepth = 512;

std::string toJsonText(const Value &value);
Value fromJsonText(std::string_view text);

// The same mapping to and from an nlohmann tree (for wire frames that embed values).
// ordered_json keeps the map's key order.
nlohmann::ordered_json toJson(const Value &value);
Value fromJson(const nlohmann::ordered_json &json);
Value fromJson(const nlohmann::json &json);

// Standard base64 (with padding), used for bytes.
std::string base64Encode(const Bytes &bytes);
Bytes base64Decode(std::string_view text); // throws BackendError(invalid-argument)

} // namespace veltrana::backend
