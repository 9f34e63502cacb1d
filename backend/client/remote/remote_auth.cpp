/*
 * Turns the session's raw user map and token data into the typed users, tokens and errors of the
 * Auth interface. Requests go to the session, which reports each change through onChanged;
 * _changed() then compares the uid with the last one and decides which listeners hear of it.
 * Backend errors from restoring, signing in and refreshing are rethrown as AuthError. The current
 * user is not stored here but rebuilt from the session's map on demand.
 */
#include "backend/client/remote/remote_auth.h"

namespace veltrana::backend {

namespace {

constexpr std::int64_t kRefreshMarginSeconds = 300;

// A missing key and a value of another type both give nullopt, so a malformed optional field does
// not fail the sign-in.
std::optional<std::string> optionalText(const Map &map, std::string_view key)
{
    const Value *value = map.find(key);
    return value && value->isString() ? std::optional<std::string>(value->asString()) : std::nullopt;
}

AuthUser userFromMap(const Map &map)
{
    AuthUser user;
    // A map without a text uid still gives a user, with an empty uid.
    user.uid = optionalText(map, "uid").value_or("");
    user.email = optionalText(map, "email");
    if (const Value *verified = map.find("emailVerified"); verified && verified->isBool())
        user.emailVerified = verified->asBool();
    user.displayName = optionalText(map, "displayName");
    user.photoUrl = optionalText(map, "photoUrl");
    user.phoneNumber = optionalText(map, "phoneNumber");
    if (const Value *created = map.find("creationTime"); created && created->isTimestamp())
        user.creationTime = created->asTimestamp();
    return user;
}

} // namespace

RemoteAuth::RemoteAuth(RemoteConnection &connection, std::unique_ptr<RefreshTokenStore> tokens)
    : _connection(connection)
    , _session(connection, std::move(tokens))
    , _authState([this] { return std::optional<std::optional<AuthUser>>(currentUser()); })
    , _userChanges([this] { return std::optional<std::optional<AuthUser>>(currentUser()); })
{
    _session.onChanged = [this] { _changed(); };
}

void RemoteAuth::_changed()
{
    const auto user = currentUser();
    const std::optional<std::string> uid = user ? std::optional<std::string>(user->uid) : std::nullopt;
    // Going from nobody to user "a" runs the callback and both streams. A later token refresh for
    // "a" leaves the uid equal and reaches userChanges only. _lastUid is updated before the
    // callback, so a nested change compares against the new user.
    if (uid != _lastUid) {
        _lastUid = uid;
        if (onSignedInUserChanged)
            onSignedInUserChanged(user);
        _authState.publish(user);
    }
    _userChanges.publish(user);
}

QCoro::Task<bool> RemoteAuth::restore()
{
    try {
        auto restored = _session.restore();
        co_return co_await std::move(restored);
    } catch (const BackendError &error) {
        throw AuthError::fromBackendError(error);
    }
}

std::optional<AuthUser> RemoteAuth::currentUser() const
{
    if (!_session.currentUser())
        return std::nullopt;
    return userFromMap(*_session.currentUser());
}

async::Stream<std::optional<AuthUser>> RemoteAuth::authStateChanges() { return _authState.stream(); }

async::Stream<std::optional<AuthUser>> RemoteAuth::userChanges() { return _userChanges.stream(); }

QCoro::Task<IdTokenResult> RemoteAuth::idTokenResult(bool forceRefresh)
{
    if (!_session.currentUser())
        throw AuthError(auth_codes::kNoCurrentUser, "Nobody is signed in");
    // With 300 seconds left the token is refreshed first, with 301 the current one is returned. A
    // session restored offline has 0 seconds left, as no token has arrived yet, so it takes the
    // refresh path too.
    if (forceRefresh || _session.secondsLeft() <= kRefreshMarginSeconds) {
        bool refreshed = false;
        const auto alive = _alive.guard();
        try {
            auto refresh = _session.refresh();
            refreshed = co_await std::move(refresh);
        } catch (const BackendError &error) {
            throw AuthError::fromBackendError(error);
        }
        // The session is a member of this object, so after the await it may be gone with it;
        // nothing below may run then.
        if (!alive)
            throw AuthError(auth_codes::kNoCurrentUser, "The sign-in was closed");
        if (!refreshed)
            throw AuthError(auth_codes::kUserTokenExpired, "The sign-in has ended; sign in again");
    }
    // Taken after the refresh, which replaces the claims and the expiry; the token, claims and
    // times below thus belong together.
    const Map &claims = _session.tokenClaims();
    IdTokenResult result;
    result.token = _connection.identityToken();
    result.claims = claims;
    if (const Value *iat = claims.find("iat"); iat && iat->isInteger())
        result.issuedAt = Timestamp{iat->asInteger(), 0};
    result.expiresAt = Timestamp{_session.expiresAtSeconds(), 0};
    co_return result;
}

QCoro::Task<std::string> RemoteAuth::idToken(bool forceRefresh)
{
    auto result = idTokenResult(forceRefresh);
    co_return (co_await std::move(result)).token;
}

QCoro::Task<AuthUser> RemoteAuth::signInWithEmailAndPassword(std::string email, std::string password)
{
    try {
        auto signIn = _session.signIn(std::move(email), std::move(password));
        co_return userFromMap(co_await std::move(signIn));
    } catch (const BackendError &error) {
        throw AuthError::fromBackendError(error);
    }
}

QCoro::Task<AuthUser> RemoteAuth::signInWithGoogle(std::string)
{
    throw AuthError(auth_codes::kOperationNotAllowed, "Google sign-in is not enabled on this backend");
    // Not reached, but a co_return makes this function a coroutine: the error is then delivered
    // through the task when it is awaited, not thrown by the call itself.
    co_return AuthUser{};
}

QCoro::Task<> RemoteAuth::signOut()
{
    auto signOut = _session.signOut();
    co_await std::move(signOut);
}

} // namespace veltrana::backend
