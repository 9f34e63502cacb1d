/*
 * Colour arithmetic in two groups. The 8-bit helpers mix, fade and composite QColor channels
 * directly, rounding through channel(). The perceptual ones first undo the sRGB curve: luminance
 * and contrast stop at linear light, while toLch goes on through XYZ to L*a*b*. TonalPalette::tone
 * runs the opposite way, lowering chroma until sRGB can show the result.
 */
#include "app/ui/theme/color_math.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace veltrana {

namespace {

// D65 white point.
constexpr double kXn = 0.95047;
constexpr double kYn = 1.0;
constexpr double kZn = 1.08883;

// Rounds before clamping, so 127.5 becomes 128 and results out of range end at 0 or 255 instead of
// wrapping.
int channel(double v) { return std::clamp(int(std::lround(v)), 0, 255); }

double toLinear(double c)
{
    c /= 255.0;
    // The straight segment near black covers channels 0 to 10, since 0.04045 * 255 is about 10.3;
    // from 11 up the power curve applies.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c)
{
    const double v = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    return v * 255.0;
}

double labF(double t)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    // Both branches give 6/29 at t = 216/24389, so the curve has no jump there. The straight part
    // avoids the steep slope of the cube root near zero.
    return t > e ? std::cbrt(t) : (k * t + 16) / 116;
}

double labFInverse(double f)
{
    constexpr double e = 216.0 / 24389.0;
    constexpr double k = 24389.0 / 27.0;
    const double f3 = f * f * f;
    return f3 > e ? f3 : (116 * f - 16) / k;
}

// Linear sRGB of L*a*b*; components may fall outside 0..1 (out of gamut).
std::array<double, 3> labToLinearRgb(double l, double a, double b)
{
    const double fy = (l + 16) / 116;
    const double fx = fy + a / 500;
    const double fz = fy - b / 200;
    const double x = labFInverse(fx) * kXn;
    const double y = labFInverse(fy) * kYn;
    const double z = labFInverse(fz) * kZn;
    return {3.2404542 * x - 1.5371385 * y - 0.4985314 * z, -0.9692660 * x + 1.8760108 * y + 0.0415560 * z,
            0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
}

bool inGamut(const std::array<double, 3> &rgb)
{
    // Rounded matrix coefficients can put pure white a hair above 1; without the slack it would
    // count as out of gamut.
    constexpr double slack = 1e-4;
    return std::all_of(rgb.begin(), rgb.end(), [](double c) { return c >= -slack && c <= 1 + slack; });
}

} // namespace

QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    auto mix = [t](int x, int y) { return channel(x + (y - x) * t); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()), mix(a.alpha(), b.alpha()));
}

QColor withAlphaFactor(const QColor &color, double factor)
{
    QColor c = color;
    c.setAlpha(channel(color.alpha() * factor));
    return c;
}

QColor withOpacity(const QColor &color, double opacity)
{
    QColor c = color;
    c.setAlpha(channel(255 * opacity));
    return c;
}

double relativeLuminance(const QColor &color)
{
    return 0.2126 * toLinear(color.red()) + 0.7152 * toLinear(color.green()) + 0.0722 * toLinear(color.blue());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The lighter colour goes on top, so argument order does not matter; white and black give 1.05
    // / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor contrastOn(const QColor &background)
{
    const QColor nearBlack = argb(0xFF141414);
    const QColor white = argb(0xFFFFFFFF);
    return contrastRatio(background, nearBlack) >= contrastRatio(background, white) ? nearBlack : white;
}

QColor blendOver(const QColor &base, const QColor &overlay)
{
    const double a = overlay.alphaF();
    auto mix = [a](int under, int over) { return channel(under * (1 - a) + over * a); };
    return QColor(mix(base.red(), overlay.red()), mix(base.green(), overlay.green()), mix(base.blue(), overlay.blue()),
                  base.alpha());
}

QColor alphaBlend(const QColor &foreground, const QColor &background)
{
    const double fa = foreground.alphaF();
    if (fa >= 1)
        return foreground;
    const double ba = background.alphaF();
    // Returning here also keeps the division below from meeting a = 0, which happens when both
    // colours are fully transparent.
    if (fa <= 0)
        return background;
    const double a = fa + ba * (1 - fa);
    // Weights each colour by its share of the coverage, then divides by the total to get back to
    // straight alpha: white at 0.2 over opaque black gives 255 * 0.2 / 1 = 51.
    auto mix = [&](double f, double b) { return channel((f * fa + b * ba * (1 - fa)) / a); };
    QColor out(mix(foreground.red(), background.red()), mix(foreground.green(), background.green()),
               mix(foreground.blue(), background.blue()));
    out.setAlphaF(float(a));
    return out;
}

Lch toLch(const QColor &color)
{
    const double r = toLinear(color.red());
    const double g = toLinear(color.green());
    const double b = toLinear(color.blue());
    const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kXn;
    const double y = (0.2126729 * r + 0.7151522 * g + 0.0721750 * b) / kYn;
    const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kZn;
    const double fx = labF(x);
    const double fy = labF(y);
    const double fz = labF(z);
    const double l = 116 * fy - 16;
    const double aa = 500 * (fx - fy);
    const double bb = 200 * (fy - fz);
    // atan2 returns -180 to 180, so -90 becomes 270 below. For greys both inputs are at or near
    // zero and the hue carries no meaning.
    double h = std::atan2(bb, aa) * 180 / std::numbers::pi;
    if (h < 0)
        h += 360;
    return {l, std::hypot(aa, bb), h};
}

TonalPalette TonalPalette::of(const QColor &color, double minimumChroma)
{
    const Lch lch = toLch(color);
    return {lch.h, std::max(lch.c, minimumChroma)};
}

QColor TonalPalette::tone(double tone) const
{
    const double l = std::clamp(tone, 0.0, 100.0);
    const double radians = _hue * std::numbers::pi / 180;
    auto rgbAt = [&](double chroma) { return labToLinearRgb(l, chroma * std::cos(radians), chroma * std::sin(radians)); };
    // The most chroma up to the palette's that sRGB can show at this tone.
    double low = 0;
    // Bisection: low starts at grey and moves only to chromas that fit, high only to ones that do
    // not. After 24 halvings the gap is chroma / 2^24, and taking low keeps the result displayable
    // at the same hue and tone.
    double high = _chroma;
    std::array<double, 3> rgb = rgbAt(high);
    if (!inGamut(rgb)) {
        for (int i = 0; i < 24; ++i) {
            const double mid = (low + high) / 2;
            if (inGamut(rgbAt(mid)))
                low = mid;
            else
                high = mid;
        }
        rgb = rgbAt(low);
    }
    return QColor(channel(fromLinear(std::clamp(rgb[0], 0.0, 1.0))), channel(fromLinear(std::clamp(rgb[1], 0.0, 1.0))),
                  channel(fromLinear(std::clamp(rgb[2], 0.0, 1.0))));
}

} // namespace veltrana
