#pragma once

// The map held by a record field: keeps the order in which entries were added (so that
// a written map keeps the order it was read in) and compares by content, ignoring that
// order.

#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace veltrana::records {

template<typename K, typename V>
class OrderedMap
{
public:
    using Entry = std::pair<K, V>;
    using const_iterator = typename std::vector<Entry>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        for (const auto &entry : entries)
            set(entry.first, entry.second);
    }

    const V *find(const K &key) const
    {
        for (const auto &entry : _entries) {
            if (entry.first == key)
                return &entry.second;
        }
        return nullptr;
    }
    bool contains(const K &key) const { return find(key) != nullptr; }

    // Replaces the value of an existing key in place, or appends.
    void set(K key, V value)
    {
        for (auto &entry : _entries) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        _entries.emplace_back(std::move(key), std::move(value));
    }

    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }

    friend bool operator==(const OrderedMap &a, const OrderedMap &b)
    {
        if (a.size() != b.size())
            return false;
        for (const auto &entry : a._entries) {
            const V *other = b.find(entry.first);
            if (!other || !(*other == entry.second))
                return false;
        }
        return true;
    }

private:
    std::vector<Entry> _entries;
};

} // namespace veltrana::records
