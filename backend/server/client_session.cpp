/*
 * Serves one client connection: handle() dispatches each frame by type, and the reply or error
 * goes back under the frame's id. The identity comes from a verified token in _setIdentity(), and
 * its expiry is looked at again whenever a caller is needed. Commits, sign-ins and function calls
 * are answered later through callbacks, which hold a weak pointer to _alive because the session
 * may be gone by then. Query runs and listener deliveries pause when the client reads slowly, and
 * drained() resumes them. Listener counts, shared callers and rate limits live in SessionShared,
 * common to the sessions.
 */
#include "backend/server/client_session.h"

#include "backend/common/json_codec.h"
#include "backend/common/auth_error.h"
#include "backend/engine/accounts/custom_claims.h"
#include "backend/engine/rules/access_rules.h"
#include "backend/server/backend_services.h"
#include "backend/server/client_failures.h"
#include "backend/server/commit_grouper.h"
#include "backend/server/front_budget.h"
#include "backend/server/memory_return.h"
#include "backend/server/sign_in_throttle.h"
#include "lib/async/spawn.h"

#include <spdlog/spdlog.h>

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>

#include <algorithm>

namespace veltrana::backend {

namespace ft = wire::frame_types;

namespace {

// Optional fields without a value are sent as an empty Value instead of being left out, so the map
// has the same keys for every user.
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

ClientSession::ClientSession(std::uint64_t id, std::shared_ptr<WireLink> link, SessionShared &shared)
    : _id(id)
    , _link(std::move(link))
    , _shared(shared)
    , _services(shared.services)
    , _tokenPace(shared.limits.tokensPerSecond, double(shared.limits.tokenBurst))
{
    // A signed-out caller is set from the start, because listenerCaller() dereferences the pointer
    // without a check.
    _setListenerCaller(CallerContext{});
}

ClientSession::~ClientSession()
{
    *_alive = false;
    _services.signIns().cancel(_id);
    // Without a code no error frames are sent; this just ends the hub memberships and lowers the
    // user's count.
    _cancelListeners(std::nullopt, {});
    // The sink captures this session, so it must not stay in the hub.
    if (_pushSink)
        _services.push().removeSink(*_pushSink);
    _leaveListenerCaller();
}

void ClientSession::_leaveListenerCaller()
{
    if (!_listenerCaller)
        return;
    // Its entry goes with its last holder.
    const std::string uid = _listenerCaller->uid;
    // The shared table holds callers weakly, so an entry expires when its last session lets go.
    // The reset therefore comes before the pruning, and the uid is copied first because the reset
    // may free the caller.
    _listenerCaller.reset();
    if (auto it = _shared.listenerCallers.find(uid); it != _shared.listenerCallers.end()) {
        std::erase_if(it->second, [](const auto &held) { return held.expired(); });
        if (it->second.empty())
            _shared.listenerCallers.erase(it);
    }
}

// Sessions whose uid, claims, privilege and email details all agree end up holding the same
// CallerContext object, found through the shared table. A session with any difference, such as
// newer claims for the same uid, adds an object of its own.
void ClientSession::_setListenerCaller(CallerContext caller)
{
    // With the same uid the list is pruned just below anyway, so leaving is needed only when the
    // uid changes.
    if (_listenerCaller && _listenerCaller->uid != caller.uid)
        _leaveListenerCaller();
    auto &alike = _shared.listenerCallers[caller.uid];
    std::erase_if(alike, [](const auto &held) { return held.expired(); });
    for (const auto &held : alike) {
        auto other = held.lock();
        if (other->claims == caller.claims && other->privileged == caller.privileged && other->email == caller.email
            && other->emailVerified == caller.emailVerified) {
            _listenerCaller = std::move(other);
            return;
        }
    }
    // This may release the session's former caller; its expired entry stays in the list until the
    // next pruning for this uid.
    _listenerCaller = std::make_shared<const CallerContext>(std::move(caller));
    alike.push_back(_listenerCaller);
}

const std::string &ClientSession::uid() const
{
    // Static, so that the returned reference stays valid when nobody is signed in.
    static const std::string none;
    return _identity ? _identity->uid : none;
}

void ClientSession::close()
{
    // Set first: from here on _sendText() drops its messages and handle() ignores further frames.
    _closing = true;
    _cancelListeners(std::nullopt, {});
    _link->close(1001, "server shutting down");
}

void ClientSession::handle(const wire::Frame &frame)
{
    if (_closing)
        return;
    // Cleared for each frame and set by _signIn() once the check is queued. If it is still false
    // after a sign-in request, the request has already been answered and the link is told so
    // below.
    _signInQueued = false;
    try {
        // Commits are collected in a group shared by the sessions. Flushing before any other
        // request lets a read sent right after a commit see its writes, while commits that follow
        // each other can stay grouped.
        if (frame.type != ft::kCommit)
            _shared.commits.flush();
        _handle(frame);
    } catch (...) {
        _sendFailure(frame.id, std::current_exception());
    }
    // A password check answers later, from the sign-in thread.
    if (isSignInRequest(frame.type) && !_signInQueued)
        _link->signInAnswered();
}

void ClientSession::_sendFailure(std::int64_t id, std::exception_ptr failure)
{
    _sendError(id, clientFailure(failure, "request", "The server failed to handle the request"));
}

void ClientSession::_handle(const wire::Frame &frame)
{
    // Id 0 marks the frames the server sends unasked, such as pushes and listener errors, so a
    // request may not use it.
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
    else if (type == ft::kPushToken)
        _pushToken(frame);
    else
        throw BackendError(ErrorCode::InvalidArgument, "Unknown request type \"" + type + "\"");
}

void ClientSession::_sendText(std::string text)
{
    if (_closing)
        return;
    // Looked at before the new text is added, so one message may carry the output past the limit.
    // The listeners are then cancelled without frames, and the link is aborted without waiting for
    // a client that does not read.
    if (_link->pendingBytes() > _shared.limits.maxPendingOutputBytes) {
        spdlog::warn("closing a connection that does not read its messages");
        _closing = true;
        _cancelListeners(std::nullopt, {});
        _link->abort();
        return;
    }
    if (_shared.memory)
        _shared.memory->replyMade(std::int64_t(text.size()));
    _link->send(std::move(text));
}

void ClientSession::_send(const wire::Frame &frame)
{
    _sendText(wire::encodeFrame(frame));
}

void ClientSession::_sendError(std::int64_t id, const BackendError &error)
{
    _send(wire::errorFrame(id, error));
}

// ---- listener deliveries ------------------------------------------------------------------

bool ClientSession::canDeliver()
{
    if (_closing)
        return false;
    // The division drops the milliseconds: a token expiring at second 1000 still delivers at
    // 999999 ms, which gives 999, and is held from 1000000 ms on. A signed-out session has no
    // expiry to check.
    if (_identity && _services.clock().nowMillis() / 1000 >= _identity->expiresAtSeconds) {
        // Held until a fresh token comes; the client hears why once.
        if (!_heldForToken) {
            _heldForToken = true;
            _send(wire::Frame{0, std::string(ft::kTokenExpired), {}});
        }
        return false;
    }
    // A slow reader's deliveries are refused here, not queued; drained() later has the hub resync
    // the listeners. The flag keeps this from asking the link again while a notification is
    // already awaited.
    if (_link->pendingBytes() > _shared.limits.behindOutputBytes) {
        if (!_waitingForDrain)
            _awaitDrain();
        return false;
    }
    return true;
}

const CallerContext &ClientSession::listenerCaller()
{
    return *_listenerCaller;
}

void ClientSession::deliver(OutFrame &&frame, SendBatch &batch)
{
    if (_closing)
        return;
    if (_shared.memory)
        _shared.memory->replyMade(std::int64_t(frame.size()));
    // The unsent output is not measured here as it is in _sendText(); canDeliver() is what holds
    // back a slow reader.
    _link->send(std::move(frame), batch);
}

void ClientSession::drained()
{
    // Cleared before the runs continue, because they may ask for the next notification and set it
    // again.
    _waitingForDrain = false;
    _continueRuns();
    _resyncListeners();
}

void ClientSession::_resyncListeners()
{
    // Keys first: a delivery may end listeners.
    std::vector<ListenHub::Key> keys;
    keys.reserve(_listeners.size());
    for (const auto &[id, listener] : _listeners)
        keys.push_back(listener.key);
    for (const auto key : keys)
        _shared.hub.resync(key);
}

void ClientSession::listenFailed(std::int64_t listenId, const BackendError &error)
{
    auto it = _listeners.find(listenId);
    if (it == _listeners.end())
        return;
    // Done before the erase, which destroys the uid passed here.
    _uncountListener(it->second.uid);
    _listeners.erase(it); // the hub has ended the membership
    _send(wire::Frame{0, std::string(ft::kListenError),
                      Map{{"listen", Value(listenId)},
                          {"code", Value(std::string(error.codeName()))},
                          {"message", Value(error.what())}}});
}

// ---- identity -------------------------------------------------------------------------------

CallerContext ClientSession::_caller()
{
    if (!_identity)
        throw BackendError(ErrorCode::Unauthenticated, "Sign in first", Value(Map{{"authCode", Value("no-current-user")}}));
    if (_services.clock().nowMillis() / 1000 >= _identity->expiresAtSeconds)
        throw BackendError(ErrorCode::Unauthenticated, "The identity token has expired",
                           Value(Map{{"authCode", Value(auth_codes::kUserTokenExpired)}}));
    // The false is the privileged field: a client's caller does not get it, whatever claims its
    // token carries.
    return CallerContext{_identity->uid, _identity->claims, false, _identity->email, _identity->emailVerified};
}

// Gives the signed-in caller, or a signed-out one when the identity is absent or expired and the
// check allows it. Otherwise the first error goes on, so the client learns that it must sign in or
// renew its token, not that access is denied. The check is not run for a signed-in caller, whose
// rights still have to be checked by whoever uses the result.
template<class Check>
CallerContext ClientSession::_callerOrSignedOut(Check allowedSignedOut)
{
    try {
        return _caller();
    } catch (const BackendError &) {
        const CallerContext signedOut;
        if (allowedSignedOut(signedOut).allowed)
            return signedOut;
        throw;
    }
}

void ClientSession::_setIdentity(const std::string &idToken)
{
    // Verification and the link's connection limit come before any change to the session's own
    // state, so a refused token leaves the previous identity and its listeners as they were.
    const IdTokenClaims claims = _services.accounts().verifyIdTokenAndAccount(idToken);
    if (!_link->setAccount(claims.uid))
        throw BackendError(ErrorCode::ResourceExhausted,
                           "This account is signed in on too many connections; sign out of one first",
                           Value(Map{{"authCode", Value("too-many-requests")}}));
    // A renewed token for the same account keeps the listeners; another account must not go on
    // receiving what the former one was allowed to see.
    if (_identity && _identity->uid != claims.uid)
        _cancelListeners(ErrorCode::Unauthenticated, "The signed-in user changed");
    _identity = Identity{claims.uid, claimsToMap(claims.claims), claims.expiresAtSeconds, idToken, claims.email,
                         claims.emailVerified};
    _setListenerCaller(CallerContext{_identity->uid, _identity->claims, false, _identity->email, _identity->emailVerified});
    // A sink is filed under its uid and cannot be moved, so it is replaced. Leaving the old one
    // would deliver a push twice, or deliver the former user's pushes.
    if (_pushSink)
        _services.push().removeSink(*_pushSink);
    std::weak_ptr<bool> alive = _alive;
    // The hub calls copies of its sinks, so this one can still run after its removal; the weak
    // pointer stops it once the session is gone.
    _pushSink = _services.push().addSink(claims.uid, [alive, this](const Value &message) {
        if (alive.lock())
            _send(wire::Frame{0, std::string(ft::kPush), Map{{"message", message}}});
    }, _deviceToken);
    // Deliveries were refused while the token was expired, so the listeners have to catch up now.
    if (_heldForToken) {
        _heldForToken = false;
        _resyncListeners();
    }
}

void ClientSession::_clearIdentity()
{
    // With no identity, the listeners present were granted to a signed-out caller and may stay.
    if (_identity)
        _cancelListeners(ErrorCode::Unauthenticated, "Signed out");
    _identity.reset();
    _setListenerCaller(CallerContext{});
    _heldForToken = false;
    _link->setAccount({});
    if (_pushSink)
        _services.push().removeSink(*_pushSink);
    _pushSink.reset();
}

void ClientSession::endIdentity(const std::string &reason)
{
    if (!_identity)
        return;
    spdlog::info("ending the session of {}: {}", _identity->uid, reason);
    // Cancelled here first so that the client reads this reason; _clearIdentity() then finds no
    // listeners left to report as signed out.
    _cancelListeners(ErrorCode::PermissionDenied, reason);
    _clearIdentity();
}

void ClientSession::_cancelListeners(std::optional<ErrorCode> code, const std::string &reason)
{
    // The table is emptied before the loop because sending can come back here: _sendText() cancels
    // the listeners when too much output is pending. That inner call then finds nothing, and no
    // listener is removed or counted down twice.
    auto listeners = std::move(_listeners);
    _listeners.clear();
    for (auto &[id, listener] : listeners) {
        _shared.hub.remove(listener.key);
        _uncountListener(listener.uid);
        if (code)
            _send(wire::Frame{0, std::string(ft::kListenError),
                              Map{{"listen", Value(id)},
                                  {"code", Value(std::string(errorCodeName(*code)))},
                                  {"message", Value(reason)}}});
    }
}

// Listeners of signed-out callers have an empty uid, which _listen() does not count, so the lookup
// finds nothing for them.
void ClientSession::_uncountListener(const std::string &uid)
{
    // A user's count goes when it reaches zero: the table holds the users listening now,
    // not every user who ever did.
    if (auto it = _shared.listenersPerUser.find(uid); it != _shared.listenersPerUser.end() && --it->second <= 0)
        _shared.listenersPerUser.erase(it);
}

// An unknown id is ignored, so a client that stops a listener the server has just ended still gets
// a normal reply.
void ClientSession::_dropListener(std::int64_t listenId)
{
    auto it = _listeners.find(listenId);
    if (it == _listeners.end())
        return;
    _shared.hub.remove(it->second.key);
    _uncountListener(it->second.uid);
    _listeners.erase(it);
}

// ---- requests -------------------------------------------------------------------------------

void ClientSession::_get(const wire::Frame &frame)
{
    const auto path = DocumentPath::parse(requireText(frame, "path"));
    // The rules read through the store without rules, since they may depend on documents the
    // caller cannot read. For a signed-in caller the check is left to documents(), which applies
    // it in get().
    const auto caller = _callerOrSignedOut(
        [&](const CallerContext &signedOut) {
            return access_rules::canReadDocument(signedOut, path, StoreRuleReader(_services.serverDocuments()));
        });
    _sendText(wire::replyText(frame.id, wire::encodeDocumentResultText(_services.documents().get(caller, path))));
}

void ClientSession::_run(const wire::Frame &frame)
{
    Query query = wire::decodeQuery(frame.field("query"));
    const auto caller = _callerOrSignedOut(
        [&](const CallerContext &signedOut) {
            return access_rules::canRunQuery(signedOut, query, StoreRuleReader(_services.serverDocuments()));
        });
    // Only the uid is kept from this check; each page asks for the caller again when its turn
    // comes.
    PagedRun run{frame.id, caller.uid, QueryPages(std::move(query), _shared.limits.replyPieceBytes), {}};
    // Runs are answered one after another. If another run is in front, it is waiting for the
    // output to drain and this one follows it, so only a run that finds the queue empty starts at
    // once.
    _runs.push_back(std::move(run));
    if (_runs.size() == 1)
        _continueRuns();
}

// Sends one piece of the front run per turn, then waits for the link to drain while any run is
// left. A new page is read only after the pieces of the previous one have gone, which keeps a
// large result from piling up in memory.
void ClientSession::_continueRuns()
{
    const auto pieceBytes = std::size_t(_shared.limits.replyPieceBytes);
    while (!_runs.empty() && !_closing) {
        PagedRun &run = _runs.front();
        try {
            if (run.pieces.empty() && !run.pages.done()) {
                // Asked again for each page, because the token may expire or the user may change
                // while the run waits.
                const auto caller = _callerOrSignedOut([&](const CallerContext &signedOut) {
                    return access_rules::canRunQuery(signedOut, run.pages.query(),
                                                     StoreRuleReader(_services.serverDocuments()));
                });
                // Pages read as two different users must not be joined into one result.
                if (caller.uid != run.uid)
                    throw BackendError(ErrorCode::Unauthenticated, "The signed-in user changed");
                QueryResult result = run.pages.next(_services.documents(), caller);
                // Each page has to give at least one piece, an empty result included, because
                // front() is taken below without a check.
                for (auto &piece : wire::encodeQueryResultPieces(result.documents, result.readTime, false, pieceBytes))
                    run.pieces.push_back(std::move(piece));
            }
        } catch (...) {
            // Copied because pop_front() destroys the run that the reference points to.
            const std::int64_t id = run.id;
            _runs.pop_front();
            _sendFailure(id, std::current_exception());
            continue;
        }
        // When the last page gives three pieces, this is false, false, true. While pages remain it
        // stays false even for a single piece, and the next turn reads another page.
        const bool last = run.pages.done() && run.pieces.size() == 1;
        _sendText(wire::replyPieceText(run.id, run.pieces.front(), !last));
        run.pieces.pop_front();
        if (last)
            _runs.pop_front();
        if (!_runs.empty()) {
            // The next piece once this one has gone.
            _awaitDrain();
            return;
        }
    }
}

void ClientSession::_awaitDrain()
{
    _waitingForDrain = true;
    // With a behind limit of 80000 and pieces of 30000 bytes, the threshold is 20000, the smaller
    // of a quarter of the limit and one piece. The floor of 1 lets an empty output still count as
    // below it.
    _link->notifyWhenBelow(std::max<std::int64_t>(1, std::min(_shared.limits.behindOutputBytes / 4,
                                                               _shared.limits.replyPieceBytes)));
}

void ClientSession::_commit(const wire::Frame &frame)
{
    // The identity is checked and copied now, so a sign-out or a new user before the group is
    // written does not change whose commit this is. Signed-out commits are refused.
    auto caller = _caller();
    auto writes = wire::decodeWrites(frame.field("writes"));
    std::weak_ptr<bool> alive = _alive;
    // The reply follows when the group has been written, after this frame is gone, hence the
    // copied id. A closing session drops it.
    _shared.commits.add(std::move(caller), std::move(writes),
                        [this, alive, id = frame.id](const Timestamp &commitTime, std::exception_ptr error) {
                            if (!alive.lock() || _closing)
                                return;
                            if (error)
                                _sendFailure(id, error);
                            else
                                _sendText(wire::commitReplyText(id, commitTime));
                        });
}

void ClientSession::_listen(const wire::Frame &frame)
{
    // The id of the listen request becomes the listener's id, which _unlisten() and the error
    // frames refer to.
    if (_listeners.contains(frame.id))
        throw BackendError(ErrorCode::AlreadyExists, "A listener with this id exists on this connection");
    const Value *pathValue = frame.body.find("path");
    if (pathValue && !pathValue->isString())
        throw BackendError(ErrorCode::InvalidArgument, "Malformed frame: \"path\" is not a text");
    std::optional<DocumentPath> path;
    std::optional<Query> query;
    if (pathValue)
        path = DocumentPath::parse(pathValue->asString());
    else
        query = wire::decodeQuery(frame.field("query")).withResultBytesBound(_shared.limits.maxReplyBytes);
    // The rules the checked store applies to a listen, with the caller of the token.
    auto allowed = [&](const CallerContext &caller) {
        const StoreRuleReader reader(_services.serverDocuments());
        return path ? access_rules::canReadDocument(caller, *path, reader)
                    : access_rules::canRunQuery(caller, *query, reader);
    };
    const auto caller = _callerOrSignedOut(allowed);
    // Needed for signed-in callers, whom _callerOrSignedOut() passes without running the check.
    access_rules::require(allowed(caller));
    if (int(_listeners.size()) >= _shared.limits.maxListenersPerConnection)
        throw BackendError(ErrorCode::ResourceExhausted,
                           "At most " + std::to_string(_shared.limits.maxListenersPerConnection)
                               + " listeners per connection");
    const auto counted = _shared.listenersPerUser.find(caller.uid);
    const int userListeners = counted == _shared.listenersPerUser.end() ? 0 : counted->second;
    // Signed-out callers all share the empty uid, so a limit per user would set them against each
    // other; the limit per connection still holds for them.
    if (!caller.uid.empty() && userListeners >= _shared.limits.maxListenersPerUser)
        throw BackendError(ErrorCode::ResourceExhausted,
                           "At most " + std::to_string(_shared.limits.maxListenersPerUser) + " listeners per user");
    const ListenHub::Key key = path ? _shared.hub.addDocument(*path, *this, frame.id)
                                    : _shared.hub.addQuery(*query, *this, frame.id);
    // Entered before the resync below, since a failure there reports through listenFailed(), which
    // looks the listener up in this table.
    _listeners.emplace(frame.id, Listener{key, caller.uid});
    if (!caller.uid.empty())
        ++_shared.listenersPerUser[caller.uid];
    // The reply goes out before the first result.
    _send(wire::replyFrame(frame.id, Value()));
    _shared.hub.resync(key);
}

void ClientSession::_unlisten(const wire::Frame &frame)
{
    _dropListener(frame.integerField("listen"));
    _send(wire::replyFrame(frame.id, Value()));
}

void ClientSession::_signIn(const wire::Frame &frame)
{
    // The password check runs on the sign-in thread; requests sent before its reply run
    // with the connection's previous identity.
    std::string email = requireText(frame, "email");
    const std::string &address = _link->address();
    if (const std::int64_t wait = _shared.throttle.admit(email, address); wait > 0) {
        // Milliseconds rounded up to whole seconds, so the client does not come back too early: 1
        // gives 1, 1000 gives 1 and 1001 gives 2.
        const std::int64_t seconds = (wait + 999) / 1000;
        throw BackendError(ErrorCode::ResourceExhausted,
                           "Too many sign-ins; try again in " + std::to_string(seconds) + " s",
                           Value(Map{{"authCode", Value("too-many-requests")}, {"retryAfterSeconds", Value(seconds)}}));
    }
    std::weak_ptr<bool> alive = _alive;
    const std::int64_t id = frame.id;
    // A refusal for a full queue is remembered: asking again at once costs the address.
    const auto refusedBusy = [this, email, address](const BackendError &error) {
        if (error.code() == ErrorCode::ResourceExhausted)
            _shared.throttle.refusedBusy(email, address);
    };
    try {
        _services.signIns().submit(
            _id, address, email, requireText(frame, "password"),
            [alive, this, id, email, address, refusedBusy](std::optional<SignInResult> result,
                                                           std::exception_ptr failure) {
                if (!alive.lock())
                    return;
                try {
                    // The result is read only when there is no failure; rethrowing sends every
                    // kind of failure through the handlers below.
                    if (failure)
                        std::rethrow_exception(failure);
                    // The password was right, so the throttle hears of it before _setIdentity(),
                    // which may still refuse the connection.
                    _shared.throttle.succeeded(email, address);
                    _setIdentity(result->idToken);
                    _send(wire::replyFrame(id, Value(Map{{"user", userValue(result->user)},
                                                         {"idToken", Value(result->idToken)},
                                                         {"refreshToken", Value(result->refreshToken)},
                                                         {"expiresAt", Value(result->tokenClaims.expiresAtSeconds)},
                                                         {"tokenClaims", Value(tokenClaimsToMap(result->tokenClaims))}})));
                } catch (const AuthError &error) {
                    // An AuthError is a BackendError too, so its handler must stand before the
                    // next one. A disabled account is not counted as a failed attempt.
                    if (error.authCode() != auth_codes::kUserDisabled)
                        _shared.throttle.failed(email, address);
                    spdlog::warn("sign-in refused for {} from {}: {}", email, address, error.authCode());
                    _sendError(id, clientFailure(std::current_exception(), "sign-in", "The sign-in failed"));
                } catch (const BackendError &error) { // made room for another in a full queue
                    refusedBusy(error);
                    _sendError(id, error);
                } catch (...) {
                    _sendError(id, clientFailure(std::current_exception(), "sign-in", "The sign-in failed"));
                }
                // Matches the call in handle(), which is skipped for a queued sign-in, so the link
                // hears of each answer once.
                _link->signInAnswered();
            },
            _shared.throttle.standing(email, address));
    } catch (const BackendError &error) {
        // Here the queue refused the request at once. The rethrow lets handle() send the error
        // and, with _signInQueued still false, tell the link that the sign-in is answered.
        refusedBusy(error);
        throw;
    }
    _signInQueued = true;
}

void ClientSession::_refresh(const wire::Frame &frame)
{
    const auto refreshed = _services.accounts().refresh(requireText(frame, "refreshToken"));
    // Comes before the reply, so a refused identity gives the client an error and no new token.
    _setIdentity(refreshed.idToken);
    Map reply{{"idToken", Value(refreshed.idToken)},
              {"expiresAt", Value(refreshed.tokenClaims.expiresAtSeconds)},
              {"tokenClaims", Value(tokenClaimsToMap(refreshed.tokenClaims))}};
    // Read afresh so the client gets the current profile; the reply leaves out "user" when the
    // account is not found.
    if (auto user = _services.accounts().store().userByUid(refreshed.tokenClaims.uid))
        reply.set("user", userValue(*user));
    _send(wire::replyFrame(frame.id, Value(std::move(reply))));
}

void ClientSession::_signOut(const wire::Frame &frame)
{
    // The refresh token is optional: without it the sign-out affects this connection alone.
    if (const Value *token = frame.body.find("refreshToken"); token && token->isString())
        _services.accounts().signOut(token->asString());
    _clearIdentity();
    _send(wire::replyFrame(frame.id, Value()));
}

// Limits how often tokens are verified, with one limiter for the connection and one shared by its
// address, so that opening more connections does not get round the first.
void ClientSession::_paceToken()
{
    const std::int64_t now = _services.clock().nowMillis();
    const std::string address = addressKey(_link->address());
    auto &paces = _shared.tokenPaces;
    // Pruned when a new address meets a table of 4096 or more. A full limiter behaves like a new
    // one, so dropping it forgets nothing; those still refilling stay, even if the table then
    // grows further.
    if (paces.size() >= 4096 && !paces.contains(address))
        std::erase_if(paces, [now](const auto &entry) { return entry.second.isFull(now); });
    RateLimiter &ofAddress =
        paces.try_emplace(address, _shared.limits.tokensPerSecondPerAddress, double(_shared.limits.tokenBurstPerAddress))
            .first->second;
    // Both limiters are asked before either is charged, so a refused request costs no token. With
    // waits of 0 and 1500 ms the client is told 2 seconds.
    const std::int64_t wait = std::max(_tokenPace.millisUntilToken(now), ofAddress.millisUntilToken(now));
    if (wait > 0) {
        const std::int64_t seconds = (wait + 999) / 1000;
        throw BackendError(ErrorCode::ResourceExhausted,
                           "Too many identity tokens; try again in " + std::to_string(seconds) + " s",
                           Value(Map{{"authCode", Value("too-many-requests")}, {"retryAfterSeconds", Value(seconds)}}));
    }
    _tokenPace.tryTake(now);
    ofAddress.tryTake(now);
}

void ClientSession::_token(const wire::Frame &frame)
{
    const std::string &token = requireText(frame, "idToken");
    if (token.empty()) {
        _clearIdentity();
    } else {
        // Before the verification, so that tokens which turn out invalid are paced too. Signing
        // out with an empty token is not paced.
        _paceToken();
        _setIdentity(token);
    }
    _send(wire::replyFrame(frame.id, Value()));
}

// Pushes addressed to a device reach the connections of their user that name its token;
// the registration itself (users/{uid}/messagingTokens/{token}) is a document the access
// rules guard.
void ClientSession::_pushToken(const wire::Frame &frame)
{
    const std::string &token = requireText(frame, "token");
    if (token.size() > 1500)
        throw BackendError(ErrorCode::InvalidArgument, "The device token is too long");
    // Kept in the session even when nobody is signed in: _setIdentity() hands it to the sink it
    // creates, so the client may name its device before or after signing in.
    _deviceToken = token;
    if (_pushSink)
        _services.push().setDeviceToken(*_pushSink, _deviceToken);
    _send(wire::replyFrame(frame.id, Value()));
}

void ClientSession::_objectUrl(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto path = ObjectPath::parse(requireText(frame, "path"));
    // Checked before the lookup, so a caller without access gets the same refusal whether or not
    // the object exists.
    access_rules::require(access_rules::canReadObject(caller, path, StoreRuleReader(_services.serverDocuments())));
    const auto object = _services.objects().find(path);
    if (!object)
        throw BackendError(ErrorCode::NotFound, "No object at " + path.text());
    std::string url = _services.objects().downloadUrl(*object);
    const std::string &base = _services.objects().options().publicBaseUrl;
    // True only when the URL starts with the store's own base. That part is replaced by the public
    // URL in force, which may differ from the one the store was made with, and the rest is kept.
    if (url.rfind(base, 0) == 0)
        url = _shared.publicUrl + url.substr(base.size());
    _send(wire::replyFrame(frame.id, Value(Map{{"downloadUrl", Value(url)},
                                               {"size", Value(object->size)},
                                               {"contentType", object->contentType ? Value(*object->contentType) : Value()}})));
}

void ClientSession::_deleteObject(const wire::Frame &frame)
{
    const auto caller = _caller();
    const auto path = ObjectPath::parse(requireText(frame, "path"));
    // Deleting needs the right to write the object; being able to read it is not enough.
    access_rules::require(access_rules::canWriteObject(caller, path, StoreRuleReader(_services.serverDocuments())));
    _services.objects().remove(path);
    _send(wire::replyFrame(frame.id, Value()));
}

namespace {

// The texts and the payload are taken by value because the frame is gone when the coroutine
// resumes. The registry is a reference and has to outlive the call.
QCoro::Task<> runCall(std::weak_ptr<bool> alive, FunctionRegistry &functions, std::int64_t id, std::string idToken,
                      std::string name, Value payload,
                      std::function<void(std::int64_t, std::optional<Value>, std::exception_ptr)> done)
{
    std::exception_ptr failure;
    std::optional<Value> result;
    try {
        result = co_await functions.call(std::move(idToken), std::move(name), std::move(payload));
    } catch (...) {
        failure = std::current_exception();
    }
    // The done callback holds a plain pointer to the session, so it may run only while the session
    // exists; otherwise the result is dropped.
    if (alive.lock())
        done(id, std::move(result), failure);
}

} // namespace

void ClientSession::_call(const wire::Frame &frame)
{
    _caller(); // refuses an absent or expired identity with "unauthenticated"
    const Value *payload = frame.body.find("payload");
    // _identity can be dereferenced because _caller() above throws when there is none. Several
    // calls may run at once, and their replies go out as they finish, told apart by id.
    async::spawn(runCall(_alive, _services.functions(), frame.id, _identity->idToken, requireText(frame, "name"),
                         payload ? *payload : Value(Map{}),
                         [this](std::int64_t id, std::optional<Value> result, std::exception_ptr failure) {
                             // Without a failure runCall() has set the result, so it can be
                             // dereferenced.
                             if (!failure) {
                                 _send(wire::replyFrame(id, std::move(*result)));
                                 return;
                             }
                             _sendError(id, clientFailure(failure, "function call", "The function failed"));
                         }),
                 "function call");
}

} // namespace veltrana::backend
