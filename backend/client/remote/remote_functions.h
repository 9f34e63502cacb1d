#pragma once

// Functions over a RemoteConnection: the call travels as a "call" frame and runs on the
// server as the user of the connection's identity token. An "unauthenticated" answer is
// retried once after a token refresh; "unavailable" while disconnected; a timeout in the
// options ends the wait with "deadline-exceeded". Main thread only.

#include "backend/client/functions.h"
#include "backend/client/remote/remote_connection.h"

#include <QPointer>

namespace veltrana::backend {

class RemoteFunctions final : public Functions
{
public:
    explicit RemoteFunctions(RemoteConnection &connection, std::string region = "us-central1");

    const std::string &region() const override { return _region; }
    QCoro::Task<Value> call(std::string name, Value payload, HttpsCallableOptions options = {}) override;

private:
    QPointer<RemoteConnection> _connection;
    std::string _region;
};

} // namespace veltrana::backend
