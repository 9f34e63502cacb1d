#include "backend/server/client_failures.h"

#include <spdlog/spdlog.h>

namespace veltrana::backend {

ErrorCode errorCodeForAuth(const std::string &authCode)
{
    if (authCode == auth_codes::kUserTokenExpired || authCode == auth_codes::kInvalidUserToken
        || authCode == auth_codes::kInvalidCredential || authCode == auth_codes::kUserNotFound)
        return ErrorCode::Unauthenticated;
    if (authCode == auth_codes::kUserDisabled)
        return ErrorCode::PermissionDenied;
    if (authCode == auth_codes::kOperationNotAllowed)
        return ErrorCode::FailedPrecondition;
    if (authCode == auth_codes::kEmailAlreadyExists)
        return ErrorCode::AlreadyExists;
    return ErrorCode::InvalidArgument;
}

BackendError clientFailure(std::exception_ptr failure, std::string_view task, std::string_view internalMessage)
{
    try {
        std::rethrow_exception(failure);
    } catch (const BackendError &error) {
        return error;
    } catch (const AuthError &error) {
        return BackendError(errorCodeForAuth(error.code()), error.what(), Value(Map{{"authCode", Value(error.code())}}));
    } catch (const std::exception &error) {
        spdlog::error("{} failed: {}", task, error.what());
    } catch (...) {
        spdlog::error("{} failed", task);
    }
    return BackendError(ErrorCode::Internal, std::string(internalMessage));
}

unsigned httpStatusFor(ErrorCode code)
{
    switch (code) {
    case ErrorCode::InvalidArgument: return 400;
    case ErrorCode::Unauthenticated: return 401;
    case ErrorCode::PermissionDenied: return 403;
    case ErrorCode::NotFound: return 404;
    case ErrorCode::ResourceExhausted: return 429;
    case ErrorCode::Unavailable: return 503;
    default: return 500;
    }
}

} // namespace veltrana::backend
