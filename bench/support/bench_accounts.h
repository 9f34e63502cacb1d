#pragma once

// The users of the load harnesses, made in the data folder before the backend starts, each
// with a refresh token: a password sign-in costs the server an Argon2id verification,
// which is not what the harnesses measure.

#include "backend/server/backend_services.h"
#include "bench/support/seeding_options.h"

#include <string>
#include <vector>

namespace veltrana::bench {

struct BenchAccounts
{
    std::vector<std::string> uids, refreshTokens;
};

// `count` users bench0@example.com ... in `dataFolder` (and `database`, a PostgreSQL
// address, when given).
inline BenchAccounts makeBenchAccounts(const std::string &dataFolder, int count, const std::string &database = {})
{
    using namespace veltrana::backend;
    BenchAccounts accounts;
    const BackendServicesOptions options = veltrana::bench::seedingOptions(dataFolder, database);
    BackendServices services(options);
    for (int i = 0; i < count; ++i) {
        NewUser user;
        user.email = "bench" + std::to_string(i) + "@example.com";
        user.password = "bench password";
        accounts.uids.push_back(services.accounts().createUser(user).uid);
        accounts.refreshTokens.push_back(
            services.accounts().signInWithPassword(user.email, user.password).refreshToken);
    }
    return accounts;
}

} // namespace veltrana::bench
