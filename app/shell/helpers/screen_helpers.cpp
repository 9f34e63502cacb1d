/*
 * Turns the exception of a failed connection-authorisation call into a sentence for the user.
 * resolveMcpErrorMessage first sorts the error by kind, and connection, timeout, session and rate
 * problems get a fixed text there. For the functional kind it asks mcpErrorCode for the backend's
 * code string and picks a more exact text from that. Whatever neither step recognises ends in the
 * caller's fallback.
 */
#include "app/shell/helpers/screen_helpers.h"

#include "app/core/errors/cloud_function_error.h"
#include "app/core/errors/veltrana_exception.h"

#include "backend/common/errors.h"



namespace veltrana {

namespace {

// The code a failed connection call carries: a VeltranaException's own, else that of its
// source when it is a backend error; a backend error's own.
std::optional<std::string> mcpErrorCode(std::exception_ptr error)
{
    // std::rethrow_exception must not be given a null pointer, so an absent error leaves here
    // without a code.
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &failure) {
        // The exception's own code wins; its source is opened only when it has none.
        if (failure.code())
            return failure.code();
        // The source is itself a stored exception, so its type can only be learned by rethrowing
        // it in a nested try. A source of another type is swallowed there and the function ends
        // with no code.
        if (const auto source = failure.source().error()) {
            try {
                std::rethrow_exception(source);
            } catch (const backend::BackendError &backendError) {
                return std::string(backendError.codeName());
            } catch (...) {
            }
        }
    } catch (const backend::BackendError &failure) {
        return std::string(failure.codeName());
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

QString resolveMcpErrorMessage(std::exception_ptr error, const QString &fallback)
{
    switch (classifyCloudFunctionError(error)) {
    case CloudFunctionErrorKind::noConnection:
        return QStringLiteral("You appear to be offline. Check your connection and try again.");
    case CloudFunctionErrorKind::timedOut:
        return QStringLiteral("That took too long. Please try again.");
    case CloudFunctionErrorKind::sessionExpired:
        return QStringLiteral("Your session has expired. Sign in again to continue.");
    case CloudFunctionErrorKind::permissionDenied:
        return QStringLiteral("This application asked to be sent to an address it has not registered with Veltrana. "
                              "Do not continue — this is what a spoofed connection link looks like.");
    case CloudFunctionErrorKind::tooManyRequests:
        return QStringLiteral("Too many attempts. Wait a moment and try again.");
    case CloudFunctionErrorKind::functional: {
        // An empty optional compares unequal to every string below, so an error without a code
        // falls through to the fallback.
        const std::optional<std::string> code = mcpErrorCode(error);
        if (code == "not-found")
            return QStringLiteral("Veltrana does not recognise this application. Only continue from a connection "
                                  "link an application you trust generated for you.");
        if (code == "invalid-argument")
            return QStringLiteral("This connection link is malformed. Ask the application to start the connection "
                                  "again.");
        if (code == "permission-denied")
            return QStringLiteral("You are not a member of the workspaces this application asked for.");
        return fallback;
    }
    case CloudFunctionErrorKind::serverError:
    case CloudFunctionErrorKind::unknown:
        break;
    }
    return fallback;
}

} // namespace veltrana
