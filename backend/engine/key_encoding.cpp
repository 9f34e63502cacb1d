/*
 * Turns values into byte strings whose plain unsigned byte order is the order of the values, so
 * that sorted storage can be scanned by range. Each value starts with a tag that ranks its type,
 * followed by a body that sorts within the type; arrays and maps nest the same encoding.
 * Descending keys are the ascending bytes inverted. Changing a tag or a body's layout changes the
 * order and makes keys already stored unusable.
 */
#include "backend/engine/key_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace veltrana::backend {

namespace {

// The numeric order of the tags is the sort order between types: null, booleans, NaN, numbers,
// timestamps, strings, bytes, arrays, maps. The terminator is below every other tag, so a
// container that ends sorts before one that goes on.
enum Tag : unsigned char {
    kTerminator = 0x00,
    kMapKey = 0x02,
    kNull = 0x05,
    kBool = 0x10,
    kNaN = 0x1f,
    kNumber = 0x20,
    kTimestamp = 0x30,
    kString = 0x40,
    kBytes = 0x50,
    kArray = 0x60,
    kMap = 0x70,
};

// Most significant byte first, so comparing bytes from the left compares the numbers.
void appendU64(std::string &out, std::uint64_t v)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((v >> (56 - 8 * i)) & 0xff);
    out.append(bytes, sizeof bytes);
}

// Flipping the sign bit moves negatives below positives: -1 becomes 7F FF ... FF and 0 becomes 80
// 00 ... 00.
void appendI64(std::string &out, std::int64_t v)
{
    appendU64(out, static_cast<std::uint64_t>(v) ^ (std::uint64_t{1} << 63));
}

void appendDouble(std::string &out, double d)
{
    if (d == 0.0)
        d = 0.0; // -0.0 sorts with 0.0
    auto bits = std::bit_cast<std::uint64_t>(d);
    // Negative doubles have all bits inverted, since a larger magnitude must sort lower; the
    // others only get the top bit set. So -1.0 starts with 40 0F and 1.0 with BF F0.
    if (bits & (std::uint64_t{1} << 63))
        bits = ~bits;
    else
        bits |= std::uint64_t{1} << 63;
    appendU64(out, bits);
}

// Escaped bytes: 0x00 becomes 0x00 0xFF; the end is 0x00 0x01.
void appendEscaped(std::string &out, std::string_view bytes)
{
    // The runs between zero bytes go in whole.
    for (std::size_t zero = bytes.find('\0'); zero != std::string_view::npos; zero = bytes.find('\0')) {
        // The zero byte itself is copied too, then marked by 0xFF: "a", 0x00, "b" becomes 61 00 FF
        // 62 00 01. The end mark 00 01 sorts below an escaped zero, so a text comes before its own
        // extensions.
        out.append(bytes.substr(0, zero + 1));
        out += '\xff';
        bytes.remove_prefix(zero + 1);
    }
    out.append(bytes);
    out += '\0';
    out += '\x01';
}

// A number as (nearest double, exact integer remainder): orders integers beyond 2^53
// exactly and puts an integer and a double of the same value together.
void appendNumber(std::string &out, const Value &v)
{
    if (v.isDouble()) {
        appendDouble(out, v.asDouble());
        appendI64(out, 0);
        return;
    }
    const std::int64_t i = v.asInteger();
    // For 2^53 + 1 the nearest double is 2^53 and the remainder 1, which sorts it right after
    // 2^53. The largest 64-bit integer rounds up to 2^63, which no longer fits in 64 bits, hence
    // the 128-bit subtraction giving -1.
    const double d = static_cast<double>(i);
    // d is an integer value within [-2^63, 2^63]; the remainder is small.
    const __int128 rest = static_cast<__int128>(i) - static_cast<__int128>(d);
    appendDouble(out, d);
    appendI64(out, static_cast<std::int64_t>(rest));
}

void encode(std::string &out, const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: out += static_cast<char>(kNull); return;
    case Value::Type::Bool:
        out += static_cast<char>(kBool);
        out += v.asBool() ? '\x01' : '\x00';
        return;
    case Value::Type::Integer:
    case Value::Type::Double:
        // NaN gets a tag of its own and no body, so all NaNs share one key, placed just before the
        // numbers.
        if (v.isDouble() && std::isnan(v.asDouble())) {
            out += static_cast<char>(kNaN);
            return;
        }
        out += static_cast<char>(kNumber);
        appendNumber(out, v);
        return;
    case Value::Type::Timestamp:
        out += static_cast<char>(kTimestamp);
        appendI64(out, v.asTimestamp().seconds);
        appendU64(out, static_cast<std::uint64_t>(v.asTimestamp().nanos));
        return;
    case Value::Type::String:
        out += static_cast<char>(kString);
        appendEscaped(out, v.asString());
        return;
    case Value::Type::Bytes: {
        out += static_cast<char>(kBytes);
        const auto &b = v.asBytes();
        appendEscaped(out, std::string_view(reinterpret_cast<const char *>(b.data()), b.size()));
        return;
    }
    case Value::Type::Array:
        out += static_cast<char>(kArray);
        for (const auto &e : v.asArray())
            encode(out, e);
        out += static_cast<char>(kTerminator);
        return;
    case Value::Type::Map: {
        out += static_cast<char>(kMap);
        std::vector<const Map::Entry *> entries;
        for (const auto &e : v.asMap())
            entries.push_back(&e);
        // Entries are sorted by key so that maps with the same content encode alike, whatever
        // order their entries are held in.
        std::sort(entries.begin(), entries.end(), [](auto *a, auto *b) {
            return std::string_view(a->first) < std::string_view(b->first);
        });
        for (const auto *e : entries) {
            out += static_cast<char>(kMapKey);
            appendEscaped(out, e->first);
            encode(out, e->second);
        }
        out += static_cast<char>(kTerminator);
        return;
    }
    }
}

void invertFrom(std::string &out, std::size_t start)
{
    for (std::size_t i = start; i < out.size(); ++i)
        out[i] = static_cast<char>(~static_cast<unsigned char>(out[i]));
}

} // namespace

void appendSortKey(std::string &out, const Value &value, bool descending)
{
    // Only the bytes added by this call are inverted, so earlier parts of a compound key keep
    // their own directions.
    const std::size_t start = out.size();
    encode(out, value);
    if (descending)
        invertFrom(out, start);
}

// Writes no type tag, so such a part must not share a key position with parts from appendSortKey.
void appendSortKeyString(std::string &out, std::string_view text, bool descending)
{
    const std::size_t start = out.size();
    appendEscaped(out, text);
    if (descending)
        invertFrom(out, start);
}

// Gives the exclusive upper bound for a scan of all keys starting with the prefix: 61 FF becomes
// 62, since a trailing FF cannot be raised. An empty or all-FF prefix gives an empty string,
// meaning no such bound exists.
std::string prefixSuccessor(std::string prefix)
{
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff)
        prefix.pop_back();
    if (!prefix.empty())
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

} // namespace veltrana::backend
