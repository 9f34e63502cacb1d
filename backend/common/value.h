#pragma once

// The values stored in documents, carried on the wire and read by the record layer.
//
// A Value is null, a bool, a 64-bit integer, a double, a Timestamp, a UTF-8 string,
// bytes, an array of values or a map from string keys to values (insertion order kept).
// Integers and doubles stay distinct: Value(1) != Value(1.0), although the two compare
// equal in the database's ordering (compareValues).
//
// Thread rules: a Value is a plain value type; const access from several threads is safe.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace veltrana::backend {

struct Timestamp
{
    std::int64_t seconds = 0; // since the Unix epoch, UTC
    std::int32_t nanos = 0;   // 0 .. 999'999'999

    static Timestamp fromMillis(std::int64_t ms);
    std::int64_t toMillis() const; // rounded down to the millisecond
    static Timestamp now();        // wall clock
    auto operator<=>(const Timestamp &) const = default;
};

using Bytes = std::vector<std::uint8_t>;
class Value;
using Array = std::vector<Value>;

// Thrown by Value::as*() when the value holds another type: a programming error.
class ValueTypeError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// String-keyed map that keeps insertion order. Equality ignores the order.
//
// Copies share their entries until one of them changes (copy on write): a document held by
// a cache, a live result and the snapshots shown from it costs one copy of its data. Every
// non-const member that can hand out or change an entry (find of a key that is there,
// operator[], begin/end, set, erase of a key that is there, ...) first makes this map's
// entries its own, so a change never shows through another copy. A pointer, reference or
// iterator obtained from a non-const member must not be used to write once the map has been
// copied since: take it again. The share count is atomic, so copies may go to other threads.
class Map
{
public:
    using Entry = std::pair<std::string, Value>;
    using const_iterator = std::vector<Entry>::const_iterator;
    using iterator = std::vector<Entry>::iterator;

    Map();
    Map(std::initializer_list<Entry> entries); // a later duplicate key replaces the earlier
    Map(const Map &);
    Map(Map &&) noexcept;
    Map &operator=(const Map &);
    Map &operator=(Map &&) noexcept;
    ~Map();

    const Value *find(std::string_view key) const; // nullptr when missing
    Value *find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    void set(std::string key, Value v);        // replaces in place or appends
    // Appends without looking for the key: for builders that know it is not there yet
    // (a duplicate key would make find() see only the first).
    void appendUnique(std::string key, Value v);
    // A map of these entries as they stand, in their order, at their own size: for builders
    // that know no key is there twice (as with appendUnique).
    static Map fromUniqueEntries(std::vector<Entry> entries);
    void reserve(std::size_t size);
    Value &operator[](std::string_view key);   // inserts null when missing
    bool erase(std::string_view key);          // true when the key was there

    std::size_t size() const;
    bool empty() const;
    const_iterator begin() const { return entries().begin(); }
    const_iterator end() const { return entries().end(); }
    iterator begin() { return ownEntries().begin(); }
    iterator end() { return ownEntries().end(); }

    // True when both read the same entries (one is an unchanged copy of the other).
    bool sharesEntriesWith(const Map &other) const;

    friend bool operator==(const Map &a, const Map &b);

private:
    const std::vector<Entry> &entries() const;
    std::vector<Entry> &ownEntries(); // unshared first
    std::size_t indexOf(std::string_view key) const; // size() when missing

    static const std::vector<Entry> _noEntries; // what an empty map reads
    std::shared_ptr<std::vector<Entry>> _entries; // null: empty
};

class Value
{
public:
    enum class Type { Null, Bool, Integer, Double, Timestamp, String, Bytes, Array, Map };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : _data(v) {}
    Value(int v) : _data(static_cast<std::int64_t>(v)) {}
    Value(long v) : _data(static_cast<std::int64_t>(v)) {}
    Value(long long v) : _data(static_cast<std::int64_t>(v)) {}
    Value(unsigned v) : _data(static_cast<std::int64_t>(v)) {}
    // Sizes and counts; a value above the int64 range is a programming error.
    Value(unsigned long v) : _data(static_cast<std::int64_t>(v)) {}
    Value(unsigned long long v) : _data(static_cast<std::int64_t>(v)) {}
    Value(double v) : _data(v) {}
    Value(const char *v) : _data(std::string(v)) {}
    Value(const std::string &v) : _data(v) {}
    Value(std::string &&v) : _data(std::move(v)) {}
    Value(std::string_view v) : _data(std::in_place_type<std::string>, v) {}
    Value(veltrana::backend::Timestamp v) : _data(v) {}
    Value(veltrana::backend::Bytes v) : _data(std::move(v)) {}
    Value(veltrana::backend::Array v) : _data(std::move(v)) {}
    Value(veltrana::backend::Map v) : _data(std::move(v)) {}

    Type type() const { return static_cast<Type>(_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    bool isTimestamp() const { return type() == Type::Timestamp; }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isArray() const { return type() == Type::Array; }
    bool isMap() const { return type() == Type::Map; }

    bool asBool() const;
    std::int64_t asInteger() const;
    double asDouble() const;
    double asNumber() const; // integer or double
    const std::string &asString() const;
    const veltrana::backend::Timestamp &asTimestamp() const;
    const veltrana::backend::Bytes &asBytes() const;
    const veltrana::backend::Array &asArray() const;
    veltrana::backend::Array &asArray();
    const veltrana::backend::Map &asMap() const;
    veltrana::backend::Map &asMap();

    // nullptr unless this is a map holding key.
    const Value *get(std::string_view key) const;

    std::size_t hash() const;

    // The database's equality, structural: type and value must match (1 != 1.0); maps
    // compare regardless of key order; doubles compare as numbers (-0.0 == 0.0), except
    // that NaN equals NaN, so every value equals itself, at any depth.
    friend bool operator==(const Value &a, const Value &b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, veltrana::backend::Timestamp, std::string,
                 veltrana::backend::Bytes, veltrana::backend::Array, veltrana::backend::Map>
        _data;
};

// The name of a type, for messages ("integer", "map", ...).
std::string_view valueTypeName(Value::Type type);

// Defined here, where Value is complete (some compilers instantiate them eagerly).
inline std::size_t Map::size() const { return _entries ? _entries->size() : 0; }
inline bool Map::empty() const { return !_entries || _entries->empty(); }
inline const std::vector<Map::Entry> &Map::entries() const { return _entries ? *_entries : _noEntries; }

// A document holds a few fields: a scan that compares lengths first finds a key soonest.
inline std::size_t Map::indexOf(std::string_view key) const
{
    if (!_entries)
        return 0;
    const auto &all = *_entries;
    const std::size_t size = key.size();
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string &k = all[i].first;
        if (k.size() == size && (size == 0 || (k[0] == key[0] && std::char_traits<char>::compare(k.data(), key.data(), size) == 0)))
            return i;
    }
    return all.size();
}

inline const Value *Map::find(std::string_view key) const
{
    const std::size_t index = indexOf(key);
    return index == size() ? nullptr : &(*_entries)[index].second;
}

// Total order of the database: null < bool < numbers (int and double compared by value,
// NaN before every other number) < timestamps < strings (UTF-8 bytes) < bytes < arrays
// (element by element) < maps (by keys in byte order, then values). Returns <0, 0, >0.
int compareValues(const Value &a, const Value &b);

struct ValueHash
{
    std::size_t operator()(const Value &v) const { return v.hash(); }
};

} // namespace veltrana::backend
