/*
 * Holds the signed-in state of one connection and moves it between the server, memory and the
 * token store. Signing in and refreshing follow the same path: send a request, put the identity
 * token on the connection, update user and expiry, call onChanged, then save what changed.
 * Restoring reads the store and goes through a refresh, falling back to the kept user when the
 * backend is unavailable. A refused refresh and a sign-out both end in _forgetSession(). Members
 * may change or the object may end during any await, hence the liveness guards taken before
 * requests.
 */
#include "backend/client/remote/remote_auth_session.h"

#include "backend/common/json_codec.h"
#include "backend/common/wire/frame.h"

#include <algorithm>
#include <chrono>

namespace veltrana::backend {

namespace ft = wire::frame_types;

namespace {

// The returned reference points into `result`, so the reply must outlive its use.
const std::string &textOf(const Value &result, std::string_view key)
{
    const Value *value = result.get(key);
    if (!value || !value->isString())
        throw BackendError(ErrorCode::Internal, "The backend's reply lacks \"" + std::string(key) + "\"");
    return value->asString();
}

BackendError closedSession()
{
    return BackendError(ErrorCode::Unavailable, "The sign-in session was closed");
}

// The steady clock does not jump when the system time is set, but its values mean something only
// as differences on this machine.
std::int64_t steadySeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

void readToken(const Value &result, Map &claims, std::int64_t &expiresAt, std::int64_t &localExpiry)
{
    if (const Value *c = result.get("tokenClaims"); c && c->isMap())
        claims = c->asMap();
    if (const Value *e = result.get("expiresAt"); e && e->isInteger())
        expiresAt = e->asInteger();
    // The lifetime is the difference of two server times, so the local wall clock plays no part.
    // With iat 1000 and expiresAt 4600 it is 3600; arriving at steady second 50, the token expires
    // locally at 3650. Without an integer iat, 3600 seconds are assumed.
    std::int64_t lifetime = 3600;
    if (const Value *iat = claims.find("iat"); iat && iat->isInteger())
        lifetime = expiresAt - iat->asInteger();
    localExpiry = steadySeconds() + lifetime;
}

// What the token store keeps: {"refreshToken": ..., "user": {...}} as JSON text. A bare
// token (kept by an older version) reads as a token without a user.
struct KeptSession
{
    std::string refreshToken;
    std::optional<Map> user;
};

std::string keptForm(const std::string &refreshToken, const std::optional<Map> &user)
{
    Map kept;
    kept.set("refreshToken", Value(refreshToken));
    if (user)
        kept.set("user", Value(*user));
    return toJsonText(Value(std::move(kept)));
}

KeptSession readKept(const std::string &text)
{
    // keptForm() writes a JSON object, so a text that does not start with '{' is taken whole as
    // the token. An empty text gives an empty token, which restore() treats as nothing stored.
    if (text.empty() || text.front() != '{')
        return KeptSession{text, std::nullopt};
    KeptSession kept;
    try {
        const Value value = fromJsonText(text, 16);
        if (const Value *token = value.get("refreshToken"); token && token->isString())
            kept.refreshToken = token->asString();
        if (const Value *user = value.get("user"); user && user->isMap())
            kept.user = user->asMap();
    } catch (const BackendError &) {
        return {}; // unreadable: nothing to restore
    }
    return kept;
}

} // namespace

RemoteAuthSession::RemoteAuthSession(RemoteConnection &connection, std::unique_ptr<RefreshTokenStore> tokens)
    : _connection(connection)
    , _tokens(std::move(tokens))
{
    // The connection outlives the session and may still hold or run the refresher, so the lambda
    // carries its own guard and answers false once the session has ended.
    const auto alive = _alive.guard();
    _connection.setTokenRefresher([this, alive]() -> QCoro::Task<bool> {
        if (!alive)
            co_return false;
        co_return co_await refresh();
    });
}

RemoteAuthSession::~RemoteAuthSession()
{
    _alive.end();
    _connection.setTokenRefresher({});
}

std::int64_t RemoteAuthSession::secondsLeft() const
{
    if (!_user)
        return 0;
    return std::max<std::int64_t>(0, _localExpiry - steadySeconds());
}

std::string RemoteAuthSession::uid() const
{
    if (!_user)
        return {};
    const Value *uid = _user->find("uid");
    return uid && uid->isString() ? uid->asString() : std::string();
}

QCoro::Task<Map> RemoteAuthSession::signIn(std::string email, std::string password)
{
    Map body;
    body.set("email", Value(std::move(email)));
    body.set("password", Value(std::move(password)));
    const auto alive = _alive.guard();
    auto request = _connection.request(std::string(ft::kSignIn), std::move(body));
    const Value result = co_await std::move(request);
    if (!alive)
        throw closedSession();
    _refreshToken = textOf(result, "refreshToken");
    _connection.setIdentityToken(textOf(result, "idToken"));
    const Value *user = result.get("user");
    _user = user && user->isMap() ? user->asMap() : Map{};
    readToken(result, _tokenClaims, _expiresAt, _localExpiry);
    _restoredOffline = false;
    // Copied before the listener and the save run, since either may lead to a sign-out that resets
    // _user; the caller still gets the user who signed in.
    const Map signedIn = *_user;
    if (onChanged)
        onChanged();
    auto keep = _keep();
    co_await std::move(keep);
    co_return signedIn; // a copy: co_return moves from lvalues
}

QCoro::Task<> RemoteAuthSession::_keep()
{
    if (!_tokens || _refreshToken.empty())
        co_return;
    const std::string form = keptForm(_refreshToken, _user);
    // A refresh that brings the same user leaves the text equal, and the store is not written
    // again.
    if (form == _keptForm)
        co_return;
    _keptForm = form;
    auto save = _tokens->save(form);
    co_await std::move(save);
}

QCoro::Task<bool> RemoteAuthSession::restore()
{
    if (!_tokens)
        co_return false;
    const auto alive = _alive.guard();
    auto load = _tokens->load();
    const auto stored = co_await std::move(load);
    if (!alive || !stored || stored->empty())
        co_return false;
    const KeptSession kept = readKept(*stored);
    if (kept.refreshToken.empty())
        co_return false;
    // Remembering the stored text lets the refresh below skip an unchanged save. A bare token
    // differs from the JSON form, so the first successful refresh rewrites it together with the
    // user.
    _keptForm = *stored;
    try {
        auto signedIn = signInWithRefreshToken(kept.refreshToken);
        co_return co_await std::move(signedIn);
    } catch (const BackendError &error) {
        // Only Unavailable leads to the offline sign-in; a timeout or rate limit is rethrown even
        // with a kept user. A refused token does not arrive here as an error: refresh() returns
        // false for it. `alive` is tested first because the code below uses members.
        if (!alive || !kept.user || error.code() != ErrorCode::Unavailable)
            throw;
    }
    if (_user)
        co_return true; // the connection came back meanwhile and confirmed the user
    // The backend cannot be reached: the kept user is signed in locally; the connection
    // asks for an identity token (refresh) once it is up.
    _refreshToken = kept.refreshToken;
    // Claims and expiry stay unset, so secondsLeft() is 0 and a caller who wants an identity token
    // triggers a refresh.
    _user = kept.user;
    _restoredOffline = true;
    if (onChanged)
        onChanged();
    co_return true;
}

QCoro::Task<bool> RemoteAuthSession::signInWithRefreshToken(std::string refreshToken)
{
    _refreshToken = std::move(refreshToken);
    auto refreshed = refresh();
    co_return co_await std::move(refreshed);
}

QCoro::Task<bool> RemoteAuthSession::refresh()
{
    if (_refreshToken.empty())
        co_return false;
    const auto alive = _alive.guard();
    // Counts attempts, including those that fail or are refused.
    ++_refreshCount;
    Map body;
    body.set("refreshToken", Value(_refreshToken));
    auto request = _connection.request(std::string(ft::kRefresh), std::move(body));
    Value result;
    // co_await is not allowed inside a catch handler, so the refusal is noted here and the session
    // is dropped after the handler.
    bool refused = false;
    try {
        result = co_await std::move(request);
    } catch (const BackendError &error) {
        if (!alive)
            co_return false;
        // Unreachable, too slow or rate-limited: the refresh token may well be good still.
        if (error.code() == ErrorCode::Unavailable || error.code() == ErrorCode::DeadlineExceeded
            || error.code() == ErrorCode::ResourceExhausted)
            throw;
        // Any backend error not rethrown above counts as a refusal and signs the user out. A new
        // error code that may pass with time has to be added to that list, or it would cost the
        // user the sign-in.
        refused = true;
    }
    if (refused) {
        // The refresh token was revoked, or the user disabled or deleted: signed out.
        co_await _forgetSession();
        co_return false;
    }
    if (!alive)
        co_return false;
    _connection.setIdentityToken(textOf(result, "idToken"));
    // A reply without a user map keeps the user already known. The refresh token is not read from
    // the reply; the one in use stays.
    if (const Value *user = result.get("user"); user && user->isMap())
        _user = user->asMap();
    readToken(result, _tokenClaims, _expiresAt, _localExpiry);
    _restoredOffline = false;
    if (onChanged)
        onChanged();
    auto keep = _keep();
    co_await std::move(keep);
    co_return true;
}

// All state in memory is cleared before the listener is called and before the first await, so
// whoever reacts to onChanged already sees nobody signed in, even while the store is still being
// cleared.
QCoro::Task<> RemoteAuthSession::_forgetSession()
{
    _refreshToken.clear();
    // Must go with the stored text: if it stayed, signing in again with an equal form would look
    // already saved and _keep() would skip the write.
    _keptForm.clear();
    _restoredOffline = false;
    _user.reset();
    _tokenClaims = {};
    _expiresAt = 0;
    _localExpiry = 0;
    _connection.setIdentityToken({});
    if (onChanged)
        onChanged();
    if (_tokens) {
        auto clear = _tokens->clear();
        co_await std::move(clear);
    }
}

QCoro::Task<> RemoteAuthSession::signOut()
{
    // Copied first because _forgetSession() clears the member, while the server still has to be
    // told which token to end.
    const std::string token = _refreshToken;
    const auto alive = _alive.guard();
    co_await _forgetSession();
    // Without a connection nothing is sent, and the sign-out remains a local one.
    if (alive && _connection.isConnected()) {
        Map body;
        body.set("refreshToken", Value(token));
        auto request = _connection.request(std::string(ft::kSignOut), std::move(body));
        try {
            co_await std::move(request);
        } catch (const BackendError &) {
            // Signed out locally either way; the token expires on the server in time.
        }
    }
}

} // namespace veltrana::backend
