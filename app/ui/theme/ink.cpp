/*
 * Reduces pointer and press flags to one state, and that state to a tint and a fill. The overloads
 * for buttons and style options rule out disabled ones first, then share the two-flag rule.
 */
#include "app/ui/theme/ink.h"

#include "app/ui/theme/color_math.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWidget>

namespace veltrana {

InkState inkState(bool hovered, bool pressed)
{
    // Holds without the pointer too: a button held down with the space bar counts as pressed.
    if (pressed)
        return InkState::pressed;
    return hovered ? InkState::hovered : InkState::rest;
}

InkState inkState(const QAbstractButton &button)
{
    if (!button.isEnabled())
        return InkState::rest;
    return inkState(button.underMouse(), button.isDown());
}

InkState inkState(const QStyleOption &option)
{
    if (!(option.state & QStyle::State_Enabled))
        return InkState::rest;
    return inkState(bool(option.state & QStyle::State_MouseOver), bool(option.state & QStyle::State_Sunken));
}

QColor inkColor(const QColor &ink, InkState state)
{
    switch (state) {
    case InkState::hovered:
        return withOpacity(ink, inkHoverOpacity);
    case InkState::pressed:
        return withOpacity(ink, inkPressOpacity);
    case InkState::rest:
        break;
    }
    return Qt::transparent;
}

void paintInk(QPainter &painter, const QPainterPath &shape, const QColor &ink, InkState state)
{
    if (state != InkState::rest)
        painter.fillPath(shape, inkColor(ink, state));
}

void paintInk(QPainter &painter, const QRectF &rect, const QColor &ink, InkState state)
{
    if (state != InkState::rest)
        painter.fillRect(rect, inkColor(ink, state));
}

void setActingPointer(QWidget *widget, bool acts)
{
    // Sets the arrow rather than unsetting the cursor, since a widget without a cursor of its own
    // shows its parent's, which may be the hand.
    widget->setCursor(acts ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

} // namespace veltrana
