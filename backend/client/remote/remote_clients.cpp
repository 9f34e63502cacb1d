#include "backend/client/remote/remote_clients.h"

namespace veltrana::backend {

RemoteClients::RemoteClients(const QUrl &url, const std::filesystem::path &appDataFolder)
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
    _analytics = std::make_unique<LocalAnalytics>(appDataFolder / "analytics.jsonl");
    _connection->open();
}

RemoteClients::~RemoteClients()
{
    // The services borrow the connection: they go first.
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
        co_return false;
    }
    try {
        auto restored = _auth->restore();
        co_return co_await std::move(restored);
    } catch (const AuthError &) {
        co_return false;
    }
}

} // namespace veltrana::backend
