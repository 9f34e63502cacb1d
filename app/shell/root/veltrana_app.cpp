#include "app/shell/root/veltrana_app.h"

#include "app/shell/root/app_store.h"
#include "app/shell/root/root_screen.h"
#include "app/shell/root/sign_in_screen.h"
#include "app/shell/widgets/shared_widgets.h"
#include "app/stores/auth_store.h"
#include "app/ui/theme/theme.h"

#include "lib/async/spawn.h"

#include <QVBoxLayout>

namespace veltrana {

namespace {

// Qt 6.4 does not report the desktop's colour scheme, so "system" shows the light theme.
bool desktopIsDark() { return false; }

} // namespace

VeltranaApp::VeltranaApp(Options options, QWidget *parent)
    : QWidget(parent), _appStore(VeltranaAppStore::create()), _authStore(AuthStore::create())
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

    _sessionWatch = rx::reaction(
        "VeltranaApp.session", [auth = _authStore] { return auth->isSomewhatAuthenticated.get(); },
        [this](const bool &signedIn) { _signedInChanged(signedIn); },
        rx::ReactionOptions<bool>{.fireImmediately = true, .equals = {}});

    RootGateInputs inputs;
    inputs.appInitialized = [store = _appStore] { return store->initialized.get(); };
    inputs.authInitialised = [auth = _authStore] { return auth->initialised.get(); };
    inputs.somewhatAuthenticated = [auth = _authStore] { return auth->isSomewhatAuthenticated.get(); };
    inputs.workspaces = options.workspaces ? options.workspaces
                                           : std::function<WorkspaceGateState()>([] {
                                                 return WorkspaceGateState{false, true};
                                             });
    RootGatePages pages;
    pages.signIn = [auth = _authStore] { return new SignInScreen(auth); };
    pages.createWorkspace = options.createWorkspace;
    pages.app = options.content ? options.content : std::function<QWidget *()>([] { return new AppBackground; });
    _root = new RootScreen(std::move(inputs), std::move(pages), this);
    layout->addWidget(_root);
}

VeltranaApp::~VeltranaApp()
{
    _sessionWatch.dispose();
    _themeWatch.dispose();
    delete _root; // its pages hold the stores
    if (_signInStore)
        async::spawn(_signInStore->dispose(), "VeltranaApp.dispose");
    async::spawn(_authStore->dispose(), "VeltranaApp.dispose");
    async::spawn(_appStore->dispose(), "VeltranaApp.dispose");
}

void VeltranaApp::_signedInChanged(bool signedIn)
{
    if (signedIn) {
        if (_signInStore)
            async::spawn(_signInStore->dispose(), "VeltranaApp.signedIn");
        _signInStore.reset();
        // The signed-in stores (workspaces, conversations, activity, projects, my tasks,
        // read cursors, notifications and their settings, presence, task mentions) are
        // created, bound to the active workspace and disposed here once they land.
        return;
    }
    if (!_signInStore)
        _signInStore = SignInStore::create();
}

} // namespace veltrana
