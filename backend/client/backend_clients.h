#pragma once

// All the clients the App talks to a backend through, as one: the remote ones over a
// connection to a veltrana-backend, or (in tests and tools) those over an engine in the
// process. app/core/backend/backend_clients.h says which the App takes.

#include "backend/client/analytics.h"
#include "backend/client/auth.h"
#include "backend/client/database.h"
#include "backend/client/functions.h"
#include "backend/client/messaging.h"
#include "backend/client/storage.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace veltrana {

class BackendClients
{
public:
    virtual ~BackendClients() = default;

    // "remote ws://host:port/" or what an installed implementation calls itself.
    virtual QString description() const = 0;

    // Connects (waiting at most connectTimeout; a remote connection keeps trying after
    // that) and signs the user of the last run in again; true when that user is signed in,
    // confirmed by the backend or, while it cannot be reached, from what was kept of the
    // user (the local copy of the user's data then answers until the backend is back).
    // Never throws for a backend that cannot be reached yet.
    virtual QCoro::Task<bool> start(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5)) = 0;

    // Whether the backend answers now (after start(): whether it could be reached in
    // time). Clients without a network in between are always connected.
    virtual bool isConnected() { return true; }

    virtual backend::Database &database() = 0;
    virtual backend::Auth &auth() = 0;
    virtual backend::Functions &functions() = 0;
    virtual backend::Storage &storage() = 0;
    virtual backend::Messaging &messaging() = 0;
    virtual backend::Analytics &analytics() = 0;
};

} // namespace veltrana
