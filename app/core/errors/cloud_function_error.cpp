#include "app/core/errors/cloud_function_error.h"

#include "app/core/errors/veltrana_exception.h"

#include "backend/common/errors.h"
#include "lib/async/timeout.h"

#include <optional>

namespace veltrana {

namespace {

// The kind of an error by its own type; nothing when the type says nothing.
std::optional<CloudFunctionErrorKind> kindOfTransportFailure(std::exception_ptr error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const backend::BackendError &e) {
        return cloudFunctionErrorKindForTransportCode(e.codeName());
    } catch (const async::TimeoutError &) {
        // The time-out of lib/async's waits (withTimeout, firstValue), the one an awaited call
        // raises when its answer does not come in time.
        return CloudFunctionErrorKind::timedOut;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

CloudFunctionErrorKind cloudFunctionErrorKindForTransportCode(std::string_view code)
{
    if (code == "unavailable")
        return CloudFunctionErrorKind::noConnection;
    if (code == "deadline-exceeded")
        return CloudFunctionErrorKind::timedOut;
    if (code == "unauthenticated")
        return CloudFunctionErrorKind::sessionExpired;
    if (code == "permission-denied")
        return CloudFunctionErrorKind::permissionDenied;
    if (code == "resource-exhausted")
        return CloudFunctionErrorKind::tooManyRequests;
    if (code == "cancelled")
        return CloudFunctionErrorKind::functional;
    if (code == "internal" || code == "aborted" || code == "unknown" || code == "data-loss")
        return CloudFunctionErrorKind::serverError;
    return CloudFunctionErrorKind::functional;
}

CloudFunctionErrorKind classifyCloudFunctionError(std::exception_ptr error)
{
    if (!error)
        return CloudFunctionErrorKind::unknown;
    const VeltranaException *wrapper = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &e) {
        wrapper = &e;
    } catch (...) {
    }
    // The exception object lives as long as `error` does.
    std::exception_ptr inner = error;
    if (wrapper && wrapper->source().error())
        inner = wrapper->source().error();
    if (const auto kind = kindOfTransportFailure(inner))
        return *kind;
    return wrapper ? CloudFunctionErrorKind::functional : CloudFunctionErrorKind::unknown;
}

} // namespace veltrana
