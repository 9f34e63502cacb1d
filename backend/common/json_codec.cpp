#include "backend/common/json_codec.h"

#include "backend/common/errors.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrana::backend {

namespace {

constexpr std::string_view kTimestampTag = "$timestamp";
constexpr std::string_view kBytesTag = "$bytes";
constexpr std::string_view kDoubleTag = "$double";

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void bad(const std::string &message)
{
    throwInvalidArgument("invalid JSON value: " + message);
}

// Keys written by appendJsonKey lose their first "$". A key with a single leading "$" was
// never written by it (text from elsewhere, such as a hand-made frame): it is read as it
// stands, which is unambiguous unless its escaped twin is in the same map; the reader
// refuses that pair rather than let one value replace the other.
std::string unescapeKey(const std::string &key)
{
    if (key.size() >= 2 && key[0] == '$' && key[1] == '$')
        return key.substr(1);
    return key;
}

// Standard base64 (with padding), for bytes; decoding throws BackendError(invalid-argument).
std::string base64Encode(const Bytes &bytes);
Bytes base64Decode(std::string_view text);

} // namespace

// ---- writing ---------------------------------------------------------------------------

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at text[i], or 0 when it is not valid.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    const std::size_t left = text.size() - i;
    auto continuation = [&](std::size_t k) { return (byte(k) & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF)
        return left >= 2 && continuation(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !continuation(i + 1) || !continuation(i + 2))
            return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) // overlong, surrogate
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3))
            return 0;
        const unsigned char c1 = byte(i + 1);
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) // overlong, beyond U+10FFFF
            return 0;
        return 4;
    }
    return 0;
}

// Whether none of the 8 bytes at `at` needs a second look in a string: each is printable
// ASCII other than the quote and the backslash (every test below holds for a word exactly
// when it holds for one of its bytes).
bool plainJsonWord(const char *at)
{
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    const auto hasZero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    if ((word & highs) != 0) // a byte of 0x80 or more
        return false;
    if (((word - 0x20 * ones) & ~word & highs) != 0) // a byte below 0x20
        return false;
    return !hasZero(word ^ ('"' * ones)) && !hasZero(word ^ ('\\' * ones));
}

bool plainJsonByte(unsigned char c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The first byte at or after `at` that is not plain (see plainJsonWord), or `end`.
const char *endOfPlainRun(const char *at, const char *end)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time: as signed bytes, those below 0x20 and those of 0x80 or more
    // are the ones below 0x20.
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (end - at >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i stops = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                           _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (const int mask = _mm_movemask_epi8(stops))
            return at + __builtin_ctz(unsigned(mask));
        at += 16;
    }
#endif
    while (end - at >= 8 && plainJsonWord(at))
        at += 8;
    while (at != end && plainJsonByte(static_cast<unsigned char>(*at)))
        ++at;
    return at;
}

// The shortest text of a finite double that reads back as a double, at `at` (room for 34
// characters); returns its end.
char *putDouble(char *at, double d)
{
    char *end = std::to_chars(at, at + 32, d).ptr;
    // A double always reads back as a double: "2" would come back an integer.
    if (std::string_view(at, std::size_t(end - at)).find_first_of(".eE") == std::string_view::npos) {
        *end++ = '.';
        *end++ = '0';
    }
    return end;
}

// The digits of n at `at` (room for 20 characters); returns their end.
char *putInteger(char *at, std::int64_t n)
{
    return std::to_chars(at, at + 20, n).ptr;
}

void appendInteger(std::string &out, std::int64_t n)
{
    char buffer[20];
    out.append(buffer, std::size_t(putInteger(buffer, n) - buffer));
}

