/*
 * Builds closed outlines of rectangles whose four corners can each have their own radius. Negative
 * radii are raised to zero, then one common factor shrinks them until every side can hold its two
 * corners, and only then is the outline drawn clockwise from the top-left. The signature shape is
 * the same routine with fixed radii.
 */
#include "app/core/utils/signature_border.h"

#include <algorithm>

namespace veltrana {

QPainterPath roundedRectPath(const QRectF &rect, const CornerRadii &radii)
{
    QPainterPath path;
    if (rect.isEmpty())
        return path;
    CornerRadii r{std::max<qreal>(radii.topLeft, 0), std::max<qreal>(radii.topRight, 0),
                  std::max<qreal>(radii.bottomRight, 0), std::max<qreal>(radii.bottomLeft, 0)};
    // The tightest side decides. Radii 8, 24, 8, 24 on a rectangle 16 wide and 100 high need 32
    // along the top, so scale becomes 16 / 32 = 0.5 and the corners end up 4 and 12.
    qreal scale = 1;
    auto fit = [&scale](qreal side, qreal a, qreal b) {
        if (a + b > side)
            scale = std::min(scale, side / (a + b));
    };
    fit(rect.width(), r.topLeft, r.topRight);
    fit(rect.width(), r.bottomLeft, r.bottomRight);
    fit(rect.height(), r.topLeft, r.bottomLeft);
    fit(rect.height(), r.topRight, r.bottomRight);
    r.topLeft *= scale;
    r.topRight *= scale;
    r.bottomRight *= scale;
    r.bottomLeft *= scale;

    const qreal left = rect.left();
    const qreal top = rect.top();
    const qreal right = rect.right();
    const qreal bottom = rect.bottom();
    path.moveTo(left + r.topLeft, top);
    path.lineTo(right - r.topRight, top);
    // arcTo takes the box of the full circle, hence twice the radius, and counts angles
    // counterclockwise from three o'clock, so a sweep of -90 turns clockwise.
    path.arcTo(QRectF(right - 2 * r.topRight, top, 2 * r.topRight, 2 * r.topRight), 90, -90);
    path.lineTo(right, bottom - r.bottomRight);
    path.arcTo(QRectF(right - 2 * r.bottomRight, bottom - 2 * r.bottomRight, 2 * r.bottomRight, 2 * r.bottomRight), 0,
               -90);
    path.lineTo(left + r.bottomLeft, bottom);
    path.arcTo(QRectF(left, bottom - 2 * r.bottomLeft, 2 * r.bottomLeft, 2 * r.bottomLeft), 270, -90);
    path.lineTo(left, top + r.topLeft);
    path.arcTo(QRectF(left, top, 2 * r.topLeft, 2 * r.topLeft), 180, -90);
    path.closeSubpath();
    return path;
}

QPainterPath signatureBorderPath(const QRectF &rect)
{
    return roundedRectPath(rect, signatureBorder);
}

} // namespace veltrana
