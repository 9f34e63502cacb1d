#pragma once

// A complete theme: brightness, the colours of the page, the colour scheme, the text theme,
// every component theme and the two theme extensions. AppThemes holds the application's
// light theme `veltrana` and dark theme `midnight`, each built on first use and kept for the
// life of the process. A theme is a value: derived themes (a different scheme, a readable
// app bar) are copies with fields replaced.

#include "app/ui/theme/color_scheme.h"
#include "app/ui/theme/component_themes.h"
#include "app/ui/theme/dynamic_colors.h"
#include "app/ui/theme/text_theme.h"

#include <QColor>

namespace veltrana {

struct AppTheme
{
    Brightness brightness = Brightness::light;
    QColor primaryColor;
    QColor splashColor;
    QColor highlightColor;
    QColor scaffoldBackground;
    QColor canvasColor;
    QColor hoverColor;
    DividerTheme divider;
    QColor iconColor;
    FloatingActionButtonTheme floatingActionButton;
    QColor snackBarBackground;
    QColor bottomAppBarColor;
    Brightness appleBrightness = Brightness::light; // the Apple-style override
    QColor applePrimaryColor;

    ColorScheme colorScheme;
    TextTheme textTheme;

    AppBarTheme appBar;
    BottomNavigationBarTheme bottomNavigationBar;
    CheckboxTheme checkbox;
    SwitchTheme switchTheme;
    TextButtonTheme textButton;
    LegacyButtonTheme legacyButton;
    InputDecorationTheme inputDecoration;
    CardTheme card;
    ElevatedButtonTheme elevatedButton;
    SegmentedButtonTheme segmentedButton;
    TextSelectionTheme textSelection;
    ScrollbarTheme scrollbar;
    TabBarTheme tabBar;
    NavigationRailTheme navigationRail;
    DropdownMenuTheme dropdownMenu;
    ChipTheme chip;
    ListTileTheme listTile;

    DynamicColors colors;
    DynamicButtonStyles buttonStyles;

    bool isDark() const { return brightness == Brightness::dark; }

    // Colours interpolated (scheme, text colours, page colours, extensions); the rest from b
    // once t reaches 0.5.
    static AppTheme lerp(const AppTheme &a, const AppTheme &b, double t);

    bool operator==(const AppTheme &) const = default;
};

struct AppThemes
{
    static const AppTheme &veltrana();
    static const AppTheme &midnight();
};

} // namespace veltrana
