#pragma once

// A member of the listen hub for its tests: counts the results it is sent and keeps the code
// its membership ended with.

#include "backend/server/listen_hub.h"

#include <memory>
#include <string>
#include <utility>

namespace veltrana::backend::test {

struct CountingHubMember final : ListenHub::Member
{
    explicit CountingHubMember(CallerContext asCaller) : caller(std::make_shared<const CallerContext>(std::move(asCaller))) {}
    bool canDeliver() override { return true; }
    const CallerContext &listenerCaller() override { return *caller; }
    std::shared_ptr<const CallerContext> heldListenerCaller() override { return caller; }
    void deliver(OutFrame &&, SendBatch &) override { ++results; }
    void listenFailed(std::int64_t, const BackendError &error) override { failure = error.codeName(); }
    std::shared_ptr<const CallerContext> caller; // another one for another caller, never changed in place
    int results = 0;
    std::string failure; // empty while the membership stands
};

} // namespace veltrana::backend::test
