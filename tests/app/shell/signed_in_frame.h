#pragma once

// The whole App signed in, as a window shows it: every service started as the start-up starts
// them over an in-process backend (the router among them), the application widget with its
// routed pages, and two people: Bea, who uses this App, and Ann, a teammate acting through
// clients of her own. The App is the window itself, or (Host::mainWindow) the central widget
// of a main window, as the program places it: sheets then sit on that window, beside the App.

#include "tests/app/shell/app_start_support.h"

#include "app/core/audio/audio_service.h"
#include "app/shell/main/main_screen.h"
#include "app/shell/navigation/tab_location_memory.h"
#include "app/shell/overlay/modal_overlay.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/router_view.h"
#include "app/ui/theme/motion.h"
#include "app/ui/widgets/snack_bar.h"

#include <QApplication>
#include <QMainWindow>

#include <memory>

namespace veltrana::test {

struct SignedInFrame
{
    enum class Host { appAlone, mainWindow };

    SignedInFrame()
    {
        motion::setAnimationsEnabled(false);
        TabLocationMemory::instance() = TabLocationMemory(); // as in a new process
    }
    ~SignedInFrame()
    {
        if (mainWindow)
            mainWindow->takeCentralWidget();
        app.reset();
        mainWindow.reset();
        motion::setAnimationsEnabled(true);
    }

    // Bea signs in through the App (which shows at size) and the gate reaches `outcome`.
    bool start(QSize size, RootGateOutcome outcome = RootGateOutcome::app, Host where = Host::appAlone)
    {
        app = std::make_unique<VeltranaApp>();
        if (where == Host::mainWindow) {
            mainWindow = std::make_unique<QMainWindow>();
            mainWindow->setCentralWidget(app.get());
        }
        window()->resize(size);
        window()->show();
        QApplication::setActiveWindow(window());
        if (!reachOutcome(*app, clock, RootGateOutcome::signIn))
            return false;
        signInThroughTheStore(*app, clock, bea);
        return reachOutcome(*app, clock, outcome);
    }

    // Lets the backend's answers and the queued work arrive.
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) { advance(clock, time); }

    GoRouterService &router() { return *GoRouterService::maybeInstance(); }
    RouterView *view() const { return app->findChild<RouterView *>(); }
    MainScreen *main() const { return app->findChild<MainScreen *>(); }
    SessionStores &session() const { return *app->session(); }
    template<typename S>
    std::shared_ptr<S> store() const
    {
        return app->session()->find<S>();
    }
    ModalOverlay *overlay() const { return ModalOverlay::topmost(window()); }
    // The top-level window: the main window, else the App.
    QWidget *window() const { return mainWindow ? static_cast<QWidget *>(mainWindow.get()) : app.get(); }

    // The message of the snackbar on screen, or none.
    std::optional<QString> snackBar() const
    {
        SnackBarHost *host = SnackBarHost::of(app.get());
        auto *content = host && host->current() ? qobject_cast<SimpleSnackBarContent *>(host->current()->content())
                                                : nullptr;
        return content ? std::optional<QString>(content->message()) : std::nullopt;
    }
    // The sounds played so far.
    QStringList sounds() const { return dynamic_cast<RecordingAudioService &>(sl().get<AudioService>()).played; }

    StartedServices services;
    async::FakeClock &clock = services.clock;
    AppUserElsewhere bea{services.backend(), "bea@example.com"};
    AppUserElsewhere ann{services.backend(), "ann@example.com"};
    std::unique_ptr<VeltranaApp> app;
    std::unique_ptr<QMainWindow> mainWindow;
};

} // namespace veltrana::test
