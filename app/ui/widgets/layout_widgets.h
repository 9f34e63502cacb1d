#pragma once

// The widgets a layout holds, for screens that keep their rows, cards or chips in a layout and
// hand them out (to their tests, to a focus chain) or render them again.

#include <QLayout>
#include <QList>
#include <QWidget>

namespace veltrana {

// The widgets of the layout's items that are a T, in order; spacers, nested layouts and widgets
// of another type are passed over. None for a null layout.
template<typename T = QWidget>
QList<T *> widgetsOfLayout(const QLayout *layout)
{
    QList<T *> found;
    if (!layout)
        return found;
    for (int i = 0; i < layout->count(); ++i)
        if (auto *widget = dynamic_cast<T *>(layout->itemAt(i)->widget()))
            found << widget;
    return found;
}

// Empties a layout whose rows render again: each item is taken out, its widget hidden at once
// and deleted later (so that a row or chip may remove itself from its own signal); spacers and
// nested layouts are deleted.
inline void clearLayoutWidgets(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace veltrana
