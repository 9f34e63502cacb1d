#pragma once

// What a screen sees of the signed-in session from its place in the widget tree: the viewer
// (the signed-in user), the active workspace and the session's stores.
//
// ScreenContext::of(widget) finds the application the widget belongs to (VeltranaApp::of: a
// sheet or dialog finds it through what opened it). Each read comes in two names, so that a
// screen chooses on purpose:
// - viewerId(), session(), activeWorkspace(): tracked reads (like rx's get()); a widget
//   observer or computed value that makes them runs again when the viewer or the active
//   workspace changes. Use them for what a screen shows.
// - peekViewerId(), peekSession(), peekActiveWorkspace(): untracked reads (like rx's peek());
//   they record nothing. Use them in handlers and actions that read once.
// Outside an application, and while nobody is signed in, the viewer is "" and the session
// and the active workspace are empty.
//
// Main thread only. A ScreenContext is a small value that a screen may keep: it holds the
// authentication store it found (so the viewer reads stay valid as long as the screen) and
// no reference to the widget; once the application is gone it answers no session stores.

#ifndef Q_MOC_RUN
#include "app/auth/auth_session.h"
#include "app/core/locator/sl.h"
#include "app/data/models/workspace.h"
#include "app/shell/root/veltrana_app.h"
#endif

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace veltrana {

class AuthStore;

class ScreenContext
{
public:
    // The context of the application widget belongs to (see VeltranaApp::of).
    static ScreenContext of(const QWidget *widget);
    // Outside any application: no viewer, no stores.
    ScreenContext() = default;

    // The application found, or null (also once it is gone).
    VeltranaApp *app() const { return _app.data(); }

    // The authentication store, or null outside an application.
    const std::shared_ptr<AuthStore> &authStore() const { return _auth; }

    // The signed-in session (tracked); empty while nobody is signed in. The reference stays
    // valid until the session changes.
    const std::optional<AuthSession> &session() const;
    const std::optional<AuthSession> &peekSession() const;

    // The signed-in user's id (tracked), "" while nobody is signed in.
    QString viewerId() const;
    QString peekViewerId() const;

    // The session's active workspace, as WorkspaceStore::activeWorkspaceLive gives it
    // (tracked), empty while there is none.
    std::optional<Workspace> activeWorkspace() const;
    std::optional<Workspace> peekActiveWorkspace() const;

    // Why an action of the signed-in user in the active workspace (a sheet's submit) cannot run
    // now, in words for the user after `failure` ("Could not create channel: no workspace
    // selected", "…: nobody is signed in"); "" when it can. Untracked.
    QString whyActionCannotRun(const QString &failure) const;

    // The running session's store of type S (tracked: follows sessions starting and ending);
    // null while nobody is signed in or outside an application.
    template<typename S>
    std::shared_ptr<S> store() const
    {
        SessionStores *session = _app ? _app->session() : nullptr;
        return session ? session->find<S>() : nullptr;
    }

    // The App's service of type S (a media picker, the file storage, the platform's launcher):
    // the one start-up registered in the App's locator. Services are the App's, the same from
    // every place in the tree, so they need no widget: ScreenContext::service<MediaService>()
    // also serves a helper that has none, or a coroutine whose widget may be gone. A widget test
    // registers its fakes in the same locator. Throws like the locator when none is registered
    // or it is not ready yet (lib/locator/errors.h).
    template<typename S>
    static S &service()
    {
        return sl().get<S>();
    }

    // The same, or null while none is registered or it is not ready yet: for a service the App
    // may run without.
    template<typename S>
    static std::shared_ptr<S> serviceIfReady()
    {
        locator::Locator &services = sl();
        return services.isRegistered<S>() && services.isReady<S>() ? services.getShared<S>() : nullptr;
    }

private:
    explicit ScreenContext(VeltranaApp *app);

    QPointer<VeltranaApp> _app;
    std::shared_ptr<AuthStore> _auth;
};

} // namespace veltrana
