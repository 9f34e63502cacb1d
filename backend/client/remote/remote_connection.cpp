/*
 * Keeps one WebSocket open and multiplexes requests and listenings over it. A socket that connects
 * goes through _resume(), which settles the identity and sends the listenings before the
 * connection counts as ready. _send() files each outgoing frame in _pending under its id;
 * _onText() finds the entry by that id and calls its callback, which wakes the waiting coroutine
 * through the event loop. Frames with id 0 carry listening results, token expiry and pushes. A
 * drop fails the pending requests but keeps the listeners, which get new wire ids on the next
 * socket.
 */
#include "backend/client/remote/remote_connection.h"

#include "backend/common/wire/frame.h"

#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <limits>
#include <vector>

namespace veltrana::backend {

namespace ft = wire::frame_types;

namespace {

BackendError unavailable(const std::string &why)
{
    return BackendError(ErrorCode::Unavailable, why);
}

// Shared by a reply callback and the coroutine waiting for it, so neither has to outlive the
// other. The callback fills value or error before it sets finished.
struct Outcome
{
    std::optional<Value> value;
    std::optional<BackendError> error;
    bool finished = false;
    // Empty when the reply came before the coroutine suspended; await_ready() then skips the
    // suspension.
    std::coroutine_handle<> waiter;
};

} // namespace

// Held by shared_ptr so that an entry can leave _pending and still be used while its callback
// runs.
struct RemoteConnection::Pending
{
    // Runs at most once: every path takes the entry out of _pending before calling it.
    std::function<void(std::optional<Value>, std::optional<BackendError>)> done;
    std::chrono::steady_clock::time_point deadline;
    // Kept beside the deadline because each piece of a long reply renews the deadline by this
    // much.
    std::chrono::milliseconds timeout{0};
    Value pieces; // the pieces of a reply that more follow, joined so far
};

class RemoteConnection::ReplyAwaiter
{
public:
    explicit ReplyAwaiter(std::shared_ptr<Outcome> outcome) : _outcome(std::move(outcome)) {}
    bool await_ready() const noexcept { return _outcome->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { _outcome->waiter = handle; }
    Value await_resume()
    {
        // The error goes first: with an error there is no value to dereference.
        if (_outcome->error)
            throw *_outcome->error;
        return std::move(*_outcome->value);
    }

private:
    std::shared_ptr<Outcome> _outcome;
};

// Nothing connects before open(). Both timers are children of this object, so Qt deletes them with
// it.
RemoteConnection::RemoteConnection(RemoteConnectionOptions options, QObject *parent)
    : QObject(parent)
    , _options(std::move(options))
    , _backoff(_options.initialBackoff)
{
    _reconnectTimer = new QTimer(this);
    _reconnectTimer->setSingleShot(true);
    connect(_reconnectTimer, &QTimer::timeout, this, [this] { _connectSocket(); });
    _deadlineTimer = new QTimer(this);
    _deadlineTimer->setSingleShot(true);
    connect(_deadlineTimer, &QTimer::timeout, this, [this] { _expireRequests(); });
}

RemoteConnection::~RemoteConnection()
{
    // Ended first, so that callbacks run by _failAll() below and coroutines resumed later see that
    // the connection is gone.
    _alive.end();
    _wanted = false;
    if (_socket) {
        // Without this, abort() could signal the drop to _onDisconnected() in the middle of
        // destruction.
        _socket->disconnect(this);
        _socket->abort();
    }
    _failAll(unavailable("The connection was closed"));
}

void RemoteConnection::open()
{
    if (_wanted)
        return;
    _wanted = true;
    _connectSocket();
}

// The listeners stay registered, so a later open() sends them again from _resume().
void RemoteConnection::close()
{
    _wanted = false;
    _reconnectTimer->stop();
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
        // Deleted by the event loop, not here: close() may be called from a callback that this
        // very socket is running.
        _socket.release()->deleteLater();
    }
    // Comes before the callbacks: one that sends a new request is then refused instead of reaching
    // the socket just released.
    _setReady(false);
    _failAll(unavailable("The connection was closed"));
}

void RemoteConnection::_connectSocket()
{
    if (!_wanted)
        return;
    if (_socket) {
        // The old socket must not report its own end, or _onDisconnected() would schedule another
        // reconnect beside this attempt.
        _socket->disconnect(this);
        _socket->abort();
        _socket.release()->deleteLater();
    }
    _socket = std::make_unique<QWebSocket>();
    _socket->setMaxAllowedIncomingMessageSize(256ull * 1024 * 1024);
    connect(_socket.get(), &QWebSocket::connected, this, &RemoteConnection::_onConnected);
    // _onDisconnected() is the only place that starts the reconnect timer, so retrying depends on
    // this signal.
    connect(_socket.get(), &QWebSocket::disconnected, this, &RemoteConnection::_onDisconnected);
    connect(_socket.get(), &QWebSocket::textMessageReceived, this, &RemoteConnection::_onText);
    _socket->open(_options.url);
}

void RemoteConnection::_onConnected()
{
    _backoff = _options.initialBackoff;
    async::spawn(_resume(), "remote connection resume");
}

// The order matters: identity first, so the server judges the listenings as the right user, then
// the push token, the listenings, and only then ready. When the socket drops midway it just
// returns, and the next _onConnected() starts over.
QCoro::Task<> RemoteConnection::_resume()
{
    const auto alive = _alive.guard();
    // Without an identity token the refresher is asked for one: a user signed in from what
    // was kept while the backend was away has a refresh token only (a refresher without a
    // signed-in user answers false at once).
    bool refresh = _idToken.empty();
    if (!_idToken.empty()) {
        // Sent as a plain frame: the connection is not "ready" yet, so request() would refuse.
        auto outcome = std::make_shared<Outcome>();
        _send(std::string(ft::kToken), Map{{"idToken", Value(_idToken)}},
              [outcome](std::optional<Value> value, std::optional<BackendError> error) {
                  outcome->value = std::move(value);
                  outcome->error = std::move(error);
                  outcome->finished = true;
                  // Resumed from the event loop because this callback runs inside _onText(),
                  // _expireRequests() or _failAll(), and the coroutine could change what they are
                  // working on.
                  if (outcome->waiter)
                      QMetaObject::invokeMethod(qApp, [h = outcome->waiter] { h.resume(); }, Qt::QueuedConnection);
              });
        try {
            ReplyAwaiter awaiter(outcome); // named: g++ 12 mishandles temporaries in co_await
            co_await awaiter;
        } catch (const BackendError &error) {
            // Only a refused token calls for a refresh; after another error, such as a timeout,
            // the resume goes on with the token it has.
            refresh = error.code() == ErrorCode::Unauthenticated;
        }
        if (!alive || !_socket || _socket->state() != QAbstractSocket::ConnectedState)
            co_return;
    }
    if (refresh && _refresher) {
        // Set directly and not through _setReady(), so that onConnectionChanged does not announce
        // a connection that is still resuming.
        _ready = true; // the refresh request itself must go out
        bool refreshed = false;
        try {
            refreshed = co_await _refresher();
        } catch (...) {
        }
        // The connection may have been destroyed during the wait, so no member may be touched
        // before this check.
        if (!alive)
            co_return;
        _ready = false;
        Q_UNUSED(refreshed);
    }
    if (!alive || !_socket || _socket->state() != QAbstractSocket::ConnectedState)
        co_return;
    if (!_pushToken.empty())
        _sendPushToken();
    for (auto &[key, listener] : _listeners) {
        listener.fresh = true;
        _sendListen(key, listener);
    }
    // Last, so that whoever waits for the connection finds the listenings already sent.
    _setReady(true);
}

// While not ready the token is only kept, and _resume() sends it. An empty token is sent when it
// replaces another on a ready connection, but not after a reconnect.
void RemoteConnection::setPushToken(std::string token)
{
    if (token == _pushToken)
        return;
    _pushToken = std::move(token);
    if (_ready)
        _sendPushToken();
}

// Fire and forget: a refusal only means this connection gets no pushes.
void RemoteConnection::_sendPushToken()
{
    _send(std::string(ft::kPushToken), Map{{"token", Value(_pushToken)}},
          [](std::optional<Value>, std::optional<BackendError>) {});
}

void RemoteConnection::_onDisconnected()
{
    _setReady(false);
    // Wire ids belong to the lost socket. With wireId 0, unlisten() knows there is nothing to tell
    // the server.
    _listenerByWireId.clear();
    for (auto &[key, listener] : _listeners)
        listener.wireId = 0;
    _failAll(unavailable("The connection to the backend was lost"));
    // Checked after the callbacks above, since one of them may have called close().
    if (!_wanted)
        return;
    // Back off with some jitter so that many clients do not return in step.
    const auto jitter = std::chrono::milliseconds(QRandomGenerator::global()->bounded(int(_backoff.count() / 4) + 1));
    // With the default options the first wait is 250 ms plus 0 to 62 ms (250 / 4 = 62, and the
    // bound 63 is exclusive). The base then doubles to 500, 1000, 2000, 4000 and 8000, where it
    // stays until a socket connects.
    _reconnectTimer->start(_backoff + jitter);
    _backoff = std::min(_backoff * 2, _options.maxBackoff);
}

void RemoteConnection::_setReady(bool ready)
{
    if (_ready == ready)
        return;
    _ready = ready;
    if (onConnectionChanged)
        onConnectionChanged(ready);
}

void RemoteConnection::_failAll(const BackendError &error)
{
    // Taken out first: a callback may send a new request, which must neither disturb this loop nor
    // be failed by it.
    auto pending = std::move(_pending);
    _pending.clear();
    for (auto &[id, entry] : pending)
        if (entry->done)
            entry->done(std::nullopt, error);
}

// Needs a socket but does not check _ready, which lets _resume() use it early. Ids start at 1, as
// 0 marks frames that answer no request, and go on across reconnects, so an old id is not used
// again.
std::int64_t RemoteConnection::_send(const std::string &type, Map body,
                                     std::function<void(std::optional<Value>, std::optional<BackendError>)> done,
                                     std::optional<std::chrono::milliseconds> timeout)
{
    const std::int64_t id = _nextId++;
    const std::string text = wire::encodeFrame(wire::Frame{id, type, std::move(body)});
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(_options.requestTimeout);
    _pending.emplace(id, std::make_shared<Pending>(
                             Pending{std::move(done), deadline, timeout.value_or(_options.requestTimeout), Value()}));
    _socket->sendTextMessage(QString::fromUtf8(text.data(), qsizetype(text.size())));
    _armDeadline(deadline);
    return id;
}

// A timer per request would stay registered for its whole timeout after the answer came
// (thousands at once in a busy session); one timer serves them all instead.
void RemoteConnection::_armDeadline(std::chrono::steady_clock::time_point deadline)
{
    // A timer due at 10 s is left alone for a deadline at 30 s, but restarted for one at 5 s.
    if (_deadlineTimer->isActive() && _nextDeadline <= deadline)
        return;
    _nextDeadline = deadline;
    // Rounded up, because a timer firing a fraction of a millisecond early would find nothing
    // expired.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto ms = std::max<std::chrono::milliseconds::rep>(wait.count(), 0);
    _deadlineTimer->setTimerType(ms < 2000 ? Qt::PreciseTimer : Qt::CoarseTimer);
    // QTimer takes an int, so a longer wait is capped; _expireRequests() then finds the request
    // not due and arms the timer again.
    _deadlineTimer->start(int(std::min<std::chrono::milliseconds::rep>(ms, std::numeric_limits<int>::max())));
}

// Answered requests do not stop the timer, so it may fire with nothing due and only look for the
// next deadline.
void RemoteConnection::_expireRequests()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<Pending>> expired;
    std::optional<std::chrono::steady_clock::time_point> next;
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (it->second->deadline <= now) {
            expired.push_back(std::move(it->second));
            it = _pending.erase(it);
        } else {
            if (!next || it->second->deadline < *next)
                next = it->second->deadline;
            ++it;
        }
    }
    // Armed before the callbacks run, since one of them may destroy the connection.
    if (next)
        _armDeadline(*next);
    const auto alive = _alive.guard();
    for (const auto &entry : expired) {
        if (!alive)
            return; // a callback ended the connection
        entry->done(std::nullopt, BackendError(ErrorCode::DeadlineExceeded, "The backend did not answer in time"));
    }
}

