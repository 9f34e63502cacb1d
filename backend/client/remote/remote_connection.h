#pragma once

// One WebSocket to veltrana-backend, shared by the remote Database, Auth, Functions,
// Storage and Messaging clients.
//
// Requests are frames with ids (backend/common/wire/frame.h); each request() resolves
// with the reply's result or throws the error the server sent as BackendError. While the
// socket is not connected a request fails at once with "unavailable"; a request in flight
// when the connection drops fails with "unavailable" too (a commit may then have been
// applied or not; listeners show which).
//
// When the server says the identity token has expired (it then holds the listeners), the
// connection asks the token refresher for a fresh one; the listeners resume with it.
//
// The connection reconnects by itself after a drop, waiting 250 ms, then twice as long
// after each failed attempt, up to 8 s. After reconnecting it re-sends the identity token
// (refreshing it when the server finds it expired; asking the refresher for one when it has
// none) and then every listening again; the first result after that is the complete
// current state.
//
// Thread rules: main thread only. Callbacks run on the event loop and must not throw.

#include "backend/common/errors.h"
#include "backend/common/value.h"
#include "lib/async/alive_token.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QWebSocket;
class QTimer;

namespace veltrana::backend {

struct RemoteConnectionOptions
{
    QUrl url;                                    // ws:// or wss://
    std::chrono::milliseconds initialBackoff{250};
    std::chrono::milliseconds maxBackoff{8000};
    std::chrono::milliseconds requestTimeout{30000};
};

class RemoteConnection : public QObject
{
public:
    explicit RemoteConnection(RemoteConnectionOptions options, QObject *parent = nullptr);
    ~RemoteConnection() override;

    const RemoteConnectionOptions &options() const { return _options; }

    // Starts connecting (and reconnecting after every drop) until close().
    void open();
    void close();
    bool isConnected() const { return _ready; }
    // Resolves once connected and resumed; throws "unavailable" after `timeout`.
    QCoro::Task<> waitConnected(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // One request; see the class comment for failures. Without an answer within
    // `timeout` (default: the options' requestTimeout) it fails with "deadline-exceeded".
    QCoro::Task<Value> request(std::string type, Map body,
                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // The same, but an "unauthenticated" answer makes it ask the token refresher once and
    // repeat the request when the refresher got a new token.
    QCoro::Task<Value> authorizedRequest(std::string type, Map body,
                                         std::optional<std::chrono::milliseconds> timeout = std::nullopt);

    // The identity token sent after each reconnect ("" for none). Sending it now is the
    // caller's business (a "token" request); the server also takes the identity from
    // signIn and refresh replies.
    void setIdentityToken(std::string idToken) { _idToken = std::move(idToken); }
    const std::string &identityToken() const { return _idToken; }
    // The device token this connection receives pushes for ("" for none): sent now when
    // connected, and again after each reconnect.
    void setPushToken(std::string token);
    // Called on "unauthenticated"; returns true when it obtained a fresh token.
    void setTokenRefresher(std::function<QCoro::Task<bool>()> refresher) { _refresher = std::move(refresher); }
    // Asks the refresher for a fresh identity token (for requests made outside the socket,
    // such as uploads); false without a refresher or when it failed.
    QCoro::Task<bool> refreshIdentity();

    // Live listening to {"path": ...} or {"query": ...}. onResult gets each result value
    // (`fresh` is true for the first one after (re)subscribing); onError ends it.
    using ListenKey = std::uint64_t;
    ListenKey listen(Map target, std::function<void(const Value &result, bool fresh)> onResult,
                     std::function<void(const BackendError &)> onError);
    void unlisten(ListenKey key);
    // How many listenings are open now.
    std::size_t listenerCount() const { return _listeners.size(); }

    // Push messages from the server (Messaging).
    std::function<void(const Value &message)> onPush;
    // Connection state changes (true once connected and resumed).
    std::function<void(bool connected)> onConnectionChanged;

private:
    struct Pending;
    struct Listener
    {
        Map target;
        std::function<void(const Value &, bool)> onResult;
        std::function<void(const BackendError &)> onError;
        std::int64_t wireId = 0;
        bool fresh = true;
        Value pieces; // the pieces of a result that more follow, joined so far
    };
    class ReplyAwaiter;

    void _connectSocket();
    void _onConnected();
    void _onDisconnected();
    void _onText(const QString &text);
    QCoro::Task<> _resume();
    std::int64_t _send(const std::string &type, Map body, std::function<void(std::optional<Value>, std::optional<BackendError>)> done,
                       std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    void _sendListen(ListenKey key, Listener &listener);
    void _failAll(const BackendError &error);
    // One timer for every pending request, due at the earliest deadline among them.
    void _armDeadline(std::chrono::steady_clock::time_point deadline);
    void _expireRequests();
    void _setReady(bool ready);
    void _sendPushToken();

    RemoteConnectionOptions _options;
    std::unique_ptr<QWebSocket> _socket;
    QTimer *_reconnectTimer = nullptr;
    QTimer *_deadlineTimer = nullptr;
    std::chrono::steady_clock::time_point _nextDeadline;
    std::chrono::milliseconds _backoff;
    bool _wanted = false;
    bool _ready = false;
    std::int64_t _nextId = 1;
    std::string _idToken;
    std::string _pushToken; // a secret: never logged
    std::function<QCoro::Task<bool>()> _refresher;
    bool _refreshingForExpiry = false;
    std::map<std::int64_t, std::shared_ptr<Pending>> _pending;
    std::map<ListenKey, Listener> _listeners;
    std::map<std::int64_t, ListenKey> _listenerByWireId;
    ListenKey _nextListenKey = 1;
    async::AliveToken _alive;
};

} // namespace veltrana::backend
