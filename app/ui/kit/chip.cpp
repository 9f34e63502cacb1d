/*
 * Draws chips, both as plain painting for callers with their own surface and as a button widget
 * with optional parts around the label. Fill, label ink and glyph ink are chosen from variant,
 * tone and checked state by the same helpers in both cases. In the widget, the leading and
 * trailing widths decide its size hint, the room left for the label and the paint positions, while
 * child widgets are moved to match. A setter that changes a part therefore has to refresh
 * geometry, and the child positions too when a child is involved.
 */
#include "app/ui/kit/chip.h"

#include "app/ui/glyphs/glyph_renderer.h"
#include "app/ui/kit/icon_button.h"
#include "app/ui/kit/painted_text.h"
#include "app/ui/theme/color_math.h"
#include "app/ui/theme/ink.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/veltrana_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace veltrana {

namespace {

// Checked wins over variant and tone, and an outlined chip ignores its tone. A tonal neutral chip
// leaves the switch and takes the last colour.
QColor chipFill(const ColorScheme &scheme, ChipVariant variant, ChipTone tone, bool checked)
{
    if (checked)
        return scheme.secondaryContainer;
    if (variant == ChipVariant::outlined)
        return Qt::transparent;
    switch (tone) {
    case ChipTone::neutral:
        break;
    case ChipTone::primary:
        return scheme.primaryContainer;
    case ChipTone::secondary:
        return withAlphaFactor(scheme.secondaryContainer, 0.7);
    case ChipTone::scrim:
        return withOpacity(themeColors().contrast, 0.3);
    }
    return withOpacity(scheme.surfaceContainerHighest, 0.6);
}

// Follows the order of chipFill() so that the ink suits the fill: a checked scrim chip has the
// secondary container beneath it and must not keep the scrim's ink. Outlined and neutral chips end
// at onSurface.
QColor chipLabelInk(const ColorScheme &scheme, ChipVariant variant, ChipTone tone, bool checked)
{
    if (variant == ChipVariant::tonal && tone == ChipTone::scrim && !checked)
        return themeColors().background;
    if (checked || (variant == ChipVariant::tonal && tone == ChipTone::secondary))
        return scheme.onSecondaryContainer;
    if (variant == ChipVariant::tonal && tone == ChipTone::primary)
        return scheme.onPrimaryContainer;
    return scheme.onSurface;
}

// Differs from the label's ink in two cases: an unchecked tonal secondary chip has its glyph in
// the secondary colour, and unchecked neutral or outlined chips have theirs in the softer
// onSurfaceVariant.
QColor chipGlyphInk(const ColorScheme &scheme, ChipVariant variant, ChipTone tone, bool checked)
{
    if (checked)
        return scheme.onSecondaryContainer;
    if (variant == ChipVariant::tonal && tone == ChipTone::scrim)
        return themeColors().background;
    if (variant == ChipVariant::tonal && tone == ChipTone::secondary)
        return scheme.secondary;
    if (variant == ChipVariant::tonal && tone == ChipTone::primary)
        return scheme.onPrimaryContainer;
    return scheme.onSurfaceVariant;
}

void paintChipBox(QPainter &painter, const QPainterPath &shape, ChipVariant variant, ChipTone tone, bool checked,
                  bool highlighted)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    painter.fillPath(shape, chipFill(scheme, variant, tone, checked));
    // A checked chip is marked by its fill and has no outline. Highlighting changes only the
    // outline here, so on a tonal chip it shows through the ink in paintEvent().
    if (variant == ChipVariant::outlined && !checked)
        painter.strokePath(shape, QPen(highlighted ? scheme.primary : scheme.outlineVariant, 1));
}

} // namespace

QFont chipFont(ChipSize size)
{
    const VeltranaTypography text = themeTextTheme();
    switch (size) {
    case ChipSize::small:
        return text.labelSmall().font();
    case ChipSize::medium:
        return text.bodyMedium().font();
    case ChipSize::large:
        break;
    }
    return text.labelLarge().font();
}

QPainterPath chipShape(const QRectF &box)
{
    QPainterPath shape;
    // Inset by half a unit so that the outline, 1 wide and centred on the path, stays inside the
    // box: along a left edge at 0 it covers 0 to 1 instead of -0.5 to 0.5.
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), chipRadius, chipRadius);
    return shape;
}

// Size for paintChip(), which draws a label without other parts. Rounded up so the label is not
// elided for a fraction, and capped at chipMaxWidth, beyond which paintChip() shortens it.
QSizeF chipSize(const QString &label, ChipSize size)
{
    const ChipMetrics metrics = chipMetrics(size);
    const double width = 2 * metrics.padding + QFontMetricsF(chipFont(size)).horizontalAdvance(label);
    return {std::ceil(std::min<double>(width, chipMaxWidth)), double(metrics.height)};
}

void paintChip(QPainter &painter, const QRectF &box, const QString &label, ChipSize size, ChipVariant variant,
               ChipTone tone)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const ChipMetrics metrics = chipMetrics(size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintChipBox(painter, chipShape(box), variant, tone, false, false);
    const QFont font = chipFont(size);
    painter.setFont(font);
    painter.setPen(chipLabelInk(scheme, variant, tone, false));
    const QRectF text = box.adjusted(metrics.padding, 0, -metrics.padding, 0);
    painter.drawText(text, Qt::AlignCenter, elidedLine(label, font, text.width()));
    painter.restore();
}

