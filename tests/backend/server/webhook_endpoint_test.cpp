// Incoming webhooks over loopback: an outside tool posts JSON to the secret address and the
// message lands in the conversation as the backend's own triggers leave it.

#include "tests/backend/server/server_fixture.h"

#include "backend/common/json_codec.h"

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

// What came back for one request. A status of 0 means that no HTTP/1.1 status line was read, which
// matches none of the statuses the tests expect.
struct HttpAnswer
{
    int status = 0;
    std::string body;
};

// Splits a raw answer by position. "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 404 Not
// Found" the three characters from index 9 are "404". The body is what follows the first blank
// line, and stays empty if there is none.
HttpAnswer parseAnswer(const QByteArray &raw)
{
    HttpAnswer answer;
    if (raw.startsWith("HTTP/1.1 "))
        answer.status = raw.mid(9, 3).toInt();
    const auto end = raw.indexOf("\r\n\r\n");
    if (end >= 0)
        answer.body = raw.mid(end + 4).toStdString();
    return answer;
}

// Fixture with one workspace, w1, whose channel "general" has an owner (Olga) and a member (Max).
// Webhooks are managed through backend functions called as Olga, posts go through raw sockets, and
// results are read straight from the store as the system caller.
class WebhookEndpointTest : public ::testing::Test
{
protected:
    // Limits small enough for a test to reach: bodies up to 1024 bytes, two posts in a row per
    // webhook and then one more for each second, and 2 seconds without body progress before the
    // server gives up.
    static ServerLimits webhookLimits()
    {
        ServerLimits limits;
        limits.maxWebhookBodyBytes = 1024;
        limits.webhookPostBurst = 2;
        limits.webhookPostsPerSecond = 1;
        limits.bodyProgressTimeoutMs = 2000;
        return limits;
    }

    // Runs after the member initializers, so owner and member already hold the user ids that are
    // written here as list entries and as keys of the members map.
    WebhookEndpointTest()
    {
        documents().commit(
            CallerContext::system(),
            {Write::set(DocumentPath::parse("workspaces/w1"),
                        Map{{"id", Value("w1")},
                            {"name", Value("Acme")},
                            {"ownerId", Value(owner)},
                            {"memberIds", Value(Array{Value(owner), Value(member)})},
                            {"members", Value(Map{{owner, Value(Map{{"uid", Value(owner)}, {"role", Value("owner")},
                                                                    {"displayName", Value("Olga")}})},
                                                  {member, Value(Map{{"uid", Value(member)}, {"role", Value("member")},
                                                                     {"displayName", Value("Max")}})}})}}),
             Write::set(DocumentPath::parse("workspaces/w1/conversations/general"),
                        Map{{"id", Value("general")}, {"workspaceId", Value("w1")}, {"type", Value("channel")},
                            {"name", Value("general")}, {"isPrivate", Value(false)}, {"createdBy", Value(owner)},
                            {"memberIds", Value(Array{Value(owner), Value(member)})}})});
    }

    DocumentStore &documents() { return backend.services->serverDocuments(); }

    // Signs Olga in anew for each call and waits for the function's reply. Callers find the result
    // under "data" in that reply.
    Value call(const std::string &name, Map payload)
    {
        const std::string token =
            backend.services->accounts().signInWithPassword("olga@example.com", "correct horse").idToken;
        return veltrana::test::await(backend.services->functions().call(token, name, Value(std::move(payload))));
    }

    // Creates a webhook named "CI"; answers its address's path ("/v0/hooks/<token>").
    std::string createWebhook()
    {
        const Value reply = call("createConversationWebhook", Map{{"workspaceId", Value("w1")},
                                                                   {"conversationId", Value("general")},
                                                                   {"name", Value("CI")}});
        const Value &data = *reply.get("data");
        // Each call overwrites webhookId, so after two webhooks are created it names the second
        // one.
        webhookId = data.get("id")->asString();
        const std::string url = data.get("url")->asString();
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // cut below relies on it: removing the base URL leaves the path from "/v0/hooks/" on.
        EXPECT_EQ(url.rfind(backend.httpUrl().toStdString() + "/v0/hooks/", 0), 0u) << url;
        return url.substr(backend.httpUrl().size());
    }

    // Sends one request on a connection of its own and reads the answer. contentLength replaces
    // the true body size in the header, so a test can announce more bytes than it sends.
    HttpAnswer post(const std::string &path, const std::string &body, const std::string &method = "POST",
                    std::optional<std::size_t> contentLength = std::nullopt)
    {
        RawSocket socket(backend.port);
        socket.write(QByteArray::fromStdString(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                               + "Content-Type: application/json\r\nContent-Length: "
                                               + std::to_string(contentLength.value_or(body.size())) + "\r\n\r\n"
                                               + body));
        return parseAnswer(socket.readAnswer());
    }

