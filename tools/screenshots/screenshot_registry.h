#pragma once

// The screens scripts/screenshots renders: each registers a name, how to build it, and the
// themes and window sizes it is shown in (by default both themes at 800 x 600 and
// 1440 x 900). A file of this folder registers its screens with VELTRANA_SCREENSHOT.

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace veltrana {

struct AppTheme;

namespace screenshots {

struct Context
{
    QString themeName; // "light" or "dark"
    const AppTheme *theme = nullptr;
    QSize size;
};

struct Screen
{
    QString name;
    // Builds the screen (a top-level widget the tool sizes, shows and grabs).
    std::function<QWidget *(const Context &)> build;
    // Runs once the screen is shown and laid out, before the grab (e.g. shows a snackbar).
    std::function<void(QWidget *, const Context &)> prepare{};
    QList<QSize> sizes{QSize(800, 600), QSize(1440, 900)};
    QStringList themes{QStringLiteral("light"), QStringLiteral("dark")};
};

class Registry
{
public:
    static Registry &instance();
    bool add(Screen screen);
    const QList<Screen> &screens() const { return _screens; }

private:
    QList<Screen> _screens;
};

} // namespace screenshots
} // namespace veltrana

#define VELTRANA_SCREENSHOT_CONCAT2(a, b) a##b
#define VELTRANA_SCREENSHOT_CONCAT(a, b) VELTRANA_SCREENSHOT_CONCAT2(a, b)
// VELTRANA_SCREENSHOT(Screen{...}); at namespace scope registers a screen.
#define VELTRANA_SCREENSHOT(...)                                                                                       \
    static const bool VELTRANA_SCREENSHOT_CONCAT(veltranaScreenshot_, __COUNTER__) =                                      \
        ::veltrana::screenshots::Registry::instance().add(__VA_ARGS__)
