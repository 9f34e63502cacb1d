#pragma once

// The application store: the person's theme choice, read once from the preferences at
// start and written back on every change, and the themes that follow from it.
//
// Preferences (QSettings from maybeSharedPreferences()): "appTheme" holds the option's
// name; when it is absent, an older "themeMode" of exactly "dark" means dark (that key is
// read only, never rewritten). Without a preferences store nothing is read or written.
//
// `initialized` turns true once the first read has ended, also after a failure, which is
// logged ("VeltranaAppStore._init error") and kept in `exception`. setTheme() applies the
// choice at once, then writes it; a failed write is raised to the caller and the choice
// stays for the session.
//
// Thread rules: main thread only. Life cycle: see StoreBase.

#include "app/stores/store_base.h"
#include "app/ui/theme/app_theme.h"

#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace veltrana {

enum class AppThemeOption { system, light, dark, neonNoir };
enum class AppThemeMode { system, light, dark };

std::string_view appThemeOptionName(AppThemeOption option);
// The option of a stored name; none for an unknown name.
std::optional<AppThemeOption> appThemeOptionFromName(std::string_view name);

// The choice the preferences hold: "appTheme" (an unknown name is system), else an older
// "themeMode" of exactly "dark", else system.
AppThemeOption storedThemeChoice(const QSettings &preferences);
// The theme a choice shows: light or dark as chosen, the neon theme for neon, and for
// system the dark theme when the desktop is dark.
const AppTheme &themeForChoice(AppThemeOption option, bool systemIsDark);

class VeltranaAppStore final : public StoreBase
{
public:
    // A store that has started its first read (not awaited).
    static std::shared_ptr<VeltranaAppStore> create();

    static constexpr const char *kThemeKey = "appTheme";
    static constexpr const char *kLegacyThemeModeKey = "themeMode";

    rx::Observable<bool> initialized{elementName("initialized"), false};
    rx::Observable<AppThemeOption> preferredTheme{elementName("preferredTheme"), AppThemeOption::system};

    // Computed from preferredTheme on each read (which tracks it).
    AppThemeMode themeMode() const;
    const AppTheme &lightTheme() const;
    const AppTheme &darkTheme() const;
    // The theme to show: the dark theme for dark, and for system when the desktop is dark.
    const AppTheme &effectiveTheme(bool systemIsDark) const;

    QCoro::Task<> setTheme(AppThemeOption option);

    std::string toString() const;

private:
    VeltranaAppStore();
    QCoro::Task<> _init();
};

// The neon theme: the dark theme over a magenta-seeded scheme, near-black page and app bar.
const AppTheme &neonNoirTheme();

// A copy of the theme whose app bar is readable: its background (or the scheme's primary
// when it has none) under a contrastOn() foreground for title (title style or medium
// title, weight 600) and icons, flat, without tint or shadow, status icons light over a
// dark bar; icons elsewhere in the on-surface colour.
AppTheme readableAppBar(const AppTheme &theme);

} // namespace veltrana
