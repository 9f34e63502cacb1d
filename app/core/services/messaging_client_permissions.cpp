/*
 * Translates the messaging client's authorisation status into the permission settings the guard
 * works with. Each successful request stores its result, and getNotificationSettings answers from
 * that stored value without calling the client.
 */
#include "app/core/services/messaging_client_permissions.h"

namespace veltrana {

namespace {

PushPermissionSettings settingsFor(backend::AuthorizationStatus status)
{
    PushPermissionSettings settings;
    switch (status) {
    case backend::AuthorizationStatus::authorized:
        settings.authorizationStatus = AuthorizationStatus::authorized;
        break;
    case backend::AuthorizationStatus::denied:
        settings.authorizationStatus = AuthorizationStatus::denied;
        break;
    case backend::AuthorizationStatus::notDetermined:
        settings.authorizationStatus = AuthorizationStatus::notDetermined;
        break;
    case backend::AuthorizationStatus::provisional:
        settings.authorizationStatus = AuthorizationStatus::provisional;
        break;
    }
    // Provisional therefore sets all three flags, while denied and notDetermined clear them.
    const bool allowed = settings.authorizationStatus == AuthorizationStatus::authorized
                         || settings.authorizationStatus == AuthorizationStatus::provisional;
    settings.alert = settings.badge = settings.sound = allowed;
    return settings;
}

} // namespace

MessagingClientPermissions::MessagingClientPermissions(std::shared_ptr<backend::Messaging> messaging)
    : _messaging(std::move(messaging))
{
}

QCoro::Task<PushPermissionSettings> MessagingClientPermissions::requestPermission()
{
    // Taken before the wait, because this object may be destroyed while the request is pending.
    // The check afterwards then skips the write to _last, and the caller still gets its answer. If
    // the request throws, _last keeps its earlier value.
    const auto alive = _alive.guard();
    const PushPermissionSettings settings = settingsFor(co_await _messaging->requestPermission());
    if (alive)
        _last = settings;
    co_return settings;
}

QCoro::Task<PushPermissionSettings> MessagingClientPermissions::getNotificationSettings()
{
    co_return PushPermissionSettings(_last); // a copy: co_return moves from lvalues
}

} // namespace veltrana
