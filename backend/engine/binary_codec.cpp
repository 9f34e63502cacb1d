/*
 * Turns a document's map into a compact byte string and back. Encoding walks the same tree twice:
 * one pass adds up the exact length, the other writes into a text of that length, so the two must
 * change together. Decoding goes through the bytes once with a reader that checks each step
 * against what is left and throws data-loss on malformed input. A value is a tag byte followed by
 * its content; the outermost map has no tag, since a document is always a map.
 */
#include "backend/engine/binary_codec.h"

#include "backend/common/errors.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace veltrana::backend {

namespace {

// These numbers are part of the stored form: reordering them or inserting one in the middle would
// make existing documents read wrongly, so a new tag belongs at the end. The two booleans have a
// tag each and no content.
enum Tag : unsigned char { kNull, kFalse, kTrue, kInt, kDouble, kTimestamp, kString, kBytes, kArray, kMap };

// The encoding is written in place into a text sized for it first (encodedMapSize): each
// byte is stored once, with no check of room on the way. encodedSize() and put() must
// therefore agree byte for byte on every value.
char *putVarint(char *out, std::uint64_t v)
{
    // Seven bits to a byte, lowest first, the top bit meaning that more follow: 300 becomes 0xAC
    // 0x02.
    while (v >= 0x80) {
        *out++ = static_cast<char>((v & 0x7f) | 0x80);
        v >>= 7;
    }
    *out++ = static_cast<char>(v);
    return out;
}

// Writes the lowest byte first whatever the machine's own order, matching Reader::fixed().
char *putFixed(char *out, std::uint64_t v, int count)
{
    for (int i = 0; i < count; ++i)
        *out++ = static_cast<char>((v >> (8 * i)) & 0xff);
    return out;
}

// The bytes' count, then the bytes.
char *putCounted(char *out, const void *bytes, std::size_t size)
{
    out = putVarint(out, size);
    // An empty container's data() may be null, which memcpy must not be given even for a size of
    // 0.
    if (size)
        std::memcpy(out, bytes, size);
    return out + size;
}

char *putMap(char *out, const Map &m);

char *put(char *out, const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: *out++ = static_cast<char>(kNull); break;
    case Value::Type::Bool: *out++ = static_cast<char>(v.asBool() ? kTrue : kFalse); break;
    case Value::Type::Integer: {
        *out++ = static_cast<char>(kInt);
        const auto i = v.asInteger();
        // Folds the sign into the lowest bit so that small negative numbers stay short: -3 becomes
        // -6 ^ -1 = 5 and 3 becomes 6, one byte each, where -3 cast directly would take ten.
        out = putVarint(out, (static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63)); // zigzag
        break;
    }
    case Value::Type::Double:
        *out++ = static_cast<char>(kDouble);
        out = putFixed(out, std::bit_cast<std::uint64_t>(v.asDouble()), 8);
        break;
    case Value::Type::Timestamp:
        *out++ = static_cast<char>(kTimestamp);
        out = putFixed(out, static_cast<std::uint64_t>(v.asTimestamp().seconds), 8);
        out = putFixed(out, static_cast<std::uint32_t>(v.asTimestamp().nanos), 4);
        break;
    case Value::Type::String: {
        *out++ = static_cast<char>(kString);
        const std::string &text = v.asString();
        out = putCounted(out, text.data(), text.size());
        break;
    }
    case Value::Type::Bytes: {
        *out++ = static_cast<char>(kBytes);
        const Bytes &bytes = v.asBytes();
        out = putCounted(out, bytes.data(), bytes.size());
        break;
    }
    case Value::Type::Array:
        *out++ = static_cast<char>(kArray);
        out = putVarint(out, v.asArray().size());
        for (const auto &e : v.asArray())
            out = put(out, e);
        break;
    case Value::Type::Map:
        *out++ = static_cast<char>(kMap);
        out = putMap(out, v.asMap());
        break;
    }
    return out;
}

char *putMap(char *out, const Map &m)
{
    out = putVarint(out, m.size());
    for (const auto &[k, e] : m) {
        out = putCounted(out, k.data(), k.size());
        out = put(out, e);
    }
    return out;
}

std::size_t varintSize(std::uint64_t v)
{
    // Follows putVarint()'s loop: 300 is shifted once to 2, giving 2 bytes.
    std::size_t n = 1;
    for (; v >= 0x80; v >>= 7)
        ++n;
    return n;
}

std::size_t encodedMapSize(const Map &m);

// What put() appends for the value.
std::size_t encodedSize(const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null:
    case Value::Type::Bool: return 1;
    case Value::Type::Integer: {
        const auto i = v.asInteger();
        return 1 + varintSize((static_cast<std::uint64_t>(i) << 1) ^ static_cast<std::uint64_t>(i >> 63));
    }
    case Value::Type::Double: return 1 + 8;
    case Value::Type::Timestamp: return 1 + 8 + 4;
    case Value::Type::String: {
        const std::size_t size = v.asString().size();
        return 1 + varintSize(size) + size;
    }
    case Value::Type::Bytes: {
        const std::size_t size = v.asBytes().size();
        return 1 + varintSize(size) + size;
    }
    case Value::Type::Array: {
        std::size_t n = 1 + varintSize(v.asArray().size());
        for (const auto &e : v.asArray())
            n += encodedSize(e);
        return n;
    }
    case Value::Type::Map: return 1 + encodedMapSize(v.asMap());
    }
    // put() writes nothing for a type outside the switch, which this 0 matches.
    return 0;
}

