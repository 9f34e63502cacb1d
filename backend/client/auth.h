#pragma once

// The signed-in identity as the App sees it.
//
// Transport-neutral: InProcessAuth (in_process_auth.h) talks to an AccountService in the
// same process; RemoteAuth (remote/remote_auth.h) speaks to veltrana-backend.
//
// Thread rules: main thread only. Failures: tasks rethrow AuthError (auth_error.h) with
// the codes the sign-in screens map: "invalid-credential", "user-disabled",
// "operation-not-allowed", "network-request-failed", "too-many-requests" (rate-limited; try
// again later), "user-token-expired" (the sign-in is no longer valid; the user is then
// signed out), "no-current-user".

#include "backend/common/value.h"
#include "backend/common/auth_error.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace veltrana::backend {

struct AuthUser
{
    std::string uid;
    std::optional<std::string> email;
    bool emailVerified = false;
    std::optional<std::string> displayName;
    std::optional<std::string> photoUrl;
    std::optional<std::string> phoneNumber;
    std::optional<Timestamp> creationTime;

    bool operator==(const AuthUser &) const = default;
};

struct IdTokenResult
{
    std::string token;                 // secret: never log it
    // Every claim of the token: "sub", "uid", "email", "email_verified", "iat", "exp"
    // and the custom claims ("roles" as a list of texts, "deactivated" as a boolean).
    Map claims;
    Timestamp issuedAt;
    Timestamp expiresAt;
};

class Auth
{
public:
    virtual ~Auth() = default;

    virtual std::optional<AuthUser> currentUser() const = 0;

    // The current user (posted right after listening), then the user after every
    // sign-in and sign-out.
    virtual async::Stream<std::optional<AuthUser>> authStateChanges() = 0;
    // Like authStateChanges, and also after every change of the user's token or profile.
    virtual async::Stream<std::optional<AuthUser>> userChanges() = 0;

    // The current user's identity token; a fresh one when forced or when the held one
    // expires within five minutes. "no-current-user" when nobody is signed in.
    virtual QCoro::Task<IdTokenResult> idTokenResult(bool forceRefresh = false) = 0;
    virtual QCoro::Task<std::string> idToken(bool forceRefresh = false) = 0;

    virtual QCoro::Task<AuthUser> signInWithEmailAndPassword(std::string email,
                                                             std::string password) = 0;
    // With an identity token from Google; "operation-not-allowed" when the backend has
    // no Google provider.
    virtual QCoro::Task<AuthUser> signInWithGoogle(std::string googleIdToken) = 0;
    // Revokes the refresh token on the backend (best effort) and forgets the user.
    virtual QCoro::Task<> signOut() = 0;
};

} // namespace veltrana::backend
