#pragma once

// The one failure matcher of the tests: what an action, or a task run to its end, failed
// with, as the code a caller would see.

#include "backend/common/errors.h"
#include "backend/common/auth_error.h"
#include "tests/support/test_support.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace veltrana::test {

// An AuthError's code ("invalid-credential"), a BackendError's code name ("not-found"),
// "other: <text>" for any other failure, "none" for no failure.
inline std::string failureCode(std::exception_ptr error)
{
    if (!error)
        return "none";
    try {
        std::rethrow_exception(error);
    } catch (const backend::AuthError &e) {
        return e.authCode();
    } catch (const backend::BackendError &e) {
        return std::string(e.codeName());
    } catch (const std::exception &e) {
        return std::string("other: ") + e.what();
    } catch (...) {
        return "other: not an exception";
    }
}

// Runs the action and names its failure.
inline std::string codeOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (...) {
        return failureCode(std::current_exception());
    }
    return "none";
}

// Runs the task to its end (see await) and names its failure.
template<typename T>
std::string codeOf(QCoro::Task<T> task)
{
    return codeOf([&] { await(std::move(task)); });
}

} // namespace veltrana::test
