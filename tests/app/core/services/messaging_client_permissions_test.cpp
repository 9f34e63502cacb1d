/*
 * Runs the permission guard against a local messaging client: the status starts as undetermined, a
 * request grants it, and a later query must return the same settings.
 */
#include "app/core/services/messaging_client_permissions.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include "backend/client/local_messaging.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

TEST(MessagingClientPermissionsTest, GuardAsksTheMessagingClientAndRemembersItsAnswer)
{
    MessagingClientPermissions permissions(std::make_shared<backend::LocalMessaging>());
    EXPECT_EQ(await(permissions.getNotificationSettings()).authorizationStatus, AuthorizationStatus::notDetermined);

    // The guard is handed this logger directly, so a total of zero means that the granted request
    // reported nothing at any level.
    test::LogCapture log;
    const PushPermissionSettings granted =
        await(FirebaseMessagingPermissionGuard::requestPermission(permissions, log.logger));
    EXPECT_EQ(granted, (PushPermissionSettings{AuthorizationStatus::authorized, true, true, true}));
    EXPECT_EQ(await(permissions.getNotificationSettings()), granted);
    EXPECT_EQ(log.total(), 0u);
}

} // namespace
} // namespace veltrana
