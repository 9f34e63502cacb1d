/*
 * A button that paints itself from the current theme and its own state, and takes its size from
 * the layout placed in it. Entering and leaving only schedule a repaint; the paint step then reads
 * the state afresh, so no hover flag is kept here.
 */
#include "app/ui/kit/outlined_box.h"

#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>

namespace veltrana {

OutlinedBox::OutlinedBox(double radius, QWidget *parent) : QAbstractButton(parent), _radius(radius)
{
    setActingPointer(this);
    setFocusPolicy(Qt::StrongFocus);
}

QSize OutlinedBox::sizeHint() const
{
    return layout() ? layout()->sizeHint() : QSize(fieldMinimumWidth, textFieldMinimumHeight);
}

void OutlinedBox::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Inset by half a pixel so the 1 px border, centred on the path, stays inside the widget: at
    // width 100 it runs from 0.5 to 99.5.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    paintInk(painter, shape, scheme.onSurface, inkState(*this));
    painter.strokePath(shape, QPen(scheme.outlineVariant, 1));
    if (hasFocus())
        drawFocusRing(&painter, shape);
}

void OutlinedBox::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void OutlinedBox::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace veltrana
