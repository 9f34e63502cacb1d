#pragma once

// Functions over a FunctionRegistry in the same process. Options are accepted and
// recorded (there is no network to time out); the region is recorded as given.
//
// Ownership: registry and auth must outlive this object. Main thread only.

#include "backend/client/auth.h"
#include "backend/client/functions.h"
#include "backend/engine/functions/function_registry.h"
#include "lib/async/alive_token.h"

namespace veltrana::backend {

class InProcessFunctions final : public Functions
{
public:
    struct CallRecord
    {
        std::string name;
        std::string region;
        HttpsCallableOptions options;
    };

    InProcessFunctions(FunctionRegistry &registry, Auth &auth, std::string region = "us-central1");

    const std::string &region() const override { return _region; }
    QCoro::Task<Value> call(std::string name, Value payload, HttpsCallableOptions options = {}) override;

    // Every call made so far, in order (names and options only, never payloads).
    const std::vector<CallRecord> &calls() const { return _calls; }

private:
    FunctionRegistry &_registry;
    Auth &_auth;
    std::string _region;
    std::vector<CallRecord> _calls;
    async::AliveToken _alive;
};

} // namespace veltrana::backend
