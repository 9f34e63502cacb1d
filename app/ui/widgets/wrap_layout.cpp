/*
 * Lays items out left to right in rows that break at the available width. heightForWidth() and
 * setGeometry() both go through _arrange(), the first only measuring, so the height reported and
 * the rows placed follow the same rules. The layout owns its items: takeAt() hands one to the
 * caller, and the destructor deletes the rest.
 */
#include "app/ui/widgets/wrap_layout.h"

#include <QWidget>

#include <algorithm>

namespace veltrana {

WrapLayout::WrapLayout(QWidget *parent, int spacing, int runSpacing) : QLayout(parent), _runSpacing(runSpacing)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

WrapLayout::~WrapLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

QLayoutItem *WrapLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int WrapLayout::heightForWidth(int width) const
{
    return _arrange(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::minimumSize() const
{
    // Wide enough for the widest item alone; the height is that of the tallest item, not of the
    // wrapped rows, which heightForWidth() reports.
    QSize size;
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize WrapLayout::sizeHint() const
{
    // One row of everything: the width the items would like.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? spacing() : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins m = contentsMargins();
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    _arrange(rect, true);
}

int WrapLayout::_arrange(const QRect &rect, bool place) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int rowHeight = 0;
    bool rowEmpty = true;
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint().boundedTo(QSize(std::max(1, area.width()), QWIDGETSIZE_MAX));
        // An item may end exactly at the edge (QRect::right() is the last column inside), and the
        // first of a row never wraps. With width 100, spacing 8, run spacing 4 and three items of
        // 40 x 30, they would start at 0, 48 and 96, but 96 + 40 passes 100, so the third opens a
        // row at y = 30 + 4 = 34.
        if (!rowEmpty && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += rowHeight + _runSpacing;
            rowHeight = 0;
            rowEmpty = true;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + spacing();
        rowHeight = std::max(rowHeight, hint.height());
        rowEmpty = false;
    }
    const QMargins m = contentsMargins();
    return (rowEmpty && y == area.y() ? 0 : y + rowHeight - area.y()) + m.top() + m.bottom();
}

} // namespace veltrana
