/*
 * Gathers the colours, text styles, lengths and switches of each component into a plain value
 * struct that can be compared with ==. Lengths and switches have their defaults here, while
 * colours start out as invalid QColors, so code that builds a theme and skips a colour leaves it
 * invalid. The holder macro near the end pairs a struct with two static accessors that return
 * const references. Only the declarations are here: the values come from the accessors'
 * definitions in a source file.
 */
#pragma once

// The themed variants of the components the screens use, one struct per component, and
// their holders (a light `veltrana` and a dark `midnight` member each, built on first use
// and kept for the life of the process). The style (veltrana_style.h) and the painted
// widgets read them; lengths are logical pixels.

#include "app/core/utils/signature_border.h"
#include "app/ui/theme/text_theme.h"

#include <QColor>
#include <QMarginsF>
#include <QSizeF>

#include <optional>

namespace veltrana {

// Compares corner by corner, for the hand-written comparisons of CardTheme and
// InputDecorationTheme below; one differing corner is enough to make two shapes unequal.
inline bool sameRadii(const CornerRadii &a, const CornerRadii &b)
{
    return a.topLeft == b.topLeft && a.topRight == b.topRight && a.bottomRight == b.bottomRight &&
           a.bottomLeft == b.bottomLeft;
}

struct AppBarTheme
{
    // A default-made QColor is invalid, which is a different value from a transparent one, so a
    // theme that leaves this unset is not equal to one that sets it to transparent.
    QColor background;
    double elevation = 0;
    QColor shadowColor;
    QColor surfaceTint;
    QColor iconColor;
    std::optional<QColor> foreground{};
    bool centerTitle = true;
    TextStyle titleStyle;
    bool darkStatusIcons = true; // the system overlay: dark icons over a light bar
    bool operator==(const AppBarTheme &) const = default;
};

struct BottomNavigationBarTheme
{
    QColor background;
    double selectedIconSize = 28;
    double unselectedIconSize = 24;
    QColor selectedItemColor;
    QColor unselectedItemColor;
    TextStyle selectedLabelStyle;
    TextStyle unselectedLabelStyle;
    bool showSelectedLabels = true;
    bool showUnselectedLabels = true;
    bool enableFeedback = true;
    bool fixed = true;
    bool operator==(const BottomNavigationBarTheme &) const = default;
};

struct CardTheme
{
    QColor color;
    QColor shadowColor;
    double elevation = 4;
    double margin = 0;
    CornerRadii shape = signatureBorder;
    bool clipHardEdge = true;
    // Written out by hand, with the shape going through sameRadii. A field added to the struct
    // must be added here too, or two themes that differ only in that field compare equal.
    bool operator==(const CardTheme &o) const
    {
        return color == o.color && shadowColor == o.shadowColor && elevation == o.elevation && margin == o.margin &&
               clipHardEdge == o.clipHardEdge && sameRadii(shape, o.shape);
    }
};

struct CheckboxTheme
{
    QColor checkColor;
    bool paddedTapTarget = true;
    bool operator==(const CheckboxTheme &) const = default;
};

struct ChipTheme
{
    // QMarginsF takes left, top, right, bottom: 8 at each side and 4 above and below, 16 in width
    // and 8 in height altogether.
    QMarginsF padding{8, 4, 8, 4};
    TextStyle labelStyle; // stadium shape, no side
    QColor iconColor;
    double iconSize = 18;
    bool operator==(const ChipTheme &) const = default;
};

struct InputDecorationTheme
{
    TextStyle labelStyle;
    TextStyle hintStyle;
    bool dense = true;
    QMarginsF contentPadding{22, 8, 22, 8};
    QColor prefixIconColor;
    bool filled = true;
    QColor fillColor;
    QColor focusColor;
    QColor borderColor; // one side for the enabled, focused, disabled and plain borders
    double borderWidth = 1;
    double gapPadding = 4;
    CornerRadii radii = signatureBorder;
    bool alignLabelWithHint = false;
    // Also lists its fields by hand, so a new field needs a term here as well.
    bool operator==(const InputDecorationTheme &o) const
    {
        return labelStyle == o.labelStyle && hintStyle == o.hintStyle && dense == o.dense &&
               contentPadding == o.contentPadding && prefixIconColor == o.prefixIconColor && filled == o.filled &&
               fillColor == o.fillColor && focusColor == o.focusColor && borderColor == o.borderColor &&
               borderWidth == o.borderWidth && gapPadding == o.gapPadding && sameRadii(radii, o.radii) &&
               alignLabelWithHint == o.alignLabelWithHint;
    }
};

struct DropdownMenuTheme
{
    InputDecorationTheme inputDecoration;
    // The default comparison calls the hand-written one of InputDecorationTheme, so a field left
    // out there goes unnoticed here too.
    bool operator==(const DropdownMenuTheme &) const = default;
};

struct ListTileTheme
{
    QColor selectedColor;
    QColor iconColor;
    std::optional<QColor> textColor{};
    bool operator==(const ListTileTheme &) const = default;
};

struct NavigationRailTheme
{
    QColor background;
    double elevation = 6;
    TextStyle unselectedLabelStyle;
    TextStyle selectedLabelStyle;
    QColor unselectedIconColor;
    QColor selectedIconColor;
    bool allLabels = true;
    QColor indicatorColor;
    bool operator==(const NavigationRailTheme &) const = default;
};

struct ScrollbarTheme
{
    QColor thumb;
    QColor track;
    QColor trackBorder;
    bool operator==(const ScrollbarTheme &) const = default;
};

struct SegmentedButtonTheme
{
    QColor selectedBackground;
    QColor background;
    QColor selectedForeground;
    QColor foreground;
    QColor side; // 1 pixel, solid
    bool operator==(const SegmentedButtonTheme &) const = default;
};

struct SwitchTheme
{
    QColor selectedThumb;
    QColor thumb;
    QColor selectedTrack;
    QColor track;
    bool operator==(const SwitchTheme &) const = default;
};

struct TabBarTheme
{
    QColor indicatorColor; // the triangular indicator
    double barHeight = 3;
    // Half the base equals the height (12 / 2 = 6), so a triangle with its tip centred over the
    // base has sides at 45 degrees; changing one length alone changes that slope.
    double triangleBase = 12;
    double triangleHeight = 6;
    bool indicatorSizeLabel = true;
    double dividerHeight = 0;
    QColor labelColor;
    TextStyle labelStyle;
    QColor unselectedLabelColor;
    TextStyle unselectedLabelStyle;
    bool centered = true;
    bool operator==(const TabBarTheme &) const = default;
};

struct TextButtonTheme
{
    TextStyle textStyle;
    QColor foreground;
    QColor disabledForeground;
    QColor pressedBackground;
    QColor overlay;
    QMarginsF padding{16, 0, 16, 0};
    double radius = 8;
    bool operator==(const TextButtonTheme &) const = default;
};

struct TextSelectionTheme
{
    QColor cursorColor;
    QColor selectionColor;
    QColor handleColor;
    bool operator==(const TextSelectionTheme &) const = default;
};

struct LegacyButtonTheme
{
    QSizeF minimumSize{88, 36};
    // Takes 34 of the width and 26 of the height. Where the minimum size of 88 by 36 includes the
    // padding, a label wider than 54 or taller than 10 makes the button grow past it.
    QMarginsF padding{17, 13, 17, 13};
    QColor buttonColor;
    QColor disabledColor;
    bool accentText = true;
    bool padded = true;
    bool operator==(const LegacyButtonTheme &) const = default;
};

// The elevated button: the application's filled action button.
struct ElevatedButtonStyle
{
    QColor background;
    QColor disabledBackground;
    QColor foreground;
    QColor overlay;
    double elevation = 0;
    double pressedElevation = 7;
    QMarginsF padding{27, 8, 27, 8};
    // Bounds the width only; a height of 0 sets no lower limit. With 27 of padding at each side, a
    // label wider than 42 (96 - 54) passes the minimum where that includes the padding.
    QSizeF minimumSize{96, 0};
    double pressedRadius = 48; // all corners while pressed; the signature shape otherwise
    bool operator==(const ElevatedButtonStyle &) const = default;
};

struct ElevatedButtonTheme
{
    ElevatedButtonStyle style;
    bool operator==(const ElevatedButtonTheme &) const = default;
};

// Neither this struct nor FloatingActionButtonTheme has a holder in the list below, so there is no
// shared light or dark instance of them to ask for here.
struct DividerTheme
{
    QColor color;
    double space = 1;
    // Thinner than the space it stands in: of the 1 pixel reserved, the line covers 0.3.
    double thickness = 0.3;
    bool operator==(const DividerTheme &) const = default;
};

struct FloatingActionButtonTheme
{
    QColor foreground;
    QColor background;
    double disabledElevation = 0;
    bool operator==(const FloatingActionButtonTheme &) const = default;
};

// Declares a holder without defining its accessors, so each line that uses the macro needs both
// functions defined in one source file, or a call to them fails to link. They return references,
// so a caller that wants to alter a theme must copy it first.
#define VELTRANA_THEME_HOLDER(Holder, Type)                                                                           \
    struct Holder                                                                                                      \
    {                                                                                                                  \
        static const Type &veltrana();                                                                                 \
        static const Type &midnight();                                                                                 \
    };

// The holder's name does not always follow the type's: ButtonStyles gives an ElevatedButtonStyle,
// ButtonThemes a LegacyButtonTheme, and ElevatedButtonThemes the struct that wraps an
// ElevatedButtonStyle. Check the second argument before using one.
VELTRANA_THEME_HOLDER(AppBarThemes, AppBarTheme)
VELTRANA_THEME_HOLDER(BottomNavigationBarThemes, BottomNavigationBarTheme)
VELTRANA_THEME_HOLDER(ButtonStyles, ElevatedButtonStyle)
VELTRANA_THEME_HOLDER(ButtonThemes, LegacyButtonTheme)
VELTRANA_THEME_HOLDER(CardThemes, CardTheme)
VELTRANA_THEME_HOLDER(CheckboxThemes, CheckboxTheme)
VELTRANA_THEME_HOLDER(ChipThemes, ChipTheme)
VELTRANA_THEME_HOLDER(DropdownMenuThemes, DropdownMenuTheme)
VELTRANA_THEME_HOLDER(ElevatedButtonThemes, ElevatedButtonTheme)
VELTRANA_THEME_HOLDER(InputDecorationThemes, InputDecorationTheme)
VELTRANA_THEME_HOLDER(ListTileThemes, ListTileTheme)
VELTRANA_THEME_HOLDER(NavigationRailThemes, NavigationRailTheme)
VELTRANA_THEME_HOLDER(ScrollbarThemes, ScrollbarTheme)
VELTRANA_THEME_HOLDER(SegmentedButtonThemes, SegmentedButtonTheme)
VELTRANA_THEME_HOLDER(SwitchThemes, SwitchTheme)
VELTRANA_THEME_HOLDER(TabBarThemes, TabBarTheme)
VELTRANA_THEME_HOLDER(TextButtonsThemes, TextButtonTheme)
VELTRANA_THEME_HOLDER(TextSelectionThemes, TextSelectionTheme)

#undef VELTRANA_THEME_HOLDER

} // namespace veltrana
