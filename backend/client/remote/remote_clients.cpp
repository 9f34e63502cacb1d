#include "backend/client/remote/remote_clients.h"

#include "backend/client/push_inbox.h"
#include "lib/support/start_marks.h"

namespace veltrana::backend {

RemoteClients::RemoteClients(const QUrl &url, const std::filesystem::path &appDataFolder)
    : _appDataFolder(appDataFolder)
{
    RemoteConnectionOptions options;
    options.url = url;
    _connection = std::make_unique<RemoteConnection>(options);
    _auth = std::make_unique<RemoteAuth>(
        *_connection, defaultRefreshTokenStore(appDataFolder, url.toString(QUrl::RemoveUserInfo)));
    _database = std::make_unique<RemoteDatabase>(*_connection);
    _functions = std::make_unique<RemoteFunctions>(*_connection);
    _storage = std::make_unique<RemoteStorage>(*_connection);
    _messaging = std::make_unique<LocalMessaging>();
    _messaging->onTokenChanged = [connection = _connection.get()](const std::string &token) {
        connection->setPushToken(token);
    };
    // The pushes for this device's token go to the process's push inbox.
    _connection->onPush = [](const Value &message) { pushInbox().deliver(message); };
    _analytics = std::make_unique<LocalAnalytics>(appDataFolder / "analytics.jsonl");
    // At once: a signed-out user's copy is gone when signOut() returns, and a restored
    // user's copy is open before anybody listens.
    _auth->onSignedInUserChanged = [this](const std::optional<AuthUser> &user) { _userChanged(user); };
    _connection->open();
}

void RemoteClients::_userChanged(const std::optional<AuthUser> &user)
{
    const std::string uid = user ? user->uid : std::string();
    if (uid == _cacheUid)
        return;
    if (LocalCache *cache = _database->cache()) {
        const auto file = cache->file();
        _database->setCache(nullptr);
        // Signed out: the local copy goes with the other local traces of the user.
        if (uid.empty())
            LocalCache::remove(file);
    }
    _cacheUid = uid;
    if (uid.empty())
        return;
    try {
        _database->setCache(std::make_unique<LocalCache>(LocalCache::fileFor(_appDataFolder, uid), uid));
    } catch (const std::exception &) {
        // No place for a local copy: the database then works online only.
    }
}

RemoteClients::~RemoteClients()
{
    // The services borrow the connection: they go first.
    _auth->onSignedInUserChanged = {};
    _connection->onPush = {};
    _analytics.reset();
    _messaging.reset();
    _storage.reset();
    _functions.reset();
    _database.reset();
    _auth.reset();
    _connection.reset();
}

QCoro::Task<bool> RemoteClients::start(std::chrono::milliseconds connectTimeout)
{
    try {
        auto connected = _connection->waitConnected(connectTimeout);
        co_await std::move(connected);
    } catch (const BackendError &) {
        // Not reachable yet: the user of the last run is signed in from what was kept.
    }
    markStartStage("backend-connected");
    try {
        auto restored = _auth->restore();
        co_return co_await std::move(restored);
    } catch (const AuthError &) {
        co_return false;
    }
}

} // namespace veltrana::backend
