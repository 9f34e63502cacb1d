#pragma once

// How a benchmark opens the backend's services on its data folder to seed it before the
// server (or the App) starts on it.

#include "backend/server/backend_services.h"

#include <string>

namespace veltrana::bench {

// The services' options for seeding `dataFolder` (and `database`, a PostgreSQL address, when
// given): a public address nothing follows, and the cheapest password hash, since a seeded
// account's hashing is not what any benchmark measures.
inline backend::BackendServicesOptions seedingOptions(const std::string &dataFolder, const std::string &database = {})
{
    backend::BackendServicesOptions options;
    options.dataFolder = dataFolder;
    options.database = database;
    options.publicUrl = "http://127.0.0.1:1";
    options.accounts.passwordHash = backend::PasswordHashParams::cheapest();
    return options;
}

} // namespace veltrana::bench
