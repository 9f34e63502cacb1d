// The notification, notification settings and push token repositories against the whole
// backend in this process (access rules on).

#include "app/data/repositories/notification_repository.h"
#include "app/data/repositories/notification_settings_repository.h"
#include "app/data/repositories/push_token_repository.h"
#include "backend/client/local_messaging.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/live_values.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

namespace veltrana {
namespace {

using backend::CallerContext;
using backend::DocumentPath;
using backend::Map;
using backend::Value;
using backend::Write;
using test::await;
using test::waitUntil;

using test::Live;

// Shared setup: one backend, two signed-in clients and repositories on top of them. Ann owns the
// data; Ben serves to show what another user is refused. Seeding and inspection go through the
// server store as the system caller, so they do not depend on the repositories being tested.
class NotificationRepositoriesTest : public ::testing::Test
{
protected:
    std::string uid() const { return ann.uid; }
    QString quid() const { return QString::fromStdString(ann.uid); }

    // A notification as the backend writes it, `seconds` after the epoch.
    void addNotification(const std::string &id, std::int64_t seconds, Map extra = {})
    {
        Map data{{"id", Value(id)},           {"recipientId", Value(uid())}, {"type", Value("taskAssigned")},
                 {"title", Value("T " + id)}, {"body", Value("")},           {"createdAt", Value(backend::Timestamp{seconds, 0})},
                 {"readAt", Value()}};
        // Applied last, so an extra entry replaces the default of the same key; one test uses this
        // to plant a recipientId that is not a string.
        for (const auto &[key, value] : extra)
            data.set(key, value);
        backend.serverStore().commit(CallerContext::system(),
                                     {Write::set(DocumentPath::parse("users/" + uid() + "/notifications/" + id), data)});
    }

    // Gives nullopt when there is no document, which lets tests check for absence as well as
    // content.
    std::optional<Map> stored(const std::string &path)
    {
        const auto result = backend.serverStore().get(CallerContext::system(), DocumentPath::parse(path));
        return result.document ? std::optional<Map>(result.document->data) : std::nullopt;
    }

    // A missing document counts as unread, as does a null readAt. A document that exists must have
    // the readAt key, because the lookup is dereferenced unchecked.
    bool isRead(const std::string &id)
    {
        const auto data = stored("users/" + uid() + "/notifications/" + id);
        return data && data->find("readAt")->isTimestamp();
    }

