/*
 * Builds the two complete themes and blends between them. assemble() fills one AppTheme from
 * literal colours and from the matching light or dark variant of each holder; AppThemes calls it
 * once per theme and hands out references to the stored results. AppTheme::lerp returns a new
 * theme and leaves both inputs unchanged.
 */
#include "app/ui/theme/app_theme.h"

#include "app/ui/theme/color_math.h"

namespace veltrana {

namespace {

AppTheme assemble(bool dark)
{
    AppTheme t;
    t.brightness = dark ? Brightness::dark : Brightness::light;
    t.primaryColor = argb(0xFFC58D4B);
    t.splashColor = dark ? argb(0x33FFFFFF) : argb(0x33C58D4B);
    t.highlightColor = dark ? argb(0x19EEEEEE) : argb(0x33FBBD79);
    t.scaffoldBackground = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    // Reads scaffoldBackground, so it has to follow that assignment; appleBrightness below depends
    // on brightness in the same way.
    t.canvasColor = t.scaffoldBackground;
    t.hoverColor = argb(0x1F000000);
    t.divider = DividerTheme{dark ? argb(0xFFFFFFFF) : argb(0xFFC58D4B), 1, 0.3};
    t.iconColor = argb(0xFFC58D4B);
    t.floatingActionButton = dark ? FloatingActionButtonTheme{argb(0xFFFFFFFF), argb(0xFF1E1E1E), 0}
                                  : FloatingActionButtonTheme{argb(0xFFC58D4B), argb(0xFFFFFFFF), 0};
    t.snackBarBackground = argb(0xFFC58D4B);
    t.bottomAppBarColor = dark ? argb(0xFF1E1E1E) : argb(0xFFFFFFFF);
    t.appleBrightness = t.brightness;
    t.applePrimaryColor = argb(0xFFC58D4B);

    t.colorScheme = dark ? ColorSchemes::midnight() : ColorSchemes::veltrana();
    t.textTheme = dark ? TextThemes::midnight() : TextThemes::veltrana();

// Selects the dark or light holder for one field. The macro relies on the locals t and dark, so it
// is undefined again right after use.
#define VELTRANA_COMPONENT(field, Holder) t.field = dark ? Holder::midnight() : Holder::veltrana()
    VELTRANA_COMPONENT(appBar, AppBarThemes);
    VELTRANA_COMPONENT(bottomNavigationBar, BottomNavigationBarThemes);
    VELTRANA_COMPONENT(checkbox, CheckboxThemes);
    VELTRANA_COMPONENT(switchTheme, SwitchThemes);
    VELTRANA_COMPONENT(textButton, TextButtonsThemes);
    VELTRANA_COMPONENT(legacyButton, ButtonThemes);
    VELTRANA_COMPONENT(inputDecoration, InputDecorationThemes);
    VELTRANA_COMPONENT(card, CardThemes);
    VELTRANA_COMPONENT(elevatedButton, ElevatedButtonThemes);
    VELTRANA_COMPONENT(segmentedButton, SegmentedButtonThemes);
    VELTRANA_COMPONENT(textSelection, TextSelectionThemes);
    VELTRANA_COMPONENT(scrollbar, ScrollbarThemes);
    VELTRANA_COMPONENT(tabBar, TabBarThemes);
    VELTRANA_COMPONENT(navigationRail, NavigationRailThemes);
    VELTRANA_COMPONENT(dropdownMenu, DropdownMenuThemes);
    VELTRANA_COMPONENT(chip, ChipThemes);
#undef VELTRANA_COMPONENT
    t.listTile = dark ? ListTileThemes::midnight() : ListTileThemes::veltrana();

    t.colors = dark ? DynamicColors::dark() : DynamicColors::light();
    t.buttonStyles = dark ? DynamicButtonStyles::dark() : DynamicButtonStyles::light();
    return t;
}

} // namespace

AppTheme AppTheme::lerp(const AppTheme &a, const AppTheme &b, double t)
{
    // Starts from a whole copy, so fields not blended below, such as primaryColor and the
    // component themes, switch at once: t = 0.49 keeps a's, t = 0.5 takes b's. A field added to
    // AppTheme switches the same way until it gets its own line here.
    AppTheme out = t < 0.5 ? a : b;
    out.colorScheme = ColorScheme::lerp(a.colorScheme, b.colorScheme, t);
    out.textTheme = TextTheme::lerp(a.textTheme, b.textTheme, t);
    out.scaffoldBackground = lerpColor(a.scaffoldBackground, b.scaffoldBackground, t);
    out.canvasColor = lerpColor(a.canvasColor, b.canvasColor, t);
    out.colors = a.colors.lerp(&b.colors, t);
    out.buttonStyles = a.buttonStyles.lerp(&b.buttonStyles, t);
    return out;
}

const AppTheme &AppThemes::veltrana()
{
    // Built on the first call; C++ guarantees that concurrent first calls build it once.
    static const AppTheme theme = assemble(false);
    return theme;
}

const AppTheme &AppThemes::midnight()
{
    static const AppTheme theme = assemble(true);
    return theme;
}

} // namespace veltrana
