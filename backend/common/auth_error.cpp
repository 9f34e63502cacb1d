/*
 * Translates between account failures and the general backend errors they travel as. Constructing
 * an AuthError looks up the general code for its account code and stores the account code in the
 * details; fromBackendError reads it back from there on the receiving side. An account code
 * survives the trip even where several share one general code, as "user-not-found" and
 * "invalid-credential" do.
 */
#include "backend/common/auth_error.h"

#include <array>
#include <utility>

namespace veltrana::backend {

namespace {

// Account codes and the general codes they travel under; any other account code is
// "invalid-argument".
constexpr std::array<std::pair<std::string_view, ErrorCode>, 10> kAuthCodeTable{{
    {auth_codes::kInvalidCredential, ErrorCode::Unauthenticated},
    {auth_codes::kUserNotFound, ErrorCode::Unauthenticated},
    {auth_codes::kUserTokenExpired, ErrorCode::Unauthenticated},
    {auth_codes::kInvalidUserToken, ErrorCode::Unauthenticated},
    {auth_codes::kNoCurrentUser, ErrorCode::Unauthenticated},
    {auth_codes::kUserDisabled, ErrorCode::PermissionDenied},
    {auth_codes::kOperationNotAllowed, ErrorCode::FailedPrecondition},
    {auth_codes::kEmailAlreadyExists, ErrorCode::AlreadyExists},
    {auth_codes::kNetworkRequestFailed, ErrorCode::Unavailable},
    {auth_codes::kTooManyRequests, ErrorCode::ResourceExhausted},
}};

} // namespace

ErrorCode errorCodeForAuth(std::string_view authCode)
{
    for (const auto &[code, general] : kAuthCodeTable) {
        if (code == authCode)
            return general;
    }
    return ErrorCode::InvalidArgument;
}

// The base class is initialised before the member, so the account code is copied into the lookup
// and the details first and moved from only afterwards.
AuthError::AuthError(std::string authCode, const std::string &message)
    : BackendError(errorCodeForAuth(authCode), message, Value(Map{{"authCode", Value(authCode)}}))
    , _authCode(std::move(authCode))
{
}

AuthError AuthError::fromBackendError(const BackendError &error)
{
    // An error that is already an AuthError keeps its own code and message, ahead of the tests
    // below that would replace the message.
    if (const auto *own = dynamic_cast<const AuthError *>(&error))
        return *own;
    if (error.code() == ErrorCode::Unavailable || error.code() == ErrorCode::DeadlineExceeded)
        return AuthError(auth_codes::kNetworkRequestFailed, "The backend could not be reached");
    // Rate limiting is no verdict on the credentials.
    if (error.code() == ErrorCode::ResourceExhausted)
        return AuthError(auth_codes::kTooManyRequests, "Too many attempts. Wait a moment and try again.");
    // Reached only after the codes for an unreachable or overloaded backend, which win over any
    // details. The general code is derived again from the account code: details with
    // "user-disabled" give PermissionDenied whatever code the error arrived with.
    if (const Value *code = error.details().get("authCode"); code && code->isString())
        return AuthError(code->asString(), error.what());
    return AuthError(auth_codes::kInvalidCredential, error.what());
}

} // namespace veltrana::backend
