#pragma once

// One client connection: reads request frames from its WebSocket, answers each with a
// reply or an error frame, and pushes listener results and messages.
//
// Identity: the socket carries the identity of the last identity token it was given
// (signIn, refresh or token frames). Every document operation and function call runs with
// the caller taken from that verified token; without one, or once it has expired, the
// request is answered "unauthenticated" (the client refreshes and repeats).
//
// Bad input never ends the process: a frame that cannot be read is answered with an error
// frame (id 0 when the id could not be read); over a limit the request gets
// "resource-exhausted" and the connection stays; a frame far over the size limit, or
// output piling up for a client that does not read, closes this connection only.
//
// Lives on the server's thread; deletes nothing but its own listeners.

#include "backend/common/wire/frame.h"
#include "backend/engine/document_store.h"
#include "backend/server/rate_limiter.h"
#include "backend/server/server_config.h"

#include <QObject>
#include <QPointer>
#include <QWebSocket>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veltrana::backend {

class BackendServices;

class ClientSession : public QObject
{
public:
    // `publicUrl` is the base of the download addresses handed out.
    ClientSession(std::unique_ptr<QWebSocket> socket, BackendServices &services, const ServerLimits &limits,
                  std::string publicUrl, QObject *parent = nullptr);
    ~ClientSession() override;

    // Closes the socket (going-away).
    void close();
    int listenerCount() const { return int(_listeners.size()); }

    // Called once the socket has disconnected (the owner then deletes the session later).
    std::function<void()> onFinished;

private:
    void _onText(const QString &text);
    void _onBinary(const QByteArray &data);
    void _handle(const wire::Frame &frame);
    void _send(const wire::Frame &frame);
    void _sendError(std::int64_t id, const BackendError &error);

    // The caller of the socket's current token; throws "unauthenticated".
    CallerContext _caller();
    void _setIdentity(const std::string &idToken);
    void _clearIdentity();
    void _cancelListeners(const char *reason);

    void _get(const wire::Frame &frame);
    void _run(const wire::Frame &frame);
    void _commit(const wire::Frame &frame);
    void _listen(const wire::Frame &frame);
    void _unlisten(const wire::Frame &frame);
    void _signIn(const wire::Frame &frame);
    void _refresh(const wire::Frame &frame);
    void _signOut(const wire::Frame &frame);
    void _token(const wire::Frame &frame);
    void _call(const wire::Frame &frame);
    void _objectUrl(const wire::Frame &frame);
    void _deleteObject(const wire::Frame &frame);

    std::unique_ptr<QWebSocket> _socket;
    BackendServices &_services;
    ServerLimits _limits;
    std::string _publicUrl;
    RateLimiter _rate;
    std::int64_t _pendingOutput = 0;
    bool _closing = false;

    struct Identity
    {
        std::string uid;
        Map claims;
        std::int64_t expiresAtSeconds = 0;
        std::string idToken; // kept in memory for function calls; never logged
        std::string email;
        bool emailVerified = false;
    };
    std::optional<Identity> _identity;
    std::optional<std::uint64_t> _pushSink;
    std::map<std::int64_t, ListenerHandle> _listeners;
};

} // namespace veltrana::backend
