// Pushes of new notifications over loopback: a desktop connected with its device token
// receives each one as a push frame; another user's connection does not, even naming the
// same token.

#include "tests/backend/server/server_fixture.h"

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

std::string codeOf(const wire::Frame &frame)
{
    return frame.type == "error" ? frame.body.find("code")->asString() : "ok";
}

class ServerPushTest : public ::testing::Test
{
protected:
    // Registers the device for the signed-in user of `client`, through the access rules.
    wire::Frame registerDevice(RawClient &client, const std::string &uid, const std::string &token)
    {
        const Write registration = Write::set(DocumentPath::parse("users/" + uid + "/messagingTokens/" + token),
                                              Map{{"token", Value(token)}, {"platform", Value("linux")}},
                                              {FieldChange::serverTimestamp(FieldPath("updatedAt"))});
        return client.request("commit", Map{{"writes", wire::encodeWrites({registration})}});
    }

    void notify(const std::string &uid, const std::string &id)
    {
        backend.services->serverDocuments().commit(
            CallerContext::system(),
            {Write::set(DocumentPath::parse("users/" + uid + "/notifications/" + id),
                        Map{{"id", Value(id)}, {"recipientId", Value(uid)}, {"type", Value("taskComment")},
                            {"title", Value("Ben commented on Plan")}, {"body", Value("Looks good")},
                            {"createdAt", Value(Timestamp::fromMillis(backend.clock.nowMillis()))}, {"readAt", Value()},
                            {"workspaceId", Value("w1")}, {"conversationId", Value()}, {"messageId", Value()},
                            {"projectId", Value("p1")}, {"taskId", Value("t1")}, {"actorId", Value("ben")},
                            {"actorName", Value("Ben")}})});
    }

    TestBackend backend;
    std::string ann = backend.addUser("ann@example.com");
    std::string bob = backend.addUser("bob@example.com");
};

TEST_F(ServerPushTest, ANewNotificationReachesTheDeviceOfItsUserOnly)
{
    RawClient desk(backend.url());
    RawClient laptop(backend.url()); // Ann's, without a device token
    RawClient intruder(backend.url());
    ASSERT_EQ(codeOf(desk.signIn("ann@example.com")), "ok");
    ASSERT_EQ(codeOf(laptop.signIn("ann@example.com")), "ok");
    ASSERT_EQ(codeOf(intruder.signIn("bob@example.com")), "ok");
    ASSERT_EQ(codeOf(desk.request("pushToken", Map{{"token", Value("desk-token")}})), "ok");
    ASSERT_EQ(codeOf(registerDevice(desk, ann, "desk-token")), "ok");
    // Bob names Ann's token for his connection, and cannot register it under Ann.
    ASSERT_EQ(codeOf(intruder.request("pushToken", Map{{"token", Value("desk-token")}})), "ok");
    EXPECT_EQ(codeOf(registerDevice(intruder, ann, "desk-token")), "permission-denied");

    notify(ann, "n1");
    const auto push = desk.nextPush();
    ASSERT_TRUE(push);
    EXPECT_EQ(push->type, "push");
    const Map &message = push->mapField("message");
    EXPECT_EQ(message.find("data")->asMap(),
              (Map{{"workspaceId", Value("w1")}, {"type", Value("project")}, {"projectId", Value("p1")},
                   {"taskId", Value("t1")}, {"title", Value("Ben commented on Plan")}, {"body", Value("Looks good")}}));
    EXPECT_EQ(*message.find("notification")->asMap().find("body"), Value("Looks good"));
    EXPECT_FALSE(intruder.nextPush(300));
    EXPECT_FALSE(laptop.nextPush(300));

    // Bob registers the device as his own: it is no longer Ann's, and it now gets his pushes.
    ASSERT_EQ(codeOf(registerDevice(intruder, bob, "desk-token")), "ok");
    notify(ann, "n2");
    EXPECT_FALSE(desk.nextPush(500));
    notify(bob, "n3");
    ASSERT_TRUE(intruder.nextPush());
}

TEST_F(ServerPushTest, ABadDeviceTokenIsRefused)
{
    RawClient desk(backend.url());
    ASSERT_EQ(codeOf(desk.signIn("ann@example.com")), "ok");
    EXPECT_EQ(codeOf(desk.request("pushToken", Map{{"token", Value(std::string(1501, 'x'))}})), "invalid-argument");
    EXPECT_EQ(codeOf(desk.request("pushToken", Map{{"token", Value(7)}})), "invalid-argument");
    EXPECT_EQ(codeOf(desk.request("pushToken", Map{})), "invalid-argument");
}

} // namespace
} // namespace veltrana::backend::test
