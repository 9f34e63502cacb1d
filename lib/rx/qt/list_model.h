#pragma once

// Keyed list models: rows of records matched by their ids.
//
// KeyedListModel<T, Id> is pushed its rows (setRows, or setRowsFrom for a list of something
// the rows are made from). It turns the difference to the rows it holds into row removals,
// insertions, moves and data changes matched by the ids, so that views keep their selection,
// current index and scroll position: a record that moves is reported as a move (never as a
// removal and an insertion), a run of new records as one insertion, and a kept row whose
// record compares unequal to the new one (or, for setRowsFrom, that the caller's test finds
// stale) as changed. It resets only when the new list holds the same id twice.
//
// ListModel<T, Id> is a KeyedListModel that follows a source function (usually reading an
// ObservableList of a store) with a reaction and pushes each new list it yields; it stops
// following when destroyed.
//
// Thread rules: main thread only.

#include "lib/rx/reaction.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <algorithm>
#include <concepts>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace veltrana::rx {

template<typename T, typename Id = std::string>
class KeyedListModel : public QAbstractListModel
{
public:
    using IdOf = std::function<Id(const T &)>;
    using DataOf = std::function<QVariant(const T &, int role)>;

    KeyedListModel(IdOf idOf, DataOf dataOf, QHash<int, QByteArray> roles = {}, QObject *parent = nullptr)
        : QAbstractListModel(parent), _idOf(std::move(idOf)), _dataOf(std::move(dataOf)), _roles(std::move(roles))
    {
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(_rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
            return {};
        return _dataOf(_rows[static_cast<std::size_t>(index.row())], role);
    }

    QHash<int, QByteArray> roleNames() const override
    {
        return _roles.isEmpty() ? QAbstractListModel::roleNames() : _roles;
    }

    // The record shown at row (0 <= row < rowCount()).
    const T &at(int row) const { return _rows.at(static_cast<std::size_t>(row)); }

    const std::vector<T> &rows() const { return _rows; }

    // Moves to next: a kept row is changed when its record compares unequal to the new one
    // (records without ==: always).
    void setRows(const std::vector<T> &next)
    {
        setRowsFrom(
            next, _idOf, [](const T &row, const T &item) { return same(row, item); },
            [](const T &item) { return item; });
        // The kept rows equal to their new records take them, unreported: the model holds what
        // its source holds now rather than older copies equal to it.
        if (_rows.size() == next.size())
            std::copy(next.begin(), next.end(), _rows.begin());
    }

    // Moves to the rows made from next, in its order: nextIdOf(item) is the id of the row made of
    // item, shows(row, item) whether a kept row still shows item as it is, make(item) the row
    // for an item that is new or that a kept row no longer shows. Rows are made only for
    // those.
    template<typename U, typename NextIdOf, typename Shows, typename Make>
    void setRowsFrom(const std::vector<U> &next, NextIdOf &&nextIdOf, Shows &&shows, Make &&make)
    {
        std::vector<Id> ids;
        ids.reserve(next.size());
        for (const auto &item : next)
            ids.push_back(nextIdOf(item));
        _apply(next, ids, shows, make);
        _ids = std::move(ids); // the rows now stand in next's order
    }

    // Lets update change rows in place (update(T &row) answers whether it changed the row)
    // and reports the changed rows, a run of neighbours as one change. The ids stay: update
    // must not change a row's id.
    template<typename Update>
    void updateRows(Update &&update)
    {
        int changedFirst = -1;
        int changedLast = -1;
        for (std::size_t j = 0; j < _rows.size(); ++j) {
            if (!update(_rows[j]))
                continue;
            _markChanged(changedFirst, changedLast, static_cast<int>(j));
        }
        _flushChanged(changedFirst, changedLast);
    }

private:
    template<typename U, typename Shows, typename Make>
    void _apply(const std::vector<U> &next, const std::vector<Id> &ids, Shows &shows, Make &make)
    {
        if (_applyOneStretch(next, ids, shows, make))
            return;
        std::unordered_set<Id> nextIds;
        nextIds.reserve(next.size());
        for (const auto &id : ids) {
            if (!nextIds.insert(id).second) {
                beginResetModel();
                _rows.clear();
                _rows.reserve(next.size());
                for (const auto &item : next)
                    _rows.push_back(make(item));
                _ids = ids;
                endResetModel();
                return;
            }
        }

        // 1. Remove rows whose id is gone, as contiguous ranges from the bottom.
        for (int row = rowCount() - 1; row >= 0;) {
            if (nextIds.count(_ids[static_cast<std::size_t>(row)])) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && !nextIds.count(_ids[static_cast<std::size_t>(first - 1)]))
                --first;
            _removeRows(first, row);
            row = first - 1;
        }

        // 2. Walk the new order: keep, change, move up or insert.
        std::unordered_set<Id> present(_ids.begin(), _ids.end());
        int changedFirst = -1;
        int changedLast = -1;
        for (std::size_t j = 0; j < next.size(); ++j) {
            const int row = static_cast<int>(j);
            const Id &id = ids[j];
            if (j < _rows.size() && _ids[j] == id) {
                if (!shows(_rows[j], next[j])) {
                    _rows[j] = make(next[j]);
                    _markChanged(changedFirst, changedLast, row);
                }
                continue;
            }
            _flushChanged(changedFirst, changedLast);
            if (present.count(id)) {
                // The record sits further down: move it up here.
                std::size_t from = j + 1;
                while (_ids[from] != id)
                    ++from;
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, row);
                _moveUp(_rows, from, j);
                _moveUp(_ids, from, j);
                endMoveRows();
                if (!shows(_rows[j], next[j])) {
                    _rows[j] = make(next[j]);
                    _markChanged(changedFirst, changedLast, row);
                }
                continue;
            }
            // New ids: insert the whole run of them at once.
            std::size_t end = j + 1;
            while (end < next.size() && !present.count(ids[end]))
                ++end;
            _insertMade(next, ids, j, end, make);
            j = end - 1;
        }
        _flushChanged(changedFirst, changedLast);
    }

    // Most changes add or remove one stretch of rows and leave the rows before and after it
    // where they were (a new message at the bottom, a page of older ones above, one row gone):
    // such a change is applied by comparing the ids in place. False, having changed nothing,
    // for any other change.
    template<typename U, typename Shows, typename Make>
    bool _applyOneStretch(const std::vector<U> &next, const std::vector<Id> &ids, Shows &shows, Make &make)
    {
        const std::size_t oldSize = _rows.size();
        const std::size_t newSize = next.size();
        std::size_t prefix = 0;
        while (prefix < oldSize && prefix < newSize && _ids[prefix] == ids[prefix])
            ++prefix;
        std::size_t suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix
               && _ids[oldSize - 1 - suffix] == ids[newSize - 1 - suffix])
            ++suffix;
        const std::size_t removed = oldSize - prefix - suffix;
        const std::size_t added = newSize - prefix - suffix;
        if (removed > 0 && added > 0)
            return false;
        if (added > 0) {
            // The added ids appear nowhere else (else the general walk resets the model). Nothing
            // was removed, so the rows kept are all the others.
            std::unordered_set<Id> fresh;
            fresh.reserve(added);
            for (std::size_t i = prefix; i < prefix + added; ++i)
                if (!fresh.insert(ids[i]).second)
                    return false;
            for (const auto &id : _ids)
                if (fresh.count(id))
                    return false;
        }
        if (removed > 0)
            _removeRows(static_cast<int>(prefix), static_cast<int>(prefix + removed) - 1);
        if (added > 0)
            _insertMade(next, ids, prefix, prefix + added, make);
        // The rows kept, now in line with next: those that changed.
        int changedFirst = -1;
        int changedLast = -1;
        for (std::size_t j = 0; j < newSize; ++j) {
            if (j >= prefix && j < prefix + added)
                continue;
            if (shows(_rows[j], next[j]))
                continue;
            _rows[j] = make(next[j]);
            _markChanged(changedFirst, changedLast, static_cast<int>(j));
        }
        _flushChanged(changedFirst, changedLast);
        return true;
    }

    // Inserts the rows made of next[first, end) at row first.
    template<typename U, typename Make>
    void _insertMade(const std::vector<U> &next, const std::vector<Id> &ids, std::size_t first, std::size_t end,
                     Make &make)
    {
        std::vector<T> made;
        made.reserve(end - first);
        for (std::size_t i = first; i < end; ++i)
            made.push_back(make(next[i]));
        const auto at = static_cast<std::ptrdiff_t>(first);
        beginInsertRows({}, static_cast<int>(first), static_cast<int>(end) - 1);
        _rows.insert(_rows.begin() + at, std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
        _ids.insert(_ids.begin() + at, ids.begin() + at, ids.begin() + static_cast<std::ptrdiff_t>(end));
        endInsertRows();
    }

    // Removes rows first to last.
    void _removeRows(int first, int last)
    {
        beginRemoveRows({}, first, last);
        _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
        _ids.erase(_ids.begin() + first, _ids.begin() + last + 1);
        endRemoveRows();
    }

    // Moves the element at from up to to (to < from), shifting those between down by one.
    template<typename E>
    static void _moveUp(std::vector<E> &items, std::size_t from, std::size_t to)
    {
        std::rotate(items.begin() + static_cast<std::ptrdiff_t>(to), items.begin() + static_cast<std::ptrdiff_t>(from),
                    items.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    }

    void _markChanged(int &first, int &last, int row)
    {
        if (first >= 0 && row == last + 1) {
            last = row;
            return;
        }
        _flushChanged(first, last);
        first = last = row;
    }

    void _flushChanged(int &first, int &last)
    {
        if (first >= 0)
            emit dataChanged(index(first), index(last));
        first = last = -1;
    }

    static bool same(const T &a, const T &b)
    {
        if constexpr (std::equality_comparable<T>)
            return a == b;
        else
            return false;
    }

    IdOf _idOf;
    DataOf _dataOf;
    QHash<int, QByteArray> _roles;
    std::vector<T> _rows;
    // The id of each row, in step with _rows: a change compares the new ids with these
    // rather than working out the rows' ids again.
    std::vector<Id> _ids;
};

template<typename T, typename Id = std::string>
class ListModel : public KeyedListModel<T, Id>
{
public:
    using Source = std::function<std::vector<T>()>;
    using typename KeyedListModel<T, Id>::IdOf;
    using typename KeyedListModel<T, Id>::DataOf;

    ListModel(std::string name, Source source, IdOf idOf, DataOf dataOf, QHash<int, QByteArray> roles = {},
              QObject *parent = nullptr)
        : KeyedListModel<T, Id>(std::move(idOf), std::move(dataOf), std::move(roles), parent)
    {
        _disposer = reaction(
            std::move(name), std::move(source), [this](const std::vector<T> &items) { this->setRows(items); },
            ReactionOptions<std::vector<T>>{.fireImmediately = true, .equals = [](const auto &, const auto &) {
                                                return false; // setRows() finds out what changed
                                            }});
    }

private:
    Disposer _disposer;
};

} // namespace veltrana::rx
