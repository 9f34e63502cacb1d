#pragma once

// Every value and the error of one live stream, kept for a test to wait on.

#include "lib/async/stream.h"
#include "tests/support/test_support.h"

#include <exception>
#include <vector>

namespace veltrana::test {

template<typename T>
struct Live
{
    std::vector<T> values;
    std::exception_ptr error;
    async::Subscription subscription;

    explicit Live(const async::Stream<T> &stream)
    {
        subscription = stream.listen([this](const T &value) { values.push_back(value); },
                                     [this](std::exception_ptr e) { error = e; });
    }
    bool waitFor(std::size_t count) { return waitUntil([&] { return values.size() >= count; }); }
    bool waitForError() { return waitUntil([&] { return error != nullptr; }); }
    const T &last() const { return values.back(); }
};

} // namespace veltrana::test
