#include "app/stores/session_preferences.h"

#include "app/core/locator/sl.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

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
