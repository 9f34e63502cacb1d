#include "backend/server/client_session.h"

#include "backend/common/json_codec.h"
#include "backend/common/auth_error.h"
#include "backend/engine/accounts/custom_claims.h"
#include "backend/engine/rules/access_rules.h"
#include "backend/server/backend_services.h"
#include "lib/async/spawn.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

namespace veltrana::backend {

namespace ft = wire::frame_types;

namespace {

ErrorCode errorCodeForAuth(const std::string &authCode)
{
    if (authCode == auth_codes::kUserTokenExpired || authCode == auth_codes::kInvalidUserToken
        || authCode == auth_codes::kInvalidCredential || authCode == auth_codes::kUserNotFound)
        return ErrorCode::Unauthenticated;
    if (authCode == auth_codes::kUserDisabled)
        return ErrorCode::PermissionDenied;
    if (authCode == auth_codes::kOperationNotAllowed)
        return ErrorCode::FailedPrecondition;
    if (authCode == auth_codes::kEmailAlreadyExists)
        return ErrorCode::AlreadyExists;
    return ErrorCode::InvalidArgument;
}

// An AuthError on the wire: its code in the details, so the client can raise the same one.
BackendError wireAuthError(const AuthError &error)
{
    return BackendError(errorCodeForAuth(error.code()), error.what(), Value(Map{{"authCode", Value(error.code())}}));
}

Value userValue(const UserRecord &user)
{
    Map map{{"uid", Value(user.uid)},
            {"email", Value(user.email)},
            {"emailVerified", Value(user.emailVerified)},
            {"claims", Value(claimsToMap(user.claims))}};
    map.set("displayName", user.displayName ? Value(*user.displayName) : Value());
    map.set("photoUrl", user.photoUrl ? Value(*user.photoUrl) : Value());
    map.set("phoneNumber", user.phoneNumber ? Value(*user.phoneNumber) : Value());
    return Value(std::move(map));
}

const std::string &requireText(const wire::Frame &frame, std::string_view key)
{
    return frame.stringField(key);
}

} // namespace

ClientSession::ClientSession(std::unique_ptr<QWebSocket> socket, BackendServices &services, const ServerLimits &limits,
                             std::string publicUrl, QObject *parent)
    : QObject(parent)
    , _socket(std::move(socket))
    , _services(services)
    , _limits(limits)
    , _publicUrl(std::move(publicUrl))
    , _rate(limits.requestsPerSecond, limits.requestsPerSecond * 2)
{
    // Frames up to twice the limit are read and answered "resource-exhausted"; larger
    // ones end the connection before they are buffered whole.
    _socket->setMaxAllowedIncomingMessageSize(quint64(_limits.maxFrameBytes) * 2);
    _socket->setMaxAllowedIncomingFrameSize(quint64(_limits.maxFrameBytes) * 2);
    connect(_socket.get(), &QWebSocket::textMessageReceived, this, &ClientSession::_onText);
    connect(_socket.get(), &QWebSocket::binaryMessageReceived, this, &ClientSession::_onBinary);
    connect(_socket.get(), &QWebSocket::bytesWritten, this,
            [this](qint64 bytes) { _pendingOutput = std::max<std::int64_t>(0, _pendingOutput - bytes); });
    connect(_socket.get(), &QWebSocket::disconnected, this, [this] {
        _cancelListeners(nullptr);
        if (onFinished)
            onFinished();
    });
}

ClientSession::~ClientSession()
{
    _cancelListeners(nullptr);
    if (_pushSink)
        _services.push().removeSink(*_pushSink);
    if (_socket) {
        _socket->disconnect(this);
        _socket->abort();
    }
}

void ClientSession::close()
{
    _closing = true;
    _cancelListeners(nullptr);
    _socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("server shutting down"));
}

void ClientSession::_onBinary(const QByteArray &)
{
    _sendError(0, BackendError(ErrorCode::InvalidArgument, "Binary frames are not part of the protocol"));
}