// The text of a string that needs escapes or holds UTF-8 (valid or not), from its first such
// byte at `at`, through its closing quote.
void appendJsonStringTail(std::string &out, std::string_view text, const char *at)
{
    const char *const end = text.data() + text.size();
    const char *run = at; // start of the bytes not yet copied
    while (at != end) {
        const auto c = static_cast<unsigned char>(*at);
        if (c >= 0x80) {
            if (const std::size_t length = utf8SequenceLength(text, std::size_t(at - text.data()))) {
                at = endOfPlainRun(at + length, end);
                continue;
            }
        }
        out.append(run, std::size_t(at - run));
        char escape[6] = {'\\', 0, 0, 0, 0, 0};
        std::size_t size = 2;
        switch (c) {
        case '"': escape[1] = '"'; break;
        case '\\': escape[1] = '\\'; break;
        case '\b': escape[1] = 'b'; break;
        case '\f': escape[1] = 'f'; break;
        case '\n': escape[1] = 'n'; break;
        case '\r': escape[1] = 'r'; break;
        case '\t': escape[1] = 't'; break;
        default:
            if (c < 0x20) {
                escape[1] = 'u';
                escape[2] = '0';
                escape[3] = '0';
                escape[4] = kHex[c >> 4];
                escape[5] = kHex[c & 0xF];
                size = 6;
            } else {
                std::memcpy(escape, "\xEF\xBF\xBD", 3); // an invalid UTF-8 byte
                size = 3;
            }
        }
        out.append(escape, size);
        run = ++at;
        at = endOfPlainRun(at, end);
    }
    out.append(run, std::size_t(end - run));
    out += '"';
}

// Up to this many bytes, a string is copied into the writer's buffer and looked over there.
constexpr std::size_t kBufferedText = 256;
// The bytes after such a copy that are made plain, so that it can be read 16 bytes at a time.
constexpr std::size_t kScanPad = 16;

// How many of the `size` bytes at `at` are plain (see plainJsonWord) before the first that is
// not. The kScanPad bytes after them are read too: the caller has made them plain.
std::size_t plainPrefix(const char *at, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (std::size_t i = 0; i < size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at + i));
        const __m128i stops = _mm_or_si128(_mm_cmplt_epi8(bytes, space),
                                           _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        if (const int mask = _mm_movemask_epi8(stops))
            return i + std::size_t(__builtin_ctz(unsigned(mask)));
    }
    return size;
#else
    return std::size_t(endOfPlainRun(at, at + size) - at);
#endif
}

} // namespace

void JsonWriter::flush()
{
    _out.append(_buffer, _used);
    _used = 0;
}

void JsonWriter::_spill()
{
    // A text a few buffers long then grows once or twice, not at every buffer, and keeps
    // about the spare room the string's own doubling would leave it.
    const std::size_t wanted = _out.size() + _used + kBufferBytes;
    if (_out.capacity() < wanted)
        _out.reserve(std::max(wanted, 2 * _out.capacity()));
    flush();
}

void JsonWriter::raw(std::string_view text)
{
    if (text.size() > kBufferBytes) {
        flush();
        _out += text;
        return;
    }
    std::memcpy(_room(text.size()), text.data(), text.size());
    _used += text.size();
}

void JsonWriter::string(std::string_view text)
{
    const std::size_t size = text.size();
    if (size <= kBufferedText) {
        char *put = _room(size + 2 + kScanPad);
        *put++ = '"';
        if (size > 0)
            std::memcpy(put, text.data(), size);
        std::memset(put + size, 'a', kScanPad);
        const std::size_t plain = plainPrefix(put, size);
        if (plain == size) {
            put[size] = '"';
            _used += size + 2;
            return;
        }
        // The quote and the plain bytes stay; the rest is escaped as it goes out.
        _used += 1 + plain;
        flush();
        appendJsonStringTail(_out, text, text.data() + plain);
        return;
    }
    flush();
    _out += '"';
    const char *const end = text.data() + size;
    const char *const at = endOfPlainRun(text.data(), end);
    _out.append(text.data(), std::size_t(at - text.data()));
    if (at == end)
        _out += '"';
    else
        appendJsonStringTail(_out, text, at);
}

