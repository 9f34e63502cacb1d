/*
 * Holds the light and dark values of the component themes. In the unnamed namespace, one function
 * per component takes a dark flag and returns a filled struct; the macro further down wraps it in
 * a holder whose veltrana() passes false and midnight() passes true, storing the result on the
 * first call. Dropdown and elevated button themes are instead built from another holder's stored
 * value. Text styles come through texts() with the same flag, so they match the colours in
 * brightness.
 */
#include "app/ui/theme/component_themes.h"

#include "app/ui/theme/color_math.h"

namespace veltrana {

namespace {

const TextTheme &texts(bool dark) { return dark ? TextThemes::midnight() : TextThemes::veltrana(); }

AppBarTheme appBar(bool dark)
{
    AppBarTheme t;
    t.background = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    t.elevation = 0;
    t.shadowColor = dark ? argb(0xFFA5A5A5) : argb(0xFF635544);
    t.surfaceTint = dark ? argb(0xFF170015) : argb(0xFFFFFFFF);
    t.iconColor = argb(0xFFC58D4B);
    t.centerTitle = true;
    t.titleStyle = texts(dark).titleMedium();
    // Status icons contrast with the bar: dark ones on the white background, light ones on the
    // dark background.
    t.darkStatusIcons = !dark;
    return t;
}

BottomNavigationBarTheme bottomNavigationBar(bool dark)
{
    BottomNavigationBarTheme t;
    t.background = dark ? argb(0xFF232323) : argb(0xFFFFFBF7);
    t.selectedItemColor = dark ? argb(0xFFC58D4B) : argb(0xFFE3A156);
    t.unselectedItemColor = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
    // The const reference keeps the style usable for the whole function even if labelSmall()
    // returns a temporary.
    const TextStyle &label = texts(dark).labelSmall();
    t.selectedLabelStyle = dark ? label.withWeight(900).withColor(argb(0xFFC58D4B)) : label.withWeight(900);
    // In dark both label styles have weight 900 and only colour separates them; in light the
    // colour is left alone and only the selected style is given weight 900.
    t.unselectedLabelStyle = dark ? label.withWeight(900).withColor(argb(0xFFE0BB88)) : label;
    return t;
}

CardTheme card(bool dark)
{
    CardTheme t;
    t.color = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    t.shadowColor = argb(0xDD000000);
    return t;
}

// The parameter is unnamed because both themes share these values; it stays in the signature since
// the holder macro passes a bool.
CheckboxTheme checkbox(bool)
{
    return CheckboxTheme{argb(0xFFFFFFFF), true};
}

ChipTheme chip(bool dark)
{
    ChipTheme t;
    t.labelStyle = texts(dark).bodyMedium();
    t.iconColor = argb(0xFFC58D4B);
    return t;
}

InputDecorationTheme inputDecoration(bool dark)
{
    InputDecorationTheme t;
    // withOpacity sets alpha outright: 0.8 becomes 204 of 255. The fill below, at 0.4, becomes
    // 102, so what lies under the field shows through.
    const QColor hint = withOpacity(dark ? argb(0xFFE0BB88) : argb(0xFF635544), 0.8);
    t.labelStyle = texts(dark).bodyMedium().withColor(hint);
    // Takes over the finished label style, so it must come after the line above.
    t.hintStyle = t.labelStyle;
    t.prefixIconColor = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
    t.fillColor = withOpacity(dark ? argb(0xFF322121) : argb(0xFFFFEAD1), 0.4);
    t.focusColor = withOpacity(argb(0xFFE8C59E), 0.3);
    t.borderColor = dark ? argb(0xFF232323) : argb(0xFFFFFBF7);
    return t;
}

ListTileTheme listTile(bool dark)
{
    ListTileTheme t;
    t.selectedColor = argb(0xFFC58D4B);
    t.iconColor = argb(0xFFC58D4B);
    // Only dark sets a text colour; light keeps whatever ListTileTheme initialises the field to.
    if (dark)
        t.textColor = argb(0xFFE6E6E6);
    return t;
}

NavigationRailTheme navigationRail(bool dark)
{
    NavigationRailTheme t;
    t.background = dark ? argb(0xFF232323) : argb(0xFFFFFBF7);
    const TextStyle &label = texts(dark).labelSmall();
    t.unselectedLabelStyle = label.withColor(argb(0xFFA5A5A5));
    t.selectedLabelStyle = label.withColor(dark ? argb(0xFFE0BB88) : argb(0xFF635544));
    t.unselectedIconColor = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
    t.selectedIconColor = argb(0xFFC58D4B);
    // Alpha 51 of 255, a tint of gold over the rail background rather than a solid patch.
    t.indicatorColor = withOpacity(argb(0xFFC58D4B), 0.2);
    return t;
}

ScrollbarTheme scrollbar(bool)
{
    return ScrollbarTheme{argb(0xFFC58D4B), argb(0xFFC58D4B), argb(0xFFC58D4B)};
}

SegmentedButtonTheme segmentedButton(bool dark)
{
    SegmentedButtonTheme t;
    t.selectedBackground = withOpacity(argb(0xFFC58D4B), 0.95);
    t.background = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    // Same colour as the unselected background in each theme, so a selected label looks cut out of
    // the gold.
    t.selectedForeground = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    t.foreground = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
    t.side = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
    return t;
}

SwitchTheme switchTheme(bool dark)
{
    SwitchTheme t;
    t.selectedThumb = argb(0xFFC58D4B);
    t.thumb = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    t.selectedTrack = withOpacity(argb(0xFFC58D4B), 0.6);
    t.track = argb(0xFFA5A5A5);
    return t;
}

TabBarTheme tabBar(bool dark)
{
    TabBarTheme t;
    // One colour for both the indicator and the selected label, so the two cannot drift apart.
    const QColor emphasis = dark ? argb(0xFFE0BB88) : argb(0xFF635544);
    t.indicatorColor = emphasis;
    t.labelColor = emphasis;
    t.labelStyle = texts(dark).labelLarge();
    t.unselectedLabelColor = argb(0xFFA5A5A5);
    t.unselectedLabelStyle = texts(dark).bodyLarge();
    return t;
}

TextButtonTheme textButton(bool dark)
{
    TextButtonTheme t;
    // The style's own colour equals foreground in dark but not in light, where it is brown against
    // gold, so a change of label colour has to consider both.
    t.textStyle = texts(dark).labelMedium().withColor(dark ? argb(0xFFEEEEEE) : argb(0xFF635544));
    t.foreground = dark ? argb(0xFFEEEEEE) : argb(0xFFC58D4B);
    t.disabledForeground = argb(0xFF808386);
    t.pressedBackground = dark ? argb(0x1481A3E6) : argb(0x144E9BDE); // alpha 20 of 255
    t.overlay = argb(0x32C58D4B);                                     // alpha 50 of 255
    return t;
}

TextSelectionTheme textSelection(bool dark)
{
    const QColor ink = dark ? argb(0xFFE6E6E6) : argb(0xFF191919);
    // Filled by position: the first and last values are the opaque ink, the middle one the same
    // ink at alpha 128.
    return TextSelectionTheme{ink, withOpacity(ink, 0.5), ink};
}

LegacyButtonTheme legacyButton(bool dark)
{
    LegacyButtonTheme t;
    t.buttonColor = dark ? argb(0xFF81A3E6) : argb(0xFF4E9BDE);
    // Derived from buttonColor, which must already be set; alpha becomes 102.
    t.disabledColor = withOpacity(t.buttonColor, 0.4);
    return t;
}

ElevatedButtonStyle elevatedButtonStyle(bool)
{
    ElevatedButtonStyle s;
    s.background = argb(0xFFB07D43);
    s.disabledBackground = withOpacity(argb(0xFFB07D43), 0.4);
    s.foreground = argb(0xFFFFFFFF);
    s.overlay = argb(0x1F000000);
    return s;
}

} // namespace

// Defines both accessors of a holder. Each has its own static, built by make on the first call and
// shared by const reference from then on. A new component needs its function above, a declared
// holder and one line in the list below.
#define VELTRANA_THEME_HOLDER_IMPL(Holder, Type, make)                                                                \
    const Type &Holder::veltrana()                                                                                     \
    {                                                                                                                  \
        static const Type value = make(false);                                                                         \
        return value;                                                                                                  \
    }                                                                                                                  \
    const Type &Holder::midnight()                                                                                     \
    {                                                                                                                  \
        static const Type value = make(true);                                                                          \
        return value;                                                                                                  \
    }

// These stay outside the unnamed namespace, because a member function can only be defined in a
// namespace that encloses its class. Mind the similar holder names: ButtonStyles goes with
// elevatedButtonStyle, ButtonThemes with legacyButton.
VELTRANA_THEME_HOLDER_IMPL(AppBarThemes, AppBarTheme, appBar)
VELTRANA_THEME_HOLDER_IMPL(BottomNavigationBarThemes, BottomNavigationBarTheme, bottomNavigationBar)
VELTRANA_THEME_HOLDER_IMPL(ButtonStyles, ElevatedButtonStyle, elevatedButtonStyle)
VELTRANA_THEME_HOLDER_IMPL(ButtonThemes, LegacyButtonTheme, legacyButton)
VELTRANA_THEME_HOLDER_IMPL(CardThemes, CardTheme, card)
VELTRANA_THEME_HOLDER_IMPL(CheckboxThemes, CheckboxTheme, checkbox)
VELTRANA_THEME_HOLDER_IMPL(ChipThemes, ChipTheme, chip)
VELTRANA_THEME_HOLDER_IMPL(InputDecorationThemes, InputDecorationTheme, inputDecoration)
VELTRANA_THEME_HOLDER_IMPL(ListTileThemes, ListTileTheme, listTile)
VELTRANA_THEME_HOLDER_IMPL(NavigationRailThemes, NavigationRailTheme, navigationRail)
VELTRANA_THEME_HOLDER_IMPL(ScrollbarThemes, ScrollbarTheme, scrollbar)
VELTRANA_THEME_HOLDER_IMPL(SegmentedButtonThemes, SegmentedButtonTheme, segmentedButton)
VELTRANA_THEME_HOLDER_IMPL(SwitchThemes, SwitchTheme, switchTheme)
VELTRANA_THEME_HOLDER_IMPL(TabBarThemes, TabBarTheme, tabBar)
VELTRANA_THEME_HOLDER_IMPL(TextButtonsThemes, TextButtonTheme, textButton)
VELTRANA_THEME_HOLDER_IMPL(TextSelectionThemes, TextSelectionTheme, textSelection)

#undef VELTRANA_THEME_HOLDER_IMPL

const DropdownMenuTheme &DropdownMenuThemes::veltrana()
{
    // Going through the holder, rather than calling inputDecoration() again, starts menus and text
    // fields from the same stored value; the call builds that value if it does not exist yet.
    static const DropdownMenuTheme value{InputDecorationThemes::veltrana()};
    return value;
}

const DropdownMenuTheme &DropdownMenuThemes::midnight()
{
    static const DropdownMenuTheme value{InputDecorationThemes::midnight()};
    return value;
}

const ElevatedButtonTheme &ElevatedButtonThemes::veltrana()
{
    // ButtonStyles supplies the style, so an edit to elevatedButtonStyle() reaches this theme too.
    static const ElevatedButtonTheme value{ButtonStyles::veltrana()};
    return value;
}

const ElevatedButtonTheme &ElevatedButtonThemes::midnight()
{
    static const ElevatedButtonTheme value{ButtonStyles::midnight()};
    return value;
}

} // namespace veltrana
