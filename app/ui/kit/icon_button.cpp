/*
 * Shows one glyph as a button, drawn in one of two ways. A plain button bakes the glyph and its
 * colour into the QToolButton icon and leaves the painting to the style; the filled, scrim and
 * shade variants keep that icon empty and paint circle, state layer and glyph themselves. The
 * setters of the look store their value, then call _render() to rebuild the icon, update() to
 * repaint, or both. The badge is painted last, over either kind.
 */
#include "app/ui/kit/icon_button.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/progress/progress_indicators.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace veltrana {

IconButton::IconButton(const QString &glyph, const QString &tooltip, IconButtonSize size, QWidget *parent)
    : QToolButton(parent), _glyph(glyph), _size(size)
{
    const IconButtonMetrics metrics = iconButtonMetrics(size);
    setAutoRaise(true);
    setIconSize(QSize(metrics.glyph, metrics.glyph));
    setFixedSize(metrics.box, metrics.box);
    setActingPointer(this);
    setFocusPolicy(Qt::TabFocus);
    setTip(tooltip);
    _render();
}

void IconButton::setGlyph(const QString &glyph)
{
    if (glyph == _glyph)
        return;
    _glyph = glyph;
    // _render() calls setIcon(), which schedules the repaint, also for a variant whose icon is
    // empty.
    _render();
}

void IconButton::setTip(const QString &tooltip)
{
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

void IconButton::setTone(ButtonTone tone)
{
    if (tone == _tone)
        return;
    _tone = tone;
    _render();
}

void IconButton::setInk(InkRole ink)
{
    // A std::function cannot be compared with another, so unlike setTone() this renders without a
    // check for change.
    _ink = std::move(ink);
    _render();
}

void IconButton::setVariant(IconButtonVariant variant)
{
    if (variant == _variant)
        return;
    _variant = variant;
    setAutoRaise(variant == IconButtonVariant::plain);
    // WA_Hover makes Qt repaint the button as the pointer enters and leaves, which a self-painted
    // state layer needs.
    setAttribute(Qt::WA_Hover, true);
    _render();
    update();
}

void IconButton::setRinged(bool ringed)
{
    if (ringed == _ringed)
        return;
    _ringed = ringed;
    update();
}

void IconButton::setBusy(bool busy)
{
    if (busy == _busy)
        return;
    _busy = busy;
    // The spinner is made on the first busy state, then just shown and hidden. Its place is set
    // once, which holds because the constructor fixes the size: a box of 40 and a glyph of 24
    // would put it at 8, 8.
    if (busy && !_spinner) {
        const int glyph = iconButtonMetrics(_size).glyph;
        _spinner = new VeltranaProgressIndicator(this, glyph);
        _spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
        _spinner->setGeometry((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
    }
    if (_spinner)
        _spinner->setVisible(busy);
    // Disabling is what stops clicks; it also moves a filled button to its on-surface disabled
    // colours.
    setEnabled(!busy);
    _render();
    update();
}

void IconButton::setBadge(std::optional<QString> label, BadgeTone tone)
{
    if (label == _badge && tone == _badgeTone)
        return;
    _badge = std::move(label);
    _badgeTone = tone;
    update();
}

void IconButton::paintEvent(QPaintEvent *event)
{
    if (_variant == IconButtonVariant::plain) {
        QToolButton::paintEvent(event);
    } else {
        const ColorScheme &scheme = currentTheme().colorScheme;
        const bool enabled = isEnabled();
        // The circle, the glyph on it and the state layer over it, by variant.
        QColor fill, glyphInk, layer;
        if (_variant == IconButtonVariant::scrim) {
            const DynamicColors &colors = themeColors();
            fill = withOpacity(colors.contrast, 0.3);
            layer = colors.background;
            glyphInk = enabled ? layer : withOpacity(layer, 0.38);
        } else if (_variant == IconButtonVariant::shade) {
            fill = withOpacity(Qt::black, 0.54);
            layer = Qt::white;
            glyphInk = enabled ? layer : withOpacity(layer, 0.38);
        } else {
            fill = enabled ? scheme.primary : withOpacity(scheme.onSurface, 0.12);
            layer = scheme.onPrimary;
            glyphInk = enabled ? scheme.onPrimary : withOpacity(scheme.onSurface, 0.38);
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (_ringed) {
            QPainterPath ring;
            ring.addEllipse(box);
            painter.fillPath(ring, scheme.surface);
        }
        // Inside the ring (space::xxs wide); a filled circle 1 inside the box (room for the focus
        // ring), a scrim or a shade the whole box.
        const double inset = _ringed ? space::xxs : _variant == IconButtonVariant::filled ? 1 : 0;
        // In a box of 40 a filled circle is 38 across, a scrim or shade 40. _ringed is tested
        // first, so its inset applies whatever the variant.
        QPainterPath circle;
        circle.addEllipse(box.adjusted(inset, inset, -inset, -inset));
        painter.fillPath(circle, fill);
        paintInk(painter, circle, layer, inkState(*this));
        if (!_busy) {
            const int glyph = iconButtonMetrics(_size).glyph;
            GlyphRenderer::instance().paint(
                painter, QRectF((width() - glyph) / 2.0, (height() - glyph) / 2.0, glyph, glyph), _glyph,
                glyphColors(glyphInk, true));
        }
        if (hasFocus()) {
            QPainterPath focusRing;
            focusRing.addEllipse(box.adjusted(1, 1, -1, -1));
            drawFocusRing(&painter, focusRing);
        }
    }
    // The painter above has ended with its block by now; a widget takes one active painter at a
    // time.
    if (_badge) {
        QPainter painter(this);
        paintBadge(painter, BadgePlace::insideTopRight, QRectF(rect()), *_badge, _badgeTone);
    }
}

void IconButton::changeEvent(QEvent *event)
{
    // An ink of its own is baked into the icon: draw it again in the new theme's colour.
    if ((_tone != ButtonTone::normal || _ink) && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        _render();
    QToolButton::changeEvent(event);
}

// Must run after a change to the glyph, tone, ink, variant or busy state. The first match wins: no
// icon for a self-painted or busy button, then the ink, then the error tone, then the default
// glyph. A plain error button given an ink shows the ink until setInk() gets an empty function.
void IconButton::_render()
{
    // A filled, scrim or shade button paints its glyph itself; a busy one shows the spinner instead.
    setStateLayerInk(this, _ink ? _ink(currentTheme()) : QColor());
    if (_variant != IconButtonVariant::plain || _busy)
        setIcon(QIcon());
    else if (_ink)
        setIcon(glyphIcon(_glyph, _ink(currentTheme()), true));
    else if (_tone == ButtonTone::error)
        setIcon(glyphIcon(_glyph, currentTheme().colorScheme.error, true));
    else
        setIcon(glyphIcon(_glyph));
}

} // namespace veltrana
