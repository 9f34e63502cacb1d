#pragma once

// Moving one entry of a list the way a reorderable list view reports a drop.
//
// The new index counts positions in the list before the moved entry is taken out (as
// QAbstractItemModel::moveRows' destination does): it runs from 0 to the list's size, an
// entry dropped further down lands at the new index minus one, and a new index equal to
// the size puts the entry last.

#include <cstddef>
#include <utility>
#include <vector>

namespace veltrana {

// Moves items[oldIndex] to the drop position newIndex. Returns false and leaves the list
// untouched when oldIndex is outside the list, newIndex outside 0..size, or the drop
// leaves the entry where it was.
template<typename T>
bool moveForReorder(std::vector<T> &items, int oldIndex, int newIndex)
{
    const int size = int(items.size());
    if (oldIndex < 0 || oldIndex >= size || newIndex < 0 || newIndex > size)
        return false;
    const int target = newIndex > oldIndex ? newIndex - 1 : newIndex;
    if (target == oldIndex)
        return false;
    T moved = std::move(items[std::size_t(oldIndex)]);
    items.erase(items.begin() + oldIndex);
    items.insert(items.begin() + target, std::move(moved));
    return true;
}

} // namespace veltrana
