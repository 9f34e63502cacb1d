#pragma once

// Failures of the account service, carrying the codes the sign-in screens map.

#include "backend/common/errors.h"

#include <string>
#include <string_view>

namespace veltrana::backend {

namespace auth_codes {
// A wrong e-mail or a wrong password; the two are never told apart.
inline constexpr const char *kInvalidCredential = "invalid-credential";
inline constexpr const char *kUserDisabled = "user-disabled";
// The sign-in method is not configured (Google without a provider).
inline constexpr const char *kOperationNotAllowed = "operation-not-allowed";
// The backend could not be reached (remote clients only).
inline constexpr const char *kNetworkRequestFailed = "network-request-failed";
// The backend refused the request for now: too many of them in a short time.
inline constexpr const char *kTooManyRequests = "too-many-requests";
// The identity token has expired, or the refresh token was revoked or is unknown.
inline constexpr const char *kUserTokenExpired = "user-token-expired";
// The identity token is malformed or its signature does not hold.
inline constexpr const char *kInvalidUserToken = "invalid-user-token";
inline constexpr const char *kUserNotFound = "user-not-found";
inline constexpr const char *kEmailAlreadyExists = "email-already-exists";
inline constexpr const char *kInvalidEmail = "invalid-email";
inline constexpr const char *kInvalidArgument = "invalid-argument";
inline constexpr const char *kWeakPassword = "weak-password";
// Nobody is signed in (clients only).
inline constexpr const char *kNoCurrentUser = "no-current-user";
} // namespace auth_codes

// The general code an account failure travels under, so that everything that handles a
// BackendError handles it as what it is: "unauthenticated" for a wrong or ended sign-in
// (and for nobody signed in), "permission-denied" for a disabled account,
// "failed-precondition" for a sign-in method that is not configured, "already-exists" for
// a taken e-mail address, "unavailable" for a backend out of reach, "resource-exhausted"
// for too many requests, "invalid-argument" for anything else.
ErrorCode errorCodeForAuth(std::string_view authCode);

// A failure of the account service: a BackendError under the general code its account code
// stands for (errorCodeForAuth), with the account code in its details ({"authCode": ...}) so
// that it crosses the wire as it is. Messages never contain a password, an identity token or
// a refresh token.
class AuthError : public BackendError
{
public:
    AuthError(std::string authCode, const std::string &message);

    // "invalid-credential", "user-disabled", ... (auth_codes).
    const std::string &authCode() const { return _authCode; }

    // The account failure a failed request to the backend stands for, as the remote clients
    // raise it: "network-request-failed" when the backend could not be reached or did not
    // answer in time, "too-many-requests" when it refused for now, the account code the
    // backend sent, else "invalid-credential".
    static AuthError fromBackendError(const BackendError &error);

private:
    std::string _authCode;
};

} // namespace veltrana::backend