    // Reads as the system caller, so what is returned does not depend on the membership of a
    // signed-in user.
    std::vector<Document> messages()
    {
        return documents()
            .run(CallerContext::system(),
                 Query::collection(CollectionPath::parse("workspaces/w1/conversations/general/messages")))
            .documents;
    }

    // The first webhook in the channel's list. The tests that use this create just one, so it is
    // theirs; with several, the entry would have to be chosen by id.
    Map webhookEntry()
    {
        const Value reply = call("listConversationWebhooks",
                                 Map{{"workspaceId", Value("w1")}, {"conversationId", Value("general")}});
        return reply.get("data")->get("webhooks")->asArray().at(0).asMap();
    }

    // Must stay above owner and member: members are initialized in order of declaration, and those
    // two call backend.addUser.
    TestBackend backend{webhookLimits()};
    std::string owner = backend.addUser("olga@example.com");
    std::string member = backend.addUser("max@example.com");
    std::string webhookId;
};

// Follows one accepted post through its effects: the message, the summary on the conversation, the
// webhook's own counters and the member's notifications.
TEST_F(WebhookEndpointTest, APostBecomesAMessageWithItsSummaryAndCounts)
{
    const std::string path = createWebhook();
    // The member's mention markup stays plain text: outside text mentions nobody.
    const std::string text = "Deploy #42 succeeded, @[" + member + "] have a look";
    const HttpAnswer answer = post(path, toJsonText(Value(Map{{"text", Value(text)}, {"author", Value("GitHub")}})));
    ASSERT_EQ(answer.status, 200) << answer.body;

    const auto posted = messages();
    ASSERT_EQ(posted.size(), 1u);
    const Map &message = posted[0].data;
    // The id in the answer must be that of the stored document, so the sender can refer to the
    // message later.
    EXPECT_EQ(fromJsonText(answer.body).get("messageId")->asString(), posted[0].path.id());
    EXPECT_EQ(message.find("senderId")->asString(), "webhook:" + webhookId);
    EXPECT_EQ(message.find("senderName")->asString(), "GitHub");
    EXPECT_EQ(message.find("content")->get("text")->asString(), text);
    EXPECT_TRUE(message.find("content")->get("mentions")->asArray().empty());
    EXPECT_EQ(message.find("audienceIds")->asArray(), Array{Value("public")}); // the triggers ran

    const Map conversation =
        documents().get(CallerContext::system(), DocumentPath::parse("workspaces/w1/conversations/general")).document->data;
    EXPECT_EQ(conversation.find("lastMessagePreview")->asString(), text);
    EXPECT_EQ(conversation.find("lastMessageSenderName")->asString(), "GitHub");
    EXPECT_EQ(conversation.find("lastMessageSenderId")->asString(), "webhook:" + webhookId);

    const Map entry = webhookEntry();
    EXPECT_EQ(entry.find("messageCount")->asInteger(), 1);
    EXPECT_TRUE(entry.find("lastUsedAt")->isString());

    // Notifications of other types are allowed here, and an empty list passes too; only one of
    // type "mention" would show that the markup in the text was acted on.
    const auto notifications = documents().run(
        CallerContext::system(), Query::collection(CollectionPath::parse("users/" + member + "/notifications")));
    for (const auto &notification : notifications.documents)
        EXPECT_NE(notification.data.find("type")->asString(), "mention");

    // Without an author the post goes under the webhook's name.
    ASSERT_EQ(post(path, R"({"text": "Nightly build green"})").status, 200);
    // Looks through all messages rather than relying on their order. The first post was stored as
    // "GitHub", so "CI" can only come from the second.
    bool named = false;
    for (const auto &document : messages())
        named = named || document.data.find("senderName")->asString() == "CI";
    EXPECT_TRUE(named);
    // Both posts fit in the burst of 2, so the clock need not move between them.
    EXPECT_EQ(webhookEntry().find("messageCount")->asInteger(), 2);
}

