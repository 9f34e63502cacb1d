/*
 * Keeps the user's theme choice as observable state, loads it from the preferences, saves changes
 * and turns it into concrete themes. create() starts the load in the background, and initialized
 * becomes true when it ends, whether or not it succeeded. setTheme() changes the observable first
 * and the preferences second. The free functions do the mapping between stored text, option and
 * theme, so a choice can also be resolved without a store.
 */
#include "app/shell/root/app_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/stores/session_preferences.h"
#include "app/ui/theme/color_math.h"

#include "lib/async/spawn.h"

#include <QSettings>

#include <array>
#include <stdexcept>

namespace veltrana {

namespace {

// These strings are what setTheme() writes to the preferences and are looked up in both
// directions. Changing one would make choices already saved under it read back as system.
constexpr std::array<std::pair<AppThemeOption, std::string_view>, 4> kOptionNames{{
    {AppThemeOption::system, "system"},
    {AppThemeOption::light, "light"},
    {AppThemeOption::dark, "dark"},
    {AppThemeOption::neonNoir, "neonNoir"},
}};

ColorScheme neonNoirScheme()
{
    // The seed fills in the whole scheme first; colours not assigned below keep their derived
    // values.
    ColorScheme s = ColorScheme::fromSeed(argb(0xFFFF2D95), Brightness::dark);
    s.primary = argb(0xFFFF2D95);
    s.onPrimary = argb(0xFFFFFFFF);
    s.secondary = argb(0xFFB14DFF);
    s.onSecondary = argb(0xFFFFFFFF);
    s.tertiary = argb(0xFF7A5CFF);
    s.surface = argb(0xFF17101F);
    s.onSurface = argb(0xFFEDE3FF);
    s.onSurfaceVariant = argb(0xFFB9A9D6);
    s.error = argb(0xFFFF5370);
    s.outline = argb(0xFF3A2A4D);
    return s;
}

} // namespace

std::string_view appThemeOptionName(AppThemeOption option)
{
    for (const auto &entry : kOptionNames) {
        if (entry.first == option)
            return entry.second;
    }
    return "system";
}

std::optional<AppThemeOption> appThemeOptionFromName(std::string_view name)
{
    // The match is exact and case-sensitive: "dark" is found, "Dark" gives nothing.
    for (const auto &entry : kOptionNames) {
        if (entry.second == name)
            return entry.first;
    }
    return std::nullopt;
}

VeltranaAppStore::VeltranaAppStore() : StoreBase("VeltranaAppStore") {}

std::shared_ptr<VeltranaAppStore> VeltranaAppStore::create()
{
    std::shared_ptr<VeltranaAppStore> store(new VeltranaAppStore());
    // _init() calls shared_from_this(), so it can start only after a shared_ptr owns the store.
    async::spawn(store->_init(), "VeltranaAppStore._init");
    return store;
}

QCoro::Task<> VeltranaAppStore::_init()
{
    const auto self = shared_from_this(); // alive for the whole read
    try {
        if (const std::shared_ptr<QSettings> preferences = maybeSharedPreferences()) {
            const AppThemeOption chosen = storedThemeChoice(*preferences);
            // QSettings reports trouble through its status, not by throwing. Checking it before
            // the choice is applied keeps the default theme after a failed read and sends the
            // error to the handler below.
            if (preferences->status() != QSettings::NoError)
                throw VeltranaException("the preferences could not be read");
            action("_init", [&] { preferredTheme.set(chosen); });
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logFailure("VeltranaAppStore._init error", error);
        action("_init", [&] { exception.set(toException(error)); });
    }
    // Also reached after a failure, so code waiting for initialized is not left hanging; exception
    // tells the two outcomes apart.
    action("_init", [&] { initialized.set(true); });
    co_return;
}

AppThemeMode VeltranaAppStore::themeMode() const
{
    switch (preferredTheme.get()) {
    case AppThemeOption::system: return AppThemeMode::system;
    case AppThemeOption::light: return AppThemeMode::light;
    case AppThemeOption::dark:
    case AppThemeOption::neonNoir: return AppThemeMode::dark;
    }
    return AppThemeMode::system;
}

const AppTheme &VeltranaAppStore::lightTheme() const
{
    // Neon noir fills both the light and the dark slot, so it looks the same whichever of them is
    // picked.
    return preferredTheme.get() == AppThemeOption::neonNoir ? neonNoirTheme() : AppThemes::veltrana();
}

const AppTheme &VeltranaAppStore::darkTheme() const
{
    return preferredTheme.get() == AppThemeOption::neonNoir ? neonNoirTheme() : AppThemes::midnight();
}

const AppTheme &VeltranaAppStore::effectiveTheme(bool systemIsDark) const
{
    return themeForChoice(preferredTheme.get(), systemIsDark);
}

AppThemeOption storedThemeChoice(const QSettings &preferences)
{
    const QVariant stored = preferences.value(QString::fromLatin1(VeltranaAppStore::kThemeKey));
    // Once the newer key exists it decides alone: an unknown name such as "sepia" gives system,
    // and the legacy key is not consulted.
    if (stored.isValid())
        return appThemeOptionFromName(stored.toString().toStdString()).value_or(AppThemeOption::system);
    // From the legacy key only "dark" carries over; any other value, or none, means system.
    if (preferences.value(QString::fromLatin1(VeltranaAppStore::kLegacyThemeModeKey)).toString() == QLatin1String("dark"))
        return AppThemeOption::dark;
    return AppThemeOption::system;
}

const AppTheme &themeForChoice(AppThemeOption option, bool systemIsDark)
{
    switch (option) {
    case AppThemeOption::light: return AppThemes::veltrana();
    case AppThemeOption::dark: return AppThemes::midnight();
    case AppThemeOption::neonNoir: return neonNoirTheme();
    case AppThemeOption::system: break;
    }
    return systemIsDark ? AppThemes::midnight() : AppThemes::veltrana();
}

QCoro::Task<> VeltranaAppStore::setTheme(AppThemeOption option)
{
    const auto self = shared_from_this();
    // Applied before saving, so the new theme stays in use for this session even if the write
    // below fails and throws.
    action("setTheme", [&] { preferredTheme.set(option); });
    if (const std::shared_ptr<QSettings> preferences = maybeSharedPreferences()) {
        preferences->setValue(QString::fromLatin1(kThemeKey),
                              QString::fromLatin1(appThemeOptionName(option).data(),
                                                  qsizetype(appThemeOptionName(option).size())));
        // Writes now instead of at some later point, so that the status checked next reflects this
        // save.
        preferences->sync();
        if (preferences->status() != QSettings::NoError)
            throw VeltranaException("the theme choice could not be saved");
    }
    co_return;
}

std::string VeltranaAppStore::toString() const
{
    // peek() reads without subscribing, so describing the store inside a reaction does not make
    // that reaction depend on these values.
    const std::exception_ptr error = exception.peek();
    return textForm({{"initialized", initialized.peek() ? "true" : "false"},
                     {"exception", error ? describe(error) : "null"},
                     {"preferredTheme", "AppThemeOption." + std::string(appThemeOptionName(preferredTheme.peek()))}});
}

const AppTheme &neonNoirTheme()
{
    // Built on first use and kept for the life of the program, which is what makes returning a
    // reference valid.
    static const AppTheme theme = [] {
        AppTheme t = AppThemes::midnight();
        t.colorScheme = neonNoirScheme();
        t.scaffoldBackground = argb(0xFF0B0710);
        t.canvasColor = argb(0xFF0B0710);
        t.appBar.background = argb(0xFF0B0710);
        t.appBar.foreground = argb(0xFFEDE3FF);
        t.appBar.surfaceTint = Qt::transparent;
        return t;
    }();
    return theme;
}

AppTheme readableAppBar(const AppTheme &theme)
{
    AppTheme t = theme;
    // A theme without an app bar colour of its own falls back to the primary colour, so the
    // contrast below is computed against a real colour.
    const QColor background = theme.appBar.background.isValid() ? theme.appBar.background : theme.colorScheme.primary;
    const QColor foreground = contrastOn(background);
    t.iconColor = theme.colorScheme.onSurface;
    t.appBar.background = background;
    t.appBar.foreground = foreground;
    t.appBar.surfaceTint = Qt::transparent;
    t.appBar.shadowColor = Qt::transparent;
    t.appBar.elevation = 0;
    t.appBar.iconColor = foreground;
    const TextStyle &title = theme.appBar.titleStyle.family.isEmpty() ? theme.textTheme.titleMedium()
                                                                               : theme.appBar.titleStyle;
    t.appBar.titleStyle = title.withColor(foreground).withWeight(600);
    // Dark status icons go with dark text: a white foreground has luminance 1 and gives false, a
    // black one has 0 and gives true.
    t.appBar.darkStatusIcons = !(relativeLuminance(foreground) > 0.5);
    return t;
}

} // namespace veltrana
