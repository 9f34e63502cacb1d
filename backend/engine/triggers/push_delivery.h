#pragma once

// The live channel to users' devices: a push message for one device registration
// (users/{uid}/messagingTokens/{token}). The server delivers it to the connections of
// that user which declared that device token; a device that is not connected misses it
// (the notification stays in the user's inbox). Thread rules: the store's thread.

#include "backend/common/value.h"

#include <string>

namespace veltrana::backend {

class PushDelivery
{
public:
    virtual ~PushDelivery() = default;
    // Returns how many connections received it.
    virtual int deliver(const std::string &uid, const std::string &deviceToken, const Value &message) = 0;
};

} // namespace veltrana::backend
