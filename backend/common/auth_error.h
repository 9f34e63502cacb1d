#pragma once

// Failures of the account service, carrying the codes the sign-in screens map.

#include <stdexcept>
#include <string>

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
} // namespace auth_codes

// Messages never contain a password, an identity token or a refresh token.
class AuthError : public std::runtime_error
{
public:
    AuthError(std::string code, const std::string &message)
        : std::runtime_error(message)
        , _code(std::move(code))
    {
    }
    const std::string &code() const { return _code; }

private:
    std::string _code;
};

} // namespace veltrana::backend
