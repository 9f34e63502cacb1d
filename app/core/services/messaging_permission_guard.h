#pragma once

// Asking for permission to show push notifications, one request at a time for the whole
// process.

#include "app/core/records/enumeration.h"

#include <QCoro/QCoroTask>

#include <spdlog/logger.h>

#include <memory>

namespace veltrana {

VELTRANA_ENUM(AuthorizationStatus, authorized, denied, notDetermined, provisional)

// What the messaging client reports about notification permission.
struct PushPermissionSettings
{
    AuthorizationStatus authorizationStatus = AuthorizationStatus::notDetermined;
    bool alert = false;
    bool badge = false;
    bool sound = false;
    bool operator==(const PushPermissionSettings &) const = default;
};

// The permission side of the messaging client.
class MessagingPermissions
{
public:
    virtual ~MessagingPermissions() = default;
    // Asks the system for permission to show alerts, badges and sounds; may throw.
    virtual QCoro::Task<PushPermissionSettings> requestPermission() = 0;
    // The settings in force right now; may throw.
    virtual QCoro::Task<PushPermissionSettings> getNotificationSettings() = 0;
};

class FirebaseMessagingPermissionGuard
{
public:
    // Runs after every request started earlier in the process has settled (in the order
    // they were started). When the request throws, a warning is logged and the current
    // settings are returned instead; when reading those throws too, that error reaches
    // the caller, and the next request still runs. `messaging` must outlive the call.
    static QCoro::Task<PushPermissionSettings> requestPermission(MessagingPermissions &messaging,
                                                               std::shared_ptr<spdlog::logger> logger = nullptr);
};

} // namespace veltrana
