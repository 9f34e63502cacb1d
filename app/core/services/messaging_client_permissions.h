#pragma once

// The permission side of the backend's messaging client, for the push-permission guard.
// The client reports only an authorisation status; alerts, badges and sounds count as
// allowed exactly when notifications are (authorised or provisional). The client cannot
// be asked for its current settings without asking for permission, so the current
// settings are those of its last answer (not determined before the first).

#include "app/core/services/messaging_permission_guard.h"

#include "backend/client/messaging.h"
#include "lib/async/alive_token.h"

#include <memory>

namespace veltrana {

class MessagingClientPermissions final : public MessagingPermissions
{
public:
    explicit MessagingClientPermissions(std::shared_ptr<backend::Messaging> messaging);

    QCoro::Task<PushPermissionSettings> requestPermission() override;
    QCoro::Task<PushPermissionSettings> getNotificationSettings() override;

private:
    std::shared_ptr<backend::Messaging> _messaging;
    PushPermissionSettings _last{};
    async::AliveToken _alive;
};

} // namespace veltrana
