#pragma once

// The real veltrana-backend executable, started on a free loopback port over a data folder
// (tools/harness), and users created where it will find them.

#include "backend/server/backend_services.h"
#include "tools/harness/backend_process.h"

#include <QString>

namespace veltrana::backend::test {

// Creates the user where a backend process started on that data folder (and database) will
// find it (a cheap password hash); returns its uid.
inline std::string addUserBeforeStart(const QString &dataFolder, NewUser user, const std::string &database = {})
{
    BackendServicesOptions options;
    options.dataFolder = dataFolder.toStdString();
    options.database = database;
    options.publicUrl = "http://127.0.0.1:1";
    options.accounts.passwordHash = PasswordHashParams::cheapest();
    BackendServices services(options);
    return services.accounts().createUser(user).uid;
}

// The same with the password "correct horse" and nothing else.
inline std::string addUserBeforeStart(const QString &dataFolder, const std::string &email,
                                      const std::string &database = {})
{
    NewUser user;
    user.email = email;
    user.password = "correct horse";
    return addUserBeforeStart(dataFolder, std::move(user), database);
}

using harness::BackendProcess;

} // namespace veltrana::backend::test
