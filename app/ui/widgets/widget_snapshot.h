#pragma once

// A picture of a widget as it is drawn now (for a transition to move), taken without leaving
// the window in a state where part of it is never drawn again.
//
// QWidget::grab() first delivers every pending move and resize event of the whole window,
// with updates switched off for each widget while it handles its own; a hidden page that
// changed size (the window was resized while another page was over it) gets its resize
// there, and whatever it builds in that resize inherits updates switched off and keeps them
// off after the event, so it never paints again. snapshotOf() grabs, then gives updates back
// to every widget of the window that only inherited them off from a parent that has them on
// again (a widget switched off on purpose with setUpdatesEnabled(false) stays off).
//
// Main thread only.

#include <QPixmap>

class QWidget;

namespace veltrana {

QPixmap snapshotOf(QWidget *widget);

} // namespace veltrana