void JsonWriter::key(std::string_view key)
{
    if (!key.empty() && key.front() == '$') {
        std::string escaped;
        escaped.reserve(key.size() + 1);
        escaped += '$';
        escaped += key;
        string(escaped);
        return;
    }
    string(key);
}

void JsonWriter::integer(std::int64_t n)
{
    char *put = _room(20);
    _used += std::size_t(putInteger(put, n) - put);
}

void JsonWriter::timestamp(const Timestamp &t)
{
    constexpr std::string_view head = R"({"$timestamp":{"seconds":)", middle = R"(,"nanos":)";
    char *const start = _room(head.size() + 20 + middle.size() + 20 + 2);
    char *put = std::copy(head.begin(), head.end(), start);
    put = putInteger(put, t.seconds);
    put = std::copy(middle.begin(), middle.end(), put);
    put = putInteger(put, t.nanos);
    *put++ = '}';
    *put++ = '}';
    _used += std::size_t(put - start);
}

void JsonWriter::value(const Value &v)
{
    switch (v.type()) {
    case Value::Type::Null: raw(std::string_view("null")); return;
    case Value::Type::Bool: raw(v.asBool() ? std::string_view("true") : std::string_view("false")); return;
    case Value::Type::Integer: integer(v.asInteger()); return;
    case Value::Type::Double: {
        const double d = v.asDouble();
        if (!std::isfinite(d)) {
            raw(std::isnan(d) ? std::string_view(R"({"$double":"NaN"})")
                              : (d > 0 ? std::string_view(R"({"$double":"Infinity"})")
                                       : std::string_view(R"({"$double":"-Infinity"})")));
            return;
        }
        char *put = _room(34);
        _used += std::size_t(putDouble(put, d) - put);
        return;
    }
    case Value::Type::Timestamp: timestamp(v.asTimestamp()); return;
    case Value::Type::String: string(v.asString()); return;
    case Value::Type::Bytes:
        raw(std::string_view(R"({"$bytes":")"));
        raw(base64Encode(v.asBytes()));
        raw(std::string_view("\"}"));
        return;
    case Value::Type::Array: {
        const auto &array = v.asArray();
        if (array.empty()) {
            raw(std::string_view("[]"));
            return;
        }
        raw('[');
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i != 0)
                raw(',');
            value(array[i]);
        }
        raw(']');
        return;
    }
    case Value::Type::Map: {
        const auto &map = v.asMap();
        if (map.empty()) {
            raw(std::string_view("{}"));
            return;
        }
        char lead = '{';
        for (const auto &[k, e] : map) {
            raw(lead);
            lead = ',';
            key(k);
            raw(':');
            value(e);
        }
        raw('}');
        return;
    }
    }
}

void appendJsonString(std::string &out, std::string_view text)
{
    JsonWriter writer(out);
    writer.string(text);
    writer.flush();
}

void appendJsonKey(std::string &out, std::string_view key)
{
    JsonWriter writer(out);
    writer.key(key);
    writer.flush();
}

void appendJsonInteger(std::string &out, std::int64_t n)
{
    appendInteger(out, n);
}

void appendJson(std::string &out, const Value &v)
{
    JsonWriter writer(out);
    writer.value(v);
    writer.flush();
}

std::string toJsonText(const Value &value)
{
    std::string out;
    appendJson(out, value);
    return out;
}

// ---- reading ---------------------------------------------------------------------------

namespace {

// What a ValueBuilder keeps while it reads: the members and elements of every container
// still open, innermost last, in two runs shared by all levels. A container that closes takes
// its own out at their exact count, so a map or an array costs one block of its own (and a
// map its share count) however it grew. Keys and strings that stand in the text as they read
// wait there, as views, and are made once, in the container that closes. One scratch per
// thread serves every text read there; it keeps its room between texts up to a bound.
struct JsonScratch
{
    // A value read: the string `text` as it stands in the text read, or `value`.
    struct Item
    {
        explicit Item(std::string_view text) : inText(true), text(text) {}
        template <typename T>
        explicit Item(T &&value) : inText(false), value(std::forward<T>(value))
        {
        }

