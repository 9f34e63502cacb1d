/*
 * Common set-up for the client service tests: an account service over an in-memory store, a clock
 * that tests move by hand, and a temporary directory of its own that is deleted at the end. Tests
 * add accounts with addUser, which share one password, and sign in with it.
 */
#pragma once

#include "backend/client/in_process/in_process_auth.h"
#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"

#include "tests/support/failure.h"
#include "tests/support/test_support.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <filesystem>

namespace veltrana::backend::test_client {

using veltrana::test::codeOf;

// Lets the event loop run for 20 ms so that queued stream callbacks arrive before a test reads
// what they recorded.
inline void drainEvents()
{
    veltrana::test::await(QCoro::sleepFor(std::chrono::milliseconds(20)));
}

constexpr const char *kPassword = "long enough password";

struct Backend
{
    Backend()
        : dir(std::filesystem::temp_directory_path() / ("veltrana-client-" + crypto::randomAlphanumeric(8)))
        , store(openSqliteAccountStore(":memory:"))
        , service(*store, TokenSigner(SigningKey::generate()), clock,
                  {PasswordHashParams::cheapest(), 3600, 8})
    {
        std::filesystem::create_directories(dir);
    }
    // Runs before the members are destroyed, so the directory goes while the service and store
    // still exist.
    ~Backend() { std::filesystem::remove_all(dir); }

    std::string addUser(const std::string &email)
    {
        NewUser user;
        user.email = email;
        user.password = kPassword;
        return service.createUser(user).uid;
    }

    std::filesystem::path dir;
    ManualClock clock;
    std::unique_ptr<AccountStore> store;
    // Declared last because it is built from the store and the clock, which must exist before it
    // and outlive it.
    AccountService service;
};

} // namespace veltrana::backend::test_client
