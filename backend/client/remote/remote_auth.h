#pragma once

// Auth over veltrana-backend: sign-in, refresh and sign-out travel over the RemoteConnection;
// the refresh token is kept in a RefreshTokenStore (the system keychain, else a 0600 file)
// so that the user survives a restart of the App (call restore() once at start).
//
// Failures are AuthError as Auth describes; a backend that cannot be reached gives
// "network-request-failed". Main thread only; the connection must outlive this object.

#include "backend/client/auth.h"
#include "backend/client/broadcast.h"
#include "backend/client/remote/remote_auth_session.h"
#include "lib/async/alive_token.h"

namespace veltrana::backend {

class RemoteAuth final : public Auth
{
public:
    RemoteAuth(RemoteConnection &connection, std::unique_ptr<RefreshTokenStore> tokens = nullptr);

    // Signs the stored user in again; false when there is none (or it was refused).
    QCoro::Task<bool> restore();

    std::optional<AuthUser> currentUser() const override;
    async::Stream<std::optional<AuthUser>> authStateChanges() override;
    async::Stream<std::optional<AuthUser>> userChanges() override;
    QCoro::Task<IdTokenResult> idTokenResult(bool forceRefresh = false) override;
    QCoro::Task<std::string> idToken(bool forceRefresh = false) override;
    QCoro::Task<AuthUser> signInWithEmailAndPassword(std::string email, std::string password) override;
    QCoro::Task<AuthUser> signInWithGoogle(std::string googleIdToken) override;
    QCoro::Task<> signOut() override;

    RemoteAuthSession &session() { return _session; }

    // Called at once (not on a later turn of the event loop, as the streams are) whenever
    // the signed-in user becomes another one or nobody, before anything else hears of it.
    std::function<void(const std::optional<AuthUser> &user)> onSignedInUserChanged;

private:
    void _changed();

    RemoteConnection &_connection;
    RemoteAuthSession _session;
    std::optional<std::string> _lastUid;
    async::AliveToken _alive;
    detail::Broadcast<std::optional<AuthUser>> _authState;
    detail::Broadcast<std::optional<AuthUser>> _userChanges;
};

} // namespace veltrana::backend
