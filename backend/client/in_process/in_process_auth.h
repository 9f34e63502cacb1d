#pragma once

// Auth over an AccountService in the same process. The signed-in user, its identity
// token and refresh token are kept in "<folder>/auth-session.json" (mode 0600, folder
// 0700), so the user stays signed in across restarts; the refresh token never leaves
// that file and the service.
//
// Ownership: the service must outlive this object. Thread rules: main thread only.

#include "backend/client/auth.h"
#include "backend/client/broadcast.h"
#include "backend/common/document.h"
#include "backend/engine/accounts/account_service.h"

#include <filesystem>

namespace veltrana::backend {

class InProcessAuth final : public Auth
{
public:
    // `folder` empty: nothing is persisted.
    InProcessAuth(AccountService &service, std::filesystem::path folder);

    std::optional<AuthUser> currentUser() const override;
    async::Stream<std::optional<AuthUser>> authStateChanges() override;
    async::Stream<std::optional<AuthUser>> userChanges() override;
    QCoro::Task<IdTokenResult> idTokenResult(bool forceRefresh = false) override;
    QCoro::Task<std::string> idToken(bool forceRefresh = false) override;
    QCoro::Task<AuthUser> signInWithEmailAndPassword(std::string email, std::string password) override;
    QCoro::Task<AuthUser> signInWithGoogle(std::string googleIdToken) override;
    QCoro::Task<> signOut() override;

    // Who the document store should see: the current user with the claims of a verified
    // token (refreshed when needed); an anonymous caller when nobody is signed in.
    QCoro::Task<CallerContext> callerContext();
    // The same, at once (the account service answers without waiting).
    CallerContext currentCaller();

private:
    struct Session
    {
        AuthUser user;
        std::string idToken;
        std::string refreshToken;
    };

    AuthUser _signedIn(const SignInResult &result);
    IdTokenResult _resultFor(const std::string &token) const;
    IdTokenResult _freshToken(bool forceRefresh);
    void _forget();
    void _load();
    void _save() const;

    AccountService &_service;
    std::filesystem::path _file;
    std::optional<Session> _session;
    detail::Broadcast<std::optional<AuthUser>> _authState;
    detail::Broadcast<std::optional<AuthUser>> _userChanges;
};

} // namespace veltrana::backend
