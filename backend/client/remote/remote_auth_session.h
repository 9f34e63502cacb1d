#pragma once

// The signed-in user of a RemoteConnection: signs in with e-mail and password, keeps the
// identity token on the connection, refreshes it when the server answers
// "unauthenticated" (the connection asks through its token refresher) and signs out.
// The refresh token is kept in a RefreshTokenStore when one is given, together with the
// user map the server last sent, so that the user survives a restart of the App
// (restore()), even one without the backend: the session is then restored from what was
// kept (the user known, no identity token yet) and confirmed by a refresh as soon as the
// connection is up (the connection asks its token refresher when it has no identity
// token). A refresh token the server refuses then signs the user out.
//
// Failures: signIn throws BackendError "unauthenticated" (details {"authCode":
// "invalid-credential"}) for a wrong e-mail or password, "permission-denied" for a
// disabled user, "unavailable" while disconnected. Thread rules: main thread only; the
// connection must outlive the session.

#include "backend/client/remote/remote_connection.h"
#include "lib/async/alive_token.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace veltrana::backend {

// Where the refresh token lives between runs of the App. What is stored is a text the
// session writes and reads (the token, or the token with the user map); it is a secret.
class RefreshTokenStore
{
public:
    virtual ~RefreshTokenStore() = default;
    virtual QCoro::Task<std::optional<std::string>> load() = 0;
    virtual QCoro::Task<> save(std::string refreshToken) = 0;
    virtual QCoro::Task<> clear() = 0;
};

class RemoteAuthSession
{
public:
    RemoteAuthSession(RemoteConnection &connection, std::unique_ptr<RefreshTokenStore> tokens = nullptr);
    ~RemoteAuthSession();

    // The user map the server sent ({uid, email, emailVerified, displayName, photoUrl,
    // phoneNumber, claims}); empty when nobody is signed in.
    const std::optional<Map> &currentUser() const { return _user; }
    std::string uid() const;

    QCoro::Task<Map> signIn(std::string email, std::string password);
    // Signs in again with the stored refresh token; false when there is none or the
    // server refused it (the stored one is then dropped). When the backend cannot be
    // reached, the user kept with the token is signed in locally (restoredOffline() true
    // until a refresh confirms it) and the result is true; without a kept user (a token
    // stored by an older version) the "unavailable" error is thrown.
    QCoro::Task<bool> restore();
    // Signed in from what was kept, not yet confirmed by the server.
    bool restoredOffline() const { return _restoredOffline; }
    // Signs in with a refresh token obtained elsewhere (restore() with a given token).
    QCoro::Task<bool> signInWithRefreshToken(std::string refreshToken);
    QCoro::Task<> signOut();

    // A fresh identity token; false when the refresh token was refused (the user is then
    // signed out).
    QCoro::Task<bool> refresh();
    int refreshCount() const { return _refreshCount; }

    // The claims of the current identity token (as the server read them) and its expiry
    // in seconds since the epoch; empty / 0 when nobody is signed in.
    const Map &tokenClaims() const { return _tokenClaims; }
    std::int64_t expiresAtSeconds() const { return _expiresAt; }
    // How long the current identity token is still good, by this machine's clock from the
    // moment it arrived (so a skewed clock on either side does not matter); 0 when
    // nobody is signed in.
    std::int64_t secondsLeft() const;

    // Called after every change of the user or the token (sign-in, refresh, sign-out,
    // a refused refresh).
    std::function<void()> onChanged;

private:
    // Drops the local session (user, tokens, stored refresh token) and tells the listener.
    QCoro::Task<> _forgetSession();
    // Keeps the refresh token and the user (when either changed since last kept).
    QCoro::Task<> _keep();

    RemoteConnection &_connection;
    std::unique_ptr<RefreshTokenStore> _tokens;
    std::optional<Map> _user;
    std::string _refreshToken;
    Map _tokenClaims;
    std::int64_t _expiresAt = 0;
    std::int64_t _localExpiry = 0; // steady-clock seconds
    int _refreshCount = 0;
    bool _restoredOffline = false;
    std::string _keptForm; // what the store holds, as last written or read
    async::AliveToken _alive;
};

} // namespace veltrana::backend
