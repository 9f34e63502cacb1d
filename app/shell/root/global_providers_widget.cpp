#include "app/shell/root/global_providers_widget.h"

#include "app/shell/navigation/tab_location_memory.h"
#include "app/shell/root/app_store.h"
#include "app/shell/router/go_router_service.h"
#include "app/stores/auth_store.h"
#include "app/ui/theme/metrics.h"
#include "app/ui/widgets/snack_bar.h"

#include "lib/async/spawn.h"

#include <QVBoxLayout>

#include <cassert>

namespace veltrana {

namespace {

GlobalProvidersWidget::SessionPush &sessionPush()
{
    static GlobalProvidersWidget::SessionPush push;
    return push;
}

// What the shell adds to every session: the tab-location memory, bound to the active
// workspace and cleared at sign-out (when the router also goes back to its first page, so the
// next user starts there); a session that ends because the application closes keeps it for the
// next start; and the push notifications (SessionPush), started with the user and stopped at
// sign-out (a session that ends because the application closes keeps its device registered
// for the next start).
SessionShellHooks shellSessionHooks(std::shared_ptr<const bool> closing)
{
    return {.startPush =
                [](const std::string &uid) {
                    if (const GlobalProvidersWidget::SessionPush &push = sessionPush(); push.start)
                        push.start(uid);
                },
            .stopPush =
                [closing] {
                    if (*closing)
                        return;
                    if (const GlobalProvidersWidget::SessionPush &push = sessionPush(); push.stop)
                        push.stop();
                },
            .bindTabLocations =
                [](const std::optional<std::string> &workspaceId) {
                    TabLocationMemory::instance().bindWorkspace(
                        workspaceId ? std::optional<QString>(QString::fromStdString(*workspaceId)) : std::nullopt);
                },
            .clearTabLocations =
                [closing] {
                    if (*closing)
                        return;
                    if (GoRouterService *router = GoRouterService::maybeInstance())
                        router->go(QString::fromLatin1(GoRouterService::kInitialLocation));
                    TabLocationMemory::instance().clear();
                }};
}

} // namespace

void GlobalProvidersWidget::setSessionPush(SessionPush push)
{
    sessionPush() = std::move(push);
}

GlobalProvidersWidget::GlobalProvidersWidget(std::shared_ptr<VeltranaAppStore> appStore, QWidget *parent)
    : QWidget(parent), _appStore(std::move(appStore)), _authStore(AuthStore::create()),
      _signedIn(std::make_unique<SignedInStores>(_authStore, defaultSessionStoreEntries, shellSessionHooks(_closing)))
{
    setObjectName(QStringLiteral("GlobalProvidersWidget"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(insets::none);

    // Signed in until the session's stores are gone, so that at sign-out they are disposed
    // before the new SignInStore is made, whichever of the two reactions runs first.
    _sessionWatch = rx::reaction(
        "GlobalProvidersWidget.session", [this] { return signedIn(); },
        [this](const bool &signedIn) { _signedInChanged(signedIn); },
        rx::ReactionOptions<bool>{.fireImmediately = true, .equals = {}});
}

GlobalProvidersWidget::~GlobalProvidersWidget()
{
    _sessionWatch.dispose();
    delete _child; // its pages hold the stores
    _child = nullptr;
    *_closing = true;
    _signedIn.reset(); // ends a running session: its stores stop listening
    if (_signInStore)
        async::spawn(_signInStore->dispose(), "GlobalProvidersWidget.dispose");
    async::spawn(_authStore->dispose(), "GlobalProvidersWidget.dispose");
}

void GlobalProvidersWidget::setChild(QWidget *child)
{
    assert(!_child && "the providers hold one child");
    _child = child;
    child->setParent(this);
    layout()->addWidget(child);
}

SessionStores *GlobalProvidersWidget::session() const
{
    return _signedIn->current();
}

bool GlobalProvidersWidget::signedIn() const
{
    return _authStore->isSomewhatAuthenticated.get() || _signedIn->current() != nullptr;
}

GlobalProvidersWidget *GlobalProvidersWidget::of(const QWidget *widget)
{
    for (auto *w = const_cast<QWidget *>(widget); w; w = w->parentWidget())
        if (auto *providers = qobject_cast<GlobalProvidersWidget *>(w))
            return providers;
    return nullptr;
}

void GlobalProvidersWidget::_signedInChanged(bool signedIn)
{
    if (signedIn) {
        if (_signInStore)
            async::spawn(_signInStore->dispose(), "GlobalProvidersWidget.signedIn");
        _signInStore.reset();
        return;
    }
    assert(!rx::untracked([this] { return _signedIn->current(); }) && "the session's stores are gone");
    // Nothing of the session stays on screen for whoever signs in next.
    if (SnackBarHost *host = SnackBarHost::maybeOf(this))
        host->hideCurrent();
    if (!_signInStore)
        _signInStore = SignInStore::create();
}

} // namespace veltrana
