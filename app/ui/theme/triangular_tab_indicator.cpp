/*
 * Draws a tab indicator as one filled outline: a bar on the rectangle's bottom edge with a centred
 * triangle on top of it.
 */
#include "app/ui/theme/triangular_tab_indicator.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrana {

void TriangularTabIndicator::paint(QPainter &painter, const QRectF &rect) const
{
    const double left = rect.left();
    const double width = rect.width();
    const double bottom = rect.bottom();
    const double barTop = bottom - barHeight;

    QPainterPath path;
    path.addRect(QRectF(left, barTop, width, barHeight));
    QPainterPath triangle;
    triangle.moveTo(left + (width - triangleBase) / 2, barTop);
    triangle.lineTo(left + width / 2, barTop - triangleHeight);
    triangle.lineTo(left + (width + triangleBase) / 2, barTop);
    triangle.closeSubpath();
    // Joined into one path, since two antialiased fills that meet at barTop could show a faint
    // seam there.
    path = path.united(triangle);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
    painter.restore();
}

} // namespace veltrana
