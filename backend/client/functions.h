#pragma once

// Calling backend functions by name.
//
// Transport-neutral: InProcessFunctions calls a FunctionRegistry in the same process;
// RemoteFunctions (remote/remote_functions.h) speaks to veltrana-backend. The identity token of the signed-in
// user travels with every call (the backend takes the caller from it, never from the
// payload). Thread rules: main thread only.
//
// Failures: a function error arrives as BackendError — its code ("unauthenticated",
// "permission-denied", "not-found", "invalid-argument", "internal", ...), message and
// details (by convention a map holding "errorCode").

#include "backend/common/errors.h"
#include "backend/common/value.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

struct HttpsCallableOptions
{
    std::optional<std::chrono::milliseconds> timeout;
    bool limitedUseAppCheckTokens = false;
};

class Functions
{
public:
    virtual ~Functions() = default;

    // The region the functions are addressed in ("us-central1" unless configured).
    virtual const std::string &region() const = 0;

    // Calls the function; the result is the function's reply (a map with "message" and
    // optionally "data").
    virtual QCoro::Task<Value> call(std::string name, Value payload,
                                    HttpsCallableOptions options = {}) = 0;
};

} // namespace veltrana::backend
