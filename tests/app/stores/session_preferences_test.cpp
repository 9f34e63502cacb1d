#include "app/stores/session_preferences.h"

#include "app/core/locator/sl.h"
#include "app/core/services/preference_writes.h"
#include "tests/support/fake_time.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

TEST(SessionPreferenceKeys, PrefixFollowedDirectlyByTheId)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {SessionPreferenceKeys::activeWorkspaceId("u1"), "activeWorkspaceId:u1"},
        {SessionPreferenceKeys::workspaceOrder("u1"), "workspaceOrder:u1"},
        {SessionPreferenceKeys::conversationDraft("c.1"), "conversationDraft:c.1"},
        {SessionPreferenceKeys::tabLocations("w1"), "tabLocations:w1"},
        {SessionPreferenceKeys::masterPaneWidth("messaging"), "masterPane.width:messaging"},
        {SessionPreferenceKeys::masterPaneCollapsed("projects"), "masterPane.collapsed:projects"},
    };
    for (const auto &[key, expected] : cases)
        EXPECT_EQ(key, expected);
}

class SessionPreferencesTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(_dir.isValid()); }
    void TearDown() override { sl().resetForTests(); }

    std::shared_ptr<QSettings> registerPreferences()
    {
        auto settings = std::make_shared<QSettings>(_dir.filePath("prefs.ini"), QSettings::IniFormat);
        sl().registerSingleton<QSettings>(settings);
        return settings;
    }

    // What the file on disk holds (every settings object of this process shares its
    // values in memory, so only the bytes tell what was written).
    QByteArray fileOnDisk() const
    {
        QFile file(_dir.filePath("prefs.ini"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir _dir;
};

TEST_F(SessionPreferencesTest, Drafts)
{
    auto prefs = registerPreferences();
    struct Case
    {
        const char *name;
        std::string text;
        std::optional<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"plain text", "hello", "hello"},
        {"leading blanks are kept", "  hi there\n", "  hi there\n"},
        {"blanks and line breaks remove the draft", " \n\t \n", std::nullopt},
        {"empty removes the draft", "", std::nullopt},
        {"unicode", "grüße 👋", "grüße 👋"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(setConversationDraft(*prefs, "c1", "previous"));
        EXPECT_TRUE(setConversationDraft(*prefs, "c1", c.text));
        EXPECT_EQ(getConversationDraft(*prefs, "c1"), c.stored);
    }
    EXPECT_TRUE(clearConversationDraft(*prefs, "c1"));
    EXPECT_EQ(getConversationDraft(*prefs, "c1"), std::nullopt);
    EXPECT_EQ(getConversationDraft(*prefs, "never"), std::nullopt);
}

TEST_F(SessionPreferencesTest, WorkspaceOrderAndActiveWorkspace)
{
    auto prefs = registerPreferences();
    EXPECT_EQ(maybeSharedPreferences(), prefs);
    EXPECT_TRUE(readWorkspaceOrder("u1").empty());
    EXPECT_TRUE(writeWorkspaceOrder("u1", {"w2", "w1", "w3"}));
    EXPECT_EQ(readWorkspaceOrder("u1"), (std::vector<std::string>{"w2", "w1", "w3"}));
    EXPECT_TRUE(writeWorkspaceOrder("u1", {"w9"}));
    EXPECT_EQ(readWorkspaceOrder("u1"), (std::vector<std::string>{"w9"}));
    EXPECT_TRUE(readWorkspaceOrder("u2").empty());
    EXPECT_TRUE(readWorkspaceOrder(std::nullopt).empty());

    EXPECT_EQ(readActiveWorkspaceId("u1"), std::nullopt);
    rememberActiveWorkspaceId("u1", "w2");
    EXPECT_EQ(readActiveWorkspaceId("u1"), "w2");
    rememberActiveWorkspaceId("u1", std::nullopt);
    rememberActiveWorkspaceId(std::nullopt, "w3");
    EXPECT_EQ(readActiveWorkspaceId("u1"), "w2");
    prefs->setValue("activeWorkspaceId:u1", "");
    EXPECT_EQ(readActiveWorkspaceId("u1"), std::nullopt);
}

TEST_F(SessionPreferencesTest, WritesReachTheFileAfterAPauseOffThisThreadAndBeforeQuitting)
{
    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, clock};
    auto prefs = registerPreferences();

    // A draft typed key by key: every reader has each key at once, the file nothing yet.
    const std::string typed = "typed-draft";
    for (std::size_t length = 1; length <= typed.size(); ++length) {
        ASSERT_TRUE(setConversationDraft(*prefs, "c1", typed.substr(0, length)));
        EXPECT_EQ(getConversationDraft(*prefs, "c1"), typed.substr(0, length));
        test::advance(clock, 100ms);
    }
    EXPECT_EQ(prefs->value("conversationDraft:c1").toString(), QString::fromStdString(typed));
    EXPECT_FALSE(fileOnDisk().contains("typed"));
    PreferenceWrites &writes = PreferenceWrites::of(*prefs);
    EXPECT_TRUE(writes.hasUnwrittenChanges());

    // The typing pauses: one write of the whole draft, on the writing thread.
    test::advance(clock, PreferenceWrites::kQuietPeriod);
    ASSERT_TRUE(test::waitUntil([&] { return !writes.hasUnwrittenChanges(); }));
    EXPECT_TRUE(fileOnDisk().contains("typed-draft"));
    EXPECT_EQ(writes.counts().fileWrites, 1);
    EXPECT_EQ(writes.counts().writesOnCallingThread, 0);

    // Typing that never pauses is still written within the longest delay.
    for (int i = 0; i < 40; ++i) {
        setConversationDraft(*prefs, "c1", "endless " + std::to_string(i));
        test::advance(clock, 100ms);
    }
    ASSERT_TRUE(test::waitUntil([&] { return fileOnDisk().contains("endless"); }));
    EXPECT_LE(writes.counts().fileWrites, 3);

    // Changes made just before the program quits are in the file once quitting goes on.
    rememberActiveWorkspaceId("u1", "w-last");
    ASSERT_TRUE(writeWorkspaceOrder("u1", {"w-last", "w-first"}));
    ASSERT_TRUE(clearConversationDraft(*prefs, "c1"));
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(writes.hasUnwrittenChanges());
    EXPECT_TRUE(fileOnDisk().contains("w-last"));
    EXPECT_FALSE(fileOnDisk().contains("endless"));

    // And so are those made just before the preferences go.
    rememberActiveWorkspaceId("u1", "w-gone");
    sl().resetForTests();
    prefs.reset();
    EXPECT_TRUE(fileOnDisk().contains("w-gone"));
}

TEST_F(SessionPreferencesTest, WithoutPreferencesStoreNothingFails)
{
    EXPECT_EQ(maybeSharedPreferences(), nullptr);
    EXPECT_TRUE(readWorkspaceOrder("u1").empty());
    EXPECT_FALSE(writeWorkspaceOrder("u1", {"w1"}));
    EXPECT_EQ(readActiveWorkspaceId("u1"), std::nullopt);
    rememberActiveWorkspaceId("u1", "w1");
    EXPECT_EQ(readActiveWorkspaceId("u1"), std::nullopt);
}

} // namespace
} // namespace veltrana
