#pragma once

// How a failure is told to a client, decided here once for the WebSocket sessions and the HTTP
// front:
//  - a BackendError as it stands (code, message, details), an account failure (AuthError)
//    included: it travels under the general code its own code stands for, with its own
//    message and its code in the details ({"authCode": ...}), so that a client raises the same
//    account failure again;
//  - anything else as "internal" with a message that tells nothing of the server, after a log
//    line with what it was.
// httpStatusFor() then gives the HTTP status of the code.
//
// Thread rules: any thread.

#include "backend/common/errors.h"

#include <exception>
#include <string>
#include <string_view>

namespace veltrana::backend {

// The failure as the client is told it. `task` names what failed in the log line of an
// unexpected failure ("function call"), `internalMessage` is what the client reads then ("The
// function failed").
BackendError clientFailure(std::exception_ptr failure, std::string_view task, std::string_view internalMessage);

// The HTTP status that answers a failure with this code (500 for codes without their own).
unsigned httpStatusFor(ErrorCode code);

} // namespace veltrana::backend