// After the wait it uses only the shared outcome, so it can finish even when the connection is
// already destroyed.
QCoro::Task<Value> RemoteConnection::request(std::string type, Map body, std::optional<std::chrono::milliseconds> timeout)
{
    if (!_ready || !_socket)
        throw unavailable("Not connected to the backend");
    auto outcome = std::make_shared<Outcome>();
    _send(type, std::move(body), [outcome](std::optional<Value> value, std::optional<BackendError> error) {
        outcome->value = std::move(value);
        outcome->error = std::move(error);
        outcome->finished = true;
        if (outcome->waiter)
            QMetaObject::invokeMethod(qApp, [h = outcome->waiter] { h.resume(); }, Qt::QueuedConnection);
    }, timeout);
    ReplyAwaiter awaiter(outcome); // named: g++ 12 mishandles temporaries in co_await
    co_return co_await awaiter;
}

QCoro::Task<Value> RemoteConnection::authorizedRequest(std::string type, Map body,
                                                       std::optional<std::chrono::milliseconds> timeout)
{
    const auto alive = _alive.guard();
    try {
        // Passes copies, because the second attempt below needs type and body again.
        co_return co_await request(type, body, timeout);
    } catch (const BackendError &error) {
        if (error.code() != ErrorCode::Unauthenticated || !alive || !_refresher)
            throw;
    }
    // Outside the catch block, where C++ does not allow co_await. A second "unauthenticated" goes
    // to the caller, so there is one repeat at most.
    const bool refreshed = co_await _refresher();
    if (!alive)
        throw unavailable("The connection was closed");
    if (!refreshed)
        throw BackendError(ErrorCode::Unauthenticated, "Sign in again");
    co_return co_await request(std::move(type), std::move(body), timeout);
}

