#pragma once

// Colour arithmetic shared by the themes and the painted widgets.

#include <QColor>

namespace veltrana {

// A colour written #AARRGGBB: argb(0x33FBBD79) is #FBBD79 at alpha 0x33.
inline QColor argb(unsigned int value) { return QColor::fromRgba(value); }

// Channel-wise linear interpolation of two colours in ARGB (straight alpha), rounded to
// the nearest integer; t outside 0..1 extrapolates and is clamped per channel.
QColor lerpColor(const QColor &a, const QColor &b, double t);

// The colour with its alpha channel multiplied by factor (0..1).
QColor withAlphaFactor(const QColor &color, double factor);

// The colour with alpha set to a fraction (0..1) of fully opaque.
QColor withOpacity(const QColor &color, double opacity);

// Relative luminance (WCAG 2) of the colour's RGB, 0 for black to 1 for white.
double relativeLuminance(const QColor &color);

// WCAG contrast ratio (L1 + 0.05) / (L2 + 0.05) of two opaque colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

// Near-black #FF141414 or white, whichever contrasts more with the background (ties go to
// near-black): the ink for text on a colour chosen at run time.
QColor contrastOn(const QColor &background);

// Source-over blend of an overlay onto an opaque base (keeps the base's alpha).
QColor blendOver(const QColor &base, const QColor &overlay);

// Source-over composite of a foreground onto a background that may itself be translucent.
QColor alphaBlend(const QColor &foreground, const QColor &background);

// Colours of equal tone (CIE L*, 0 black to 100 white) and varying chroma around one hue:
// the tonal palettes a seeded colour scheme is built from.
class TonalPalette
{
public:
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}
    // The palette of a colour's own hue and the given chroma (or the colour's chroma).
    static TonalPalette of(const QColor &color, double minimumChroma = 0);

    double hue() const { return _hue; }
    double chroma() const { return _chroma; }
    // The colour of this hue at the tone, with the palette's chroma or the most of it that
    // sRGB can show at that tone.
    QColor tone(double tone) const;

private:
    double _hue;
    double _chroma;
};

// CIE L*C*h (D65) of a colour.
struct Lch
{
    double l = 0;
    double c = 0;
    double h = 0; // degrees, 0..360
};
Lch toLch(const QColor &color);

} // namespace veltrana
