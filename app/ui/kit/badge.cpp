/*
 * Measures and paints two small rounded marks, badges and pills, in the colours and type of the
 * current theme. For a badge, the box is worked out from place, anchor, label and tone, and
 * painting uses that same result; the Badge widget passes its whole rectangle as the box. For a
 * pill, the caller measures, chooses a box and hands it back for painting, so both steps share the
 * font and the glyph's extent. The free functions keep no state, and the painting ones restore the
 * painter they are given.
 */
#include "app/ui/kit/badge.h"

#include "app/ui/glyphs/glyph_renderer.h"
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

// The rounded box a badge or a pill stands on, in its fill.
void fillBadgeBox(QPainter &painter, const QRectF &box, double radius, const QColor &fill)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, radius, radius);
}

// How far a pill's label starts after its padding: past its glyph and the glyph's gap.
double pillGlyphExtent(const PillStyle &style)
{
    return style.glyph.isEmpty() ? 0 : style.glyphSize + style.glyphGap;
}

} // namespace

// Returns the box in the anchor's coordinates. An empty label gives a dot, except at
// BadgePlace::fill, where the anchor is taken as it is whatever the label.
QRectF badgeRect(BadgePlace place, const QRectF &anchor, const QString &label, BadgeTone tone)
{
    if (place == BadgePlace::fill)
        return anchor;
    if (label.isEmpty()) {
        const double edge = badgeDotSize;
        if (place == BadgePlace::insideTopRight)
            return {anchor.right() - edge - space::xs, anchor.top() + space::xs, edge, edge};
        // Centred on the anchor's corner, half of the dot outside on each axis.
        return {anchor.right() - edge / 2, anchor.top() - edge / 2, edge, edge};
    }
    const double textWidth = QFontMetricsF(badgeFont()).horizontalAdvance(label);
    // Never narrower than high, so a single narrow digit still gets a round badge: with 4 of
    // padding, a label 5 wide needs 13 and gets 16, one 14 wide gets 22.
    const double width = std::max<double>(badgeHeight, textWidth + 2 * badgePadding(tone));
    // The right edge is fixed here, so a longer label grows to the left and stays inside the
    // button.
    if (place == BadgePlace::insideTopRight)
        return {anchor.right() - width - space::xxs, anchor.top() + space::xxs, width, double(badgeHeight)};
    // The left edge is fixed here, so a longer label grows to the right, past the icon, and covers
    // no more of it.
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
        // A scheme may leave the container colours unset; fill and ink then each fall back to the
        // plain error pair.
        fill = scheme.errorContainer.isValid() ? scheme.errorContainer : scheme.error;
        ink = scheme.onErrorContainer.isValid() ? scheme.onErrorContainer : scheme.onError;
        break;
    }
    // Half the height makes a dot a circle and a badge 16 high a stadium. In a higher box, as a
    // Badge widget may have, the radius stays at 8.
    const double radius = std::min(box.height() / 2, double(badgeHeight) / 2);
    painter.save();
    fillBadgeBox(painter, box, radius, fill);
    painter.setFont(badgeFont());
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter, label);
    painter.restore();
}

QFont pillFont(const PillStyle &style)
{
    const TextStyle &label = themeTextTheme().labelSmall();
    return (style.weight ? label.withWeight(style.weight) : label).font();
}

// Only the width is capped by maxWidth. The height follows the taller of text line and glyph, so
// pills with large glyphs are higher than those without.
QSizeF pillSize(const QString &label, const PillStyle &style, double maxWidth)
{
    const QFontMetricsF metrics(pillFont(style));
    const double width = metrics.horizontalAdvance(label) + pillGlyphExtent(style) + 2 * pillPadding;
    double height = metrics.height();
    if (!style.glyph.isEmpty())
        height = std::max(height, style.glyphSize);
    return {std::min(width, maxWidth), height + 2 * pillVerticalPadding};
}

void paintPill(QPainter &painter, const QRectF &box, const QString &label, const PillStyle &style)
{
    const QFont font = pillFont(style);
    const QRectF inner = box.adjusted(pillPadding, pillVerticalPadding, -pillPadding, -pillVerticalPadding);
    painter.save();
    // An unset or fully transparent fill paints no box; label and glyph still appear.
    if (style.fill.isValid() && style.fill.alpha() > 0)
        fillBadgeBox(painter, box, pillRadius(style.shape, box.height()), style.fill);
    double x = inner.left();
    if (!style.glyph.isEmpty()) {
        GlyphRenderer::instance().paint(
            painter, QRectF(x, inner.top() + (inner.height() - style.glyphSize) / 2, style.glyphSize, style.glyphSize),
            style.glyph, glyphColors(style.ink));
        x += pillGlyphExtent(style);
    }
    // Zero when padding and glyph already use up the box, so no negative width reaches the text
    // calls.
    const double room = std::max(0.0, inner.right() - x);
    const QFontMetricsF metrics(font);
    // A label that fits is passed on untouched; in a box from an uncapped pillSize() the room is
    // just the label's own width.
    const QString shown =
        metrics.horizontalAdvance(label) <= room ? label : metrics.elidedText(label, Qt::ElideRight, room);
    painter.setFont(font);
    painter.setPen(style.ink);
    // The extra 1 of width keeps rounding from clipping a label that fills its room.
    painter.drawText(QRectF(x, inner.top(), room + 1, inner.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    painter.restore();
}

Badge::Badge(const QString &text, BadgeTone tone, QWidget *parent) : QWidget(parent), _text(text), _tone(tone)
{
    setAccessibleName(text);
    // With a fixed policy a layout gives the badge its sizeHint(), so setText() has to announce a
    // new size as well as repaint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Badge::setText(const QString &text)
{
    _text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

// The height comes from the font's line and not from badgeHeight; paintBadge() accepts such a box
// because BadgePlace::fill takes it unchanged.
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
