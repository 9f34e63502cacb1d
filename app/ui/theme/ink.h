#pragma once

// The one hover and press ink of the screens: a tint of the ink colour of what acts (the colour
// of its label or glyph: on-surface for a row or a card, on-primary for a filled button) over
// its shape, at inkHoverOpacity while the pointer is over it and at inkPressOpacity while it is
// pressed; nothing at rest or while it is disabled. Every button, row and card shades itself
// with it: the kit's parts, the style's buttons and the rows that item delegates paint. The
// pointer over what acts is a pointing hand (setActingPointer).
//
// Main thread only.

#include <QColor>

class QAbstractButton;
class QPainter;
class QPainterPath;
class QRectF;
class QStyleOption;
class QWidget;

namespace veltrana {

inline constexpr double inkHoverOpacity = 0.08;
inline constexpr double inkPressOpacity = 0.12;

enum class InkState { rest, hovered, pressed };

// Pressed wins over hovered.
InkState inkState(bool hovered, bool pressed);
// A button's: pressed while down, hovered while under the pointer; at rest while disabled.
InkState inkState(const QAbstractButton &button);
// What a style option says (State_Sunken, State_MouseOver); at rest while disabled.
InkState inkState(const QStyleOption &option);

// The ink's colour in a state (transparent at rest).
QColor inkColor(const QColor &ink, InkState state);
// Fills shape (or rect) with the ink of a state; paints nothing at rest.
void paintInk(QPainter &painter, const QPainterPath &shape, const QColor &ink, InkState state);
void paintInk(QPainter &painter, const QRectF &rect, const QColor &ink, InkState state);

// The pointer over widget: a pointing hand while what is under it acts on a click (a button, a
// row or card that opens something, a link), else the arrow.
void setActingPointer(QWidget *widget, bool acts = true);

} // namespace veltrana
