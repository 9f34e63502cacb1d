/*
 * Builds two text themes from one table of families, sizes, weights and spacings, so that they
 * differ only in their three colours, and turns single styles into QFonts. Each theme is made on
 * first use and then shared by const reference. Changing a size or weight in makeTheme() therefore
 * changes both themes.
 */
#include "app/ui/theme/text_theme.h"

#include "app/ui/theme/color_math.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace veltrana {

namespace {

// The logical dots per inch fonts are measured in (96 unless the desktop says otherwise).
qreal logicalDpi()
{
    // Without a primary screen the pointer is null and 96 stands in.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchY();
    return 96;
}

TextStyle style(const char *family, qreal size, int weight, std::optional<qreal> spacing, const QColor &color)
{
    return TextStyle{QString::fromLatin1(family), size, weight, spacing, color};
}

// Body roles take the body colour; displayLarge, labelMedium and labelSmall take the accent; the
// other roles take ink.
TextTheme makeTheme(const QColor &ink, const QColor &body, const QColor &accent)
{
    TextTheme t;
    t[TextRole::displayLarge] = style(kNunito, 58, 800, std::nullopt, accent);
    t[TextRole::displayMedium] = style(kNunito, 46, 800, -0.6, ink);
    t[TextRole::displaySmall] = style(kNunito, 34, 800, -0.6, ink);
    t[TextRole::headlineLarge] = style(kRaleway, 30, 800, std::nullopt, ink);
    t[TextRole::headlineMedium] = style(kRaleway, 26, 700, std::nullopt, ink);
    t[TextRole::headlineSmall] = style(kRaleway, 22, 700, std::nullopt, ink);
    t[TextRole::titleLarge] = style(kRaleway, 17, 600, 1.2, ink);
    t[TextRole::titleMedium] = style(kRaleway, 15, 700, 1.2, ink);
    t[TextRole::titleSmall] = style(kRaleway, 12.5, 600, 1.2, ink);
    t[TextRole::bodyLarge] = style(kRaleway, 15, 500, 1.2, body);
    t[TextRole::bodyMedium] = style(kRaleway, 12, 500, std::nullopt, body);
    t[TextRole::bodySmall] = style(kRaleway, 10, 500, 1.5, body);
    t[TextRole::labelLarge] = style(kRaleway, 15, 700, 1.1, ink);
    t[TextRole::labelMedium] = style(kRaleway, 13, 700, 1.1, accent);
    t[TextRole::labelSmall] = style(kRaleway, 10, 700, 1.5, accent);
    return t;
}

} // namespace

// The screen's resolution is read on each call, so a font made earlier keeps its old point size if
// that changes. At 96 dpi, 15 pixels become 11.25 points; at 120 dpi, 9. Colour and line height
// are not carried into the QFont, so callers must apply them themselves.
QFont TextStyle::font() const
{
    QFont f;
    if (family == QLatin1String(kSplineSansMono)) {
        f.setFamilies({family, QStringLiteral("monospace")});
        f.setStyleHint(QFont::Monospace);
    } else {
        f.setFamilies({family});
        f.setStyleHint(QFont::SansSerif);
    }
    f.setWeight(QFont::Weight(weight));
    // A point size that renders exactly `size` logical pixels, fractional sizes included.
    f.setPointSizeF(size * 72.0 / logicalDpi());
    // Unset spacing leaves QFont's default in place.
    if (letterSpacing)
        f.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    if (wordSpacing)
        f.setWordSpacing(*wordSpacing);
    return f;
}

TextStyle TextStyle::withColor(const QColor &c) const
{
    TextStyle s = *this;
    s.color = c;
    return s;
}

TextStyle TextStyle::withWeight(int w) const
{
    TextStyle s = *this;
    s.weight = w;
    return s;
}

const char *textRoleName(TextRole role)
{
    // Must list the names in the order of TextRole, since the role's value is the index and is not
    // checked.
    static const char *const names[kTextRoleCount] = {
        "displayLarge", "displayMedium", "displaySmall", "headlineLarge", "headlineMedium",
        "headlineSmall", "titleLarge", "titleMedium", "titleSmall", "bodyLarge",
        "bodyMedium", "bodySmall", "labelLarge", "labelMedium", "labelSmall"};
    return names[int(role)];
}

TextTheme TextTheme::lerp(const TextTheme &a, const TextTheme &b, double t)
{
    // Families, sizes and weights cannot blend, so they switch at once: t = 0.49 keeps those of a,
    // t = 0.5 takes those of b.
    TextTheme out = t < 0.5 ? a : b;
    for (std::size_t i = 0; i < out.styles.size(); ++i)
        out.styles[i].color = lerpColor(a.styles[i].color, b.styles[i].color, t);
    return out;
}

const TextTheme &TextThemes::veltrana()
{
    static const TextTheme theme = makeTheme(argb(0xFF111111), argb(0xFF191919), argb(0xFF635544));
    return theme;
}

const TextTheme &TextThemes::midnight()
{
    static const TextTheme theme = makeTheme(argb(0xFFEEEEEE), argb(0xFFE6E6E6), argb(0xFFE0BB88));
    return theme;
}

VeltranaTypography::VeltranaTypography(const TextTheme &theme) : TextTheme(theme)
{
    // A copy made at construction: changing bodyMedium afterwards does not reach it. The family
    // set next is what makes font() take its monospace branch.
    _monospace = bodyMedium();
    _monospace.family = QString::fromLatin1(kSplineSansMono);
}

} // namespace veltrana
