#pragma once

#include "tools/harness/event_pump.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>

#include <functional>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace veltrana::test {

namespace detail {

template<typename T>
struct AwaitOutcome
{
    bool finished = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
};

// Runs task to its end into outcome, then quits loop (when there is one). The outcome is
// shared, so a caller that stops waiting leaves nothing dangling behind.
template<typename T>
QCoro::Task<> runToEnd(QCoro::Task<T> task, std::shared_ptr<AwaitOutcome<T>> outcome, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            outcome->value.emplace(co_await std::move(task));
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    if (loop)
        loop->quit();
}

} // namespace detail

// Runs a coroutine to completion on a nested event loop and returns its result; an
// exception that escapes the coroutine is rethrown here (so failing tasks end the test
// with their error instead of leaving the loop running forever).
template<typename T>
T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    auto outcome = std::make_shared<detail::AwaitOutcome<T>>();
    auto runner = detail::runToEnd<T>(std::move(task), outcome, &loop);
    if (!outcome->finished)
        loop.exec();
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->value);
}

// Runs the event loop until done() holds (true) or timeoutMs passed (false).
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    return harness::pumpUntil(done, timeoutMs);
}

} // namespace veltrana::test