        bool inText;
        std::string_view text;
        Value value;
    };

    // An object's member read: its key as it stands in the text read (`keyText`), or `key`.
    struct Member
    {
        template <typename T>
        Member(std::string_view keyText, T &&value) : keyInText(true), keyText(keyText), item(std::forward<T>(value))
        {
        }
        template <typename T>
        Member(std::string &&key, T &&value) : keyInText(false), key(std::move(key)), item(std::forward<T>(value))
        {
        }

        bool keyInText;
        std::string_view keyText;
        std::string key;
        Item item;
    };

    struct Level
    {
        Level(bool isObject, std::size_t first) : isObject(isObject), first(first) {}

        bool isObject;
        bool keyInText = false;   // the coming member's key is `keyText`, else `key`
        std::size_t first;        // of its members in `members`, or its elements in `elements`
        std::string_view keyText; // an object's member whose value is coming, as it stands in the text read
        std::string key;          // the same, made from its escapes (or handed over by nlohmann's parser)
    };

    std::vector<Level> levels;
    std::vector<Member> members;
    std::vector<Item> elements;

    void clear()
    {
        levels.clear();
        members.clear();
        elements.clear();
        // A large text's room is not kept for the next one.
        constexpr std::size_t kKeptItems = 256;
        if (members.capacity() > kKeptItems)
            std::vector<Member>().swap(members);
        if (elements.capacity() > kKeptItems)
            std::vector<Item>().swap(elements);
        if (levels.capacity() > kKeptItems)
            std::vector<Level>().swap(levels);
    }
};

// Builds the Value while nlohmann's parser walks the text; no JSON tree is made. Returning
// false from a callback ends the parse there.
class ValueBuilder
{
public:
    using json = nlohmann::json;

    ValueBuilder(int maxDepth, JsonScratch &scratch) : _maxDepth(maxDepth), _scratch(scratch) { _scratch.clear(); }
    ~ValueBuilder() { _scratch.clear(); }
    ValueBuilder(const ValueBuilder &) = delete;
    ValueBuilder &operator=(const ValueBuilder &) = delete;

    bool null() { return _put(nullptr); }
    bool boolean(bool v) { return _put(v); }
    bool number_integer(json::number_integer_t v) { return _put(std::int64_t(v)); }
    bool number_unsigned(json::number_unsigned_t v)
    {
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return _fail("integer " + std::to_string(v) + " does not fit in 64 bits");
        return _put(std::int64_t(v));
    }
    bool number_float(json::number_float_t v, const json::string_t &) { return _put(double(v)); }
    bool string(json::string_t &v) { return _put(std::move(v)); }
    bool binary(json::binary_t &) { return _fail("unsupported JSON type"); }

    bool start_object(std::size_t)
    {
        if (!_open())
            return false;
        _scratch.levels.emplace_back(true, _scratch.members.size());
        return true;
    }
    bool key(json::string_t &k)
    {
        Level &level = _scratch.levels.back();
        level.key = std::move(k);
        level.keyInText = false;
        return true;
    }
    // For a reader that reads keys in place of calling key(): where the key of the open
    // object's next member is to be made from its escapes...
    std::string &keyToRead()
    {
        Level &level = _scratch.levels.back();
        level.key.clear();
        level.keyInText = false;
        return level.key;
    }
    // ... or that key as it stands in the text read, which outlives the builder's work on it.
    void keyInText(std::string_view key)
    {
        Level &level = _scratch.levels.back();
        level.keyText = key;
        level.keyInText = true;
    }
    // A string value as it stands in the text (the same lifetime as keyInText's).
    bool stringInText(std::string_view v) { return _put(v); }
    bool end_object()
    {
        const std::size_t first = _scratch.levels.back().first;
        _scratch.levels.pop_back();
        auto &all = _scratch.members;
        std::vector<std::pair<std::string, Value>> entries;
        entries.reserve(all.size() - first);
        for (auto member = all.begin() + std::ptrdiff_t(first); member != all.end(); ++member) {
            if (member->keyInText)
                _place(entries, member->keyText, member->item);
            else
                _place(entries, std::move(member->key), member->item);
        }
        all.erase(all.begin() + std::ptrdiff_t(first), all.end());
        try {
            return _put(_finishObject(entries));
        } catch (const BackendError &error) {
            return _fail(error.what());
        }
    }
    bool start_array(std::size_t)
    {
        if (!_open())
            return false;
        _scratch.levels.emplace_back(false, _scratch.elements.size());
        return true;
    }
    bool end_array()
    {
        const std::size_t first = _scratch.levels.back().first;
        _scratch.levels.pop_back();
        auto &all = _scratch.elements;
        Array array;
        array.reserve(all.size() - first);
        for (auto element = all.begin() + std::ptrdiff_t(first); element != all.end(); ++element) {
            if (element->inText)
                array.emplace_back(element->text);
            else
                array.emplace_back(std::move(element->value));
        }
        all.erase(all.begin() + std::ptrdiff_t(first), all.end());
        return _put(std::move(array));
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        if (_error.empty())
            _error = error.what();
        return false;
    }

