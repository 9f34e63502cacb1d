/*
 * Draws a row of colour circles and tracks which one is chosen, which is hovered and where the
 * keyboard cursor stands. Painting and hit testing both take their geometry from swatchRect, so
 * they agree. Clicks and Space go through _choose, which stores the colour and emits
 * chosenChanged, while setChosen lets the owner store one without a signal. The cursor is separate
 * from the choice: the arrow keys move it without choosing.
 */
#include "app/screens/projects/projects_widgets.h"

#include "app/shell/widgets/v_glyph.h"
#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrana {

ColorSwatchRow::ColorSwatchRow(std::vector<std::int64_t> palette, int diameter, int gap, QWidget *parent)
    : QWidget(parent), _palette(std::move(palette)), _diameter(diameter), _gap(gap)
{
    setObjectName(QStringLiteral("colorSwatches"));
    setAccessibleName(QStringLiteral("Colour"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ColorSwatchRow::sizeHint() const
{
    const int count = int(_palette.size());
    // The 4 is a margin of 2 on each side, which holds the focus ring drawn 2 outside a circle.
    // Six circles of 32 with gaps of 8 need 6 * 32 + 5 * 8 + 4 = 236 by 36.
    return {count * _diameter + std::max(0, count - 1) * _gap + 4, _diameter + 4};
}

QRect ColorSwatchRow::swatchRect(int index) const
{
    return QRect(2 + index * (_diameter + _gap), 2, _diameter, _diameter);
}

// A colour outside the palette is kept as chosen, but no circle is marked and the keyboard cursor
// stays where it was.
void ColorSwatchRow::setChosen(std::optional<std::int64_t> value)
{
    _chosen = value;
    const int index = _indexOfChosen();
    if (index >= 0)
        _focusIndex = index;
    update();
}

int ColorSwatchRow::_indexOfChosen() const
{
    for (int i = 0; i < int(_palette.size()); ++i)
        if (_chosen && *_chosen == _palette[std::size_t(i)])
            return i;
    return -1;
}

void ColorSwatchRow::_choose(int index)
{
    // Also covers an empty palette, where Key_Right leaves the cursor at -1. Choosing the chosen
    // colour again still emits.
    if (index < 0 || index >= int(_palette.size()))
        return;
    _focusIndex = index;
    _chosen = _palette[std::size_t(index)];
    update();
    emit chosenChanged(*_chosen);
}

void ColorSwatchRow::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (int i = 0; i < int(_palette.size()); ++i) {
        const QRectF circle(swatchRect(i));
        // The low 32 bits of the entry are read as ARGB, so an entry without its alpha byte would
        // paint nothing visible.
        const QColor color = QColor::fromRgba(QRgb(quint32(_palette[std::size_t(i)])));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
        QPainterPath swatch;
        swatch.addEllipse(circle);
        paintInk(painter, swatch, scheme.onSurface, inkState(i == _hovered, false));
        if (_chosen && *_chosen == _palette[std::size_t(i)]) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(scheme.onSurface, 3));
            // Inset by half the pen's width of 3, so the border's outer edge meets the edge of the
            // circle.
            painter.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
            GlyphRenderer::instance().paint(painter, QRectF(circle.center() - QPointF(8, 8), QSizeF(16, 16)),
                                            QStringLiteral("check"), glyphColors(QColor(Qt::white), true));
        }
        if (hasFocus() && i == _focusIndex) {
            QPainterPath ring;
            ring.addEllipse(circle.adjusted(-2, -2, 2, 2));
            drawFocusRing(&painter, ring);
        }
    }
}

void ColorSwatchRow::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < int(_palette.size()); ++i)
        if (swatchRect(i).contains(event->position().toPoint()))
            _choose(i);
}

void ColorSwatchRow::mouseMoveEvent(QMouseEvent *event)
{
    int hovered = -1;
    for (int i = 0; i < int(_palette.size()); ++i)
        if (swatchRect(i).contains(event->position().toPoint()))
            hovered = i;
    // Compared first, so that moving within one circle repaints nothing.
    if (hovered != _hovered) {
        _hovered = hovered;
        setActingPointer(this, hovered >= 0);
        update();
    }
}

void ColorSwatchRow::leaveEvent(QEvent *)
{
    _hovered = -1;
    update();
}

void ColorSwatchRow::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        _focusIndex = std::max(0, _focusIndex - 1);
        update();
        return;
    case Qt::Key_Right:
        _focusIndex = std::min(int(_palette.size()) - 1, _focusIndex + 1);
        update();
        return;
    case Qt::Key_Space:
        _choose(_focusIndex);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace veltrana
