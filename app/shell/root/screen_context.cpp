/*
 * Answers a screen's questions about the session: the viewer comes from the authentication store,
 * the workspace from the session's stores. Each tracked read has an untracked twin, and the check
 * before an action builds on the untracked ones.
 */
#include "app/shell/root/screen_context.h"

#include "app/stores/auth_store.h"
#include "app/stores/workspace_store.h"

#include "lib/rx/action.h"

namespace veltrana {

namespace {

// Both session accessors return a reference, so the empty answer has to be an object that outlives
// the call.
const std::optional<AuthSession> &noSession()
{
    static const std::optional<AuthSession> none;
    return none;
}

} // namespace

ScreenContext ScreenContext::of(const QWidget *widget)
{
    return ScreenContext(widget ? VeltranaApp::of(widget) : nullptr);
}

ScreenContext::ScreenContext(VeltranaApp *app) : _app(app), _auth(app ? app->authStore() : nullptr) {}

const std::optional<AuthSession> &ScreenContext::session() const
{
    return _auth ? _auth->session.get() : noSession();
}

const std::optional<AuthSession> &ScreenContext::peekSession() const
{
    return _auth ? _auth->session.peek() : noSession();
}

QString ScreenContext::viewerId() const
{
    const std::optional<AuthSession> &current = session();
    // A session without a uid reads as no viewer.
    return current && current->uid ? *current->uid : QString();
}

QString ScreenContext::peekViewerId() const
{
    const std::optional<AuthSession> &current = peekSession();
    return current && current->uid ? *current->uid : QString();
}

std::optional<Workspace> ScreenContext::activeWorkspace() const
{
    const auto workspaces = store<WorkspaceStore>();
    return workspaces ? workspaces->activeWorkspaceLive.get() : std::nullopt;
}

std::optional<Workspace> ScreenContext::peekActiveWorkspace() const
{
    // Tracking is off for the whole read, the lookup of the store included.
    return rx::untracked([this] { return activeWorkspace(); });
}

QString ScreenContext::whyActionCannotRun(const QString &failure) const
{
    // Sign-in is checked first: without session stores there is no active workspace either, and
    // the second message would hide the real reason.
    if (peekViewerId().isEmpty() || !_app || !_app->session())
        return failure + QStringLiteral(": nobody is signed in");
    if (!peekActiveWorkspace())
        return failure + QStringLiteral(": no workspace selected");
    return {};
}

} // namespace veltrana
