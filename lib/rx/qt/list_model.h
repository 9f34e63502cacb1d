#pragma once

// A list model over an observed list of records.
//
// ListModel<T> follows a source function (usually reading an ObservableList of a store)
// with a reaction. Whenever the source yields a new list, the model turns the difference
// into row removals, insertions, moves and data changes matched by the records' ids, so
// that views keep their selection and scroll position; it resets only when the new list
// holds the same id twice. Rows whose record compares unequal to the previous one with the
// same id are reported as changed.
//
// Thread rules: main thread only. The model stops following when destroyed.

#include "lib/rx/reaction.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QVariant>

#include <concepts>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace veltrana::rx {

template<typename T, typename Id = std::string>
class ListModel : public QAbstractListModel
{
public:
    using Source = std::function<std::vector<T>()>;
    using IdOf = std::function<Id(const T &)>;
    using DataOf = std::function<QVariant(const T &, int role)>;

    ListModel(std::string name, Source source, IdOf idOf, DataOf dataOf, QHash<int, QByteArray> roles = {},
              QObject *parent = nullptr)
        : QAbstractListModel(parent), _idOf(std::move(idOf)), _dataOf(std::move(dataOf)), _roles(std::move(roles))
    {
        _disposer = reaction(
            std::move(name), std::move(source), [this](const std::vector<T> &items) { apply(items); },
            ReactionOptions<std::vector<T>>{.fireImmediately = true, .equals = [](const auto &, const auto &) {
                                                return false; // apply() finds out what changed
                                            }});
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

private:
    void apply(const std::vector<T> &next)
    {
        if (_applyOneStretch(next))
            return;
        std::unordered_set<Id> nextIds;
        nextIds.reserve(next.size());
        for (const auto &item : next) {
            if (!nextIds.insert(_idOf(item)).second) {
                beginResetModel();
                _rows = next;
                endResetModel();
                return;
            }
        }

        // 1. Remove rows whose id is gone, as contiguous ranges from the bottom.
        for (int row = rowCount() - 1; row >= 0;) {
            if (nextIds.count(_idOf(_rows[static_cast<std::size_t>(row)]))) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && !nextIds.count(_idOf(_rows[static_cast<std::size_t>(first - 1)])))
                --first;
            beginRemoveRows({}, first, row);
            _rows.erase(_rows.begin() + first, _rows.begin() + row + 1);
            endRemoveRows();
            row = first - 1;
        }

        // 2. Walk the new order: keep, change, move up or insert.
        std::unordered_set<Id> present;
        present.reserve(_rows.size());
        for (const auto &item : _rows)
            present.insert(_idOf(item));
        int changedFirst = -1;
        int changedLast = -1;
        auto flushChanged = [&] {
            if (changedFirst >= 0)
                emit dataChanged(index(changedFirst), index(changedLast));
            changedFirst = changedLast = -1;
        };
        auto markChanged = [&](int row) {
            if (changedFirst >= 0 && row == changedLast + 1) {
                changedLast = row;
                return;
            }
            flushChanged();
            changedFirst = changedLast = row;
        };
        for (std::size_t j = 0; j < next.size(); ++j) {
            const int row = static_cast<int>(j);
            const Id id = _idOf(next[j]);
            if (j < _rows.size() && _idOf(_rows[j]) == id) {
                if (!same(_rows[j], next[j])) {
                    _rows[j] = next[j];
                    markChanged(row);
                }
                continue;
            }
            flushChanged();
            if (present.count(id)) {
                // The record sits further down: move it up here.
                std::size_t from = j + 1;
                while (_idOf(_rows[from]) != id)
                    ++from;
                beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, row);
                auto moved = std::move(_rows[from]);
                _rows.erase(_rows.begin() + static_cast<std::ptrdiff_t>(from));
                _rows.insert(_rows.begin() + row, std::move(moved));
                endMoveRows();
                if (!same(_rows[j], next[j])) {
                    _rows[j] = next[j];
                    markChanged(row);
                }
                continue;
            }
            // New ids: insert the whole run of them at once.
            std::size_t end = j + 1;
            while (end < next.size() && !present.count(_idOf(next[end])))
                ++end;
            beginInsertRows({}, row, static_cast<int>(end) - 1);
            _rows.insert(_rows.begin() + row, next.begin() + static_cast<std::ptrdiff_t>(j),
                         next.begin() + static_cast<std::ptrdiff_t>(end));
            endInsertRows();
            j = end - 1;
        }
        flushChanged();
    }

    // Most changes add or remove one stretch of rows and leave the rows before and after it
    // where they were (a new message at the bottom, a page of older ones above, one row gone):
    // such a change is applied by comparing the rows in place, without hashing every id.
    // False, having changed nothing, for any other change.
    bool _applyOneStretch(const std::vector<T> &next)
    {
        const std::size_t oldSize = _rows.size();
        const std::size_t newSize = next.size();
        std::size_t prefix = 0;
        while (prefix < oldSize && prefix < newSize && _idOf(_rows[prefix]) == _idOf(next[prefix]))
            ++prefix;
        std::size_t suffix = 0;
        while (suffix < oldSize - prefix && suffix < newSize - prefix
               && _idOf(_rows[oldSize - 1 - suffix]) == _idOf(next[newSize - 1 - suffix]))
            ++suffix;
        const std::size_t removed = oldSize - prefix - suffix;
        const std::size_t added = newSize - prefix - suffix;
        if (removed > 0 && added > 0)
            return false;
        if (added > 0) {
            // The added ids appear nowhere else (else the general walk resets the model).
            std::unordered_set<Id> fresh;
            fresh.reserve(added);
            for (std::size_t i = prefix; i < prefix + added; ++i)
                if (!fresh.insert(_idOf(next[i])).second)
                    return false;
            for (const auto &row : _rows)
                if (fresh.count(_idOf(row)))
                    return false;
        }
        const auto first = static_cast<std::ptrdiff_t>(prefix);
        if (removed > 0) {
            beginRemoveRows({}, static_cast<int>(prefix), static_cast<int>(prefix + removed) - 1);
            _rows.erase(_rows.begin() + first, _rows.begin() + first + static_cast<std::ptrdiff_t>(removed));
            endRemoveRows();
        }
        if (added > 0) {
            beginInsertRows({}, static_cast<int>(prefix), static_cast<int>(prefix + added) - 1);
            _rows.insert(_rows.begin() + first, next.begin() + first, next.begin() + first + static_cast<std::ptrdiff_t>(added));
            endInsertRows();
        }
        // The rows kept, now in line with next: those that changed.
        int changedFirst = -1;
        int changedLast = -1;
        for (std::size_t j = 0; j < newSize; ++j) {
            if (j >= prefix && j < prefix + added)
                continue;
            if (same(_rows[j], next[j]))
                continue;
            _rows[j] = next[j];
            const int row = static_cast<int>(j);
            if (changedFirst >= 0 && row != changedLast + 1) {
                emit dataChanged(index(changedFirst), index(changedLast));
                changedFirst = -1;
            }
            if (changedFirst < 0)
                changedFirst = row;
            changedLast = row;
        }
        if (changedFirst >= 0)
            emit dataChanged(index(changedFirst), index(changedLast));
        return true;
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
    Disposer _disposer;
};

} // namespace veltrana::rx
