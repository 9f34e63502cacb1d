/*
 * Checks that permission requests for one messaging client run one at a time and that a failed
 * request is answered with the client's current settings. A fake client writes its steps into an
 * event list, which the tests compare with the exact expected order. requestTwice creates the
 * overlap by making both guarded calls before awaiting either, and a captured logger shows whether
 * a failure was reported.
 */
#include "app/core/services/messaging_permission_guard.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include "lib/async/clock.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana {
namespace {

using test::await;

// The messaging client's permission side, recording when requests start and end. Each
// request waits a little so that a second one could overlap if the guard let it.
class RecordingMessaging final : public MessagingPermissions
{
public:
    std::vector<std::string> events;
    int failuresLeft = 0;
    bool settingsFail = false;
    // Raised on entry, so requests are numbered from 1 in the order in which the guard lets them
    // through.
    int nextId = 0;

    QCoro::Task<PushPermissionSettings> requestPermission() override
    {
        const std::string id = std::to_string(++nextId);
        events.push_back("start " + id);
        co_await async::timers().sleep(std::chrono::milliseconds(20));
        events.push_back("end " + id);
        // Failing only after the "end" event keeps a failed request visible as a full start/end
        // pair. With failuresLeft at 1, request 1 throws and request 2 succeeds.
        if (failuresLeft > 0) {
            --failuresLeft;
            throw std::runtime_error("prompt could not be shown");
        }
        co_return PushPermissionSettings{AuthorizationStatus::authorized, true, true, true};
    }

    QCoro::Task<PushPermissionSettings> getNotificationSettings() override
    {
        events.push_back("current");
        if (settingsFail)
            throw std::runtime_error("settings unavailable");
        // Denied differs from the authorized answer of requestPermission, so a result shows which
        // of the two calls produced it.
        co_return PushPermissionSettings{AuthorizationStatus::denied, false, false, false};
    }
};

QCoro::Task<std::vector<PushPermissionSettings>> requestTwice(RecordingMessaging &messaging,
                                                            std::shared_ptr<spdlog::logger> logger)
{
    // Both requests start before either is awaited.
    auto first = FirebaseMessagingPermissionGuard::requestPermission(messaging, logger);
    auto second = FirebaseMessagingPermissionGuard::requestPermission(messaging, logger);
    std::vector<PushPermissionSettings> results;
    results.push_back(co_await std::move(first));
    results.push_back(co_await std::move(second));
    co_return results;
}

TEST(FirebaseMessagingPermissionGuardTest, RequestsStartedTogetherRunOneAfterTheOther)
{
    RecordingMessaging messaging;
    test::LogCapture log;
    const auto results = await(requestTwice(messaging, log.logger));
    // An overlap would put "start 2" before "end 1", because the first request is still sleeping
    // when the second call is made.
    EXPECT_EQ(messaging.events, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].authorizationStatus, AuthorizationStatus::authorized);
    EXPECT_EQ(results[1].authorizationStatus, AuthorizationStatus::authorized);
    EXPECT_EQ(log.total(), 0u);
}

TEST(FirebaseMessagingPermissionGuardTest, FailedRequestFallsBackToCurrentSettingsAndNextStillRuns)
{
    RecordingMessaging messaging;
    messaging.failuresLeft = 1;
    test::LogCapture log;
    const auto results = await(requestTwice(messaging, log.logger));
    // "current" comes before "start 2": the fallback read belongs to the first request's turn, and
    // the second waits for it too.
    EXPECT_EQ(messaging.events, (std::vector<std::string>{"start 1", "end 1", "current", "start 2", "end 2"}));
    EXPECT_EQ(results[0].authorizationStatus, AuthorizationStatus::denied);
    EXPECT_EQ(results[1].authorizationStatus, AuthorizationStatus::authorized);
    EXPECT_EQ(log.count(spdlog::level::warn,
                        "FirebaseMessaging.requestPermission failed; falling back to current notification settings"),
              1u);
}

TEST(FirebaseMessagingPermissionGuardTest, FailureOfTheFallbackReachesItsCallerOnly)
{
    RecordingMessaging messaging;
    messaging.failuresLeft = 1;
    messaging.settingsFail = true;
    test::LogCapture log;
    EXPECT_THROW(await(FirebaseMessagingPermissionGuard::requestPermission(messaging, log.logger)), std::runtime_error);
    // The single failure is used up by now, so this call succeeds unless the earlier exception
    // still blocks the queue.
    messaging.settingsFail = false;
    EXPECT_EQ(await(FirebaseMessagingPermissionGuard::requestPermission(messaging, log.logger)).authorizationStatus,
              AuthorizationStatus::authorized);
}

} // namespace
} // namespace veltrana