void ClientSession::_onText(const QString &text)
{
    if (_closing)
        return;
    const QByteArray utf8 = text.toUtf8();
    wire::Frame frame;
    try {
        frame = wire::decodeFrame(std::string_view(utf8.constData(), std::size_t(utf8.size())),
                                  std::size_t(_limits.maxFrameBytes));
    } catch (const BackendError &error) {
        _sendError(0, error);
        return;
    } catch (const std::exception &) {
        _sendError(0, BackendError(ErrorCode::InvalidArgument, "Malformed frame"));
        return;
    }
    if (!_rate.tryTake(_services.clock().nowMillis())) {
        _sendError(frame.id, BackendError(ErrorCode::ResourceExhausted, "Too many requests on this connection"));
        return;
    }
    try {
        _handle(frame);
    } catch (const BackendError &error) {
        _sendError(frame.id, error);
    } catch (const AuthError &error) {
        _sendError(frame.id, wireAuthError(error));
    } catch (const std::exception &error) {
        spdlog::error("request {} failed: {}", frame.type, error.what());
        _sendError(frame.id, BackendError(ErrorCode::Internal, "The server failed to handle the request"));
    }
}

void ClientSession::_handle(const wire::Frame &frame)
{
    if (frame.id <= 0)
        throw BackendError(ErrorCode::InvalidArgument, "Malformed frame: a request needs a positive \"id\"");
    const std::string &type = frame.type;
    if (type == ft::kGet)
        _get(frame);
    else if (type == ft::kRun)
        _run(frame);
    else if (type == ft::kCommit)
        _commit(frame);
    else if (type == ft::kListen)
        _listen(frame);
    else if (type == ft::kUnlisten)
        _unlisten(frame);
    else if (type == ft::kSignIn)
        _signIn(frame);
    else if (type == ft::kRefresh)
        _refresh(frame);
    else if (type == ft::kSignOut)
        _signOut(frame);
    else if (type == ft::kToken)
        _token(frame);
    else if (type == ft::kCall)
        _call(frame);
    else if (type == ft::kObjectUrl)
        _objectUrl(frame);
    else if (type == ft::kDeleteObject)
        _deleteObject(frame);
    else
        throw BackendError(ErrorCode::InvalidArgument, "Unknown request type \"" + type + "\"");
}

