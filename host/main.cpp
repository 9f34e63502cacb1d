#include "app/shell/app_main.h"
#include "host/main_window.h"
#include "veltrana_version.h"

#include <QApplication>
#include <QFile>
#include <QSettings>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral(VELTRANA_ORGANIZATION_NAME));
    QApplication::setApplicationName(QStringLiteral(VELTRANA_APP_NAME));
    QApplication::setApplicationVersion(QStringLiteral(VELTRANA_VERSION));
    QApplication::setQuitOnLastWindowClosed(true);

    QSettings settings;
    // Preferences may hold per-user state: keep the file private to its owner.
    if (QFile::exists(settings.fileName()))
        QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    veltrana::host::MainWindow window(settings, &veltranaAppMain);
    window.show();
    const int result = app.exec();
    settings.sync();
    QFile::setPermissions(settings.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return result;
}
