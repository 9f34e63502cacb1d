/*
 * Generates a full set of colour roles from one seed and blends two sets. fromSeed takes only hue
 * and chroma from the seed; the lightness of each role is a fixed tone chosen by brightness. The
 * two application schemes pass through brandScheme, which calls fromSeed and then replaces four
 * roles, and are kept as function-local statics.
 */
#include "app/ui/theme/color_scheme.h"

#include "app/ui/theme/color_math.h"

#include <cmath>

namespace veltrana {

ColorScheme ColorScheme::fromSeed(const QColor &seed, Brightness brightness)
{
    const Lch lch = toLch(seed);
    // A dull seed is raised to chroma 48 so that primary stays colourful; a stronger one keeps its
    // own chroma.
    const TonalPalette a1(lch.h, std::max(lch.c, 48.0));
    const TonalPalette a2(lch.h, 16);
    // fmod wraps the turned hue: 330 + 60 gives 30.
    const TonalPalette a3(std::fmod(lch.h + 60, 360), 24);
    const TonalPalette n1(lch.h, 4);
    const TonalPalette n2(lch.h, 8);
    const TonalPalette err(25, 84);

    ColorScheme s;
    s.brightness = brightness;
    const bool light = brightness == Brightness::light;
    // Fills one group of four roles from a palette. Each colour and its ink sit far apart in tone:
    // 40 with 100 and 90 with 10 in light, 80 with 20 and 30 with 90 in dark.
    auto roles = [light](const TonalPalette &p, QColor &main, QColor &onMain, QColor &container, QColor &onContainer) {
        main = p.tone(light ? 40 : 80);
        onMain = p.tone(light ? 100 : 20);
        container = p.tone(light ? 90 : 30);
        onContainer = p.tone(light ? 10 : 90);
    };
    roles(a1, s.primary, s.onPrimary, s.primaryContainer, s.onPrimaryContainer);
    roles(a2, s.secondary, s.onSecondary, s.secondaryContainer, s.onSecondaryContainer);
    roles(a3, s.tertiary, s.onTertiary, s.tertiaryContainer, s.onTertiaryContainer);
    roles(err, s.error, s.onError, s.errorContainer, s.onErrorContainer);
    s.background = n1.tone(light ? 99 : 10);
    s.onBackground = n1.tone(light ? 10 : 90);
    s.surface = n1.tone(light ? 99 : 10);
    s.onSurface = n1.tone(light ? 10 : 90);
    s.surfaceVariant = n2.tone(light ? 90 : 30);
    s.onSurfaceVariant = n2.tone(light ? 30 : 80);
    s.surfaceContainerLowest = n1.tone(light ? 100 : 4);
    s.surfaceContainerLow = n1.tone(light ? 96 : 10);
    s.surfaceContainer = n1.tone(light ? 94 : 12);
    s.surfaceContainerHigh = n1.tone(light ? 92 : 17);
    s.surfaceContainerHighest = n1.tone(light ? 90 : 22);
    s.outline = n2.tone(light ? 50 : 60);
    s.outlineVariant = n2.tone(light ? 80 : 30);
    s.shadow = n1.tone(0);
    s.scrim = n1.tone(0);
    s.inverseSurface = n1.tone(light ? 20 : 90);
    s.onInverseSurface = n1.tone(light ? 95 : 20);
    // Uses the primary tone of the opposite brightness, because it is drawn on inverseSurface,
    // which is dark in a light scheme.
    s.inversePrimary = a1.tone(light ? 80 : 40);
    // Has to follow the roles() call for a1, which sets primary.
    s.surfaceTint = s.primary;
    return s;
}

ColorScheme ColorScheme::lerp(const ColorScheme &a, const ColorScheme &b, double t)
{
    ColorScheme s;
    s.brightness = t < 0.5 ? a.brightness : b.brightness;
// A role added to ColorScheme needs a line here: s starts out default-constructed, so a missed
// role would come back as an invalid QColor.
#define VELTRANA_LERP(role) s.role = lerpColor(a.role, b.role, t)
    VELTRANA_LERP(primary); VELTRANA_LERP(onPrimary); VELTRANA_LERP(primaryContainer); VELTRANA_LERP(onPrimaryContainer);
    VELTRANA_LERP(secondary); VELTRANA_LERP(onSecondary); VELTRANA_LERP(secondaryContainer);
    VELTRANA_LERP(onSecondaryContainer);
    VELTRANA_LERP(tertiary); VELTRANA_LERP(onTertiary); VELTRANA_LERP(tertiaryContainer);
    VELTRANA_LERP(onTertiaryContainer);
    VELTRANA_LERP(error); VELTRANA_LERP(onError); VELTRANA_LERP(errorContainer); VELTRANA_LERP(onErrorContainer);
    VELTRANA_LERP(background); VELTRANA_LERP(onBackground);
    VELTRANA_LERP(surface); VELTRANA_LERP(onSurface); VELTRANA_LERP(surfaceVariant); VELTRANA_LERP(onSurfaceVariant);
    VELTRANA_LERP(surfaceContainerLowest); VELTRANA_LERP(surfaceContainerLow); VELTRANA_LERP(surfaceContainer);
    VELTRANA_LERP(surfaceContainerHigh); VELTRANA_LERP(surfaceContainerHighest);
    VELTRANA_LERP(outline); VELTRANA_LERP(outlineVariant); VELTRANA_LERP(shadow); VELTRANA_LERP(scrim);
    VELTRANA_LERP(inverseSurface); VELTRANA_LERP(onInverseSurface); VELTRANA_LERP(inversePrimary);
    VELTRANA_LERP(surfaceTint);
#undef VELTRANA_LERP
    return s;
}

namespace {

// Seeded from brand gold, then given the brand's own primary, secondary, primary container
// and surface.
ColorScheme brandScheme(Brightness brightness, const QColor &secondary, const QColor &surface)
{
    // Only the four roles assigned below change. onPrimary, inversePrimary and surfaceTint keep
    // the tones generated from the gold seed, so surfaceTint is the seeded primary and not the
    // brand colour set next.
    ColorScheme s = ColorScheme::fromSeed(argb(0xFFC58D4B), brightness);
    s.primary = argb(0xFFC58D4B);
    s.secondary = secondary;
    s.primaryContainer = surface;
    s.surface = surface;
    return s;
}

} // namespace

const ColorScheme &ColorSchemes::veltrana()
{
    static const ColorScheme scheme = brandScheme(Brightness::light, argb(0xFF635544), argb(0xFFFFFBF7));
    return scheme;
}

const ColorScheme &ColorSchemes::midnight()
{
    static const ColorScheme scheme = brandScheme(Brightness::dark, argb(0xFFE0BB88), argb(0xFF232323));
    return scheme;
}

} // namespace veltrana
