/*
 * Runs permission requests one after another and falls back to reading the current settings when a
 * request fails.
 */
#include "app/core/services/messaging_permission_guard.h"

#include "app/core/logging/shared_logger.h"

#include "lib/async/async_mutex.h"

namespace veltrana {

namespace {

// The process-wide queue: the mutex hands itself to waiters in the order they asked.
async::AsyncMutex &queue()
{
    static async::AsyncMutex instance;
    return instance;
}

} // namespace

QCoro::Task<PushPermissionSettings> FirebaseMessagingPermissionGuard::requestPermission(
    MessagingPermissions &messaging, std::shared_ptr<spdlog::logger> logger)
{
    if (!logger)
        logger = sharedLogger();
    // Held until the coroutine ends, so the fallback read below also finishes before the next
    // request starts.
    auto turn = co_await queue().lock();
    try {
        co_return co_await messaging.requestPermission();
    } catch (const std::exception &e) {
        logWithError(*logger, LogLevel::warning,
                     "FirebaseMessaging.requestPermission failed; falling back to current notification settings",
                     e.what(), {});
    }
    // Placed after the handler because co_await is not allowed inside a catch block.
    co_return co_await messaging.getNotificationSettings();
}

} // namespace veltrana