// The box alone, for a caller that draws its own content on it; it has the unchecked,
// unhighlighted look of paintChip().
void paintChipFrame(QPainter &painter, const QRectF &box, ChipVariant variant, ChipTone tone)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintChipBox(painter, chipShape(box), variant, tone, false, false);
    painter.restore();
}

// ---------------------------------------------------------------------------------------

Chip::Chip(const QString &label, ChipVariant variant, ChipSize size, QWidget *parent)
    : QAbstractButton(parent), _variant(variant), _size(size)
{
    setText(label);
    setAccessibleName(label);
    setAttribute(Qt::WA_Hover);
    setActingPointer(this);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedHeight(chipMetrics(size).height);
    // Checking an outlined chip adds a check mark, which widens the chip and pushes a leading
    // widget to the right.
    connect(this, &QAbstractButton::toggled, this, [this] {
        _place();
        updateGeometry();
    });
}

void Chip::setLabel(const QString &label)
{
    if (label == text())
        return;
    setText(label);
    setAccessibleName(label);
    updateGeometry();
}

// Only repaints; it does not ask for a new size or move child widgets.
void Chip::setVariant(ChipVariant variant)
{
    _variant = variant;
    update();
}

void Chip::setTone(ChipTone tone)
{
    _tone = tone;
    update();
}

// Glyph, dot and widget share one leading place, so each setter removes the other two. An empty
// glyph leaves the place empty.
void Chip::setLeadingGlyph(const QString &glyph, bool accent)
{
    delete _leadingWidget;
    _dot.reset();
    _leadingGlyph = glyph;
    _leadingAccent = accent;
    updateGeometry();
    update();
}

void Chip::setLeadingDot(const QColor &colour)
{
    delete _leadingWidget;
    _leadingGlyph.clear();
    _dot = colour;
    updateGeometry();
    update();
}

// The chip becomes the widget's parent and so its owner; a different widget set before is deleted,
// while passing the same one again is harmless. The widget must not be null, and it is forced to
// the avatar size of the chip.
void Chip::setLeadingWidget(QWidget *widget)
{
    if (_leadingWidget != widget)
        delete _leadingWidget;
    _leadingGlyph.clear();
    _dot.reset();
    _leadingWidget = widget;
    widget->setParent(this);
    // Clicks and hovering on the widget go to the chip beneath, so the whole surface acts as one
    // button.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int edge = chipMetrics(_size).avatar;
    widget->setFixedSize(edge, edge);
    widget->show();
    _place();
    updateGeometry();
}

// The glyph is kept but not drawn while the chip has a remove button, which takes the same place.
void Chip::setTrailingGlyph(const QString &glyph)
{
    _trailingGlyph = glyph;
    updateGeometry();
    update();
}

// The first call makes the button, owned by the chip, and connects it once; later calls only
// change its tip. The chip does not remove itself, it emits removeRequested.
IconButton *Chip::setRemovable(const QString &tooltip)
{
    // Without a tooltip the tip is built from the label as it stands at this call.
    const QString tip = tooltip.isEmpty() ? QStringLiteral("Remove ") + text() : tooltip;
    if (!_remove) {
        _remove = new IconButton(QStringLiteral("close"), tip, IconButtonSize::dense, this);
        connect(_remove, &QToolButton::clicked, this, &Chip::removeRequested);
        // Qt does not show a child added to an already visible parent by itself.
        _remove->show();
        _place();
        updateGeometry();
    }
    _remove->setTip(tip);
    return _remove;
}

void Chip::setHighlighted(bool highlighted)
{
    if (highlighted == _highlighted)
        return;
    _highlighted = highlighted;
    // Gives assistive technology the state that is otherwise told by colour alone.
    setAccessibleDescription(highlighted ? QStringLiteral("Selected") : QString());
    update();
}

// Turning this off takes away focus, hover, pointer and, through hitButton(), clicks, but the chip
// stays enabled and is not dimmed. A remove button is a widget of its own and still works.
void Chip::setInteractive(bool interactive)
{
    _interactive = interactive;
    setFocusPolicy(interactive ? Qt::TabFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover, interactive);
    if (interactive)
        setActingPointer(this);
    else
        unsetCursor();
    update();
}

// Tonal chips show the checked state by fill alone and reserve no room for a mark.
bool Chip::_showsCheck() const
{
    return _variant == ChipVariant::outlined && isCheckable() && isChecked();
}

// Distance from the left edge to the label. Parts add up, each with its gap: a checked outlined
// chip with a glyph takes partPadding + 2 * (glyph + chipGap). With no part the wider concern is
// the text, so plain padding is used. The order of the cases must match paintEvent().
double Chip::_leadingWidth() const
{
    const ChipMetrics metrics = chipMetrics(_size);
    double width = 0;
    if (_showsCheck())
        width += metrics.glyph + chipGap;
    if (!_leadingGlyph.isEmpty())
        width += metrics.glyph + chipGap;
    else if (_dot)
        width += metrics.dot + chipGap;
    else if (_leadingWidget)
        width += metrics.avatar + chipGap;
    return width > 0 ? metrics.partPadding + width : metrics.padding;
}

