#pragma once

// The App as a person starts it, for the screens' journeys: its own entry in a window,
// talking to a veltrana-backend at a URL, its files and settings in a temporary home.

#include "tests/support/scoped_environment.h"
#include "tests/support/test_support.h"

#include "app/core/backend/backend_clients.h"
#include "app/shell/app_main.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/veltrana_app.h"
#include "app/shell/startup/app_wrapper.h"
#include "app/stores/auth_store.h"
#include "lib/async/spawn.h"

#include <QMainWindow>
#include <QTemporaryDir>

namespace veltrana::test {

class AppWindow
{
public:
    AppWindow(const QString &backendUrl, const QTemporaryDir &home)
        : _backendUrl(kBackendUrlVariable, backendUrl.toStdString()),
          _dataHome("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toStdString()),
          _configHome("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toStdString())
    {
    }
    ~AppWindow() { delete window.takeCentralWidget(); } // the application goes before the services
    AppWindow(const AppWindow &) = delete;
    AppWindow &operator=(const AppWindow &) = delete;

    // Runs the App's entry and waits for the sign-in screen: the App there, else null.
    VeltranaApp *startAtSignIn()
    {
        if (veltranaAppMain(&window) != 0)
            return nullptr;
        window.resize(1000, 700);
        window.show();
        auto *wrapper = qobject_cast<AppWrapper *>(window.centralWidget());
        if (!wrapper || !waitUntil([wrapper] { return wrapper->state() == AppWrapper::State::app; }, 15000))
            return nullptr;
        VeltranaApp *app = wrapper->app();
        return waitUntil([app] { return app->root()->outcome() == RootGateOutcome::signIn; }, 10000) ? app : nullptr;
    }

    // Starts the App and signs in with the e-mail ("correct horse" as the password); the App
    // once it shows the signed-in pages, else null.
    VeltranaApp *startSignedIn(const QString &email)
    {
        VeltranaApp *app = startAtSignIn();
        if (!app)
            return nullptr;
        async::spawn(app->authStore()->attemptPasswordSignIn(email, QStringLiteral("correct horse")));
        return waitUntil([app] { return app->root()->outcome() == RootGateOutcome::app; }, 15000) ? app : nullptr;
    }

    QMainWindow window;

private:
    ScopedEnvironment _backendUrl;
    ScopedEnvironment _dataHome;
    ScopedEnvironment _configHome;
};

} // namespace veltrana::test
