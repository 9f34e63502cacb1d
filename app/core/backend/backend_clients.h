#pragma once

// Which backend the App talks to: decided here, and only here.
//
// The App reaches its backend through the clients of backend/client only (Database, Auth,
// Functions, Storage, Messaging, Analytics). openBackendClients() picks them:
//  1. the clients a test installed with installBackendClientsForTests() (tests give the
//     App clients over an engine in the test process; the App itself never links those);
//  2. else, when the environment variable VELTRANA_BACKEND_URL holds a ws:// or wss://
//     address, the remote clients over one connection to that veltrana-backend, keeping
//     their session and analytics in the App's data folder (from the network module);
//  3. else none: BackendConfigurationError, as for an address that is not ws:// or wss://.
// registerBackendClients() then puts every client into the locator under its interface
// type (and MessagingPermissions over the messaging client), where the repositories and
// services find them.
//
// Thread rules: main thread only.

#include "lib/locator/locator.h"

#include "backend/client/backend_clients.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace veltrana {

inline constexpr const char *kBackendUrlVariable = "VELTRANA_BACKEND_URL";

// The clients of one backend, owned together.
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
