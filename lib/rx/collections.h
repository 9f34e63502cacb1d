#pragma once

// Observable collections: a list, a map and a set, each under one name.
//
// Every read (size, element, lookup, the whole contents) records the collection as read;
// every change made in place (insert, erase, set, replace, clear, toggle) notifies its
// readers like a write to an Observable, batched by the running action. A change that
// leaves the contents equal (replace with equal contents, set to an equal element,
// erase of a missing key, insert of a present set member) notifies nobody.
//
// References returned by reads stay valid until the next change.
//
// Thread rules: main thread only. Neither copyable nor movable.

#include "lib/rx/core.h"

#include <cassert>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace veltrana::rx {

template<typename T>
class ObservableList
{
public:
    explicit ObservableList(std::string name, std::vector<T> initial = {})
        : _atom(std::move(name)), _items(std::move(initial))
    {
    }

    const std::vector<T> &items() const
    {
        _atom.reportObserved();
        return _items;
    }
    const std::vector<T> &peek() const { return _items; }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T &at(std::size_t index) const { return items().at(index); }
    const T &operator[](std::size_t index) const { return items().at(index); }

    // Replaces the whole contents.
    void replace(std::vector<T> items)
    {
        if constexpr (std::equality_comparable<T>) {
            if (items == _items)
                return;
        }
        _items = std::move(items);
        _atom.reportChanged();
    }

    void push_back(T item)
    {
        _items.push_back(std::move(item));
        _atom.reportChanged();
    }

    void insert(std::size_t index, T item)
    {
        assert(index <= _items.size());
        _items.insert(_items.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
        _atom.reportChanged();
    }

    void set(std::size_t index, T item)
    {
        assert(index < _items.size());
        if constexpr (std::equality_comparable<T>) {
            if (_items[index] == item)
                return;
        }
        _items[index] = std::move(item);
        _atom.reportChanged();
    }

    void removeAt(std::size_t index)
    {
        assert(index < _items.size());
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(index));
        _atom.reportChanged();
    }

    void clear()
    {
        if (_items.empty())
            return;
        _items.clear();
        _atom.reportChanged();
    }

    const std::string &name() const { return _atom.name(); }

private:
    mutable detail::Atom _atom;
    std::vector<T> _items;
};

template<typename K, typename V, typename Compare = std::less<K>>
class ObservableMap
{
public:
    using Map = std::map<K, V, Compare>;

    explicit ObservableMap(std::string name, Map initial = {}) : _atom(std::move(name)), _items(std::move(initial)) {}

    const Map &items() const
    {
        _atom.reportObserved();
        return _items;
    }
    const Map &peek() const { return _items; }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    bool contains(const K &key) const { return items().count(key) > 0; }

    // The value under key, or none.
    std::optional<V> get(const K &key) const
    {
        const auto &map = items();
        auto it = map.find(key);
        if (it == map.end())
            return std::nullopt;
        return it->second;
    }

    void set(const K &key, V value)
    {
        auto it = _items.find(key);
        if (it != _items.end()) {
            if constexpr (std::equality_comparable<V>) {
                if (it->second == value)
                    return;
            }
            it->second = std::move(value);
        } else {
            _items.emplace(key, std::move(value));
        }
        _atom.reportChanged();
    }

    void erase(const K &key)
    {
        if (_items.erase(key) > 0)
            _atom.reportChanged();
    }

    void replace(Map items)
    {
        if constexpr (std::equality_comparable<V>) {
            if (items == _items)
                return;
        }
        _items = std::move(items);
        _atom.reportChanged();
    }

    void clear()
    {
        if (_items.empty())
            return;
        _items.clear();
        _atom.reportChanged();
    }

    const std::string &name() const { return _atom.name(); }

private:
    mutable detail::Atom _atom;
    Map _items;
};

template<typename T, typename Compare = std::less<T>>
class ObservableSet
{
public:
    using Set = std::set<T, Compare>;

    explicit ObservableSet(std::string name, Set initial = {}) : _atom(std::move(name)), _items(std::move(initial)) {}

    const Set &items() const
    {
        _atom.reportObserved();
        return _items;
    }
    const Set &peek() const { return _items; }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    bool contains(const T &item) const { return items().count(item) > 0; }

    void insert(T item)
    {
        if (_items.insert(std::move(item)).second)
            _atom.reportChanged();
    }

    void erase(const T &item)
    {
        if (_items.erase(item) > 0)
            _atom.reportChanged();
    }

    // Inserts a missing item, erases a present one.
    void toggle(const T &item)
    {
        if (_items.erase(item) == 0)
            _items.insert(item);
        _atom.reportChanged();
    }

    void replace(Set items)
    {
        if (items == _items)
            return;
        _items = std::move(items);
        _atom.reportChanged();
    }

    void clear()
    {
        if (_items.empty())
            return;
        _items.clear();
        _atom.reportChanged();
    }

    const std::string &name() const { return _atom.name(); }

private:
    mutable detail::Atom _atom;
    Set _items;
};

} // namespace veltrana::rx
