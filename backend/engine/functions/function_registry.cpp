/*
 * Maps names to handlers and runs them for signed-in callers. A call passes through a fixed order:
 * verify the token, find the name, check the payload, await the handler, convert the reply.
 * Authentication comes first, so someone without a valid token cannot probe which names exist.
 */
#include "backend/engine/functions/function_registry.h"

#include "backend/engine/accounts/account_service.h"
#include "backend/common/auth_error.h"

#include <cassert>

namespace veltrana::backend {

Value FunctionReply::toValue() const
{
    Map map;
    map.set("message", Value(message));
    // A reply whose data holds a null Value still carries the key; just an unset optional leaves
    // it out.
    if (data)
        map.set("data", *data);
    return Value(std::move(map));
}

FunctionRegistry::FunctionRegistry(AccountService &accounts)
    : _accounts(accounts)
{
}

void FunctionRegistry::add(std::string name, FunctionHandler handler)
{
    assert(!name.empty() && handler);
    // emplace() keeps the handler already stored under a name. The attribute is needed because
    // `added` has no use once NDEBUG removes the asserts.
    [[maybe_unused]] const bool added = _functions.emplace(std::move(name), std::move(handler)).second;
    assert(added && "a function of this name is registered already");
}

bool FunctionRegistry::contains(std::string_view name) const
{
    // The map's std::less<> comparator accepts a string_view, so no temporary string is built.
    return _functions.find(name) != _functions.end();
}

std::string requiredPayloadText(const Map &payload, std::string_view key)
{
    const Value *value = payload.find(key);
    // Whitespace alone passes, so a caller that needs visible text has to trim it itself.
    if (!value || !value->isString() || value->asString().empty())
        refuseCall(ErrorCode::InvalidArgument, "\"" + std::string(key) + "\" must be a non-empty text.");
    return value->asString();
}

FunctionCaller FunctionRegistry::_authenticate(std::string_view idToken) const
{
    if (idToken.empty())
        throw functionError(ErrorCode::Unauthenticated, "The caller is not signed in.",
                            "unauthenticated");
    try {
        const IdTokenClaims claims = _accounts.verifyIdTokenAndAccount(idToken);
        return {claims.uid, claims.email, claims.emailVerified, claims.claims};
    } catch (const AuthError &error) {
        // The reason is one of our own messages; it never quotes the token.
        throw functionError(ErrorCode::Unauthenticated, error.what(), "unauthenticated");
    }
}

QCoro::Task<Value> FunctionRegistry::call(std::string idToken, std::string name, Value payload)
{
    const FunctionCaller caller = _authenticate(idToken);
    const auto it = _functions.find(name);
    // The name is client input echoed back, so the message quotes at most its first 100 bytes.
    if (it == _functions.end())
        throw functionError(ErrorCode::NotFound,
                            "There is no function named \"" + name.substr(0, 100) + "\".",
                            "not-found");
    if (!payload.isMap())
        throw functionError(ErrorCode::InvalidArgument, "The payload of a call must be a map.",
                            "invalid-argument");
    // Copy the handler: registration may not change while a call runs, but be safe.
    const FunctionHandler handler = it->second;
    FunctionReply reply;
    try {
        // The caller, the payload and the handler copy live in this coroutine's frame. Handlers
        // take references to the first two, and some are coroutine lambdas whose captures sit in
        // the closure, so all three must last until the await ends.
        reply = co_await handler(caller, payload.asMap());
    } catch (const AuthError &) {
        // An account lookup inside the function failed: the caller's own sign-in was checked
        // above, so this is no verdict on it.
        throw functionError(ErrorCode::Internal, "The function \"" + name + "\" failed.", "internal");
    } catch (const BackendError &) {
        throw;
    } catch (const std::exception &) {
        // The exception's own text is left out, so internal detail does not reach the client.
        throw functionError(ErrorCode::Internal, "The function \"" + name + "\" failed.",
                            "internal");
    }
    co_return reply.toValue();
}

} // namespace veltrana::backend