    // Declaration order matters: the log and the backend come before the clients and repositories
    // that are built from them, and are destroyed after them.
    test::LogCapture log;
    test::InProcessBackend backend;
    test::InProcessBackend::Client &ann = backend.client("ann@example.com");
    test::InProcessBackend::Client &ben = backend.client("ben@example.com");
    NotificationRepository notifications{*ann.database, log.logger};
    NotificationRepository bensNotifications{*ben.database, log.logger};
    NotificationSettingsRepository settings{*ann.database, log.logger};
};

TEST_F(NotificationRepositoriesTest, ListsNewestFirstSkippingWhatDoesNotDecode)
{
    addNotification("n1", 100);
    addNotification("n2", 300);
    addNotification("n3", 200, Map{{"recipientId", Value(7)}});
    addNotification("n4", 50);

    // The limit applies before decoding: the three newest are n2 (300), n3 (200) and n1 (100). n3
    // then drops out and n4 does not take its place, so two remain.
    Live<std::vector<AppNotification>> newest(notifications.listenToMyNotifications(quid(), 3));
    ASSERT_TRUE(newest.waitFor(1));
    ASSERT_EQ(newest.last().size(), 2u);
    EXPECT_EQ(newest.last()[0].id, "n2");
    EXPECT_EQ(newest.last()[1].id, "n1");
    EXPECT_EQ(log.count(spdlog::level::warn, "NotificationRepository: skipping undecodable notification n3"), 1u);

    // Ben cannot list Ann's notifications.
    Live<std::vector<AppNotification>> spying(bensNotifications.listenToMyNotifications(quid(), 3));
    // The refusal arrives through the live query's error, not as an exception from the call that
    // starts listening.
    ASSERT_TRUE(waitUntil([&] { return spying.error != nullptr; }));
}

TEST_F(NotificationRepositoriesTest, MarksReadWithTheServerTimeAndNeverFails)
{
    addNotification("n1", 100);
    await(notifications.markRead(quid(), "n1"));
    EXPECT_TRUE(isRead("n1"));

    // Someone else's notification, or one that does not exist: logged, not thrown.
    addNotification("n2", 100);
    await(bensNotifications.markRead(quid(), "n2"));
    await(notifications.markRead(quid(), "missing"));
    EXPECT_FALSE(isRead("n2"));
    // One error for each of the two failed calls; the successful one at the start logged none.
    EXPECT_EQ(log.count(spdlog::level::err, "NotificationRepository.markRead error"), 2u);
}

TEST_F(NotificationRepositoriesTest, MarksManyReadInBatchesOfAtMostFiveHundred)
{
    QList<QString> ids;
    std::vector<Write> writes;
    // 1201 ids make batches of 500, 500 and 201, so both full batches and a partial last one are
    // covered.
    for (int i = 0; i < 1201; ++i) {
        const std::string id = "n" + std::to_string(i);
        ids.append(QString::fromStdString(id));
        writes.push_back(Write::set(DocumentPath::parse("users/" + uid() + "/notifications/" + id),
                                    Map{{"id", Value(id)}, {"readAt", Value()}}));
        // The seeding is split at 500 writes too; the commit after the loop sends the remaining
        // 201.
        if (writes.size() == 500) {
            backend.serverStore().commit(CallerContext::system(), writes);
            writes.clear();
        }
    }
    backend.serverStore().commit(CallerContext::system(), writes);

    // A batch that fails (a missing notification in the middle one) leaves only its own
    // marks unapplied.
    QList<QString> withMissing = ids;
    // Index 700 lies in the second batch, which holds 500 to 999.
    withMissing[700] = QStringLiteral("missing");
    await(notifications.markAllRead(quid(), withMissing));
    EXPECT_EQ(log.count(spdlog::level::err, "NotificationRepository.markAllRead error"), 1u);
    // The edges of the first and third batches. That 1000 and 1200 are read shows that the failure
    // in the second batch does not stop the one after it.
    for (const int i : {0, 499, 1000, 1200})
        EXPECT_TRUE(isRead("n" + std::to_string(i))) << i;
    // Both ends of the failed batch stay unread, so a batch applies as a whole or not at all.
    for (const int i : {500, 999})
        EXPECT_FALSE(isRead("n" + std::to_string(i))) << i;

    await(notifications.markAllRead(quid(), ids));
    // The count covers the whole test, so a total still at 1 means this second run logged nothing,
    // even though 701 of its ids were already read.
    EXPECT_EQ(log.count(spdlog::level::err), 1u);
    for (int i = 0; i < 1201; ++i)
        ASSERT_TRUE(isRead("n" + std::to_string(i))) << i;

    // No ids: nothing is sent.
    await(notifications.markAllRead(quid(), {}));
    EXPECT_EQ(log.count(spdlog::level::err), 1u);
}

TEST_F(NotificationRepositoriesTest, SettingsReadAsDefaultsUntilSavedWhole)
{
    // Listening starts before any settings document exists, and the first value is still
    // delivered, as the defaults.
    Live<NotificationSettings> live(settings.listen(quid()));
    ASSERT_TRUE(live.waitFor(1));
    EXPECT_EQ(live.last(), NotificationSettings::defaults());

    NotificationSettings mine;
    mine.messageLevel = ConversationNotificationLevel::mentions;
    mine.keywords = {QStringLiteral("launch")};
    DoNotDisturbSchedule night;
    // 22:00 to 07:00, that is 1320 to 420, so the start is greater than the end and the period
    // crosses midnight.
    night.startMinute = 22 * 60;
    night.endMinute = 7 * 60;
    mine.dndSchedules = {night};
    await(settings.save(quid(), mine));
    ASSERT_TRUE(waitUntil([&] { return live.last() == mine; }));
    // All 12 keys are stored although three fields were set, so a save writes the complete record,
    // not just the changes.
    EXPECT_EQ(stored("users/" + uid() + "/preferences/notificationSettings")->size(), 12u);

    // A document that does not decode reads as the defaults, with a warning.
    backend.serverStore().commit(
        CallerContext::system(),
        {Write::set(DocumentPath::parse("users/" + uid() + "/preferences/notificationSettings"),
                    Map{{"allowNotifications", Value("yes")}})});
    // One field of the wrong type discards the whole document. The last value before this was
    // mine, so reaching the defaults proves that a new value arrived.
    ASSERT_TRUE(waitUntil([&] { return live.last() == NotificationSettings::defaults(); }));
    EXPECT_EQ(log.count(spdlog::level::warn, "NotificationSettingsRepository: undecodable settings"), 1u);

    // Ben cannot save Ann's settings: the failure reaches him.
    NotificationSettingsRepository bens(*ben.database, log.logger);
    // Unlike markRead, which logs and carries on, save passes the failure to its caller.
    EXPECT_THROW(await(bens.save(quid(), mine)), std::exception);
}

// Adds local messaging and a preferences file to the shared setup, so a test can compare the token
// remembered on the device with the registration stored in the backend.
class PushTokenRepositoryTest : public NotificationRepositoriesTest
{
protected:
    std::optional<Map> registration(const std::string &token)
    {
        return stored("users/" + uid() + "/messagingTokens/" + token);
    }
    // Reads as an empty string when no token is remembered, which is how the tests recognise an
    // unregistered device.
    std::string lastToken() const { return preferences.value(kLastRegisteredTokenKey).toString().toStdString(); }

