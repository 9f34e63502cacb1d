#pragma once

// The one collector of what a stream delivers: every value, every error and the ends, kept for a
// test to check and to wait on.

#include "lib/async/stream.h"
#include "tests/support/test_support.h"

#include <exception>
#include <functional>
#include <vector>

namespace veltrana::test {

template<typename T>
struct Live
{
    std::vector<T> values;
    std::exception_ptr error; // the latest
    std::vector<std::exception_ptr> errors;
    int dones = 0;
    // The subscription of the stream given to the constructor.
    async::Subscription subscription;

    Live() = default;
    explicit Live(const async::Stream<T> &stream) { subscription = listen(stream); }
    Live(const Live &) = delete;
    Live &operator=(const Live &) = delete;

    // Collects what `stream` delivers from now on; the caller keeps the subscription.
    [[nodiscard]] async::Subscription listen(const async::Stream<T> &stream)
    {
        return stream.listen([this](const T &value) { values.push_back(value); },
                             [this](std::exception_ptr e) {
                                 error = e;
                                 errors.push_back(e);
                             },
                             [this] { ++dones; });
    }

    bool waitFor(std::size_t count) { return waitUntil([&] { return values.size() >= count; }); }
    // Waits until the latest value satisfies the check.
    bool waitFor(const std::function<bool(const T &)> &check)
    {
        return waitUntil([&] { return !values.empty() && check(values.back()); });
    }
    bool waitForError() { return waitUntil([&] { return error != nullptr; }); }
    const T &last() const { return values.back(); }
};

} // namespace veltrana::test
