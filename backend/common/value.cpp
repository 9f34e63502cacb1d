/*
 * Implements timestamps, the copy-on-write entries of Map and the type-checked access to Value,
 * together with its hash, equality and ordering. Changes to a map's entries go through ownEntries,
 * which first separates them from other copies; lookups run before it, so that a miss copies
 * nothing. The as* accessors throw on a type mismatch, so hash, equality and ordering settle the
 * type before they call them. Those three recurse through arrays and maps. Equality and hash must
 * change together, while compareValues follows its own rules for numbers of different types.
 */
#include "backend/common/value.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

namespace veltrana::backend {

// ---- Timestamp ------------------------------------------------------------------------

Timestamp Timestamp::fromMillis(std::int64_t ms)
{
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // Division truncates toward zero, so a time before the epoch needs a borrow to keep nanos
    // non-negative: -1500 ms first gives -1 s and -500 ms, then -2 s and 500'000'000 ns.
    if (rest < 0) {
        rest += 1000;
        seconds -= 1;
    }
    return Timestamp{seconds, static_cast<std::int32_t>(rest * 1'000'000)};
}

std::int64_t Timestamp::toMillis() const
{
    // Nanos count forward from seconds, also before the epoch: -2 s with 500'000'000 ns gives
    // -2000 + 500 = -1500.
    return seconds * 1000 + nanos / 1'000'000;
}

Timestamp Timestamp::now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::int64_t seconds = ns / 1'000'000'000;
    std::int64_t rest = ns % 1'000'000'000;
    // The same borrow as in fromMillis, for a clock set before the epoch.
    if (rest < 0) {
        rest += 1'000'000'000;
        seconds -= 1;
    }
    return Timestamp{seconds, static_cast<std::int32_t>(rest)};
}

// ---- Map ------------------------------------------------------------------------------

Map::Map() = default;
Map::Map(const Map &) = default;
Map::Map(Map &&) noexcept = default;
Map &Map::operator=(const Map &) = default;
Map &Map::operator=(Map &&) noexcept = default;
Map::~Map() = default;

// constinit has this vector ready before any dynamic initialisation runs, so an empty map can be
// read while other static objects are still being built.
constinit const std::vector<Map::Entry> Map::_noEntries;

// Leaves this map as the sole holder of a non-null vector. If the entries were shared, pointers
// and iterators taken earlier still refer to the old vector, so callers take theirs from the
// result.
std::vector<Map::Entry> &Map::ownEntries()
{
    if (!_entries) {
        _entries = std::make_shared<std::vector<Entry>>();
    } else if (_entries.use_count() > 1) {
        // The other holders keep the old vector. If one of them lets go on another thread just
        // after the count was read, the cost is one needless copy.
        _entries = std::make_shared<std::vector<Entry>>(*_entries);
    } else {
        // The last other copy may have gone on another thread: its reads come before ours.
        std::atomic_thread_fence(std::memory_order_acquire);
    }
    return *_entries;
}

bool Map::sharesEntriesWith(const Map &other) const
{
    // Two maps without a vector do not count as sharing; operator== then settles them by their
    // size.
    return _entries != nullptr && _entries.get() == other._entries.get();
}

Map::Map(std::initializer_list<Entry> entries)
{
    ownEntries().reserve(entries.size());
    // Going through set keeps keys unique: {"a", 1}, {"b", 2}, {"a", 3} ends as a=3, b=2, with "a"
    // still in first place.
    for (const auto &e : entries)
        set(e.first, e.second);
}

// A hit separates the entries even if the caller only reads, so reading through a const Map spares
// a copy.
Value *Map::find(std::string_view key)
{
    // A miss hands out nothing, so the entries may stay shared.
    const std::size_t index = indexOf(key);
    if (index == size())
        return nullptr;
    // The index found in the shared entries still fits after ownEntries, because the copy keeps
    // their order.
    return &ownEntries()[index].second;
}

void Map::set(std::string key, Value v)
{
    // The key is only viewed here, and is moved from after the lookup has missed.
    if (Value *existing = find(key)) {
        *existing = std::move(v);
        return;
    }
    ownEntries().emplace_back(std::move(key), std::move(v));
}

