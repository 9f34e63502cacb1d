/*
 * Pins down the text form of VeltranaException and the rules that sort failures into
 * CloudFunctionErrorKind. Sorting has two entry points: one maps a transport code's text to a
 * kind, the other takes an exception pointer and looks at the exception or at the source it wraps.
 * The kind depends on how deep the known error sits, so the tests build direct, once-wrapped and
 * twice-wrapped failures from the same parts.
 */
#include "app/core/errors/cloud_function_error.h"
#include "app/core/errors/veltrana_exception.h"

#include "backend/common/errors.h"
#include "lib/async/timeout.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrana {
namespace {

TEST(VeltranaExceptionTest, TextFormListsEveryFieldWithNullForAbsentOnes)
{
    // Absent fields are printed as null, except the cloud function, whose line is left out
    // altogether.
    const VeltranaException bare("Unable to launch");
    EXPECT_EQ(std::string(bare.what()), "Veltrana Error Code: null\nMessage: Unable to launch\nDetails: null\n"
                                        "Source: null\nSource Stack Trace: null");

    // With every field set, the Cloud Function line appears between code and message, the details
    // are printed as JSON, and the source exception is shown by its what() text.
    const VeltranaException full(VeltranaException::Fields{
        "Quota reached", "quota", "#0 main", backend::Map{{"errorCode", "quota"}},
        std::make_exception_ptr(std::runtime_error("socket closed")), "createWorkspace"});
    EXPECT_EQ(full.toString(), "Veltrana Error Code: quota\nCloud Function: createWorkspace\nMessage: Quota reached\n"
                               "Details: {\"errorCode\":\"quota\"}\nSource: socket closed\nSource Stack Trace: #0 main");

    // A source may be plain text instead of an exception. Then text() holds it and error() is
    // null, so code that rethrows the source has to check for null first.
    const VeltranaException withTextSource("Failed to save", std::nullopt, ErrorSource("WorkspaceRepository"));
    EXPECT_NE(withTextSource.toString().find("\nSource: WorkspaceRepository\n"), std::string::npos);
    EXPECT_EQ(*withTextSource.source().text(), "WorkspaceRepository");
    EXPECT_EQ(withTextSource.source().error(), nullptr);
}

TEST(CloudFunctionErrorKindTest, TransportCodesMapToKinds)
{
    // Codes outside the connection, session, permission and quota groups split in two: internal,
    // aborted, unknown and data-loss count as server errors, while cancelled, not-found and a code
    // the mapping does not know are functional.
    const std::pair<const char *, CloudFunctionErrorKind> table[] = {
        {"unavailable", CloudFunctionErrorKind::noConnection},
        {"deadline-exceeded", CloudFunctionErrorKind::timedOut},
        {"unauthenticated", CloudFunctionErrorKind::sessionExpired},
        {"permission-denied", CloudFunctionErrorKind::permissionDenied},
        {"resource-exhausted", CloudFunctionErrorKind::tooManyRequests},
        {"cancelled", CloudFunctionErrorKind::functional},
        {"internal", CloudFunctionErrorKind::serverError},
        {"aborted", CloudFunctionErrorKind::serverError},
        {"unknown", CloudFunctionErrorKind::serverError},
        {"data-loss", CloudFunctionErrorKind::serverError},
        {"not-found", CloudFunctionErrorKind::functional},
        {"something-new", CloudFunctionErrorKind::functional},
    };
    for (const auto &[code, kind] : table)
        EXPECT_EQ(cloudFunctionErrorKindForTransportCode(code), kind) << code;
}

TEST(CloudFunctionErrorKindTest, ClassifiesThroughOneLevelOfSource)
{
    const auto backendError = [](backend::ErrorCode code) {
        return std::make_exception_ptr(backend::BackendError(code, "failed"));
    };
    // Wraps a failure with a message and a source but no code, so the resulting kind can only come
    // from the source.
    const auto wrapped = [](std::exception_ptr source) {
        VeltranaException::Fields fields{"Call failed"};
        fields.source = source;
        return std::make_exception_ptr(VeltranaException(std::move(fields)));
    };
    // The remote clients' failure when the backend cannot be reached.
    const auto socket = backendError(backend::ErrorCode::Unavailable);

    EXPECT_EQ(classifyCloudFunctionError(backendError(backend::ErrorCode::Unauthenticated)),
              CloudFunctionErrorKind::sessionExpired);
    EXPECT_EQ(classifyCloudFunctionError(wrapped(backendError(backend::ErrorCode::ResourceExhausted))),
              CloudFunctionErrorKind::tooManyRequests);
    EXPECT_EQ(classifyCloudFunctionError(wrapped(socket)), CloudFunctionErrorKind::noConnection);
    EXPECT_EQ(classifyCloudFunctionError(socket), CloudFunctionErrorKind::noConnection);
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(async::TimeoutError("no reply in 30 s"))),
              CloudFunctionErrorKind::timedOut);
    // Without a source, or with a text source, the exception itself is a functional failure.
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(VeltranaException("Missing Privacy Policy"))),
              CloudFunctionErrorKind::functional);
    // The text is not an error that could be classified, so the wrapper's own kind stands.
    EXPECT_EQ(classifyCloudFunctionError(
                  std::make_exception_ptr(VeltranaException("x", std::nullopt, ErrorSource("Repo")))),
              CloudFunctionErrorKind::functional);
    // Only one level: a wrapped wrapper of a socket error is functional.
    EXPECT_EQ(classifyCloudFunctionError(wrapped(wrapped(socket))), CloudFunctionErrorKind::functional);
    // A source of no known kind leaves the wrapper functional.
    EXPECT_EQ(classifyCloudFunctionError(wrapped(std::make_exception_ptr(std::runtime_error("bad")))),
              CloudFunctionErrorKind::functional);
    // An exception that is neither a known error type nor a VeltranaException is unknown, whereas
    // the same sort of exception inside a VeltranaException, as just above, gives functional.
    EXPECT_EQ(classifyCloudFunctionError(std::make_exception_ptr(std::invalid_argument("FormatException"))),
              CloudFunctionErrorKind::unknown);
    // A null pointer has to be answered before any rethrow, because std::rethrow_exception on null
    // is undefined behaviour.
    EXPECT_EQ(classifyCloudFunctionError(nullptr), CloudFunctionErrorKind::unknown);
}

} // namespace
} // namespace veltrana
