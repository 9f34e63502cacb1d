#pragma once

// The theme in effect for the whole application, and the one style layer that shows it.
//
// Theme::install() (once, before the first widget) registers the fonts, installs the
// application style (VeltranaStyle over Fusion) and applies the light theme. The program's
// start installs with the start-up screen's fonts only and registers the rest after its
// first frame (fonts.h). apply() makes
// another theme current: it sets the application palette and font derived from the theme,
// bumps generation() and emits changed(). With animate and animations enabled the change
// runs over 200 ms, and current() answers the interpolated theme on every frame.
//
// Widgets read tokens from current() while painting; a palette change repaints them.
// Caches of anything drawn in theme colours are keyed by generation(). Main thread only;
// needs a QApplication.

#include "app/ui/theme/app_theme.h"

#include <QObject>
#include <QPalette>

#include <memory>

class QVariantAnimation;

namespace veltrana {

class Theme final : public QObject
{
    Q_OBJECT

public:
    // Which fonts install() registers: all of them, or the start-up screen's only (none while
    // the start's font thread registers those: start_font_preparation.h).
    enum class Fonts { all, startOnly };

    static Theme &instance();
    static void install(Fonts fonts = Fonts::all);

    const AppTheme &current() const { return _current; }
    // The theme being changed to (current() once no change runs).
    const AppTheme &target() const { return _to; }
    void apply(const AppTheme &theme, bool animate = false);

    quint64 generation() const { return _generation; }
    bool isAnimating() const;

signals:
    void changed();

private:
    Theme();
    void _show(const AppTheme &theme);

    AppTheme _current;
    AppTheme _from;
    AppTheme _to;
    QVariantAnimation *_animation = nullptr;
    quint64 _generation = 0;
    bool _applied = false;
};

// The palette of a theme: Window and Base in the page colour, texts in the body colour,
// Highlight in the text-selection colour, Link in brand gold, PlaceholderText in the hint
// colour of text fields, tooltips in the inverse surface; disabled texts at 38 % and disabled
// buttons at 12 % of their colour.
QPalette paletteFor(const AppTheme &theme);

// What screens read: the theme in effect, its extension colours and its text theme.
const AppTheme &currentTheme();
const DynamicColors &themeColors();
VeltranaTypography themeTextTheme();
// The fixed green of a completed task's check, the same in every theme.
QColor completedTaskGreen();

} // namespace veltrana
