#pragma once

// The system's signature corner shape: rounded corners of radius 8 at the top-left and
// bottom-right and 24 at the top-right and bottom-left.

#include <QPainterPath>
#include <QRectF>

namespace veltrana {

struct CornerRadii
{
    qreal topLeft = 0;
    qreal topRight = 0;
    qreal bottomRight = 0;
    qreal bottomLeft = 0;
};

inline constexpr CornerRadii signatureBorder{8, 24, 8, 24};

// A closed path of rect with circular corners of the given radii. When two corners on a
// side do not fit, all radii shrink by the same factor (as CSS does), so the shape stays
// valid on small rectangles.
QPainterPath roundedRectPath(const QRectF &rect, const CornerRadii &radii);

// roundedRectPath(rect, signatureBorder): fill or clip with it.
QPainterPath signatureBorderPath(const QRectF &rect);

} // namespace veltrana
