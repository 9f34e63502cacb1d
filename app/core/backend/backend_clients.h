#pragma once

// Which backend the App talks to: decided here, and only here.
//
// The App reaches its backend through the clients of backend/client only (Database, Auth,
// Functions, Storage, Messaging, Analytics). openBackendClients() picks them:
//  1. the clients a test installed with installBackendClientsForTests() (tests give the
//     App clients over an engine in the test process; the App itself never links those);
//  2. else, when the environment variable VELTRANA_BACKEND_URL holds a ws:// or wss://
//     address, the remote clients over one connection to that veltrana-backend, keeping
//     their session and analytics in the App's data folder;
//  3. else none: BackendConfigurationError, as for an address that is not ws:// or wss://.
// registerBackendClients() then puts every client into the locator under its interface
// type (and MessagingPermissions over the messaging client), where the repositories and
// services find them.
//
// Thread rules: main thread only.

#include "lib/locator/locator.h"

#include "backend/client/analytics.h"
#include "backend/client/auth.h"
#include "backend/client/database.h"
#include "backend/client/functions.h"
#include "backend/client/messaging.h"
#include "backend/client/storage.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrana {

inline constexpr const char *kBackendUrlVariable = "VELTRANA_BACKEND_URL";

// The clients of one backend, owned together.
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

class BackendConfigurationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Makes the clients; appDataFolder is where they may keep their files.
using BackendClientsFactory =
    std::function<std::unique_ptr<BackendClients>(const std::filesystem::path &appDataFolder)>;

// The injection point for tests: from now on openBackendClients() uses factory. An empty
// factory removes it.
void installBackendClientsForTests(BackendClientsFactory factory);

// The clients the App uses (see above). Throws BackendConfigurationError.
std::unique_ptr<BackendClients> openBackendClients(const std::filesystem::path &appDataFolder);

// Registers every client of `clients` in the locator under its interface type; the clients
// live as long as the registrations. Throws the locator's DuplicateRegistrationError when
// a client type is registered already.
void registerBackendClients(locator::Locator &locator, std::shared_ptr<BackendClients> clients);

} // namespace veltrana