QCoro::Task<bool> RemoteConnection::refreshIdentity()
{
    if (!_refresher)
        co_return false;
    auto refreshed = _refresher();
    co_return co_await std::move(refreshed);
}

// Polls every 20 ms and does not open the connection itself: without open() it throws at the
// deadline.
QCoro::Task<> RemoteConnection::waitConnected(std::chrono::milliseconds timeout)
{
    if (_ready)
        co_return;
    const auto alive = _alive.guard();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!_ready) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw unavailable("Could not connect to the backend");
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // Must come before the loop reads _ready again, as the connection may have gone during the
        // sleep.
        if (!alive)
            throw unavailable("The connection was closed");
    }
}

// The key stays the same across reconnects while the wire id changes. When not ready, the listener
// is only recorded and _resume() sends it.
RemoteConnection::ListenKey RemoteConnection::listen(Map target, std::function<void(const Value &, bool)> onResult,
                                                     std::function<void(const BackendError &)> onError)
{
    const ListenKey key = _nextListenKey++;
    auto &listener = _listeners[key];
    listener.target = std::move(target);
    listener.onResult = std::move(onResult);
    listener.onError = std::move(onError);
    if (_ready)
        _sendListen(key, listener);
    return key;
}

void RemoteConnection::_sendListen(ListenKey key, Listener &listener)
{
    const auto alive = _alive.guard();
    // The frame's id doubles as the listening's wire id, which the server names in its results.
    // The target is copied because each reconnect sends it again.
    const std::int64_t id = _send(std::string(ft::kListen), listener.target,
                                  [this, alive, key](std::optional<Value>, std::optional<BackendError> error) {
                                      if (!alive || !error || error->code() == ErrorCode::Unavailable)
                                          return; // a drop: the listener is sent again on reconnect
                                      auto it = _listeners.find(key);
                                      if (it == _listeners.end())
                                          return;
                                      // Moved out before the erase destroys the listener, and
                                      // called last because it may listen or unlisten itself. A
                                      // timeout ends the listening here too.
                                      auto onError = std::move(it->second.onError);
                                      _listenerByWireId.erase(it->second.wireId);
                                      _listeners.erase(it);
                                      if (onError)
                                          onError(*error);
                                  });
    listener.wireId = id;
    listener.pieces = Value(); // what came of a result cut off by a drop
    _listenerByWireId[id] = key;
}

