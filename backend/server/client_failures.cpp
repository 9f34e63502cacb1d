/*
 * Turns a caught exception into the error a client may read, and an error code into an HTTP
 * status, keeping no state.
 */
#include "backend/server/client_failures.h"

#include <spdlog/spdlog.h>

namespace veltrana::backend {

BackendError clientFailure(std::exception_ptr failure, std::string_view task, std::string_view internalMessage)
{
    try {
        // Rethrowing recovers the exception's type for the handlers below; the pointer must not be
        // null.
        std::rethrow_exception(failure);
    } catch (const BackendError &error) {
        // Returned as a plain BackendError, so a derived failure keeps just the base part.
        return error;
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
