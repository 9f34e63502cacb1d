#pragma once

// The application's root widget: it owns the application store (the theme choice) for its
// whole life, shows the chosen theme (readable app bars; the dark theme for dark and neon;
// for "system" the desktop's colour scheme, followed live), loads the message tables for
// its one locale, English (United States), and puts the provider tree
// (GlobalProvidersWidget: the authentication store and the signed-out or signed-in store
// set) with the root gate inside it around the application's content.
//
// Widgets below the application find the viewer, the active workspace and the session's
// stores through ScreenContext::of(widget) (app/shell/root/screen_context.h), from any
// descendant (a dialog or sheet parented to the screen that opened it included).
//
// Application-wide shortcuts (Control or Meta, key repeats included), while signed in and no
// sheet or dialog is open: K opens the search page unless it is the page shown; F opens the
// task search dialog.
//
// Main thread only; needs Theme::install() to have run.

#ifndef Q_MOC_RUN
#include "app/l10n/locale.h"
#include "app/stores/session_stores.h"
#include "lib/rx/reaction.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>

namespace veltrana {

class AuthStore;
class GlobalProvidersWidget;
class RootScreen;
class SignInStore;
class VeltranaAppStore;
struct WorkspaceGateState;

class VeltranaApp : public QWidget
{
    Q_OBJECT

public:
    struct Options
    {
        // The application's content behind the gate; by default the router's pages
        // (RouterView over the GoRouterService of sl()).
        std::function<QWidget *()> content;
        // Workspace creation in onboarding mode; by default the screen registered with
        // ScreenEntryPoints::setOnboardingPage.
        std::function<QWidget *()> createWorkspace;
        // What the gate reads of the workspaces once signed in (tracked reads). Without
        // it the gate reads the session's WorkspaceStore: its first list loading, and
        // whether the user has a workspace.
        std::function<WorkspaceGateState()> workspaces;
    };

    explicit VeltranaApp(Options options = {}, QWidget *parent = nullptr);
    ~VeltranaApp() override;

    const std::shared_ptr<VeltranaAppStore> &appStore() const { return _appStore; }
    const std::shared_ptr<AuthStore> &authStore() const;
    // Null while signed in.
    const std::shared_ptr<SignInStore> &signInStore() const;
    GlobalProvidersWidget *providers() const { return _providers; }
    RootScreen *root() const { return _root; }

    // The one locale the application offers.
    static Locale locale();

    // The running session's stores, or null while nobody is signed in. Observed.
    SessionStores *session() const;

    // The application that widget belongs to (the widget itself or its nearest ancestor),
    // or null.
    static VeltranaApp *of(const QWidget *widget);

private:
    std::shared_ptr<VeltranaAppStore> _appStore;
    GlobalProvidersWidget *_providers = nullptr;
    RootScreen *_root = nullptr;
    rx::Disposer _themeWatch;
};

} // namespace veltrana
