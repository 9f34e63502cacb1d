/*
 * Starts the program: it makes the application, lets a program already running take over this
 * start if it can, and otherwise opens the main window and runs the event loop until it ends.
 */
#include "app/shell/app_main.h"
#include "app/shell/links/application_bus.h"
#include "app/shell/links/link_handoff.h"
#include "app/shell/root/splash_screen.h"
#include "app/ui/theme/start_font_preparation.h"
#include "host/main_window.h"
#include "host/preferences.h"
#include "host/start_probe.h"
#include "lib/support/start_marks.h"
#include "veltrana_version.h"

#include <QApplication>
#include <QSettings>

#include <cstdio>

int main(int argc, char **argv)
{
    veltrana::markStartStage("main");
    // Made ready while the application and its window are made.
    veltrana::StartFontPreparation startFonts;
    QApplication app(argc, argv);
    const auto startFontsFinish = startFonts.continueWith(app, veltrana::splashScreenTexts());
    veltrana::markStartStage("application-made");
    veltrana::host::installStartProbe(app);
    // These names must be set before the QSettings below is made, as its default constructor
    // derives the file's place from them.
    QApplication::setOrganizationName(QStringLiteral(VELTRANA_ORGANIZATION_NAME));
    QApplication::setApplicationName(QStringLiteral(VELTRANA_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral(VELTRANA_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);
    // The link handoff is tried only when the bus did not take this start; either one succeeding
    // ends the process before a window is made.
    if (veltrana::startApplicationBus(QApplication::arguments()) || veltrana::startLinkHandoff(QApplication::arguments())) {
        // The running program took this start's link, or was asked for its window.
        std::fprintf(stderr, "%s\n", qPrintable(veltrana::handedOverNotice(QApplication::arguments())));
        return 0;
    }
    if (const QString unreachable = veltrana::unreachableNotice(); !unreachable.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(unreachable));

    QSettings settings;
    veltrana::host::makePreferencesFilePrivate(settings.fileName());

    // The window keeps a reference to settings, so settings is declared first and destroyed last.
    veltrana::host::MainWindow window(settings, &veltranaAppMain);
    veltrana::markStartStage("window-made");
    window.show();
    veltrana::markStartStage("window-shown");
    const int result = app.exec();
    settings.sync();
    return result;
}