void Map::appendUnique(std::string key, Value v)
{
    ownEntries().emplace_back(std::move(key), std::move(v));
}

Map Map::fromUniqueEntries(std::vector<Entry> entries)
{
    // An empty vector gives a map with null entries, like a default-constructed one, without an
    // allocation.
    Map out;
    if (entries.empty())
        return out;
    // A map may live long: it takes no spare room from the builder's vector.
    if (entries.capacity() == entries.size())
        out._entries = std::make_shared<std::vector<Entry>>(std::move(entries));
    else
        out._entries = std::make_shared<std::vector<Entry>>(std::make_move_iterator(entries.begin()),
                                                            std::make_move_iterator(entries.end()));
    return out;
}

void Map::reserve(std::size_t size)
{
    // A request for zero neither allocates a vector nor separates shared entries.
    if (size > 0)
        ownEntries().reserve(size);
}

Value &Map::operator[](std::string_view key)
{
    if (Value *existing = find(key))
        return *existing;
    // The miss in find left the entries shared, so they are made this map's own before the append.
    // A later append may move the entries and end the life of the returned reference.
    auto &entries = ownEntries();
    entries.emplace_back(std::string(key), Value());
    return entries.back().second;
}

bool Map::erase(std::string_view key)
{
    // Looking up first means that erasing a missing key leaves shared entries shared.
    const std::size_t index = indexOf(key);
    if (index == size())
        return false;
    auto &own = ownEntries();
    // Later entries move down by one, which keeps insertion order but makes the cost grow with the
    // map.
    own.erase(own.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool operator==(const Map &a, const Map &b)
{
    // This shortcut is right only because every Value equals itself, NaN included.
    if (a.sharesEntriesWith(b))
        return true;
    if (a.size() != b.size())
        return false;
    // With equal sizes and unique keys, finding each entry of one map in the other is enough; no
    // second pass the other way is needed.
    for (const auto &[key, value] : a) {
        const Value *other = b.find(key);
        if (!other || !(*other == value))
            return false;
    }
    return true;
}

// ---- Value ----------------------------------------------------------------------------

std::string_view valueTypeName(Value::Type type)
{
    switch (type) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "bool";
    case Value::Type::Integer: return "integer";
    case Value::Type::Double: return "double";
    case Value::Type::Timestamp: return "timestamp";
    case Value::Type::String: return "string";
    case Value::Type::Bytes: return "bytes";
    case Value::Type::Array: return "array";
    case Value::Type::Map: return "map";
    }
    // Reached only by a number cast to Type that names no enumerator.
    return "unknown";
}

namespace {

[[noreturn]] void wrongType(Value::Type wanted, Value::Type actual)
{
    throw ValueTypeError("value is " + std::string(valueTypeName(actual)) + ", not "
                         + std::string(valueTypeName(wanted)));
}

// T selects the alternative that is read; wanted serves just the error message, so the two must be
// given in agreement.
template<typename T>
const T &checked(const auto &data, Value::Type wanted, Value::Type actual)
{
    if (const T *p = std::get_if<T>(&data))
        return *p;
    wrongType(wanted, actual);
}

// The result depends on the order of mixing, which suits arrays, where order counts. Maps need the
// sum in Value::hash instead.
std::size_t mix(std::size_t seed, std::size_t h)
{
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

bool Value::asBool() const { return checked<bool>(_data, Type::Bool, type()); }
std::int64_t Value::asInteger() const { return checked<std::int64_t>(_data, Type::Integer, type()); }
double Value::asDouble() const { return checked<double>(_data, Type::Double, type()); }

double Value::asNumber() const
{
    // The conversion rounds integers that a double cannot hold: 9007199254740993 becomes
    // 9007199254740992. Code that needs the exact integer calls asInteger.
    if (isInteger())
        return static_cast<double>(std::get<std::int64_t>(_data));
    return checked<double>(_data, Type::Double, type());
}

const std::string &Value::asString() const { return checked<std::string>(_data, Type::String, type()); }
const Timestamp &Value::asTimestamp() const { return checked<Timestamp>(_data, Type::Timestamp, type()); }
const Bytes &Value::asBytes() const { return checked<Bytes>(_data, Type::Bytes, type()); }
const Array &Value::asArray() const { return checked<Array>(_data, Type::Array, type()); }
const Map &Value::asMap() const { return checked<Map>(_data, Type::Map, type()); }

Array &Value::asArray()
{
    if (auto *p = std::get_if<Array>(&_data))
        return *p;
    wrongType(Type::Array, type());
}

// Handing out the map does not separate its entries yet; that happens at the first non-const call
// on it that reaches ownEntries.
Map &Value::asMap()
{
    if (auto *p = std::get_if<Map>(&_data))
        return *p;
    wrongType(Type::Map, type());
}

const Value *Value::get(std::string_view key) const
{
    if (const auto *m = std::get_if<Map>(&_data))
        return m->find(key);
    return nullptr;
}

std::size_t Value::hash() const
{
    // The type index goes in first, so that 1 and 1.0, which are unequal, start from different
    // seeds.
    std::size_t seed = std::hash<std::size_t>{}(_data.index());
    switch (type()) {
    case Type::Null: break;
    case Type::Bool: seed = mix(seed, std::hash<bool>{}(asBool())); break;
    case Type::Integer: seed = mix(seed, std::hash<std::int64_t>{}(asInteger())); break;
    case Type::Double: {
        const double d = asDouble();
        // Equal values hash alike: -0.0 == 0.0, and every NaN equals every other.
        const double canonical = std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : (d == 0.0 ? 0.0 : d);
        seed = mix(seed, std::hash<double>{}(canonical));
        break;
    }
    case Type::Timestamp:
        seed = mix(seed, std::hash<std::int64_t>{}(asTimestamp().seconds));
        seed = mix(seed, std::hash<std::int32_t>{}(asTimestamp().nanos));
        break;
    case Type::String: seed = mix(seed, std::hash<std::string>{}(asString())); break;
    case Type::Bytes:
        // The standard library has no hash for a vector of bytes, so the same memory is viewed as
        // text for the length of this call.
        seed = mix(seed, std::hash<std::string_view>{}(std::string_view(
                             reinterpret_cast<const char *>(asBytes().data()), asBytes().size())));
        break;
    case Type::Array:
        for (const auto &v : asArray())
            seed = mix(seed, v.hash());
        break;
    case Type::Map: {
        // Order-independent, as equality is.
        std::size_t sum = 0;
        // Addition gives the same sum in any order. Mixing each key with its own value first makes
        // {a:1, b:2} and {a:2, b:1} add different terms.
        for (const auto &[k, v] : asMap())
            sum += mix(std::hash<std::string>{}(k), v.hash());
        seed = mix(seed, sum);
        break;
    }
    }
    return seed;
}

bool operator==(const Value &a, const Value &b)
{
    // Once the indexes match, the accessors below cannot throw. This is also where 1 and 1.0 part.
    if (a._data.index() != b._data.index())
        return false;
    switch (a.type()) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return a.asBool() == b.asBool();
    case Value::Type::Integer: return a.asInteger() == b.asInteger();
    case Value::Type::Double: {
        const double x = a.asDouble(), y = b.asDouble();
        // Plain == would make a NaN unequal to itself, and a container keyed by Value could then
        // not find it again.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Value::Type::Timestamp: return a.asTimestamp() == b.asTimestamp();
    case Value::Type::String: return a.asString() == b.asString();
    case Value::Type::Bytes: return a.asBytes() == b.asBytes();
    case Value::Type::Array: return a.asArray() == b.asArray();
    case Value::Type::Map: return a.asMap() == b.asMap();
    }
    return false;
}

// ---- ordering -------------------------------------------------------------------------

namespace {

// Integer and Double share a rank so that compareValues goes on to compare them as numbers;
// between the other types the rank alone decides.
int typeRank(Value::Type t)
{
    switch (t) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return 1;
    case Value::Type::Integer:
    case Value::Type::Double: return 2;
    case Value::Type::Timestamp: return 3;
    case Value::Type::String: return 4;
    case Value::Type::Bytes: return 5;
    case Value::Type::Array: return 6;
    case Value::Type::Map: return 7;
    }
    return 8;
}

template<typename T>
int sign(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Exact comparison of an integer with a double (no rounding of the integer).
int compareIntDouble(std::int64_t i, double d)
{
    if (std::isnan(d))
        return 1; // NaN sorts before every number
    // This check and the next leave d in [-2^63, 2^63), the range in which the cast below is
    // defined. They also settle both infinities.
    if (d >= 9223372036854775808.0) // 2^63
        return -1;
    if (d < -9223372036854775808.0)
        return 1;
    const double t = std::trunc(d);
    const auto di = static_cast<std::int64_t>(t); // in range now
    if (i != di)
        return i < di ? -1 : 1;
    // Same integral part: the fraction decides.
    const double frac = d - t;
    // A negative fraction puts d below its integral part: comparing -2 with -2.5 gives t = -2 and
    // frac = -0.5, so the integer is the greater.
    return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

int compareDoubles(double a, double b)
{
    const bool na = std::isnan(a), nb = std::isnan(b);
    // Two NaNs tie and one NaN comes first; bare < would call NaN equivalent to every number and
    // break sorting.
    if (na || nb)
        return na && nb ? 0 : (na ? -1 : 1);
    return sign(a, b);
}

int compareBytes(std::string_view a, std::string_view b)
{
    const int c = a.compare(b); // char_traits<char>::compare is unsigned (memcmp)
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int compareValues(const Value &a, const Value &b)
{
    const int ra = typeRank(a.type()), rb = typeRank(b.type());
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (a.type()) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return sign(a.asBool(), b.asBool());
    case Value::Type::Integer:
        if (b.isInteger())
            return sign(a.asInteger(), b.asInteger());
        return compareIntDouble(a.asInteger(), b.asDouble());
    case Value::Type::Double:
        // The arguments are swapped, so the sign is turned back: for 2.5 against 2,
        // compareIntDouble(2, 2.5) is -1 and the result is 1.
        if (b.isInteger())
            return -compareIntDouble(b.asInteger(), a.asDouble());
        return compareDoubles(a.asDouble(), b.asDouble());
    case Value::Type::Timestamp: return sign(a.asTimestamp(), b.asTimestamp());
    case Value::Type::String: return compareBytes(a.asString(), b.asString());
    case Value::Type::Bytes:
        return compareBytes(std::string_view(reinterpret_cast<const char *>(a.asBytes().data()), a.asBytes().size()),
                            std::string_view(reinterpret_cast<const char *>(b.asBytes().data()), b.asBytes().size()));
    case Value::Type::Array: {
        const auto &x = a.asArray(), &y = b.asArray();
        const std::size_t n = std::min(x.size(), y.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (const int c = compareValues(x[i], y[i]))
                return c;
        }
        // With a common prefix the shorter array comes first: [1] before [1, 2].
        return sign(x.size(), y.size());
    }
    case Value::Type::Map: {
        // Sorts pointers to the entries, so that insertion order has no effect and neither map is
        // copied or changed.
        auto sorted = [](const Map &m) {
            std::vector<const Map::Entry *> v;
            v.reserve(m.size());
            for (const auto &e : m)
                v.push_back(&e);
            std::sort(v.begin(), v.end(), [](auto *p, auto *q) { return compareBytes(p->first, q->first) < 0; });
            return v;
        };
        const auto x = sorted(a.asMap()), y = sorted(b.asMap());
        const std::size_t n = std::min(x.size(), y.size());
        for (std::size_t i = 0; i < n; ++i) {
            // At each position the key decides before the value: {a:9} comes before {b:1}.
            if (const int c = compareBytes(x[i]->first, y[i]->first))
                return c;
            if (const int c = compareValues(x[i]->second, y[i]->second))
                return c;
        }
        return sign(x.size(), y.size());
    }
    }
    return 0;
}

} // namespace veltrana::backend