    Value take()
    {
        if (!_error.empty() || !_result)
            bad(_error.empty() ? std::string("no value") : _error);
        return std::move(*_result);
    }

private:
    bool _open()
    {
        if (int(_scratch.levels.size()) >= _maxDepth)
            return _fail("nested deeper than " + std::to_string(_maxDepth) + " levels");
        return true;
    }

    bool _fail(std::string message)
    {
        if (_error.empty())
            _error = std::move(message);
        return false;
    }

    // A value read (what a Value is made of, a Value, or a string as it stands in the text),
    // where it waits for its container to close.
    template <typename T>
    bool _put(T &&value)
    {
        if (_scratch.levels.empty()) {
            _result.emplace(std::forward<T>(value));
            return true;
        }
        Level &level = _scratch.levels.back();
        if (level.isObject) {
            if (level.keyInText)
                _scratch.members.emplace_back(level.keyText, std::forward<T>(value));
            else
                _scratch.members.emplace_back(std::move(level.key), std::forward<T>(value));
        } else {
            _scratch.elements.emplace_back(std::forward<T>(value));
        }
        return true;
    }

    // A member's key and its value made where they go.
    template <typename K>
    static void _place(std::vector<std::pair<std::string, Value>> &entries, K &&key, JsonScratch::Item &item)
    {
        if (item.inText)
            entries.emplace_back(std::forward<K>(key), item.text);
        else
            entries.emplace_back(std::forward<K>(key), std::move(item.value));
    }

    using Level = JsonScratch::Level;

    // No key starts with '$' (so none is a tag or escaped) and none is there twice.
    static bool plainDistinctKeys(const std::vector<std::pair<std::string, Value>> &entries)
    {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string &key = entries[i].first;
            if (!key.empty() && key[0] == '$')
                return false;
            for (std::size_t k = 0; k < i; ++k)
                if (entries[k].first == key)
                    return false;
        }
        return true;
    }