    // Must be declared before preferences: the file path comes from it, and the directory has to
    // outlive the settings object that writes there.
    QTemporaryDir dir;
    QSettings preferences{dir.filePath("prefs.ini"), QSettings::IniFormat};
    backend::LocalMessaging messaging;
    PushTokenRepository tokens{*ann.database, messaging, preferences, log.logger};
};

TEST_F(PushTokenRepositoryTest, RegistersReplacesFollowsRenewalsAndUnregisters)
{
    await(tokens.registerDevice(quid()));
    // Taken from the preferences, so this also shows that registering remembers the token locally.
    const std::string first = lastToken();
    ASSERT_FALSE(first.empty());
    const auto written = registration(first);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written->find("token"), Value(first));
    EXPECT_EQ(*written->find("platform"), Value("Linux")); // one spelling with the account's push tokens
    EXPECT_TRUE(written->find("updatedAt")->isTimestamp());
    // The key is left out altogether here, not written as null.
    EXPECT_FALSE(written->contains("apnsToken"));

    // Again with the same token: rewritten, nothing deleted.
    backend.clock().advanceMillis(5000);
    // Registrations are stored under their token, so repeating the call with the same token lands
    // on the same document.
    await(tokens.registerDevice(quid()));
    EXPECT_TRUE(registration(first));

    // A renewed token replaces the registration of the earlier one.
    await(messaging.deleteToken());
    // Fetching after the deletion produces a new token. registerDevice is not called again; the
    // repository has to pick up the renewal itself.
    const std::string second = *await(messaging.getToken());
    // Waits for both the new document and the remembered token, as they are updated in the
    // background. The check after it looks just once, so the first registration must be gone by
    // then.
    ASSERT_TRUE(waitUntil([&] { return registration(second).has_value() && lastToken() == second; }));
    EXPECT_FALSE(registration(first));

    await(tokens.unregister());
    EXPECT_FALSE(registration(second));
    EXPECT_TRUE(lastToken().empty());

    // Renewals after unregistering write nothing; unregistering again deletes nothing.
    await(messaging.deleteToken());
    const std::string third = *await(messaging.getToken());
    await(tokens.unregister());
    // Lets queued events run first; otherwise a late reaction to the renewal could be missed and
    // the next check would pass too early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(registration(third));
    // Covers the whole test, so the repeated unregister with no remembered token logged no error
    // either.
    EXPECT_EQ(log.count(spdlog::level::err), 0u);
}

} // namespace
} // namespace veltrana
