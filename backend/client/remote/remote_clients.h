#pragma once

// Everything the App calls, over one connection to veltrana-backend: the entry point of
// the remote client.
//
// Database, Auth, Functions and Storage go over the network; Messaging (the device's
// push permission and token) and Analytics (events written locally) have nothing to send
// to the backend, so the local implementations serve here as they do in process. Push
// messages from the backend arrive through onPush; the Messaging client's device token is
// handed to the connection, so the pushes for this device reach it.
//
// Start-up: construct, then co_await start(): it waits for the connection (up to
// `connectTimeout`; the connection keeps trying after that) and restores the user of the
// last run: with the backend when it answered, else from what was kept of that user (see
// RemoteAuthSession::restore; the user's local copy then answers until the backend is
// back and confirms the sign-in, or refuses it and so signs the user out). Main thread only.
//
// The Database keeps a local copy per signed-in user (LocalCache, in "offline/" of the
// App's data folder) from the moment the user is known; signing out deletes that user's
// copy with its unsent writes.

#include "backend/client/local_analytics.h"
#include "backend/client/local_messaging.h"
#include "backend/client/remote/refresh_token_stores.h"
#include "backend/client/remote/remote_auth.h"
#include "backend/client/remote/remote_connection.h"
#include "backend/client/remote/remote_database.h"
#include "backend/client/remote/remote_functions.h"
#include "backend/client/remote/remote_storage.h"

#include <filesystem>
#include <memory>

namespace veltrana::backend {

class RemoteClients
{
public:
    // `url` is the backend's WebSocket address (ws://host:port/ or wss://...);
    // `appDataFolder` holds the session file (when no keychain answers) and the analytics.
    RemoteClients(const QUrl &url, const std::filesystem::path &appDataFolder);
    ~RemoteClients();

    // True when the user of the last run is signed in again (confirmed by the backend, or
    // from what was kept while the backend cannot be reached). Never throws for a backend
    // that is not reachable yet; the connection keeps trying.
    QCoro::Task<bool> start(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5));

    RemoteConnection &connection() { return *_connection; }
    RemoteDatabase &database() { return *_database; }
    RemoteAuth &auth() { return *_auth; }
    Functions &functions() { return *_functions; }
    Storage &storage() { return *_storage; }
    Messaging &messaging() { return *_messaging; }
    Analytics &analytics() { return *_analytics; }

private:
    void _userChanged(const std::optional<AuthUser> &user);

    std::filesystem::path _appDataFolder;
    std::string _cacheUid;
    std::unique_ptr<RemoteConnection> _connection;
    std::unique_ptr<RemoteAuth> _auth;
    std::unique_ptr<RemoteDatabase> _database;
    std::unique_ptr<RemoteFunctions> _functions;
    std::unique_ptr<RemoteStorage> _storage;
    std::unique_ptr<LocalMessaging> _messaging;
    std::unique_ptr<LocalAnalytics> _analytics;
};

} // namespace veltrana::backend
