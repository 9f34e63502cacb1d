/*
 * Passes calls to a FunctionRegistry, adding the signed-in user's token when there is one.
 */
#include "backend/client/in_process/in_process_functions.h"

namespace veltrana::backend {

InProcessFunctions::InProcessFunctions(FunctionRegistry &registry, Auth &auth, std::string region)
    : _registry(registry)
    , _auth(auth)
    , _region(std::move(region))
{
}

QCoro::Task<Value> InProcessFunctions::call(std::string name, Value payload,
                                            HttpsCallableOptions options)
{
    // Recorded before the first await, so a call that fails later is still listed, in the order
    // the calls started.
    _calls.push_back({name, _region, options});
    std::string token;
    if (_auth.currentUser()) {
        // This object may be destroyed during the await, so the guard is tested before _registry
        // is used.
        const auto alive = _alive.guard();
        try {
            token = co_await _auth.idToken(false);
        } catch (const AuthError &) {
            // The sign-in is gone; the call goes without a token and the function
            // answers "unauthenticated".
        }
        if (!alive)
            throw BackendError(ErrorCode::Cancelled, "The functions client was closed");
    }
    co_return co_await _registry.call(std::move(token), std::move(name), std::move(payload));
}

} // namespace veltrana::backend