void RemoteConnection::unlisten(ListenKey key)
{
    auto it = _listeners.find(key);
    // An unknown key is ignored, so unlistening after onError has ended the listening does
    // nothing.
    if (it == _listeners.end())
        return;
    const std::int64_t wireId = it->second.wireId;
    _listeners.erase(it);
    if (wireId == 0)
        return;
    _listenerByWireId.erase(wireId);
    // Tests the socket and not _ready, because _resume() sends listenings before the connection is
    // ready.
    if (_socket && _socket->state() == QAbstractSocket::ConnectedState)
        _send(std::string(ft::kUnlisten), Map{{"listen", Value(wireId)}}, [](auto, auto) {});
}

void RemoteConnection::_onText(const QString &text)
{
    wire::Frame frame;
    try {
        frame = wire::decodeFrame(text.toStdString(), std::size_t(-1));
    } catch (const BackendError &) {
        return; // a server of another version; nothing sensible to do with it
    }
    if (frame.id != 0) {
        auto it = _pending.find(frame.id);
        // The request has already expired or failed; its late reply is dropped.
        if (it == _pending.end())
            return;
        auto entry = it->second;
        Value *result = frame.body.find("result");
        if (frame.type != ft::kError && wire::hasMorePieces(frame)) {
            // A piece of a large reply: the request waits for the rest, each piece giving
            // it its time again.
            wire::joinResultPiece(entry->pieces, result ? std::move(*result) : Value());
            // With a 30 s timeout, a piece arriving at 20 s moves the deadline to 50 s. The timer
            // still fires at 30 s, finds the request not due and arms itself for 50 s. max() keeps
            // a piece from shortening the time.
            entry->deadline = std::max(entry->deadline, std::chrono::steady_clock::now() + entry->timeout);
            return;
        }
        _pending.erase(it);
        if (frame.type == ft::kError) {
            entry->done(std::nullopt, wire::errorFromFrame(frame));
        } else {
            // A reply in one piece takes this path too, joined to the empty `pieces`.
            wire::joinResultPiece(entry->pieces, result ? std::move(*result) : Value());
            entry->done(std::move(entry->pieces), std::nullopt);
        }
        return;
    }
    if (frame.type == ft::kListenResult || frame.type == ft::kListenError) {
        const Value *listen = frame.body.find("listen");
        if (!listen || !listen->isInteger())
            return;
        auto wireIt = _listenerByWireId.find(listen->asInteger());
        // Results still on their way after an unlisten() end here.
        if (wireIt == _listenerByWireId.end())
            return;
        auto it = _listeners.find(wireIt->second);
        if (it == _listeners.end())
            return;
        if (frame.type == ft::kListenResult) {
            Value *result = frame.body.find("result");
            if (!result)
                return;
            // The pieces of one result are joined before the listener sees it.
            wire::joinResultPiece(it->second.pieces, std::move(*result));
            if (wire::hasMorePieces(frame))
                return;
            // The listener's state is reset before the callback, which may erase the listener that
            // `it` points to.
            const Value whole = std::move(it->second.pieces);
            it->second.pieces = Value();
            const bool fresh = it->second.fresh;
            it->second.fresh = false;
            auto onResult = it->second.onResult; // the callback may unlisten
            if (onResult)
                onResult(whole, fresh);
        } else {
            auto onError = std::move(it->second.onError);
            _listenerByWireId.erase(wireIt);
            _listeners.erase(it);
            if (onError)
                onError(wire::errorFromFrame(frame));
        }
        return;
    }
    if (frame.type == ft::kTokenExpired) {
        // The server holds our listeners until a fresh token comes.
        if (_refresher && !_refreshingForExpiry) {
            // Lets one refresh run at a time, however many expiry notices arrive meanwhile.
            _refreshingForExpiry = true;
            // The lambda captures nothing and takes parameters, because a coroutine copies its
            // parameters into its frame, while captures would die with the temporary lambda at the
            // first suspension.
            async::spawn(
                [](RemoteConnection *self, async::AliveToken::Guard alive) -> QCoro::Task<> {
                    try {
                        auto refreshed = self->_refresher();
                        co_await std::move(refreshed);
                    } catch (...) {
                    }
                    // Cleared after a failed refresh as well, so the next notice tries again.
                    if (alive)
                        self->_refreshingForExpiry = false;
                }(this, _alive.guard()),
                "token refresh");
        }
        return;
    }
    if (frame.type == ft::kPush && onPush) {
        if (const Value *message = frame.body.find("message"))
            onPush(*message);
    }
}

} // namespace veltrana::backend
