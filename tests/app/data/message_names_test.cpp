// How messages and conversations name people: the synthetic senders (the assistant and
// incoming webhooks), and a member by the name they set, then the stored one, then their
// e-mail.

#include "app/data/models/message_names.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(MessageNamesTest, SyntheticSenders)
{
    EXPECT_TRUE(VeltranaAiBot::isBot(QStringLiteral("veltrana_bot")));
    EXPECT_FALSE(VeltranaAiBot::isBot(QStringLiteral("veltrana_bot2")));
    EXPECT_TRUE(VeltranaAiBot::isWebhookSender(QStringLiteral("webhook:abc")));
    EXPECT_TRUE(VeltranaAiBot::isSyntheticSender(QStringLiteral("webhook:")));
    EXPECT_FALSE(VeltranaAiBot::isSyntheticSender(QStringLiteral("u1")));
    EXPECT_EQ(VeltranaAiBot::displayNameFor(QStringLiteral("veltrana_bot"), QStringLiteral("x")),
              std::optional(QStringLiteral("Veltrana AI")));
    EXPECT_EQ(VeltranaAiBot::displayNameFor(QStringLiteral("webhook:1"), QStringLiteral("  CI bot ")),
              std::optional(QStringLiteral("CI bot")));
    EXPECT_EQ(VeltranaAiBot::displayNameFor(QStringLiteral("webhook:1"), QStringLiteral("   ")),
              std::optional(QStringLiteral("Integration")));
    EXPECT_EQ(VeltranaAiBot::displayNameFor(QStringLiteral("webhook:1")), std::optional(QStringLiteral("Integration")));
    EXPECT_EQ(VeltranaAiBot::displayNameFor(QStringLiteral("u1"), QStringLiteral("Ana")), std::nullopt);
}

// Ann as her message's sender and as the title of Bea's direct message with her: the name
// she set in the workspace, else the one stored with the message or conversation, and her
// e-mail only when neither exists.
TEST(MessageNamesTest, AMemberIsNamedByTheSetNameThenTheStoredOneThenTheEmail)
{
    struct Case
    {
        const char *name;
        bool member;
        std::optional<QString> displayName;
        QString stored;
        QString sender;
        QString title;
    };
    const Case cases[] = {
        {"renamed", true, QStringLiteral("Ann Ito"), "Ann", "Ann Ito", "Ann Ito"},
        {"set name trimmed", true, QStringLiteral("  Ann Ito "), "Ann", "Ann Ito", "Ann Ito"},
        {"no set name", true, std::nullopt, "Ann", "Ann", "Ann"},
        {"a blank set name", true, QStringLiteral("   "), "Ann", "Ann", "Ann"},
        {"nothing but the e-mail", true, std::nullopt, "", "ann@example.com", "ann@example.com"},
        {"gone from the workspace", false, std::nullopt, "Ann", "Ann", "Ann"},
        {"gone and unnamed", false, std::nullopt, "", "Someone", ""},
    };
    const QString ann = QStringLiteral("ann");
    const QString bea = QStringLiteral("bea");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Workspace workspace;
        if (c.member) {
            WorkspaceMember entry;
            entry.uid = ann;
            entry.email = QStringLiteral("ann@example.com");
            entry.displayName = c.displayName;
            workspace.members.set(ann, entry);
        }
        Message message;
        message.senderId = ann;
        if (!c.stored.isEmpty())
            message.senderName = c.stored;
        EXPECT_EQ(messageSenderLabel(message, workspace.members), c.sender);
        EXPECT_EQ(messageSenderLabel(message, std::optional<Workspace>(workspace)), c.sender);

        Conversation direct;
        direct.id = QStringLiteral("dm");
        direct.type = ConversationType::directMessage;
        direct.memberIds = {bea, ann};
        direct.memberNames.set(bea, QStringLiteral("Bea"));
        direct.memberNames.set(ann, c.stored);
        EXPECT_EQ(conversationTitleFor(direct, bea, std::optional<Workspace>(workspace)), c.title);
        // Channels keep their own names.
        Conversation general;
        general.id = QStringLiteral("general");
        general.name = QStringLiteral("general");
        EXPECT_EQ(conversationTitleFor(general, bea, workspace.members), QStringLiteral("general"));
    }
}

} // namespace
} // namespace veltrana
