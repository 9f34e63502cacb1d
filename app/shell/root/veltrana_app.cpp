#include "app/shell/root/veltrana_app.h"

#include "app/shell/overlay/modal_overlay.h"

#include "app/l10n/s.h"
#include "app/shell/root/app_store.h"
#include "app/shell/root/global_providers_widget.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/search_key.h"
#include "app/shell/root/veltrana_sign_in_screen.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/router/router_view.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/theme/desktop_color_scheme.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"

#include <QApplication>
#include <QShortcut>
#include <QVBoxLayout>

#include <utility>

namespace veltrana {

namespace {

// What the gate reads of the session's workspaces: a session that has not started yet
// counts as loading.
WorkspaceGateState sessionWorkspaces(const SessionStores *session)
{
    if (!session)
        return {.loading = true, .hasWorkspace = false};
    WorkspaceStore &workspaces = session->workspaceStore();
    return {.loading = workspaces.loading.get(), .hasWorkspace = workspaces.hasWorkspace.get()};
}

} // namespace

Locale VeltranaApp::locale()
{
    return Locale{QStringLiteral("en"), QStringLiteral("US")};
}

VeltranaApp::VeltranaApp(Options options, QWidget *parent) : QWidget(parent), _appStore(VeltranaAppStore::create())
{
    setObjectName(QStringLiteral("VeltranaApp"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);

    // The message tables of the application's one locale, before any page reads them.
    if (S::delegate().isSupported(locale()))
        S::loadNow(locale());

    _themeWatch = rx::reaction(
        "VeltranaApp.theme",
        [store = _appStore] {
            return std::pair(store->preferredTheme.get(), DesktopColorScheme::instance().prefersDark());
        },
        [store = _appStore](const std::pair<AppThemeOption, bool> &choice) {
            Theme::instance().apply(readableAppBar(store->effectiveTheme(choice.second)), true);
        },
        rx::ReactionOptions<std::pair<AppThemeOption, bool>>{.fireImmediately = true, .equals = {}});

    _providers = new GlobalProvidersWidget(_appStore, this);
    layout->addWidget(_providers);

    GlobalProvidersWidget *providers = _providers;
    RootGateInputs inputs;
    inputs.appInitialized = [store = _appStore] { return store->initialized.get(); };
    inputs.authInitialised = [auth = providers->authStore()] { return auth->initialised.get(); };
    inputs.somewhatAuthenticated = [providers] { return providers->signedIn(); };
    inputs.workspaces = options.workspaces ? options.workspaces
                                           : std::function<WorkspaceGateState()>([providers] {
                                                 return sessionWorkspaces(providers->session());
                                             });
    if (GoRouterService *router = GoRouterService::maybeInstance())
        inputs.ungated = [router] { return router->showsUngatedPage.get(); };
    RootGatePages pages;
    pages.signIn = [auth = providers->authStore()] { return new VeltranaSignInScreen(auth); };
    pages.createWorkspace = options.createWorkspace ? options.createWorkspace : [] {
        return ScreenEntryPoints::buildOnboardingPage();
    };
    pages.app = options.content ? options.content : std::function<QWidget *()>([]() -> QWidget * {
        QWidget *routed = RouterView::createForApplication();
        return routed ? routed : new AppBackground;
    });
    _root = new RootScreen(std::move(inputs), std::move(pages));
    _providers->setChild(_root);

    // The application's keys, with Control and with Meta, repeats included; each acts only
    // while signed in and while no sheet or dialog is open.
    const auto bindKey = [this](Qt::Key key, std::function<void()> act) {
        for (const Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
            auto *shortcut = new QShortcut(QKeySequence(QKeyCombination(modifier, key)), this);
            shortcut->setAutoRepeat(true);
            connect(shortcut, &QShortcut::activated, this, [this, act] {
                if (_providers->signedIn() && !ModalOverlay::topmost(window()))
                    act();
            });
        }
    };
    // K opens the search from any page but the search itself; where the main frame is the
    // page shown, the frame's own search action runs.
    bindKey(Qt::Key_K, [this] {
        for (QWidget *page : findChildren<QWidget *>())
            if (auto *target = dynamic_cast<SearchKeyTarget *>(page); target && page->isVisible()) {
                target->openSearch();
                return;
            }
        GoRouterService *router = GoRouterService::maybeInstance();
        if (router && router->location() != QStringLiteral("/search"))
            router->pushNamed(QStringLiteral("messagingSearch"));
    });
    // F finds a task.
    bindKey(Qt::Key_F, [this] {
        QWidget *focus = QApplication::focusWidget();
        ScreenEntryPoints::runAction(QStringLiteral("taskSearch"), focus && isAncestorOf(focus) ? focus : this);
    });
}

VeltranaApp::~VeltranaApp()
{
    _themeWatch.dispose();
    delete _providers; // the gate and its pages first, then the stores they read
    _providers = nullptr;
    _root = nullptr;
    async::spawn(_appStore->dispose(), "VeltranaApp.dispose");
}

const std::shared_ptr<AuthStore> &VeltranaApp::authStore() const
{
    return _providers->authStore();
}

const std::shared_ptr<SignInStore> &VeltranaApp::signInStore() const
{
    return _providers->signInStore();
}

SessionStores *VeltranaApp::session() const
{
    return _providers->session();
}

VeltranaApp *VeltranaApp::of(const QWidget *widget)
{
    // A sheet or dialog sits on the window, which may hold more than the application (the
    // host's main window does): from an overlay the way up goes on from what opened it, and,
    // when that is gone, to the application on the overlay's window.
    QWidget *overlayWindow = nullptr;
    for (auto *w = const_cast<QWidget *>(widget); w;) {
        if (auto *app = qobject_cast<VeltranaApp *>(w))
            return app;
        auto *overlay = qobject_cast<ModalOverlay *>(w);
        if (overlay && !overlay->opener())
            overlayWindow = overlay->window();
        w = overlay && overlay->opener() ? overlay->opener() : w->parentWidget();
    }
    return overlayWindow ? overlayWindow->findChild<VeltranaApp *>() : nullptr;
}

} // namespace veltrana
