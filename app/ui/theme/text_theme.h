#pragma once

// Text styles and the two text themes (fifteen roles each).
//
// Sizes are logical pixels; a style's font() turns them into a QFont of that pixel size
// (fractional sizes included), its weight and letter spacing. Raleway, Nunito and Spline
// Sans Mono come from the font files the program carries (fonts.h); where one is missing the
// system's default font of the same kind stands in.

#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <optional>

namespace veltrana {

inline constexpr const char *kRaleway = "Raleway";
inline constexpr const char *kNunito = "Nunito";
inline constexpr const char *kSplineSansMono = "Spline Sans Mono";

struct TextStyle
{
    QString family;
    qreal size = 14;
    int weight = 400; // 100..900
    std::optional<qreal> letterSpacing{};
    QColor color;
    std::optional<qreal> wordSpacing{};
    std::optional<qreal> height{}; // line height as a multiple of the size

    QFont font() const;
    TextStyle withColor(const QColor &c) const;
    TextStyle withWeight(int w) const;

    bool operator==(const TextStyle &) const = default;
};

enum class TextRole {
    displayLarge, displayMedium, displaySmall,
    headlineLarge, headlineMedium, headlineSmall,
    titleLarge, titleMedium, titleSmall,
    bodyLarge, bodyMedium, bodySmall,
    labelLarge, labelMedium, labelSmall,
};
inline constexpr int kTextRoleCount = 15;

// The name of a role ("bodyMedium").
const char *textRoleName(TextRole role);

struct TextTheme
{
    std::array<TextStyle, kTextRoleCount> styles;

    const TextStyle &operator[](TextRole role) const { return styles[std::size_t(role)]; }
    TextStyle &operator[](TextRole role) { return styles[std::size_t(role)]; }

    const TextStyle &displayLarge() const { return (*this)[TextRole::displayLarge]; }
    const TextStyle &displayMedium() const { return (*this)[TextRole::displayMedium]; }
    const TextStyle &displaySmall() const { return (*this)[TextRole::displaySmall]; }
    const TextStyle &headlineLarge() const { return (*this)[TextRole::headlineLarge]; }
    const TextStyle &headlineMedium() const { return (*this)[TextRole::headlineMedium]; }
    const TextStyle &headlineSmall() const { return (*this)[TextRole::headlineSmall]; }
    const TextStyle &titleLarge() const { return (*this)[TextRole::titleLarge]; }
    const TextStyle &titleMedium() const { return (*this)[TextRole::titleMedium]; }
    const TextStyle &titleSmall() const { return (*this)[TextRole::titleSmall]; }
    const TextStyle &bodyLarge() const { return (*this)[TextRole::bodyLarge]; }
    const TextStyle &bodyMedium() const { return (*this)[TextRole::bodyMedium]; }
    const TextStyle &bodySmall() const { return (*this)[TextRole::bodySmall]; }
    const TextStyle &labelLarge() const { return (*this)[TextRole::labelLarge]; }
    const TextStyle &labelMedium() const { return (*this)[TextRole::labelMedium]; }
    const TextStyle &labelSmall() const { return (*this)[TextRole::labelSmall]; }

    // Colours interpolated; everything else from b when t >= 0.5.
    static TextTheme lerp(const TextTheme &a, const TextTheme &b, double t);

    bool operator==(const TextTheme &) const = default;
};

struct TextThemes
{
    static const TextTheme &veltrana();
    static const TextTheme &midnight();
};

// The text theme screens read: the fifteen styles of the theme, and the monospaced style
// (Spline Sans Mono with the size, weight, spacing and colour of body medium).
class VeltranaTypography : public TextTheme
{
public:
    explicit VeltranaTypography(const TextTheme &theme);
    const TextStyle &monospace() const { return _monospace; }

private:
    TextStyle _monospace;
};

} // namespace veltrana
