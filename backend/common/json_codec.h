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
// Writing goes straight from the Value into one UTF-8 buffer (invalid UTF-8 in strings is
// replaced by U+FFFD). Reading is a streaming parse that builds the Value as it goes and
// stops at the first bracket nested deeper than the cap, so a hostile text costs no more
// than the part of it read up to that point.
//
// Failures: fromJsonText throws BackendError(invalid-argument) for text that is not JSON,
// a malformed tag, a tag beside other keys, two keys naming the same field, an integer
// outside int64, or nesting deeper than the cap (kMaxJsonDepth unless the caller gives a
// smaller one).

#include "backend/common/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace veltrana::backend {

inline constexpr int kMaxJsonDepth = 512;

std::string toJsonText(const Value &value);
Value fromJsonText(std::string_view text, int maxDepth = kMaxJsonDepth);

// Appends the text toJsonText gives to `out`.
void appendJson(std::string &out, const Value &value);
// Appends `text` as a quoted JSON string.
void appendJsonString(std::string &out, std::string_view text);
// Appends a map key as toJsonText writes it (a leading "$" doubled), quoted.
void appendJsonKey(std::string &out, std::string_view key);
// Appends an integer as toJsonText writes it.
void appendJsonInteger(std::string &out, std::int64_t n);

// Writes the same texts as the functions above to the end of `out`, gathering the short
// pieces in a buffer of its own and appending them to `out` a buffer at a time: what was
// written reaches `out` at flush(), which the writer's last user calls (an abandoned writer
// leaves `out` with a part of what it was given).
class JsonWriter
{
public:
    explicit JsonWriter(std::string &out) : _out(out) {}
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    // As it stands (no quotes, no escapes).
    void raw(std::string_view text);
    void raw(char c)
    {
        *_room(1) = c;
        ++_used;
    }
    void string(std::string_view text); // appendJsonString
    void key(std::string_view key);     // appendJsonKey
    void integer(std::int64_t n);       // appendJsonInteger
    void timestamp(const Timestamp &t); // appendJson of Value(t)
    void value(const Value &value);     // appendJson
    // The size `out` has once flushed.
    std::size_t size() const { return _out.size() + _used; }
    void flush();

private:
    static constexpr std::size_t kBufferBytes = 512;
    // Room for `bytes` (at most kBufferBytes) at the buffer's end, flushing it first when short.
    char *_room(std::size_t bytes)
    {
        if (kBufferBytes - _used < bytes)
            _spill();
        return _buffer + _used;
    }
    // flush() while more is coming: `out` grows by at least a buffer more than it takes now.
    void _spill();

    std::string &_out;
    std::size_t _used = 0;
    char _buffer[kBufferBytes];
};

} // namespace veltrana::backend
