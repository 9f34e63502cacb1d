#pragma once

// The tab indicator of the tab bars: a bar along the bottom of the tab's label with a small
// triangle standing on its middle, pointing up.

#include <QColor>
#include <QRectF>

class QPainter;

namespace veltrana {

struct TriangularTabIndicator
{
    QColor color;
    double barHeight = 3;
    double triangleBase = 12;
    double triangleHeight = 6;

    // Within rect (left L, width W, bottom B): fills the bar from L to L + W between B - 3
    // and B, and the triangle (L + (W - 12) / 2, B - 3), (L + W / 2, B - 9),
    // (L + (W + 12) / 2, B - 3).
    void paint(QPainter &painter, const QRectF &rect) const;
};

} // namespace veltrana