void ClientSession::_send(const wire::Frame &frame)
{
    if (_closing || !_socket || _socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (_pendingOutput > _limits.maxPendingOutputBytes) {
        spdlog::warn("closing a connection that does not read its messages");
        _closing = true;
        _cancelListeners(nullptr);
        _socket->abort();
        return;
    }
    const std::string text = wire::encodeFrame(frame);
    _pendingOutput += _socket->sendTextMessage(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void ClientSession::_sendError(std::int64_t id, const BackendError &error)
{
    _send(wire::errorFrame(id, error));
}

CallerContext ClientSession::_caller()
{
    if (!_identity)
        throw BackendError(ErrorCode::Unauthenticated, "Sign in first", Value(Map{{"authCode", Value("no-current-user")}}));
    if (_services.clock().nowMillis() / 1000 >= _identity->expiresAtSeconds)
        throw BackendError(ErrorCode::Unauthenticated, "The identity token has expired",
                           Value(Map{{"authCode", Value(auth_codes::kUserTokenExpired)}}));
    return CallerContext{_identity->uid, _identity->claims, false, _identity->email, _identity->emailVerified};
}

void ClientSession::_setIdentity(const std::string &idToken)
{
    const IdTokenClaims claims = _services.accounts().verifyIdTokenAndAccount(idToken);
    if (_identity && _identity->uid != claims.uid)
        _cancelListeners("The signed-in user changed");
    _identity = Identity{claims.uid, claimsToMap(claims.claims), claims.expiresAtSeconds, idToken, claims.email,
                         claims.emailVerified};
    if (_pushSink)
        _services.push().removeSink(*_pushSink);
    QPointer<ClientSession> self(this);
    _pushSink = _services.push().addSink(claims.uid, [self](const Value &message) {
        if (self)
            self->_send(wire::Frame{0, std::string(ft::kPush), Map{{"message", message}}});
    });
}

void ClientSession::_clearIdentity()
{
    if (_identity)
        _cancelListeners("Signed out");
    _identity.reset();
    if (_pushSink)
        _services.push().removeSink(*_pushSink);
    _pushSink.reset();
}

void ClientSession::_cancelListeners(const char *reason)
{
    auto listeners = std::move(_listeners);
    _listeners.clear();
    for (auto &[id, handle] : listeners) {
        handle.cancel();
        if (reason)
            _send(wire::Frame{0, std::string(ft::kListenError),
                              Map{{"listen", Value(id)},
                                  {"code", Value(std::string(errorCodeName(ErrorCode::Unauthenticated)))},
                                  {"message", Value(reason)}}});
    }
}

void ClientSession::_get(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto path = DocumentPath::parse(requireText(frame, "path"));
    _send(wire::replyFrame(frame.id, wire::encodeDocumentResult(_services.documents().get(caller, path))));
}

void ClientSession::_run(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto query = wire::decodeQuery(frame.field("query"));
    _send(wire::replyFrame(frame.id, wire::encodeQueryResult(_services.documents().run(caller, query))));
}

void ClientSession::_commit(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto writes = wire::decodeWrites(frame.field("writes"));
    const Timestamp commitTime = _services.documents().commit(caller, writes);
    _send(wire::replyFrame(frame.id, Value(Map{{"commitTime", Value(commitTime)}})));
}

void ClientSession::_listen(const wire::Frame &frame)
{
    const auto caller = _caller();
    if (_listeners.contains(frame.id))
        throw BackendError(ErrorCode::AlreadyExists, "A listener with this id exists on this connection");
    if (int(_listeners.size()) >= _limits.maxListenersPerConnection)
        throw BackendError(ErrorCode::ResourceExhausted,
                           "At most " + std::to_string(_limits.maxListenersPerConnection)
                               + " listeners per connection");
    const std::int64_t id = frame.id;
    QPointer<ClientSession> self(this);
    auto onError = [self, id](std::exception_ptr error) {
        if (!self)
            return;
        BackendError failure(ErrorCode::Internal, "The listener failed");
        try {
            std::rethrow_exception(error);
        } catch (const BackendError &e) {
            failure = e;
        } catch (...) {
        }
        self->_listeners.erase(id);
        self->_send(wire::Frame{0, std::string(ft::kListenError),
                                Map{{"listen", Value(id)},
                                    {"code", Value(std::string(failure.codeName()))},
                                    {"message", Value(failure.what())}}});
    };
    ListenerHandle handle;
    if (const Value *path = frame.body.find("path")) {
        if (!path->isString())
            throw BackendError(ErrorCode::InvalidArgument, "Malformed frame: \"path\" is not a text");
        const auto documentPath = DocumentPath::parse(path->asString());
        handle = _services.documents().listen(
            caller, documentPath,
            DocumentListener{[self, id](const DocumentResult &result) {
                                 if (self)
                                     self->_send(wire::Frame{0, std::string(ft::kListenResult),
                                                             Map{{"listen", Value(id)},
                                                                 {"result", wire::encodeDocumentResult(result)}}});
                             },
                             onError});
    } else {
        handle = _services.documents().listen(
            caller, wire::decodeQuery(frame.field("query")),
            QueryListener{[self, id](const QueryResult &result) {
                              if (self)
                                  self->_send(wire::Frame{0, std::string(ft::kListenResult),
                                                          Map{{"listen", Value(id)},
                                                              {"result", wire::encodeQueryResult(result)}}});
                          },
                          onError});
    }
    _listeners.emplace(id, std::move(handle));
    // The reply goes out before the first result: the store delivers through the event loop.
    _send(wire::replyFrame(frame.id, Value()));
}

void ClientSession::_unlisten(const wire::Frame &frame)
{
    const auto listen = frame.integerField("listen");
    if (auto it = _listeners.find(listen); it != _listeners.end()) {
        it->second.cancel();
        _listeners.erase(it);
    }
    _send(wire::replyFrame(frame.id, Value()));
}

namespace {

QCoro::Task<> runSignIn(QPointer<ClientSession> session, SignInWorker &worker, std::string email,
                        std::string password, std::function<void(std::optional<SignInResult>, std::exception_ptr)> done)
{
    std::optional<SignInResult> result;
    std::exception_ptr failure;
    try {
        auto signIn = worker.signIn(std::move(email), std::move(password));
        result = co_await std::move(signIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (session)
        done(std::move(result), failure);
}

} // namespace

void ClientSession::_signIn(const wire::Frame &frame)
{
    // The password check runs on the sign-in thread; requests sent before its reply run
    // with the socket's previous identity.
    QPointer<ClientSession> self(this);
    const std::int64_t id = frame.id;
    async::spawn(
        runSignIn(self, _services.signIns(), requireText(frame, "email"), requireText(frame, "password"),
                  [self, id](std::optional<SignInResult> result, std::exception_ptr failure) {
                      try {
                          if (failure)
                              std::rethrow_exception(failure);
                          self->_setIdentity(result->idToken);
                          self->_send(wire::replyFrame(
                              id, Value(Map{{"user", userValue(result->user)},
                                            {"idToken", Value(result->idToken)},
                                            {"refreshToken", Value(result->refreshToken)},
                                            {"expiresAt", Value(result->tokenClaims.expiresAtSeconds)},
                                            {"tokenClaims", Value(tokenClaimsToMap(result->tokenClaims))}})));
                      } catch (const BackendError &error) {
                          self->_sendError(id, error);
                      } catch (const AuthError &error) {
                          self->_sendError(id, wireAuthError(error));
                      } catch (const std::exception &error) {
                          spdlog::error("sign-in failed: {}", error.what());
                          self->_sendError(id, BackendError(ErrorCode::Internal, "The sign-in failed"));
                      }
                  }),
        "sign-in");
}

void ClientSession::_refresh(const wire::Frame &frame)
{
    const auto refreshed = _services.accounts().refresh(requireText(frame, "refreshToken"));
    _setIdentity(refreshed.idToken);
    Map reply{{"idToken", Value(refreshed.idToken)},
              {"expiresAt", Value(refreshed.tokenClaims.expiresAtSeconds)},
              {"tokenClaims", Value(tokenClaimsToMap(refreshed.tokenClaims))}};
    if (auto user = _services.accounts().store().userByUid(refreshed.tokenClaims.uid))
        reply.set("user", userValue(*user));
    _send(wire::replyFrame(frame.id, Value(std::move(reply))));
}

void ClientSession::_signOut(const wire::Frame &frame)
{
    if (const Value *token = frame.body.find("refreshToken"); token && token->isString())
        _services.accounts().signOut(token->asString());
    _clearIdentity();
    _send(wire::replyFrame(frame.id, Value()));
}

void ClientSession::_token(const wire::Frame &frame)
{
    const std::string &token = requireText(frame, "idToken");
    if (token.empty())
        _clearIdentity();
    else
        _setIdentity(token);
    _send(wire::replyFrame(frame.id, Value()));
}

void ClientSession::_objectUrl(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto path = ObjectPath::parse(requireText(frame, "path"));
    access_rules::require(access_rules::canReadObject(caller, path, StoreRuleReader(_services.serverDocuments())));
    const auto object = _services.objects().find(path);
    if (!object)
        throw BackendError(ErrorCode::NotFound, "No object at " + path.text());
    std::string url = _services.objects().downloadUrl(*object);
    const std::string &base = _services.objects().options().publicBaseUrl;
    if (url.rfind(base, 0) == 0)
        url = _publicUrl + url.substr(base.size());
    _send(wire::replyFrame(frame.id, Value(Map{{"downloadUrl", Value(url)},
                                               {"size", Value(object->size)},
                                               {"contentType", object->contentType ? Value(*object->contentType) : Value()}})));
}

void ClientSession::_deleteObject(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto path = ObjectPath::parse(requireText(frame, "path"));
    access_rules::require(access_rules::canWriteObject(caller, path, StoreRuleReader(_services.serverDocuments())));
    _services.objects().remove(path);
    _send(wire::replyFrame(frame.id, Value()));
}

namespace {

QCoro::Task<> runCall(QPointer<ClientSession> session, FunctionRegistry &functions, std::int64_t id,
                      std::string idToken, std::string name, Value payload,
                      std::function<void(std::int64_t, std::optional<Value>, std::exception_ptr)> done)
{
    std::exception_ptr failure;
    std::optional<Value> result;
    try {
        result = co_await functions.call(std::move(idToken), std::move(name), std::move(payload));
    } catch (...) {
        failure = std::current_exception();
    }
    if (session)
        done(id, std::move(result), failure);
}

} // namespace

void ClientSession::_call(const wire::Frame &frame)
{
    _caller(); // refuses an absent or expired identity with "unauthenticated"
    const Value *payload = frame.body.find("payload");
    QPointer<ClientSession> self(this);
    async::spawn(runCall(self, _services.functions(), frame.id, _identity->idToken, requireText(frame, "name"),
            payload ? *payload : Value(Map{}),
            [self](std::int64_t id, std::optional<Value> result, std::exception_ptr failure) {
                if (!failure) {
                    self->_send(wire::replyFrame(id, std::move(*result)));
                    return;
                }
                try {
                    std::rethrow_exception(failure);
                } catch (const BackendError &error) {
                    self->_sendError(id, error);
                } catch (const AuthError &error) {
                    self->_sendError(id, wireAuthError(error));
                } catch (const std::exception &error) {
                    spdlog::error("function call failed: {}", error.what());
                    self->_sendError(id, BackendError(ErrorCode::Internal, "The function failed"));
                }
            }),
        "function call");
}

} // namespace veltrana::backend
