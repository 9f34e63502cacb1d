/*
 * Draws one named glyph as a square icon and passes an ambient size, colour and opacity down the
 * widget tree. IconTheme keeps its values as dynamic properties on a scope widget, and each glyph
 * looks them up through its ancestors whenever it is measured or painted, so nothing is cached in
 * the glyph. Setters therefore only need to ask for a new layout or repaint.
 */
#include "app/shell/widgets/v_glyph.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/theme.h"

#include <QEvent>
#include <QPainter>

namespace veltrana {

namespace {
constexpr const char *kIconSize = "veltranaIconSize";
constexpr const char *kIconColor = "veltranaIconColor";
constexpr const char *kIconOpacity = "veltranaIconOpacity";
constexpr const char *kIconScope = "veltranaIconTheme";
} // namespace

void IconTheme::set(QWidget *scope, const IconTheme &theme)
{
    // Marks the scope even when the theme is empty. The lookup stops at the nearest mark and does
    // not merge scopes: an inner theme with only an opacity hides an outer size of 20, and the
    // glyph falls back to 24.
    scope->setProperty(kIconScope, true);
    // An invalid QVariant removes a dynamic property, so a part left out here also clears the
    // value of an earlier call.
    scope->setProperty(kIconSize, theme.size ? QVariant(*theme.size) : QVariant());
    scope->setProperty(kIconColor, theme.color ? QVariant(*theme.color) : QVariant());
    scope->setProperty(kIconOpacity, theme.opacity ? QVariant(*theme.opacity) : QVariant());
    for (VGlyph *glyph : scope->findChildren<VGlyph *>()) {
        glyph->updateGeometry();
        glyph->update();
    }
}

IconTheme IconTheme::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (!w->property(kIconScope).toBool())
            continue;
        IconTheme theme;
        if (const QVariant v = w->property(kIconSize); v.isValid())
            theme.size = v.toInt();
        if (const QVariant v = w->property(kIconColor); v.isValid())
            theme.color = v.value<QColor>();
        if (const QVariant v = w->property(kIconOpacity); v.isValid())
            theme.opacity = v.toDouble();
        return theme;
    }
    return {};
}

VGlyph::VGlyph(const QString &name, QWidget *parent) : VGlyph(name, std::nullopt, std::nullopt, false, parent) {}

VGlyph::VGlyph(const QString &name, std::optional<int> size, std::optional<QColor> color, bool monochrome,
               QWidget *parent)
    : QWidget(parent), _name(name), _size(size), _color(std::move(color)), _monochrome(monochrome)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Clicks pass through to the widget underneath, such as a button holding the glyph.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _resize();
}

void VGlyph::setName(const QString &name)
{
    _name = name;
    update();
}

void VGlyph::setColor(std::optional<QColor> color)
{
    _color = std::move(color);
    update();
}

void VGlyph::setColorRole(std::function<QColor(const AppTheme &)> role)
{
    _colorRole = std::move(role);
    update();
}

int VGlyph::resolvedSize() const
{
    if (_size)
        return *_size;
    return IconTheme::of(parentWidget()).size.value_or(kDefaultSize);
}

QColor VGlyph::resolvedInk() const
{
    const IconTheme ambient = IconTheme::of(parentWidget());
    QColor ink = _color       ? *_color
                 : _colorRole ? _colorRole(currentTheme())
                              : ambient.color.value_or(currentTheme().colorScheme.onSurface);
    // The opacity also dims a glyph's own colour or role; values below 0 count as 0.
    if (ambient.opacity && *ambient.opacity < 1)
        ink = withAlphaFactor(ink, std::max(0.0, *ambient.opacity));
    return ink;
}

QSize VGlyph::sizeHint() const
{
    const int side = resolvedSize();
    return {side, side};
}

void VGlyph::_resize()
{
    updateGeometry();
    update();
}

void VGlyph::changeEvent(QEvent *event)
{
    // New ancestors may carry another icon theme.
    if (event->type() == QEvent::ParentChange)
        _resize();
    QWidget::changeEvent(event);
}

void VGlyph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int side = resolvedSize();
    // Centres the square: a width of 40 and a side of 24 leave 8 on the left.
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    GlyphRenderer::instance().paint(painter, box, _name, glyphColors(resolvedInk(), _monochrome));
}

} // namespace veltrana
