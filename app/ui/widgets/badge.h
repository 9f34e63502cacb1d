#pragma once

// The badge on an icon: a pill 16 high (at least 16 wide, 4 of padding beside the label) in the
// theme's error colour, with the label in label small, on-error; its left edge 8 inside the
// icon's right edge and its top 4 above the icon.

#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace veltrana {

QRectF badgeRect(const QRectF &icon, const QString &label);
void paintBadge(QPainter &painter, const QRectF &icon, const QString &label);

} // namespace veltrana
