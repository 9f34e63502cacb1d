/*
 * Paints a raised round-cornered button and can move it to its parent's corner. The widget is
 * larger than the visible box, and painting goes from the shadow up through fill, ink and focus
 * ring to the glyph. Colours are read from the theme at each paint, so none are kept here.
 */
#include "app/ui/widgets/floating_action_button.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QPainter>
#include <QPainterPath>

namespace veltrana {

FloatingActionButton::FloatingActionButton(const QString &glyph, const QString &tooltip, QWidget *parent)
    : QToolButton(parent), _glyph(glyph)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setActingPointer(this);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, true);
    setFixedSize(kBoxSize + 8, kBoxSize + 8);
}

// Computed once from the parent's current size, so it must be called again after the parent
// resizes. In a parent 400 wide with a margin of 12, x is 400 - 64 - 12 = 324.
void FloatingActionButton::placeInCorner(int margin)
{
    if (QWidget *host = parentWidget())
        move(host->width() - width() - margin, host->height() - height() - margin);
    raise();
}

void FloatingActionButton::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = currentTheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box(4, 2, kBoxSize, kBoxSize);
    // Larger, lower layers come first and overlap, so the shadow darkens towards the box; the
    // lowest ends at 62.5 of the widget's 64.
    for (int i = 3; i >= 1; --i) {
        QPainterPath shadow;
        shadow.addRoundedRect(box.translated(0, i).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 16 + i, 16 + i);
        painter.fillPath(shadow, withAlphaFactor(theme.colorScheme.shadow, 0.06));
    }
    QPainterPath path;
    path.addRoundedRect(box, 16, 16);
    const FloatingActionButtonTheme &fab = theme.floatingActionButton;
    const QColor background = fab.background.isValid() ? fab.background : theme.colorScheme.primaryContainer;
    const QColor foreground = fab.foreground.isValid() ? fab.foreground : theme.colorScheme.onPrimaryContainer;
    painter.fillPath(path, background);
    paintInk(painter, path, foreground, inkState(*this));
    if (hasFocus()) {
        QPainterPath ring;
        ring.addRoundedRect(box.adjusted(1, 1, -1, -1), 16, 16);
        drawFocusRing(&painter, ring);
    }
    GlyphRenderer::instance().paint(painter, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), _glyph,
                                    glyphColors(foreground, true));
}

} // namespace veltrana
