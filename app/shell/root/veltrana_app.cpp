#include "app/shell/root/veltrana_app.h"

#include "app/shell/root/app_store.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/sign_in_screen.h"
#include "app/shell/navigation/tab_location_memory.h"
#include "app/shell/router/go_router_service.h"
#include "app/shell/router/route_pages.h"
#include "app/shell/router/router_view.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/stores/workspace_store.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"

#include <QVBoxLayout>

#include <cassert>

namespace veltrana {

namespace {

// Qt 6.4 does not report the desktop's colour scheme, so "system" shows the light theme.
bool desktopIsDark() { return false; }

// What the shell adds to every session: the tab-location memory, bound to the active
// workspace and cleared at sign-out (when the router also goes back to its first page, so the
// next user starts there). The push notification service (started with the user, stopped at
// sign-out) joins here once it is built.
SessionShellHooks shellSessionHooks()
{
    return {.startPush = {},
            .stopPush = {},
            .bindTabLocations =
                [](const std::optional<std::string> &workspaceId) {
                    TabLocationMemory::instance().bindWorkspace(
                        workspaceId ? std::optional<QString>(QString::fromStdString(*workspaceId)) : std::nullopt);
                },
            .clearTabLocations =
                [] {
                    if (GoRouterService *router = GoRouterService::maybeInstance())
                        router->go(QString::fromLatin1(GoRouterService::kInitialLocation));
                    TabLocationMemory::instance().clear();
                }};
}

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

VeltranaApp::VeltranaApp(Options options, QWidget *parent)
    : QWidget(parent), _appStore(VeltranaAppStore::create()), _authStore(AuthStore::create()),
      _signedIn(std::make_unique<SignedInStores>(_authStore, defaultSessionStoreEntries, shellSessionHooks()))
{
    setObjectName(QStringLiteral("VeltranaApp"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    _themeWatch = rx::reaction(
        "VeltranaApp.theme", [store = _appStore] { return store->preferredTheme.get(); },
        [store = _appStore](const AppThemeOption &) {
            Theme::instance().apply(readableAppBar(store->effectiveTheme(desktopIsDark())), true);
        },
        rx::ReactionOptions<AppThemeOption>{.fireImmediately = true, .equals = {}});

    // Signed in until the session's stores are gone, so that at sign-out they are disposed
    // before the new SignInStore is made, whichever of the two reactions runs first.
    _sessionWatch = rx::reaction(
        "VeltranaApp.session",
        [auth = _authStore, signedIn = _signedIn.get()] {
            return auth->isSomewhatAuthenticated.get() || signedIn->current() != nullptr;
        },
        [this](const bool &signedIn) { _signedInChanged(signedIn); },
        rx::ReactionOptions<bool>{.fireImmediately = true, .equals = {}});

    RootGateInputs inputs;
    inputs.appInitialized = [store = _appStore] { return store->initialized.get(); };
    inputs.authInitialised = [auth = _authStore] { return auth->initialised.get(); };
    inputs.somewhatAuthenticated = [auth = _authStore] { return auth->isSomewhatAuthenticated.get(); };
    inputs.workspaces = options.workspaces ? options.workspaces
                                           : std::function<WorkspaceGateState()>([signedIn = _signedIn.get()] {
                                                 return sessionWorkspaces(signedIn->current());
                                             });
    if (GoRouterService *router = GoRouterService::maybeInstance())
        inputs.ungated = [router] { return router->showsUngatedPage.get(); };
    RootGatePages pages;
    pages.signIn = [auth = _authStore] { return new SignInScreen(auth); };
    pages.createWorkspace = options.createWorkspace ? options.createWorkspace : [] {
        return ScreenEntryPoints::buildOnboardingPage();
    };
    pages.app = options.content ? options.content : std::function<QWidget *()>([]() -> QWidget * {
        QWidget *routed = RouterView::createForApplication();
        return routed ? routed : new AppBackground;
    });
    _root = new RootScreen(std::move(inputs), std::move(pages), this);
    layout->addWidget(_root);
}

VeltranaApp::~VeltranaApp()
{
    _sessionWatch.dispose();
    _themeWatch.dispose();
    delete _root; // its pages hold the stores
    _signedIn.reset(); // ends a running session: its stores stop listening
    if (_signInStore)
        async::spawn(_signInStore->dispose(), "VeltranaApp.dispose");
    async::spawn(_authStore->dispose(), "VeltranaApp.dispose");
    async::spawn(_appStore->dispose(), "VeltranaApp.dispose");
}

SessionStores *VeltranaApp::session() const
{
    return _signedIn->current();
}

VeltranaApp *VeltranaApp::of(const QWidget *widget)
{
    for (auto *w = const_cast<QWidget *>(widget); w; w = w->parentWidget())
        if (auto *app = qobject_cast<VeltranaApp *>(w))
            return app;
    return nullptr;
}

void VeltranaApp::_signedInChanged(bool signedIn)
{
    if (signedIn) {
        if (_signInStore)
            async::spawn(_signInStore->dispose(), "VeltranaApp.signedIn");
        _signInStore.reset();
        return;
    }
    assert(!rx::untracked([this] { return _signedIn->current(); }) && "the session's stores are gone");
    if (!_signInStore)
        _signInStore = SignInStore::create();
}

} // namespace veltrana
