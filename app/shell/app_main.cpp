#include "app/shell/app_main.h"

#include "app/core/logging/shared_logger.h"
#include "app/shell/root/app_store.h"
#include "app/shell/startup/app_wrapper.h"
#include "app/shell/startup/uncaught_error_tracking_service.h"
#include "app/ui/theme/desktop_color_scheme.h"
#include "app/ui/theme/fonts.h"
#include "app/ui/theme/theme.h"
#include "lib/support/start_marks.h"

#include <QMainWindow>
#include <QSettings>

int veltranaAppMain(QMainWindow *window)
{
    if (!window)
        return 1;
    veltrana::markStartStage("app-entry");
    // From here on everything the process logs goes out through the shared logger: what the
    // lower layers log through spdlog, and every error escaping a detached task (the tracker).
    veltrana::makeSharedLoggerTheDefault();
    veltrana::UncaughtErrorTrackingService::instance().catchUncaughtTaskErrors();
    // The start-up screen's fonts now, the others once its first frame is on screen.
    veltrana::Theme::install(veltrana::Theme::Fonts::startOnly);
    // The chosen theme from the first frame on (the splash included): the same choice the
    // application store reads once the services have started.
    const QSettings preferences;
    const veltrana::AppThemeOption choice = veltrana::storedThemeChoice(preferences);
    // The desktop's settings portal is asked (a call that waits for its answer) only when
    // its scheme decides the theme.
    const bool systemIsDark = choice == veltrana::AppThemeOption::system
                              && veltrana::DesktopColorScheme::instance().prefersDark();
    veltrana::Theme::instance().apply(veltrana::readableAppBar(veltrana::themeForChoice(choice, systemIsDark)));
    auto *root = new veltrana::AppWrapper(
        [] {
            veltrana::loadApplicationFonts();
            return veltrana::AppInitializer::initialize();
        },
        window, veltrana::AppWrapper::StartAt::firstFrame);
    root->setObjectName(QStringLiteral("appRoot"));
    window->setWindowTitle(QStringLiteral("Veltrana"));
    window->setCentralWidget(root);
    veltrana::markStartStage("app-entry-done");
    return 0;
}
