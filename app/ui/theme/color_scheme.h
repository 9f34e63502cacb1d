#pragma once

// The colour scheme of a theme: the Material 3 colour roles, generated from a seed colour
// and then overridden where the theme says so.

#include <QColor>

namespace veltrana {

enum class Brightness { light, dark };

struct ColorScheme
{
    Brightness brightness = Brightness::light;
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor background, onBackground;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    // The container tones of the surface, lowest to highest (panes, cards, sheets, dialogs).
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor outline, outlineVariant, shadow, scrim;
    QColor inverseSurface, onInverseSurface, inversePrimary, surfaceTint;

    // Every role from tonal palettes of the seed: primary (the seed's hue, chroma at least
    // 48), secondary (same hue, chroma 16), tertiary (hue + 60, chroma 24), neutral (chroma 4),
    // neutral variant (chroma 8) and error (hue 25, chroma 84), at the tones of the Material 3
    // baseline for the brightness (the surface containers: neutral tones 100, 96, 94, 92, 90
    // light and 4, 10, 12, 17, 22 dark).
    static ColorScheme fromSeed(const QColor &seed, Brightness brightness);

    // Role by role with lerpColor; the brightness of b from t >= 0.5.
    static ColorScheme lerp(const ColorScheme &a, const ColorScheme &b, double t);

    bool operator==(const ColorScheme &) const = default;
};

// The schemes of the two themes: seeded from brand gold and overridden in primary,
// secondary, primary container and surface.
struct ColorSchemes
{
    static const ColorScheme &veltrana();
    static const ColorScheme &midnight();
};

} // namespace veltrana
