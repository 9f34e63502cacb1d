#pragma once

// The application's provider tree: the stores every widget below it may look up.
//
// It holds the application store it is given (the theme choice), the authentication store
// (created with the widget, disposed when it goes) and one of two store sets:
// - while no session is (partly) signed in, a SignInStore, created anew on every sign-out;
// - while one is, that session's stores (SignedInStores over the authentication store,
//   with defaultSessionStoreEntries()): created at sign-in (or when a restored session
//   starts), bound to the active workspace, kept through a momentary drop of the
//   authentication of the same user, disposed at sign-out before the new SignInStore is
//   made (the window's snackbar, a push banner included, goes with them), and disposed when
//   the widget goes.
//
// Screens find the session's stores through ScreenContext::of(widget)
// (app/shell/root/screen_context.h), which reads them from here.
//
// Main thread only.

#ifndef Q_MOC_RUN
#include "app/stores/session_stores.h"
#include "lib/rx/reaction.h"
#endif

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace veltrana {

class AuthStore;
class SignInStore;
class VeltranaAppStore;

class GlobalProvidersWidget : public QWidget
{
    Q_OBJECT

public:
    explicit GlobalProvidersWidget(std::shared_ptr<VeltranaAppStore> appStore, QWidget *parent = nullptr);
    ~GlobalProvidersWidget() override;

    // How a session starts the push notifications with its user and stops them at sign-out
    // (not when the application closes). The start-up installs it where it registers the push
    // service; without it a session starts none.
    struct SessionPush
    {
        std::function<void(const std::string &uid)> start;
        std::function<void()> stop;
    };
    static void setSessionPush(SessionPush push);

    // The content below the providers; the widget takes it over (and deletes it first
    // when it goes, as the content's pages hold the stores).
    void setChild(QWidget *child);
    QWidget *child() const { return _child; }

    const std::shared_ptr<VeltranaAppStore> &appStore() const { return _appStore; }
    const std::shared_ptr<AuthStore> &authStore() const { return _authStore; }
    // Null while signed in.
    const std::shared_ptr<SignInStore> &signInStore() const { return _signInStore; }

    // The running session's stores, or null while nobody is signed in. Observed.
    SessionStores *session() const;
    // Signed in for the gate: the session is (partly) authenticated, or its stores are
    // kept through a momentary drop of its authentication. Observed.
    bool signedIn() const;

    // The provider tree that widget is in (the widget itself or its nearest ancestor), or
    // null.
    static GlobalProvidersWidget *of(const QWidget *widget);

private:
    void _signedInChanged(bool signedIn);

    // Set while the widget goes: the session then ends without a sign-out.
    std::shared_ptr<bool> _closing = std::make_shared<bool>(false);
    std::shared_ptr<VeltranaAppStore> _appStore;
    std::shared_ptr<AuthStore> _authStore;
    std::shared_ptr<SignInStore> _signInStore;
    std::unique_ptr<SignedInStores> _signedIn;
    QWidget *_child = nullptr;
    rx::Disposer _sessionWatch;
};

} // namespace veltrana
