/*
 * Keeps the window's place between runs under one settings key, and calls the App's entry only
 * once the plug-ins are registered.
 */
#include "host/main_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace veltrana::host {

namespace {
const QString kGeometryKey = QStringLiteral("mainWindow/geometry");
}

MainWindow::MainWindow(QSettings &settings, AppEntry appEntry, QWidget *parent)
    : QMainWindow(parent), _settings(settings)
{
    setWindowTitle(QStringLiteral("Veltrana"));
    _restoreGeometry();
    setMinimumSize(kMinimumSize);
    registerAllPlugins(_registry);
    // With an empty entry the result stays -1.
    if (appEntry)
        _appEntryResult = appEntry(this);
}

void MainWindow::_restoreGeometry()
{
    // A first start, or data Qt refuses, gets the default size, centred: on a free area of 1920 x
    // 1080 at the origin, the corner lands at (360, 140).
    const QByteArray saved = _settings.value(kGeometryKey).toByteArray();
    if (saved.isEmpty() || !restoreGeometry(saved)) {
        resize(kDefaultSize);
        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), kDefaultSize);
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    _settings.setValue(kGeometryKey, saveGeometry());
    _settings.sync();
    QMainWindow::closeEvent(event);
}

} // namespace veltrana::host
