#include "app/ui/kit/badge.h"

#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

QFont badgeFont()
{
    return themeTextTheme().labelSmall().font();
}

double badgePadding(BadgeTone tone)
{
    return tone == BadgeTone::alert ? badgeAlertPadding : badgeLabelPadding;
}

} // namespace

QRectF badgeRect(BadgePlace place, const QRectF &anchor, const QString &label, BadgeTone tone)
{
    if (place == BadgePlace::fill)
        return anchor;
    if (label.isEmpty()) {
        const double edge = badgeDotSize;
        if (place == BadgePlace::insideTopRight)
            return {anchor.right() - edge - space::xs, anchor.top() + space::xs, edge, edge};
        return {anchor.right() - edge / 2, anchor.top() - edge / 2, edge, edge};
    }
    const double textWidth = QFontMetricsF(badgeFont()).horizontalAdvance(label);
    const double width = std::max<double>(badgeHeight, textWidth + 2 * badgePadding(tone));
    if (place == BadgePlace::insideTopRight)
        return {anchor.right() - width - space::xxs, anchor.top() + space::xxs, width, double(badgeHeight)};
    return {anchor.right() - space::s, anchor.top() - space::xs, width, double(badgeHeight)};
}

void paintBadge(QPainter &painter, BadgePlace place, const QRectF &anchor, const QString &label, BadgeTone tone)
{
    const QRectF box = badgeRect(place, anchor, label, tone);
    const ColorScheme &scheme = currentTheme().colorScheme;
    QColor fill, ink;
    switch (tone) {
    case BadgeTone::alert:
        fill = scheme.error;
        ink = scheme.onError;
        break;
    case BadgeTone::quiet:
        fill = scheme.secondaryContainer;
        ink = scheme.onSecondaryContainer;
        break;
    case BadgeTone::warning:
        fill = scheme.errorContainer.isValid() ? scheme.errorContainer : scheme.error;
        ink = scheme.onErrorContainer.isValid() ? scheme.onErrorContainer : scheme.onError;
        break;
    }
    const double radius = std::min(box.height() / 2, double(badgeHeight) / 2);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
    painter.setFont(badgeFont());
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, label);
    painter.restore();
}

Badge::Badge(const QString &text, BadgeTone tone, QWidget *parent) : QWidget(parent), _text(text), _tone(tone)
{
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setText(const QString &text)
{
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

QSize Badge::sizeHint() const
{
    const QFontMetrics metrics(badgeFont());
    return {metrics.horizontalAdvance(_text) + 2 * int(badgePadding(_tone)), metrics.height() + 2 * space::xxs};
}

void Badge::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBadge(painter, BadgePlace::fill, QRectF(rect()), _text, _tone);
}

} // namespace veltrana