// Runs a table of refusals against one valid webhook, then checks that none of them stored a
// message or raised the webhook's count.
TEST_F(WebhookEndpointTest, RefusedPostsLeaveNothing)
{
    const std::string path = createWebhook();
    std::string wrongSecret = path;
    // Swaps the last character for a different one whatever it was: 'A' becomes 'B', anything else
    // becomes 'A'. The length and the webhook id stay right, so only the secret is wrong.
    wrongSecret.back() = wrongSecret.back() == 'A' ? 'B' : 'A';
    const std::string good = R"({"text": "hello"})";
    struct Case
    {
        const char *what;
        std::string path;
        std::string body;
        std::string method;
        // Empty means the true length of the body.
        std::optional<std::size_t> contentLength;
        int status;
    };
    // Sizes matter in the last three rows. The 81-letter author keeps its body far below 1024
    // bytes, so the 400 is about the author. 1100 letters plus 12 characters of JSON make 1112
    // bytes, over the cap. The last row sends 17 bytes but announces 5000, so its 413 must come
    // from the header, without waiting for the rest.
    const std::vector<Case> cases{
        {"wrong secret", wrongSecret, good, "POST", {}, 404},
        {"webhook id only", "/v0/hooks/" + webhookId, good, "POST", {}, 404},
        {"unknown webhook", "/v0/hooks/AAAAAAAAAAAAAAAAAAAA.secret", good, "POST", {}, 404},
        {"no token", "/v0/hooks/", good, "POST", {}, 404},
        {"not a post", path, good, "GET", {}, 404},
        {"not JSON", path, "text=hello", "POST", {}, 400},
        {"no text", path, R"({"author": "CI"})", "POST", {}, 400},
        {"blank text", path, R"({"text": "   "})", "POST", {}, 400},
        {"text of another type", path, R"({"text": 42})", "POST", {}, 400},
        {"author of another type", path, R"({"text": "hi", "author": ["CI"]})", "POST", {}, 400},
        {"author too long", path, R"({"text": "hi", "author": ")" + std::string(81, 'a') + R"("})", "POST", {}, 400},
        {"body over the cap", path, R"({"text": ")" + std::string(1100, 'a') + R"("})", "POST", {}, 413},
        {"length over the cap", path, good, "POST", 5000, 413},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // One second restores one post. Without it the burst of 2 would run out and later rows
        // would get 429 instead of the status they test.
        backend.clock.advanceMillis(1000); // refusals count against the rate too
        const HttpAnswer answer = post(c.path, c.body, c.method, c.contentLength);
        // The second check looks for the valid token: "/v0/hooks/" is 10 characters, so substr(10)
        // is the part of the path after it.
        EXPECT_EQ(answer.status, c.status) << answer.body;
        // Error texts never quote the address.
        EXPECT_EQ(answer.body.find(path.substr(10)), std::string::npos);
    }
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(webhookEntry().find("messageCount")->asInteger(), 0);
}

// Announces 200 bytes, sends the 8 of {"text": and then keeps the connection open. The server has
// to end the wait itself, after the 2000 ms set in webhookLimits.
TEST_F(WebhookEndpointTest, APostWhoseBodyGoesSilentIsAnswered408)
{
    const std::string path = createWebhook();
    RawSocket silent(backend.port);
    silent.write(QByteArray::fromStdString("POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                           "Content-Length: 200\r\n\r\n{\"text\":"));
    // The longer wait leaves room for the server's timeout to fire first.
    const QByteArray answer = silent.readAnswer(15'000);
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 408")) << answer.toStdString();
    EXPECT_TRUE(messages().empty());
}

// Only two posts are made, which the burst of 2 allows, so the 404 comes from the revocation and
// not from the rate.
TEST_F(WebhookEndpointTest, ARevokedWebhookAnswers404AtOnce)
{
    const std::string path = createWebhook();
    ASSERT_EQ(post(path, R"({"text": "before"})").status, 200);
    call("revokeConversationWebhook", Map{{"workspaceId", Value("w1")}, {"webhookId", Value(webhookId)}});
    EXPECT_EQ(post(path, R"({"text": "after"})").status, 404);
    EXPECT_EQ(messages().size(), 1u); // what it posted stays
}

// The clock stands still for the first four posts: two use up the first webhook's burst, the third
// is refused, and the second webhook is unaffected. One second then gives back a single post, so
// "4" passes and "5" does not.
TEST_F(WebhookEndpointTest, EachWebhookIsHeldToItsRate)
{
    const std::string first = createWebhook();
    const std::string second = createWebhook();
    EXPECT_EQ(post(first, R"({"text": "1"})").status, 200);
    EXPECT_EQ(post(first, R"({"text": "2"})").status, 200);
    EXPECT_EQ(post(first, R"({"text": "3"})").status, 429);
    EXPECT_EQ(post(second, R"({"text": "other"})").status, 200); // a bucket of its own
    backend.clock.advanceMillis(1000);
    EXPECT_EQ(post(first, R"({"text": "4"})").status, 200);
    EXPECT_EQ(post(first, R"({"text": "5"})").status, 429);
    // Stored are "1", "2", "other" and "4"; the two posts answered 429 left no message.
    EXPECT_EQ(messages().size(), 4u);
}

} // namespace
} // namespace veltrana::backend::test
