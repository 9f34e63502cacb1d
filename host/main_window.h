#pragma once

#include "host/plugin_registry.h"

#include <QMainWindow>

#include <functional>

class QSettings;

namespace veltrana::host {

// The one main window of the program. On construction it restores its last geometry,
// holds a minimum size of 800 x 600, registers the platform plug-ins and then hands
// itself to the App's entry. It saves its geometry when it closes.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    using AppEntry = std::function<int(QMainWindow *)>;

    static constexpr QSize kMinimumSize{800, 600};
    static constexpr QSize kDefaultSize{1200, 800};

    MainWindow(QSettings &settings, AppEntry appEntry, QWidget *parent = nullptr);

    const PluginRegistry &pluginRegistry() const { return _registry; }
    int appEntryResult() const { return _appEntryResult; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void _restoreGeometry();

    QSettings &_settings;
    PluginRegistry _registry;
    int _appEntryResult = -1;
};

} // namespace veltrana::host
