#pragma once

// What kind of failure a backend-function call ran into; the screens turn the kind into
// a message.

#include "app/core/records/enumeration.h"

#include <exception>
#include <string_view>

namespace veltrana {

VELTRANA_ENUM(CloudFunctionErrorKind, noConnection, timedOut, sessionExpired, permissionDenied, tooManyRequests,
              functional, serverError, unknown)

// The kind of a function-error code of the backend ("unavailable", "not-found", ...).
// Codes outside the table are functional.
CloudFunctionErrorKind cloudFunctionErrorKindForTransportCode(std::string_view code);

// The kind of any caught error. A VeltranaException is looked through one level: its
// source decides when it is a backend error, a socket error or a time-out; otherwise
// the exception itself counts as functional. Anything else is unknown. A null error is
// unknown.
CloudFunctionErrorKind classifyCloudFunctionError(std::exception_ptr error);

} // namespace veltrana
