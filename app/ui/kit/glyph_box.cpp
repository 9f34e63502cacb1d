/*
 * Draws a glyph centred on a rounded, tinted square. The square's edge comes from the glyph size
 * until setEdge() replaces it, while the glyph keeps its size. Colours are read from the current
 * theme on every paint and not stored, so a repaint is enough to show a new theme.
 */
#include "app/ui/kit/glyph_box.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrana {

GlyphBox::GlyphBox(const QString &glyph, int glyphSize, GlyphBoxTone tone, QWidget *parent)
    : QWidget(parent), _glyph(glyph), _glyphSize(glyphSize), _tone(tone), _radius(glyphBoxRadius)
{
    // sizeHint() reads _glyphSize, which the initialiser list has already set: a glyph of 24 with
    // a padding of 8 would give a box of 40.
    setFixedSize(sizeHint());
}

void GlyphBox::setGlyph(const QString &glyph)
{
    if (glyph == _glyph)
        return;
    _glyph = glyph;
    update();
}

void GlyphBox::setEdge(int edge)
{
    setFixedSize(edge, edge);
}

void GlyphBox::setRadius(double radius)
{
    _radius = radius;
    update();
}

QSize GlyphBox::sizeHint() const
{
    const int edge = _glyphSize + 2 * glyphBoxPadding;
    return {edge, edge};
}

void GlyphBox::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), _radius, _radius);
    const bool primary = _tone == GlyphBoxTone::primary;
    // Without a valid secondary container the fill falls back to secondary; the ink below is
    // tested on its own and falls back to onSecondary.
    const QColor fill = primary ? withAlphaFactor(scheme.primaryContainer, 0.3)
                        : scheme.secondaryContainer.isValid() ? scheme.secondaryContainer
                                                              : scheme.secondary;
    painter.fillPath(box, fill);
    const QColor ink = primary                                ? scheme.primary
                       : scheme.onSecondaryContainer.isValid() ? scheme.onSecondaryContainer
                                                               : scheme.onSecondary;
    const QRectF glyphRect((width() - _glyphSize) / 2.0, (height() - _glyphSize) / 2.0, _glyphSize, _glyphSize);
    painter.setRenderHint(QPainter::Antialiasing, false);
    GlyphRenderer::instance().paint(painter, glyphRect, _glyph, glyphColors(ink, primary));
}

} // namespace veltrana
