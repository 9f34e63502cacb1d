/*
 * Supplies the light and dark values of the theme extensions and blends one set into another. The
 * dark colours start as a copy of the light ones and replace some of them, while the two sets of
 * button styles are built separately. Both blends return a new value and leave their inputs alone;
 * the one for colours hands its gradient to LinearGradientSpec::lerp.
 */
#include "app/ui/theme/dynamic_colors.h"

#include "app/ui/theme/color_math.h"

namespace veltrana {

// Scales the fractions to the box and then moves them by its top-left corner: in a box at (10, 20)
// of 200 by 100, the fraction (0.5, 1) becomes (110, 120).
QLinearGradient LinearGradientSpec::toGradient(const QRectF &box) const
{
    auto at = [&box](const QPointF &f) { return QPointF(box.left() + f.x() * box.width(), box.top() + f.y() * box.height()); };
    QLinearGradient gradient(at(begin), at(end));
    // Positions must lie within 0 to 1, as Qt ignores others with a warning; of two stops at the
    // same position the later colour stays.
    for (const GradientStop &stop : stops)
        gradient.setColorAt(stop.position, stop.color);
    return gradient;
}

LinearGradientSpec LinearGradientSpec::lerp(const LinearGradientSpec &a, const LinearGradientSpec &b, double t)
{
    LinearGradientSpec out;
    out.begin = a.begin + (b.begin - a.begin) * t;
    out.end = a.end + (b.end - a.end) * t;
    // Stops of unequal count cannot be paired, so the whole list switches at once: a's below 0.5,
    // b's from 0.5 on. The ends still move gradually.
    if (a.stops.size() != b.stops.size()) {
        out.stops = t < 0.5 ? a.stops : b.stops;
        return out;
    }
    for (qsizetype i = 0; i < a.stops.size(); ++i) {
        // For example, positions 0.5 and 0.9 at t = 0.25 give 0.6. Nothing here limits t, so a
        // value outside 0 to 1 can push a position out of range.
        out.stops.append({a.stops[i].position + (b.stops[i].position - a.stops[i].position) * t,
                          lerpColor(a.stops[i].color, b.stops[i].color, t)});
    }
    return out;
}

DynamicColors DynamicColors::light()
{
    DynamicColors c;
    c.deepBlue = argb(0xFF29537B);
    c.brand = argb(0xFFC58D4B);
    c.emphasis = argb(0xFF635544);
    c.sand = argb(0xFFE8C59E);
    c.violet = argb(0xFF8B74E6);
    c.grey = argb(0xFFA5A5A5);
    c.slate = argb(0xFF808386);
    c.silver = argb(0xFFC5C7C6);
    c.amber = argb(0xFFC48704);
    c.blue = argb(0xFF4E9BDE);
    c.orange = argb(0xFFE3A156);
    c.peach = argb(0xFFF5D0A6);
    c.cream = argb(0xFFFFEAD1);
    c.green = argb(0xFF008552);
    // The top byte is the alpha: 0x33 is 51 of 255, so this and splash are tints at 20 percent.
    c.highlight = argb(0x33FBBD79);
    c.splash = argb(0x33C58D4B);
    c.contrast = argb(0xFF000000);
    c.textPrimary = argb(0xFF111111);
    c.textSecondary = argb(0xFF191919);
    c.bronze = argb(0xFFB07D43);
    c.background = argb(0xFFFFFFFF);
    c.error = argb(0xFFC74621);
    c.surface = argb(0xFFFFFBF7);
    c.errorSoft = argb(0xFFE58380);
    // Repeats the values of cream, background and peach as literals, as dark() does; a change to
    // one of those colours does not reach the gradient by itself.
    c.backgroundGradient = {{0, 0}, {1, 1}, {{0, argb(0xFFFFEAD1)}, {0.5, argb(0xFFFFFFFF)}, {1, argb(0xFFF5D0A6)}}};
    return c;
}

DynamicColors DynamicColors::dark()
{
    // What is not replaced below stays shared with the light theme, such as brand, sand and green,
    // so changing one of those in light() changes both themes.
    DynamicColors c = light();
    c.emphasis = argb(0xFFE0BB88);
    c.amber = argb(0xFFFAE79B);
    c.blue = argb(0xFF81A3E6);
    c.peach = argb(0xFF170015);
    c.cream = argb(0xFF322121);
    c.highlight = argb(0x19EEEEEE);
    c.splash = argb(0x33FFFFFF);
    c.contrast = argb(0xFFFFFFFF);
    c.textPrimary = argb(0xFFEEEEEE);
    c.textSecondary = argb(0xFFE6E6E6);
    c.background = argb(0xFF1E1E1E);
    c.error = argb(0xFFC7685F);
    c.surface = argb(0xFF232323);
    c.errorSoft = argb(0xFFFFB4A2);
    c.backgroundGradient = {{0, 0}, {1, 1}, {{0, argb(0xFF322121)}, {0.5, argb(0xFF1E1E1E)}, {1, argb(0xFF170015)}}};
    return c;
}

DynamicColors DynamicColors::lerp(const DynamicColors *other, double t) const
{
    if (!other)
        return *this;
    const DynamicColors &o = *other;
    DynamicColors c;
// c starts with invalid colours, so a colour added to the struct but not to this list comes out
// invalid from each blend.
#define VELTRANA_LERP(field) c.field = lerpColor(field, o.field, t)
    VELTRANA_LERP(deepBlue); VELTRANA_LERP(brand); VELTRANA_LERP(emphasis); VELTRANA_LERP(sand);
    VELTRANA_LERP(violet); VELTRANA_LERP(grey); VELTRANA_LERP(slate); VELTRANA_LERP(silver);
    VELTRANA_LERP(amber); VELTRANA_LERP(blue); VELTRANA_LERP(orange); VELTRANA_LERP(peach);
    VELTRANA_LERP(cream); VELTRANA_LERP(green); VELTRANA_LERP(highlight); VELTRANA_LERP(splash);
    VELTRANA_LERP(contrast); VELTRANA_LERP(textPrimary); VELTRANA_LERP(textSecondary); VELTRANA_LERP(bronze);
    VELTRANA_LERP(background); VELTRANA_LERP(error); VELTRANA_LERP(surface); VELTRANA_LERP(errorSoft);
#undef VELTRANA_LERP
    c.backgroundGradient = LinearGradientSpec::lerp(backgroundGradient, o.backgroundGradient, t);
    return c;
}

DynamicButtonStyles DynamicButtonStyles::light()
{
    DynamicButtonStyles s;
    s.base = argb(0xFFFFFFFF);
    s.emphasis = argb(0xFF635544);
    s.highlight = argb(0x33FBBD79);
    s.emphasisAlt = argb(0xFF635544);
    s.brand = argb(0xFFC58D4B);
    s.brandAlt = argb(0xFFC58D4B);
    return s;
}

DynamicButtonStyles DynamicButtonStyles::dark()
{
    // Starts empty rather than from light(), so a style added there stays unset here until it is
    // set as well.
    DynamicButtonStyles s;
    s.base = argb(0xFF1E1E1E);
    s.emphasis = argb(0xFFE0BB88);
    s.highlight = argb(0x19EEEEEE);
    s.emphasisAlt = argb(0xFFE0BB88);
    s.brand = argb(0xFFC58D4B);
    s.brandAlt = argb(0xFFC58D4B);
    return s;
}

DynamicButtonStyles DynamicButtonStyles::lerp(const DynamicButtonStyles *other, double t) const
{
    if (!other)
        return *this;
    // Stays unset only when both sides are. With one side set the result holds a colour at any t,
    // even at the end where that side was unset.
    auto mix = [t](const std::optional<QColor> &a, const std::optional<QColor> &b) -> std::optional<QColor> {
        if (!a && !b)
            return std::nullopt;
        // An unset side interpolates from (or to) transparent, as the framework does.
        return lerpColor(a.value_or(QColor(0, 0, 0, 0)), b.value_or(QColor(0, 0, 0, 0)), t);
    };
    DynamicButtonStyles s;
    s.base = mix(base, other->base);
    s.emphasis = mix(emphasis, other->emphasis);
    s.highlight = mix(highlight, other->highlight);
    s.emphasisAlt = mix(emphasisAlt, other->emphasisAlt);
    s.brand = mix(brand, other->brand);
    s.brandAlt = mix(brandAlt, other->brandAlt);
    return s;
}

} // namespace veltrana
