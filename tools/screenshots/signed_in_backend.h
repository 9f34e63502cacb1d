#pragma once

// Someone signed in, for the screens that need a session: the services the session's stores
// read (a document store in memory, no server), registered in sl() while the screen lives,
// with the router. Ana (kSignedInUid, ana.reyes@example.com) is signed in; a teammate, Ben,
// owns workspaces of his own and invites her. The webhook functions of the backend are served
// in this process over the same documents (Ana calls them with an identity token of her own);
// every other backend function fails.

#ifndef Q_MOC_RUN
#include "app/data/models/workspace.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/shell/root/veltrana_app.h"

#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/sqlite_store.h"
#endif

#include <QList>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

class QSettings;

namespace veltrana::backend {
class AccountService;
class AccountStore;
class Auth;
class FunctionRegistry;
class InProcessFunctions;
}
class QWidget;

namespace veltrana {

namespace screenshots {

inline constexpr const char *kSignedInUid = "ana";
inline constexpr const char *kSignedInEmail = "ana.reyes@example.com";
inline constexpr const char *kTeammateUid = "ben";
inline constexpr const char *kMarcoUid = "marco";

struct SignedInBackend
{
    explicit SignedInBackend(const QString &themeName);
    ~SignedInBackend();

    // A workspace of Ana's (or of Ben's, with Ana in it when `withAna`).
    Workspace workspaceOfAna(const QString &name);
    Workspace workspaceOfBen(const QString &name);
    // Ben invites Ana to a workspace of his.
    void inviteAna(const Workspace &workspace);
    // A channel of the workspace with a message of Ben's that Ana has not read.
    void unreadChannel(const Workspace &workspace, const QString &name);
    // An unread notification for Ana.
    void notifyAna(const QString &id, const QString &title);
    // A member of the workspace (with a status when `statusText` is not empty).
    struct Member
    {
        QString uid;
        QString name;
        QString email;
        QString role = QStringLiteral("member");
        QString statusEmoji{};
        QString statusText{};
    };
    void addMember(const Workspace &workspace, const Member &member);
    // Marco in the workspace, an admin with a status who joined in March 2024, active a moment ago.
    void addMarco(const Workspace &workspace);
    // Ana's notification settings document as it stands.
    void notificationSettingsOfAna(backend::Map document);
    // The workspace Ana works in when the application starts.
    void makeActive(const Workspace &workspace);

    QTemporaryDir folder;
    std::shared_ptr<QSettings> preferences;
    backend::SqliteDocumentStore documents;
    std::shared_ptr<backend::InProcessDatabase> database;
    std::shared_ptr<backend::InProcessDatabase> teammate;
    std::shared_ptr<backend::Auth> auth; // Ana, for the task writes
    std::shared_ptr<WorkspaceRepository> workspaces;
    std::unique_ptr<WorkspaceRepository> teammateWorkspaces;
    // The webhook functions and the accounts that verify Ana's calls of them.
    backend::SystemClock clock;
    std::unique_ptr<backend::AccountStore> accountStore;
    std::unique_ptr<backend::AccountService> accounts;
    std::unique_ptr<backend::FunctionRegistry> functionRegistry;
    std::shared_ptr<backend::InProcessFunctions> webhookFunctions;
};

// The application with Ana signed in over services that `seed` filled first; they go with it.
// `options` as the application takes them.
VeltranaApp *signedInApp(const QString &themeName, const std::function<void(SignedInBackend &)> &seed = {},
                         VeltranaApp::Options options = {});

// The sizes of the signed-in screens that switch between the wide and the narrow layout.
inline const QList<QSize> kWideAndNarrow{QSize(1440, 900), QSize(1000, 700), QSize(600, 800)};

// Lets queued work and repaints run (about 200 ms).
void settleScreen();

// Waits (at most 5 s) for the gate to reach its page for a signed-in user.
void untilTheAppShows(QWidget *widget);
// Waits for the application, then shows the router's location and lets it settle.
void showLocation(QWidget *widget, const QString &location);
void untilTheGateSettles(QWidget *widget);

} // namespace screenshots
} // namespace veltrana