// Distance from the label to the right edge. The remove button comes before the trailing glyph, as
// it does in paintEvent().
double Chip::_trailingWidth() const
{
    const ChipMetrics metrics = chipMetrics(_size);
    if (_remove)
        return chipGap + iconButtonMetrics(IconButtonSize::dense).box + chipButtonPadding;
    if (!_trailingGlyph.isEmpty())
        return chipGap + metrics.glyph + metrics.partPadding;
    return metrics.padding;
}

// Parts and label together up to chipMaxWidth; past that the label gives way, not the parts.
QSize Chip::sizeHint() const
{
    const double label = QFontMetricsF(chipFont(_size)).horizontalAdvance(text());
    const double width = std::min<double>(_leadingWidth() + label + _trailingWidth(), chipMaxWidth);
    return {int(std::ceil(width)), chipMetrics(_size).height};
}

QSize Chip::minimumSizeHint() const
{
    // Narrower than its label wants, the label ends in an ellipsis.
    return {int(std::ceil(_leadingWidth() + _trailingWidth())), chipMetrics(_size).height};
}

void Chip::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    _place();
}

bool Chip::hitButton(const QPoint &pos) const
{
    return _interactive && QAbstractButton::hitButton(pos);
}

// Centres the child widgets vertically and sets them at their ends. The remove button hangs on the
// right edge, so this has to run after each resize; the leading widget moves with the check mark.
void Chip::_place()
{
    const ChipMetrics metrics = chipMetrics(_size);
    if (_leadingWidget) {
        // The same start and step as x in paintEvent(), which leaves this space free.
        const int x = metrics.partPadding + (_showsCheck() ? metrics.glyph + chipGap : 0);
        _leadingWidget->move(x, (height() - metrics.avatar) / 2);
    }
    if (_remove) {
        const int box = _remove->width();
        _remove->move(width() - chipButtonPadding - box, (height() - box) / 2);
    }
}

void Chip::paintEvent(QPaintEvent *)
{
    const ColorScheme &scheme = currentTheme().colorScheme;
    const ChipMetrics metrics = chipMetrics(_size);
    const bool checked = isCheckable() && isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Dims what this painter draws; child widgets paint themselves and are not covered by it.
    if (!isEnabled())
        painter.setOpacity(0.38);
    const QPainterPath shape = chipShape(QRectF(rect()));
    paintChipBox(painter, shape, _variant, _tone, checked, _highlighted);
    const QColor ink = chipLabelInk(scheme, _variant, _tone, checked);
    // The ink lies over the fill and under label and glyphs. A highlighted chip looks hovered even
    // without the pointer on it.
    if (_interactive && isEnabled())
        paintInk(painter, shape, ink, inkState(underMouse() || _highlighted, isDown()));

    const double mid = height() / 2.0;
    // Runs along the leading parts. After at least one part it equals _leadingWidth(); with none
    // the label starts at the plain padding, so its position is taken from that method and not
    // from x.
    double x = metrics.partPadding;
    const auto glyphAt = [&](const QString &glyph, double left, const QColor &glyphInk) {
        GlyphRenderer::instance().paint(painter, QRectF(left, mid - metrics.glyph / 2.0, metrics.glyph, metrics.glyph),
                                        glyph, glyphColors(glyphInk, true));
    };
    if (_showsCheck()) {
        glyphAt(QStringLiteral("check"), x, ink);
        x += metrics.glyph + chipGap;
    }
    if (!_leadingGlyph.isEmpty()) {
        // The accent colour is meant for the unchecked fill; on a checked chip the glyph takes the
        // ink of the checked container.
        glyphAt(_leadingGlyph, x, _leadingAccent && !checked ? scheme.primary : chipGlyphInk(scheme, _variant, _tone, checked));
        x += metrics.glyph + chipGap;
    } else if (_dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(*_dot);
        painter.drawEllipse(QRectF(x, mid - metrics.dot / 2.0, metrics.dot, metrics.dot));
        x += metrics.dot + chipGap;
    } else if (_leadingWidget) {
        x += metrics.avatar + chipGap;
    }
    // The label gets what the parts leave. In a chip narrower than its parts this would be
    // negative, so it is held at 0 below.
    const double left = _leadingWidth();
    const double right = width() - _trailingWidth();
    const QFont font = chipFont(_size);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(left, 0, std::max(0.0, right - left), height()), Qt::AlignLeft | Qt::AlignVCenter,
                     elidedLine(text(), font, std::max(0.0, right - left)));
    if (!_trailingGlyph.isEmpty() && !_remove)
        glyphAt(_trailingGlyph, width() - metrics.partPadding - metrics.glyph,
                chipGlyphInk(scheme, _variant, _tone, checked));
    // Drawn last so that neither fill nor content covers the ring.
    if (hasFocus())
        drawFocusRing(&painter, shape);
}

} // namespace veltrana