    static Value _finishObject(std::vector<std::pair<std::string, Value>> &entries)
    {
        if (entries.size() == 1) {
            const std::string &key = entries[0].first;
            Value &inner = entries[0].second;
            if (key == kTimestampTag) {
                if (!inner.isMap() || inner.asMap().size() != 2)
                    bad("malformed $timestamp");
                auto field = [&](const char *name) {
                    const Value *v = inner.asMap().find(name);
                    if (!v || !v->isInteger())
                        bad(std::string("timestamp needs an integer \"") + name + "\"");
                    return v->asInteger();
                };
                Timestamp t{field("seconds"), 0};
                const auto nanos = field("nanos");
                if (nanos < 0 || nanos > 999'999'999)
                    bad("timestamp nanos out of range");
                t.nanos = static_cast<std::int32_t>(nanos);
                return Value(t);
            }
            if (key == kBytesTag) {
                if (!inner.isString())
                    bad("malformed $bytes");
                return Value(base64Decode(inner.asString()));
            }
            if (key == kDoubleTag) {
                const std::string name = inner.isString() ? inner.asString() : std::string();
                if (name == "NaN")
                    return Value(std::numeric_limits<double>::quiet_NaN());
                if (name == "Infinity")
                    return Value(std::numeric_limits<double>::infinity());
                if (name == "-Infinity")
                    return Value(-std::numeric_limits<double>::infinity());
                bad("malformed $double");
            }
        }
        // The usual object: a few keys, none of them escaped or given twice. Its entries
        // become the map's as they stand.
        if (entries.size() <= 16 && plainDistinctKeys(entries))
            return Value(Map::fromUniqueEntries(std::move(entries)));
        Map out;
        out.reserve(entries.size());
        // A key given twice keeps its first place and its last value. Two different keys
        // that name one field ("$foo" and "$$foo") are refused. Small maps look for a key
        // in place; large ones through an index, so a text of many keys costs linear time.
        std::unordered_map<std::string_view, std::size_t> index;
        const bool indexed = entries.size() > 16;
        std::vector<std::pair<std::string, Value>> unique;
        std::vector<bool> escaped; // whether unique[k] was read from its escaped form
        unique.reserve(entries.size());
        escaped.reserve(entries.size());
        for (auto &[rawKey, value] : entries) {
            if (rawKey == kTimestampTag || rawKey == kBytesTag || rawKey == kDoubleTag)
                bad("tag " + rawKey + " inside a map with other keys");
            std::string key = unescapeKey(rawKey);
            const bool wasEscaped = key.size() != rawKey.size();
            std::size_t at = unique.size();
            if (indexed) {
                if (auto it = index.find(key); it != index.end())
                    at = it->second;
            } else {
                for (std::size_t k = 0; k < unique.size(); ++k)
                    if (unique[k].first == key) {
                        at = k;
                        break;
                    }
            }
            if (at < unique.size()) {
                if (escaped[at] != wasEscaped)
                    bad("keys \"" + key + "\" and \"$" + key + "\" name the same field");
                unique[at].second = std::move(value);
                continue;
            }
            unique.emplace_back(std::move(key), std::move(value));
            escaped.push_back(wasEscaped);
            if (indexed)
                index.emplace(unique.back().first, at);
        }
        for (auto &[key, value] : unique)
            out.appendUnique(std::move(key), std::move(value));
        return Value(std::move(out));
    }

    int _maxDepth;
    JsonScratch &_scratch;
    std::optional<Value> _result;
    std::string _error;
};

// Walks the text the way nlohmann's parser does, calling the same builder, for what clients
// send: JSON whose strings are UTF-8 with any escapes, numbers of any size. It gives up
// (false) at anything wrong (and at the rare text nlohmann reads that it leaves, as a
// leading byte order mark or a double beyond the range of from_chars), and the caller then
// reads the text with nlohmann's parser, which says what is wrong in its words: so a text
// reads as the same Value, or fails with the same error, either way. What it takes is exactly what nlohmann takes (RFC 8259:
// no leading zeros, no control characters or invalid UTF-8 in strings, nothing but
// whitespace after the value).
class PlainJsonReader
{
public:
    PlainJsonReader(std::string_view text, ValueBuilder &builder)
        : _at(text.data()), _end(text.data() + text.size()), _builder(builder)
    {
    }

