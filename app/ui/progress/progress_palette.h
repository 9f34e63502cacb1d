#pragma once

// The colours of the progress indicators: a track and five gradient colours.

#include <QColor>
#include <QString>

namespace veltrana {

struct ColorScheme;

struct VeltranaProgressPalette
{
    QColor track, violet, blue, pink, cyan, purple;

    // track: primary at alpha 0.24 (dark) or 0.16 (light); violet and purple: primary; blue:
    // tertiary; pink and cyan: secondary.
    static VeltranaProgressPalette fromColorScheme(const ColorScheme &scheme);
    // White at 0.2, 1, 0.75, 1, 0.6 and 1 (over images and videos).
    static VeltranaProgressPalette monochrome();

    // The six colours as 32-bit ARGB numbers in decimal, joined by "-".
    QString cacheKey() const;

    bool operator==(const VeltranaProgressPalette &) const = default;
};

} // namespace veltrana
