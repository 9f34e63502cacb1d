#pragma once

// The application's root widget: it owns the application store (the theme choice) and the
// authentication store for its whole life, shows the chosen theme (readable app bars, the
// dark theme for dark and neon; "system" shows the light theme, as Qt 6.4 cannot tell
// the desktop's scheme), and puts the root gate around the application's content.
//
// While no session is (partly) signed in it holds a SignInStore, created anew on every
// sign-out; while one is, the signed-in stores (created with the workspace stores) live.
// Main thread only; needs Theme::install() to have run.

#ifndef Q_MOC_RUN
#include "lib/rx/reaction.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>

namespace veltrana {

class AuthStore;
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
        // The application's content behind the gate (the router's pages).
        std::function<QWidget *()> content;
        // Workspace creation in onboarding mode.
        std::function<QWidget *()> createWorkspace;
        // What the gate reads of the workspaces once signed in (tracked reads). Without
        // it the gate goes straight to the content.
        std::function<WorkspaceGateState()> workspaces;
    };

    explicit VeltranaApp(Options options = {}, QWidget *parent = nullptr);
    ~VeltranaApp() override;

    const std::shared_ptr<VeltranaAppStore> &appStore() const { return _appStore; }
    const std::shared_ptr<AuthStore> &authStore() const { return _authStore; }
    // Null while signed in.
    const std::shared_ptr<SignInStore> &signInStore() const { return _signInStore; }
    RootScreen *root() const { return _root; }

private:
    void _signedInChanged(bool signedIn);

    std::shared_ptr<VeltranaAppStore> _appStore;
    std::shared_ptr<AuthStore> _authStore;
    std::shared_ptr<SignInStore> _signInStore;
    RootScreen *_root = nullptr;
    rx::Disposer _themeWatch;
    rx::Disposer _sessionWatch;
};

} // namespace veltrana
