/*
 * Maps error codes to wire names and back through one table, and builds the errors that carry
 * them. refuseCall goes through functionError, which puts the name into the details;
 * throwInvalidArgument leaves the details at their default.
 */
#include "backend/common/errors.h"

#include <array>
#include <utility>

namespace veltrana::backend {

namespace {

// Both lookups scan this table, so a new code needs a row and a larger size. Rows short of the
// size would be value-initialised: Cancelled with an empty name.
constexpr std::array<std::pair<ErrorCode, std::string_view>, 16> kNames{{
    {ErrorCode::Cancelled, "cancelled"},
    {ErrorCode::Unknown, "unknown"},
    {ErrorCode::InvalidArgument, "invalid-argument"},
    {ErrorCode::DeadlineExceeded, "deadline-exceeded"},
    {ErrorCode::NotFound, "not-found"},
    {ErrorCode::AlreadyExists, "already-exists"},
    {ErrorCode::PermissionDenied, "permission-denied"},
    {ErrorCode::ResourceExhausted, "resource-exhausted"},
    {ErrorCode::FailedPrecondition, "failed-precondition"},
    {ErrorCode::Aborted, "aborted"},
    {ErrorCode::OutOfRange, "out-of-range"},
    {ErrorCode::Unimplemented, "unimplemented"},
    {ErrorCode::Internal, "internal"},
    {ErrorCode::Unavailable, "unavailable"},
    {ErrorCode::DataLoss, "data-loss"},
    {ErrorCode::Unauthenticated, "unauthenticated"},
}};

} // namespace

std::string_view errorCodeName(ErrorCode code)
{
    for (const auto &[c, name] : kNames) {
        if (c == code)
            return name;
    }
    // Reached only by a value without a row, which then shares ErrorCode::Unknown's name; the
    // reverse lookup gives nullopt instead.
    return "unknown";
}

std::optional<ErrorCode> errorCodeFromName(std::string_view name)
{
    for (const auto &[c, n] : kNames) {
        if (n == name)
            return c;
    }
    return std::nullopt;
}

BackendError::BackendError(ErrorCode code, const std::string &message, Value details)
    : std::runtime_error(message), _code(code), _details(std::move(details))
{
}

void throwInvalidArgument(const std::string &message)
{
    throw BackendError(ErrorCode::InvalidArgument, message);
}

BackendError functionError(ErrorCode code, const std::string &message, const std::string &errorCode)
{
    return BackendError(code, message, Value(Map{{"errorCode", Value(errorCode)}}));
}

void refuseCall(ErrorCode code, const std::string &message)
{
    // NotFound, for example, gives the details {"errorCode": "not-found"}.
    throw functionError(code, message, std::string(errorCodeName(code)));
}

} // namespace veltrana::backend