std::size_t encodedMapSize(const Map &m)
{
    std::size_t n = varintSize(m.size());
    for (const auto &[k, e] : m)
        n += varintSize(k.size()) + k.size() + encodedSize(e);
    return n;
}

class Reader
{
public:
    explicit Reader(std::string_view in) : _in(in) {}

    [[noreturn]] static void corrupt() { throw BackendError(ErrorCode::DataLoss, "stored document is corrupt"); }

    unsigned char byte()
    {
        if (_pos >= _in.size())
            corrupt();
        return static_cast<unsigned char>(_in[_pos++]);
    }

    std::uint64_t varint()
    {
        std::uint64_t v = 0;
        // Ten bytes at most, with shifts from 0 to 63, cover 64 bits; if the tenth still says that
        // more follow, the text is corrupt.
        for (int shift = 0; shift < 64; shift += 7) {
            const unsigned char b = byte();
            v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        corrupt();
    }

    std::uint64_t fixed(int bytes)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= std::uint64_t(byte()) << (8 * i);
        return v;
    }

    std::string_view take(std::uint64_t n)
    {
        // _pos never passes the end, so this subtraction cannot wrap, while _pos + n could for a
        // huge n read from a damaged text.
        if (n > _in.size() - _pos)
            corrupt();
        auto s = _in.substr(_pos, n);
        _pos += n;
        return s;
    }

    std::size_t count()
    {
        const auto n = varint();
        if (n > _in.size() - _pos) // every element takes at least one byte
            corrupt();
        return static_cast<std::size_t>(n);
    }

    Value value(int depth)
    {
        // Each array or map level adds one, so damaged input cannot exhaust the stack by nesting.
        // The limit lies above the 100 levels a document store accepts.
        if (depth > 200)
            corrupt();
        switch (byte()) {
        case kNull: return Value();
        case kFalse: return Value(false);
        case kTrue: return Value(true);
        case kInt: {
            const auto z = varint();
            // Undoes the zigzag: for 5, z >> 1 is 2 and ~1 + 1 is all ones, so the XOR gives -3;
            // for an even z the mask is 0.
            return Value(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
        }
        case kDouble: return Value(std::bit_cast<double>(fixed(8)));
        case kTimestamp: {
            Timestamp t;
            t.seconds = static_cast<std::int64_t>(fixed(8));
            t.nanos = static_cast<std::int32_t>(fixed(4));
            return Value(t);
        }
        case kString: return Value(std::string(take(varint())));
        case kBytes: {
            const auto s = take(varint());
            return Value(Bytes(s.begin(), s.end()));
        }
        case kArray: {
            const auto n = count();
            Array a;
            // count() has limited n to the bytes left, so a damaged count cannot ask for far more
            // room than the text could fill.
            a.reserve(n);
            for (std::size_t i = 0; i < n; ++i)
                a.push_back(value(depth + 1));
            return Value(std::move(a));
        }
        case kMap: return Value(map(depth + 1));
        default: corrupt();
        }
    }

    Map map(int depth)
    {
        const auto n = count();
        std::vector<Map::Entry> entries;
        // Every entry takes two bytes at least (its key's length and its value's tag): a
        // corrupt count reserves no more than the rest of the text could hold.
        entries.reserve(std::min<std::size_t>(n, (_in.size() - _pos) / 2));
        for (std::size_t i = 0; i < n; ++i) {
            std::string key(take(varint()));
            entries.emplace_back(std::move(key), value(depth));
        }
        // Encoded from a map, a document's keys are distinct and its entries become the map's
        // as they stand; a key there twice (a damaged text) keeps its last value, as ever.
        if (entries.size() <= 16 && distinctKeys(entries))
            return Map::fromUniqueEntries(std::move(entries));
        // Reached with more than 16 entries or with a repeated key; set() settles repeats as it
        // goes.
        Map m;
        m.reserve(entries.size());
        for (auto &[key, v] : entries)
            m.set(std::move(key), std::move(v));
        return m;
    }

    // Compares every pair, which for the 16 entries map() allows is at most 16 * 15 / 2 = 120
    // comparisons and needs no extra memory.
    static bool distinctKeys(const std::vector<Map::Entry> &entries)
    {
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (std::size_t k = 0; k < i; ++k)
                if (entries[k].first == entries[i].first)
                    return false;
        return true;
    }

    bool atEnd() const { return _pos == _in.size(); }

private:
    std::string_view _in;
    std::size_t _pos = 0;
};

} // namespace

// For {"a": 1} the bytes are 01 (count), 01 'a' (key), 03 02 (integer tag, zigzag of 1): 5 in all,
// which encodedMapSize() reaches as 1 + 1 + 1 + 2.
std::string encodeDocument(const Map &data)
{
    std::string out(encodedMapSize(data), '\0');
    // Should the measure and the writer ever disagree, the text is short or was overrun:
    // stop rather than store it or go on.
    if (putMap(out.data(), data) != out.data() + out.size())
        std::abort();
    return out;
}

std::size_t encodedDocumentSize(const Map &data)
{
    return encodedMapSize(data);
}

Map decodeDocument(std::string_view bytes)
{
    Reader r(bytes);
    Map m = r.map(0);
    // Bytes left over mean a damaged count or length, or a text that is not one document, so it is
    // refused rather than cut short.
    if (!r.atEnd())
        Reader::corrupt();
    return m;
}

} // namespace veltrana::backend
