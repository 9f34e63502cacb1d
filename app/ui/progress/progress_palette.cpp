/*
 * Maps a theme's colour scheme, or plain white, to the six progress colours and turns a palette
 * into a string key.
 */
#include "app/ui/progress/progress_palette.h"

#include "app/ui/theme/color_math.h"
#include "app/ui/theme/color_scheme.h"

#include <QStringList>

namespace veltrana {

VeltranaProgressPalette VeltranaProgressPalette::fromColorScheme(const ColorScheme &scheme)
{
    const bool dark = scheme.brightness == Brightness::dark;
    // Listed in field order, track first; opacity 0.24 becomes alpha 61 and 0.16 alpha 41.
    return {withOpacity(scheme.primary, dark ? 0.24 : 0.16), scheme.primary, scheme.tertiary,
            scheme.secondary, scheme.secondary, scheme.primary};
}

VeltranaProgressPalette VeltranaProgressPalette::monochrome()
{
    const QColor white(255, 255, 255);
    return {withOpacity(white, 0.2), white, withOpacity(white, 0.75), white, withOpacity(white, 0.6), white};
}

QString VeltranaProgressPalette::cacheKey() const
{
    QStringList parts;
    // rgba() includes alpha, so palettes that differ only in opacity get different keys.
    for (const QColor &c : {track, violet, blue, pink, cyan, purple})
        parts << QString::number(c.rgba());
    return parts.join(QLatin1Char('-'));
}

} // namespace veltrana
