#pragma once

// Push messaging as the App sees it: the permission to notify, the device's token and
// its renewals. Main thread only.

#include "lib/async/stream.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>

namespace veltrana::backend {

enum class AuthorizationStatus { authorized, denied, notDetermined, provisional };

class Messaging
{
public:
    virtual ~Messaging() = default;

    virtual QCoro::Task<AuthorizationStatus> requestPermission() = 0;
    // The device's token (a secret: never log it); issued on first request.
    virtual QCoro::Task<std::optional<std::string>> getToken() = 0;
    // Forgets the token; the next getToken() issues a new one and announces it.
    virtual QCoro::Task<> deleteToken() = 0;
    // Every newly issued token after the first.
    virtual async::Stream<std::string> onTokenRefresh() = 0;
};

} // namespace veltrana::backend
