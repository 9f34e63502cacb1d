/*
 * Sends a function call as one request holding the name and the payload, and returns the value of
 * the reply; a failed request throws through to whoever awaits the call.
 */
#include "backend/client/remote/remote_functions.h"

#include "backend/common/wire/frame.h"

namespace veltrana::backend {

RemoteFunctions::RemoteFunctions(RemoteConnection &connection, std::string region)
    : _connection(&connection)
    , _region(std::move(region))
{
}

QCoro::Task<Value> RemoteFunctions::call(std::string name, Value payload, HttpsCallableOptions options)
{
    // The pointer becomes null when the connection is destroyed, so a later call fails cleanly.
    if (!_connection)
        throw BackendError(ErrorCode::Unavailable, "The connection to the backend was closed");
    Map body;
    body.set("name", Value(std::move(name)));
    body.set("payload", std::move(payload));
    auto request = _connection->authorizedRequest(std::string(wire::frame_types::kCall), std::move(body),
                                                  options.timeout);
    co_return co_await std::move(request);
}

} // namespace veltrana::backend
