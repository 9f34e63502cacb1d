/*
 * Checks what the Firebase analytics service hands to its client for events, user properties and
 * identity. The tests drive the service against a local client that writes JSON lines to a
 * temporary file, and the fixture reads that file back, so the assertions see the stored form.
 * Value conversion and name cleaning are also tested directly through static functions, without a
 * client.
 */
#include "app/core/analytics/firebase_analytics_service.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include "backend/client/local_analytics.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace veltrana {
namespace {

using test::await;

struct AnalyticsFixture
{
    // The order of the members matters: file is built from dir, client from file, and service from
    // client and log.
    QTemporaryDir dir;
    std::filesystem::path file = std::filesystem::path(dir.filePath("analytics.jsonl").toStdString());
    std::shared_ptr<backend::LocalAnalytics> client = std::make_shared<backend::LocalAnalytics>(file);
    test::LogCapture log;
    FirebaseAnalyticsService service{client, log.logger};

    // Reads the file afresh on every call. A file that was never created gives an empty vector,
    // while a line that is not JSON throws.
    std::vector<nlohmann::json> lines() const
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
};

TEST(FirebaseAnalyticsServiceTest, StoreActionGoesOutWithUnderscoresInItsName)
{
    AnalyticsFixture f;
    EXPECT_TRUE(await(f.service.maybeTrack(MobxStoreEvent("AuthStore", "signOut"))));
    EXPECT_TRUE(await(f.service.maybeTrack(SignOutSuccessfulEvent())));
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"], "Mobx_Store");
    EXPECT_EQ(lines[0]["parameters"], (nlohmann::json{{"actionName", "signOut"}, {"storeName", "AuthStore"}}));
    EXPECT_EQ(lines[1]["name"], "Sign_Out_Successful");
    EXPECT_EQ(FirebaseAnalyticsService::cleanEventName("Opened-Board View"), "Opened_Board_View");
}

TEST(FirebaseAnalyticsServiceTest, ParameterValuesBecomeNumbersOrTexts)
{
    // A list is joined with ", ", a bool becomes text and not a number, an enum value gives its
    // key name, and a null entry is left out.
    const backend::Map parameters = FirebaseAnalyticsService::eventParameters(
        {{"list", QVariantList{1, QStringLiteral("a")}},
         {"flag", true},
         {"count", 3},
         {"ratio", 0.5},
         {"day", QVariant::fromValue(Qt::Monday)},
         {"text", QStringLiteral("t")},
         {"none", QVariant()}});
    EXPECT_EQ(parameters, (backend::Map{{"list", "1, a"},
                                        {"flag", "true"},
                                        {"count", 3},
                                        {"ratio", 0.5},
                                        {"day", "Monday"},
                                        {"text", "t"}}));
}

TEST(FirebaseAnalyticsServiceTest, UserPropertiesSendUserIdFirstAndCutLongKeys)
{
    AnalyticsFixture f;
    const QString longKey = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"); // 30 characters
    EXPECT_TRUE(await(f.service.setUserProperties(
        {{"userId", QStringLiteral("u1")}, {longKey, QStringLiteral("x")}, {"plan", QVariant()}})));
    // The map sorts its keys as the long key, plan, userId, so userId would come last by itself;
    // the service moves it to the front. The long key is cut from 30 to 23 characters and ends in
    // "w".
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["name"], "userId");
    EXPECT_EQ(lines[1]["name"], longKey.left(23).toStdString());
    EXPECT_EQ(lines[2]["name"], "plan");
    // The third line carries all three properties. Unlike in event parameters, a null is kept
    // here, as the text "null".
    EXPECT_EQ(lines[2]["userProperties"],
              (nlohmann::json{{"userId", "u1"}, {longKey.left(23).toStdString(), "x"}, {"plan", "null"}}));

    EXPECT_TRUE(await(f.service.identify("u1")));
    EXPECT_EQ(f.client->userId(), "u1");
    EXPECT_TRUE(await(f.service.reset()));
    EXPECT_FALSE(f.client->userId().has_value());
}

TEST(FirebaseAnalyticsServiceTest, ClientRefusalIsLoggedAndAnswersFalse)
{
    AnalyticsFixture f;
    // Generic events are exempt from the class naming rule, so this name gets as far as the
    // client, which refuses it. The log shows the name as given, without underscores.
    EXPECT_FALSE(await(f.service.maybeTrack(GenericAnalyticsEvent("9 starts with a digit"))));
    EXPECT_EQ(f.log.count(spdlog::level::err, "Failed to log event 9 starts with a digit"), 1u);
    EXPECT_TRUE(f.lines().empty());
}

} // namespace
} // namespace veltrana
