#pragma once

// Where keyboard focus goes inside a part of the window: the first or last widget of a
// container that takes focus from the Tab key (visible, enabled, with a tab focus policy).

class QWidget;

namespace veltrana {

QWidget *firstTabStopIn(QWidget *container);
QWidget *lastTabStopIn(QWidget *container);
// The tab stop of container after (or, backwards, before) `from`, wrapping around at either
// end; the first (or last) one when `from` is not inside container; null when it has none.
QWidget *nextTabStopIn(QWidget *container, QWidget *from, bool forward);
// True when widget is container or lies inside it.
bool isInside(const QWidget *widget, const QWidget *container);
// Focuses the first tab stop of container (Qt::TabFocusReason), else container itself when it
// accepts focus; false when neither can take it.
bool focusFirstIn(QWidget *container);

} // namespace veltrana
