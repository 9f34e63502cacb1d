#pragma once

#include "backend/client/in_process/in_process_auth.h"
#include "backend/common/errors.h"
#include "backend/engine/accounts/crypto_util.h"

#include "tests/support/test_support.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <filesystem>

namespace veltrana::backend::test_client {

// test::await never returns when the awaited task throws, so failures are caught inside.
template<typename T>
QCoro::Task<std::pair<std::optional<T>, std::exception_ptr>> settle(QCoro::Task<T> task)
{
    try {
        co_return std::make_pair(std::optional<T>(co_await std::move(task)), std::exception_ptr());
    } catch (...) {
        co_return std::make_pair(std::optional<T>(), std::current_exception());
    }
}

inline QCoro::Task<std::pair<std::optional<bool>, std::exception_ptr>> settle(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
        co_return std::make_pair(std::optional<bool>(true), std::exception_ptr());
    } catch (...) {
        co_return std::make_pair(std::optional<bool>(), std::current_exception());
    }
}

// The code of the failure: an AuthError's or a BackendError's; "none" on success.
template<typename Task>
std::string codeOf(Task task)
{
    auto [value, error] = test::await(settle(std::move(task)));
    if (!error)
        return "none";
    try {
        std::rethrow_exception(error);
    } catch (const AuthError &e) {
        return e.code();
    } catch (const BackendError &e) {
        return std::string(e.codeName());
    } catch (const std::exception &e) {
        return std::string("other: ") + e.what();
    }
}

inline void drainEvents()
{
    test::await(QCoro::sleepFor(std::chrono::milliseconds(20)));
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
    AccountService service;
};

} // namespace veltrana::backend::test_client
