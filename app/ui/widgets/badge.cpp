/*
 * Sizes a pill from its label and places it over an icon's top right corner; painting goes through
 * the same rectangle function, so measured and drawn boxes agree.
 */
#include "app/ui/widgets/badge.h"

#include "app/ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace veltrana {

namespace {

constexpr double kBadgeHeight = 16;
constexpr double kBadgePadding = 4;

QFont badgeFont()
{
    return themeTextTheme().labelSmall().font();
}

} // namespace

QRectF badgeRect(const QRectF &icon, const QString &label)
{
    const double textWidth = QFontMetricsF(badgeFont()).horizontalAdvance(label);
    // A label 5 wide would need 13, so it gets 16 and the pill is a circle; one 20 wide gets 28.
    const double width = std::max(kBadgeHeight, textWidth + 2 * kBadgePadding);
    return {icon.right() - 8, icon.top() - 4, width, kBadgeHeight};
}

void paintBadge(QPainter &painter, const QRectF &icon, const QString &label)
{
    const QRectF box = badgeRect(icon, label);
    const ColorScheme &scheme = currentTheme().colorScheme;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(scheme.error);
    painter.drawRoundedRect(box, kBadgeHeight / 2, kBadgeHeight / 2);
    painter.setFont(badgeFont());
    painter.setPen(scheme.onError);
    painter.drawText(box, Qt::AlignCenter, label);
    painter.restore();
}

} // namespace veltrana
