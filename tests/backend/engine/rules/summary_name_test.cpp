// The channel list shows a conversation's summary under its sender's name: the name stored
// is the writer's own name in the workspace, as the backend knows it, never another's.

#include "tests/backend/engine/rules/rules_world.h"

namespace veltrana::backend {
namespace {

using namespace test;

class SummaryNameTest : public RulesWorld
{
protected:
    // The summary a message writes, as the program writes it, with the given sender fields.
    Refusal summary(const CallerContext &writer, const std::string &conversation, Value senderId, Value senderName,
                    const std::string &preview = "hello")
    {
        return refusalOf([&] {
            checked().commit(writer, {Write::update(doc(conversation),
                                                    {FieldChange::set(FieldPath("lastMessagePreview"), Value(preview)),
                                                     FieldChange::set(FieldPath("lastMessageSenderName"), std::move(senderName)),
                                                     FieldChange::set(FieldPath("lastMessageSenderId"), std::move(senderId)),
                                                     FieldChange::set(FieldPath("lastMessageAt"), Value(Timestamp{9, 0}))})});
        });
    }

    void rename(const std::string &uid, Value displayName)
    {
        _inner->commit(CallerContext::system(),
                       {Write::update(doc("workspaces/w1"), {FieldChange::set(FieldPath{"members", uid, "displayName"}, std::move(displayName))})});
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, SummaryNameTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

TEST_P(SummaryNameTest, ASummaryNamesItsWriterByTheirOwnName)
{
    const auto bob = verifiedUser("bob"), ann = verifiedUser("ann");
    rename("bob", "  Bob Stone ");
    rename("ann", "Ann");
    // Bob under his own name (trimmed, as the program shows it) and id.
    EXPECT_EQ(summary(bob, kPub, "bob", "Bob Stone").code, "none");
    // Bob's id with Ann's name: the list would show Ann over Bob's text.
    const Refusal forged = summary(bob, kPub, "bob", "Ann", "I quit. Wire my pay to ...");
    EXPECT_EQ(forged.code, "permission-denied") << forged;
    EXPECT_EQ(forged.message, "Missing or insufficient permissions. The last message's sender name of a conversation "
                              "is the caller's own name in the workspace.");
    EXPECT_EQ(summary(bob, kPub, "ann", "Ann").code, "permission-denied"); // another's id, as before
    EXPECT_EQ(summary(ann, kPub, "ann", "Ann").code, "none");
    // A summary without a name names nobody.
    EXPECT_EQ(summary(bob, kPub, "bob", Value()).code, "none");
    // Renamed, Bob posts under his new name; a name he no longer has is refused.
    rename("bob", "Robert");
    EXPECT_EQ(summary(bob, kPub, "bob", "Bob Stone").code, "permission-denied");
    EXPECT_EQ(summary(bob, kPub, "bob", "Robert").code, "none");
    // Their own address and id are theirs at any time (a member without a display name is
    // shown by them); another's are not.
    EXPECT_EQ(summary(bob, kPub, "bob", "bob@example.com").code, "none");
    EXPECT_EQ(summary(bob, kPub, "bob", "bob").code, "none");
    EXPECT_EQ(summary(bob, kPub, "bob", "ann@example.com").code, "permission-denied");
    EXPECT_EQ(summary(bob, kPub, "bob", "ann").code, "permission-denied");
    // Editing the newest message rewrites the preview alone: the stored name stays as sent.
    rename("bob", "Bobby");
    EXPECT_EQ(refusalOf([&] {
                  checked().commit(bob, {Write::update(doc(kPub), {FieldChange::set(FieldPath("lastMessagePreview"), Value("edited")),
                                                                   FieldChange::set(FieldPath("updatedAt"), Value(Timestamp{10, 0}))})});
              }).code,
              "none");
}

} // namespace
} // namespace veltrana::backend
