#pragma once

// Messaging on this platform: notifications are always permitted, and the device token
// is a random text issued at once (push delivery goes over the backend's own socket).

#include "backend/client/broadcast.h"
#include "backend/client/messaging.h"

#include <functional>

namespace veltrana::backend {

class LocalMessaging final : public Messaging
{
public:
    LocalMessaging();

    QCoro::Task<AuthorizationStatus> requestPermission() override;
    QCoro::Task<std::optional<std::string>> getToken() override;
    QCoro::Task<> deleteToken() override;
    async::Stream<std::string> onTokenRefresh() override;

    // Told the token each time one is issued, and "" when it is deleted (the remote
    // clients pass it to the connection, which receives the device's pushes).
    std::function<void(const std::string &token)> onTokenChanged;

private:
    std::optional<std::string> _token;
    bool _issuedBefore = false;
    detail::Broadcast<std::string> _refreshes;
};

} // namespace veltrana::backend
