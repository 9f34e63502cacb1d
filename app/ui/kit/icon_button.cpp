#include "app/ui/kit/icon_button.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/theme.h"

#include <QEvent>

namespace veltrana {

IconButton::IconButton(const QString &glyph, const QString &tooltip, IconButtonSize size, QWidget *parent)
    : QToolButton(parent), _glyph(glyph), _size(size)
{
    const IconButtonMetrics metrics = iconButtonMetrics(size);
    setAutoRaise(true);
    setIconSize(QSize(metrics.glyph, metrics.glyph));
    setFixedSize(metrics.box, metrics.box);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setTip(tooltip);
    _render();
}

void IconButton::setGlyph(const QString &glyph)
{
    if (glyph == _glyph)
        return;
    _glyph = glyph;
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

void IconButton::changeEvent(QEvent *event)
{
    // An ink of its own is baked into the icon: draw it again in the new theme's colour.
    if (_tone != ButtonTone::normal && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        _render();
    QToolButton::changeEvent(event);
}

void IconButton::_render()
{
    if (_tone == ButtonTone::error)
        setIcon(glyphIcon(_glyph, currentTheme().colorScheme.error, true));
    else
        setIcon(glyphIcon(_glyph));
}

} // namespace veltrana