    bool read()
    {
        _skipSpace();
        if (!_value())
            return false;
        _skipSpace();
        return _at == _end;
    }

private:
    void _skipSpace()
    {
        while (_at != _end && (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t'))
            ++_at;
    }

    bool _literal(std::string_view word)
    {
        if (std::size_t(_end - _at) < word.size() || std::string_view(_at, word.size()) != word)
            return false;
        _at += word.size();
        return true;
    }

    bool _value()
    {
        if (_at == _end)
            return false;
        switch (*_at) {
        case '{': return _container(true);
        case '[': return _container(false);
        case '"': {
            std::string_view plain;
            if (_plainString(plain))
                return _builder.stringInText(plain);
            std::string text(plain);
            return _stringTail(text) && _builder.string(text);
        }
        case 't': return _literal("true") && _builder.boolean(true);
        case 'f': return _literal("false") && _builder.boolean(false);
        case 'n': return _literal("null") && _builder.null();
        default: return _number();
        }
    }

    // An object or an array at its opening bracket, through its closing one.
    bool _container(bool object)
    {
        ++_at;
        if (!(object ? _builder.start_object(std::size_t(-1)) : _builder.start_array(std::size_t(-1))))
            return false;
        const char close = object ? '}' : ']';
        _skipSpace();
        for (bool first = true;; first = false) {
            if (first && _at != _end && *_at == close)
                break; // empty
            if ((object && !_key()) || !_value())
                return false;
            _skipSpace();
            if (_at == _end)
                return false;
            if (*_at == close)
                break;
            if (*_at != ',')
                return false;
            ++_at;
            _skipSpace();
        }
        ++_at;
        return object ? _builder.end_object() : _builder.end_array();
    }

    // A member's key and its colon.
    bool _key()
    {
        if (_at == _end || *_at != '"')
            return false;
        std::string_view plain;
        if (_plainString(plain)) {
            _builder.keyInText(plain);
        } else {
            std::string &key = _builder.keyToRead();
            key.assign(plain);
            if (!_stringTail(key))
                return false;
        }
        _skipSpace();
        if (_at == _end || *_at != ':')
            return false;
        ++_at;
        _skipSpace();
        return true;
    }

    // A string at its opening quote, read past its first plain run. True when that run is
    // the whole string (past its closing quote, then): the string is `run` as it stands in
    // the text. Otherwise `run` is the string's start, and _stringTail reads the rest.
    bool _plainString(std::string_view &run)
    {
        const char *start = _at + 1;
        _at = endOfPlainRun(start, _end);
        run = std::string_view(start, std::size_t(_at - start));
        if (_at == _end || *_at != '"')
            return false;
        ++_at;
        return true;
    }

    // The rest of a string, from the byte that ended a plain run, onto `out`: plain runs
    // are copied whole.
    bool _stringTail(std::string &out)
    {
        for (;; _copyPlainRun(out)) {
            if (_at == _end)
                return false;
            const auto c = static_cast<unsigned char>(*_at);
            if (c == '"') {
                ++_at;
                return true;
            }
            if (c == '\\') {
                if (++_at == _end)
                    return false;
                switch (*_at) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                    if (!_unicodeEscape(out))
                        return false;
                    continue;
                default: return false; // not an escape
                }
                ++_at;
                continue;
            }
            if (c < 0x80)
                return false; // a control character
            const std::size_t length = utf8SequenceLength(std::string_view(_at, std::size_t(_end - _at)), 0);
            if (length == 0)
                return false;
            out.append(_at, length);
            _at += length;
        }
    }

    void _copyPlainRun(std::string &out)
    {
        const char *run = _at;
        _at = endOfPlainRun(_at, _end);
        out.append(run, std::size_t(_at - run));
    }

    // Four hex digits after the "u" at _at, past them; -1 when they are not there.
    long _hexQuad()
    {
        if (_end - _at < 5)
            return -1;
        long code = 0;
        for (int i = 1; i <= 4; ++i) {
            const char c = _at[i];
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return -1;
            code = code * 16 + digit;
        }
        _at += 5;
        return code;
    }

    // A \u escape at its "u", into `out` as UTF-8: a surrogate only as the first of a pair
    // with its second.
    bool _unicodeEscape(std::string &out)
    {
        long code = _hexQuad();
        if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF))
            return false;
        if (code >= 0xD800) {
            if (code <= 0xDBFF) {
                if (_end - _at < 2 || _at[0] != '\\' || _at[1] != 'u')
                    return false;
                ++_at;
                const long low = _hexQuad();
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
        }
        char bytes[4];
        std::size_t size;
        if (code < 0x80) {
            bytes[0] = char(code);
            size = 1;
        } else if (code < 0x800) {
            bytes[0] = char(0xC0 | (code >> 6));
            bytes[1] = char(0x80 | (code & 0x3F));
            size = 2;
        } else if (code < 0x10000) {
            bytes[0] = char(0xE0 | (code >> 12));
            bytes[1] = char(0x80 | ((code >> 6) & 0x3F));
            bytes[2] = char(0x80 | (code & 0x3F));
            size = 3;
        } else {
            bytes[0] = char(0xF0 | (code >> 18));
            bytes[1] = char(0x80 | ((code >> 12) & 0x3F));
            bytes[2] = char(0x80 | ((code >> 6) & 0x3F));
            bytes[3] = char(0x80 | (code & 0x3F));
            size = 4;
        }
        out.append(bytes, size);
        return true;
    }

