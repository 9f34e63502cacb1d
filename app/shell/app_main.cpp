#include "app/shell/app_main.h"

#include "app/shell/startup/app_wrapper.h"
#include "app/shell/startup/uncaught_error_tracking_service.h"
#include "app/ui/theme/theme.h"

#include <QMainWindow>

int veltranaAppMain(QMainWindow *window)
{
    if (!window)
        return 1;
    // From here on, an error escaping any detached task ends in the tracker.
    veltrana::UncaughtErrorTrackingService::instance().catchUncaughtTaskErrors();
    veltrana::Theme::install();
    auto *root = new veltrana::AppWrapper({}, window);
    root->setObjectName(QStringLiteral("appRoot"));
    window->setWindowTitle(QStringLiteral("Veltrana"));
    window->setCentralWidget(root);
    return 0;
}
