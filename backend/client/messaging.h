#pragma once

// Push messaging as the App sees it: the permission to notify, the device's token and
// its renewals.
//
// Thread rules: main thread only; a task's result arrives there.
//
// Failure: requestPermission(), getToken() and deleteToken() throw BackendError when the
// platform's messaging service fails (the local implementation of this platform never does);
// a failed call changes neither the permission nor the token, and the caller decides what to
// do (the App treats a missing token as no push). A refused permission is no failure: it is
// the status `denied`. onTokenRefresh() never ends with an error, and nothing is delivered
// after its subscription is cancelled.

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
