#pragma once

// Error codes of the backend, named as the hosted backend names them on the wire.

#include "backend/common/value.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltrana::backend {

enum class ErrorCode {
    Cancelled,
    Unknown,
    InvalidArgument,
    DeadlineExceeded,
    NotFound,
    AlreadyExists,
    PermissionDenied,
    ResourceExhausted,
    FailedPrecondition,
    Aborted,
    OutOfRange,
    Unimplemented,
    Internal,
    Unavailable,
    DataLoss,
    Unauthenticated,
};

// "cancelled", "invalid-argument", "not-found", ...
std::string_view errorCodeName(ErrorCode code);

// The code of a wire name; nullopt for an unknown name.
std::optional<ErrorCode> errorCodeFromName(std::string_view name);

// A failure the caller is expected to handle: a code, a human-readable message (what())
// and optional structured details.
class BackendError : public std::runtime_error
{
public:
    BackendError(ErrorCode code, const std::string &message, Value details = {});

    ErrorCode code() const { return _code; }
    std::string_view codeName() const { return errorCodeName(_code); }
    const Value &details() const { return _details; }

private:
    ErrorCode _code;
    Value _details;
};

// Shorthand for the most frequent failure: bad input from the caller.
[[noreturn]] void throwInvalidArgument(const std::string &message);

// The failure a callable function or an endpoint next to them answers with: a BackendError
// whose details carry {"errorCode": errorCode}.
BackendError functionError(ErrorCode code, const std::string &message, const std::string &errorCode);
// Throws functionError(code, message, the code's name).
[[noreturn]] void refuseCall(ErrorCode code, const std::string &message);

} // namespace veltrana::backend