    bool _number()
    {
        const char *start = _at;
        const bool negative = *_at == '-';
        if (negative)
            ++_at;
        if (_at == _end || *_at < '0' || *_at > '9')
            return false;
        if (*_at == '0') {
            ++_at;
            if (_at != _end && *_at >= '0' && *_at <= '9')
                return false;
        } else {
            while (_at != _end && *_at >= '0' && *_at <= '9')
                ++_at;
        }
        bool integral = true;
        if (_at != _end && *_at == '.') {
            integral = false;
            if (++_at == _end || *_at < '0' || *_at > '9')
                return false;
            while (_at != _end && *_at >= '0' && *_at <= '9')
                ++_at;
        }
        if (_at != _end && (*_at == 'e' || *_at == 'E')) {
            integral = false;
            if (++_at != _end && (*_at == '+' || *_at == '-'))
                ++_at;
            if (_at == _end || *_at < '0' || *_at > '9')
                return false;
            while (_at != _end && *_at >= '0' && *_at <= '9')
                ++_at;
        }
        if (integral) {
            // A negative integer as int64, another as uint64 (the builder refuses one past
            // int64); one that fits neither is read as a double, as nlohmann reads it.
            if (negative) {
                std::int64_t v = 0;
                const auto [end, error] = std::from_chars(start, _at, v);
                if (error != std::errc::result_out_of_range)
                    return error == std::errc() && end == _at && _builder.number_integer(v);
            } else {
                std::uint64_t v = 0;
                const auto [end, error] = std::from_chars(start, _at, v);
                if (error != std::errc::result_out_of_range)
                    return error == std::errc() && end == _at && _builder.number_unsigned(v);
            }
        }
        double v = 0;
        const auto [end, error] = std::from_chars(start, _at, v);
        if (error != std::errc() || end != _at)
            return false; // out of range: nlohmann's strtod says what it is
        static const std::string noText;
        return _builder.number_float(v, noText);
    }

    const char *_at;
    const char *_end;
    ValueBuilder &_builder;
};

} // namespace

Value fromJsonText(std::string_view text, int maxDepth)
{
    const int depth = std::min(maxDepth, kMaxJsonDepth);
    thread_local JsonScratch scratch;
    {
        ValueBuilder builder(depth, scratch);
        if (PlainJsonReader(text, builder).read())
            return builder.take();
    }
    ValueBuilder builder(depth, scratch);
    nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
}

namespace {

std::string base64Encode(const Bytes &bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    if (i + 1 == bytes.size()) {
        const std::uint32_t n = bytes[i] << 16;
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kBase64Alphabet[(n >> 18) & 63];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

Bytes base64Decode(std::string_view text)
{
    auto digit = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        bad("base64 length is not a multiple of 4");
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int d[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                d[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0 || (d[k] = digit(c)) < 0)
                bad("invalid base64 character");
        }
        const std::uint32_t n = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

} // namespace

} // namespace veltrana::backend
