#include "app/shell/app_main.h"

#include "app/shell/root/veltrana_app.h"
#include "app/ui/theme/theme.h"

#include <QMainWindow>

int veltranaAppMain(QMainWindow *window)
{
    if (!window)
        return 1;
    veltrana::Theme::install();
    auto *root = new veltrana::VeltranaApp({}, window);
    root->setObjectName(QStringLiteral("appRoot"));
    window->setWindowTitle(QStringLiteral("Veltrana"));
    window->setCentralWidget(root);
    return 0;
}
