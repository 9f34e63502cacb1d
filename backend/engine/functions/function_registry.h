#pragma once

// Callable functions: named server-side operations that a signed-in client calls with a
// map payload and that answer {"message": text, "data": any?}.
//
// The caller of a function is always taken from the verified identity token that came
// with the call, never from the payload (the client's request-source envelope is only
// data). Failures reach the caller as BackendError with these codes:
//   "unauthenticated"   no token, or a token that is malformed, tampered with, expired,
//                       or belongs to a user deleted or disabled since
//   "not-found"         no function of that name
//   "invalid-argument"  the payload is not a map (or the function says so)
//   "internal"          the function failed with something other than a BackendError
// A function's own BackendError reaches the caller unchanged; by convention its details
// are a map whose "errorCode" names the failure for the client.
//
// Thread rules: register on start-up, call on the thread that owns the AccountService.

#include "backend/common/errors.h"
#include "backend/common/value.h"
#include "backend/engine/accounts/custom_claims.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

class AccountService;

// Who called, as the verified identity token says.
struct FunctionCaller
{
    std::string uid;
    std::string email;
    bool emailVerified = false;
    CustomClaims claims;
};

struct FunctionReply
{
    std::string message;
    std::optional<Value> data;

    // {"message": ..., "data": ...}; "data" only when set.
    Value toValue() const;
};

using FunctionHandler =
    std::function<QCoro::Task<FunctionReply>(const FunctionCaller &caller, const Map &payload)>;

// functionError() and refuseCall() (backend/common/errors.h) make the failures handlers throw.
// The non-empty text under `key`; "invalid-argument" when it is missing, empty or no text.
std::string requiredPayloadText(const Map &payload, std::string_view key);

class FunctionRegistry
{
public:
    // `accounts` verifies the identity tokens and must outlive the registry.
    explicit FunctionRegistry(AccountService &accounts);

    // Asserts that the name is new.
    void add(std::string name, FunctionHandler handler);
    bool contains(std::string_view name) const;

    // Runs the function for the holder of `idToken` (empty: nobody).
    QCoro::Task<Value> call(std::string idToken, std::string name, Value payload);

private:
    FunctionCaller _authenticate(std::string_view idToken) const;

    AccountService &_accounts;
    std::map<std::string, FunctionHandler, std::less<>> _functions;
};

} // namespace veltrana::backend
