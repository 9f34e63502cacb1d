/*
 * Drives a running server from outside, over real WebSocket and HTTP connections, and checks the
 * codes, payloads and pushes that come back. The fixture tests get a fresh backend with two users,
 * Ann and Bob, while the limit tests build their own, because limits are handed over when the
 * backend is constructed. A typical test opens a RawClient, signs it in so the connection carries
 * an identity, then sends requests and compares reply codes. Pushes are read separately from
 * replies. Time-dependent cases move the backend's clock instead of sleeping, and a few look into
 * the backend's services to confirm what a reply claims.
 */
#include "tests/backend/server/server_fixture.h"

#include "backend/common/json_codec.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

// Builds the body of a commit request that holds a single set write. A set works whether or not
// the document exists, so tests use it both to seed data and to probe access rules.
Map setDoc(const std::string &path, Map data)
{
    return Map{{"writes", wire::encodeWrites({Write::set(DocumentPath::parse(path), std::move(data))})}};
}

class ServerProtocolTest : public ::testing::Test
{
protected:
    // Must stay the first member: the initialisers of ann and bob call addUser on it, and members
    // are initialised in declaration order.
    TestBackend backend;
    // Holds the user id, not the address; it is the same value the token claims carry as uid.
    std::string ann = backend.addUser("ann@example.com");
    std::string bob = backend.addUser("bob@example.com");

    // Gives a path below Ann's own user document, where the tests expect her to be allowed and Bob
    // to be refused.
    std::string annPath(const std::string &rest) const { return "users/" + ann + "/" + rest; }

    // Waits for the HTTP reply; it is deleted later by the event loop.
    static QNetworkReply *fetch(QNetworkReply *reply)
    {
        // The result of the wait is not passed on. A reply that misses the 10 seconds comes back
        // unfinished, and the callers' status checks then fail because a missing status attribute
        // reads as 0.
        waitUntil([reply] { return reply->isFinished(); }, 10000);
        // Callers have to take what they need from the reply before they wait on something else,
        // since processing events may delete it.
        reply->deleteLater();
        return reply;
    }
    // Signs the client in as Ann and returns her identity token.
    static QByteArray signInAnn(RawClient &client)
    {
        const auto signIn = client.signIn("ann@example.com");
        return QByteArray::fromStdString(signIn.field("result").asMap().find("idToken")->asString());
    }

    // Declared after the backend, so it is destroyed before the server it talks to.
    QNetworkAccessManager network;
};

TEST_F(ServerProtocolTest, RequestsBeforeSignInAreUnauthenticated)
{
    RawClient client(backend.url());
    // One request of each kind that touches data. They are well formed, so the missing identity is
    // what gets them refused.
    const std::vector<std::pair<std::string, Map>> requests{
        {"get", Map{{"path", Value("a/b")}}},
        {"run", Map{{"query", wire::encodeQuery(Query::collection(CollectionPath::parse("a")))}}},
        {"commit", setDoc("a/b", {})},
        {"listen", Map{{"path", Value("a/b")}}},
    };
    for (const auto &[type, body] : requests)
        EXPECT_EQ(codeOf(client.request(type, body)), "unauthenticated") << type;
    // Failed attempts to gain an identity get the same code as having none, and they leave the
    // socket usable: the sign-in further down succeeds on this very connection.
    EXPECT_EQ(codeOf(client.signIn("ann@example.com", "wrong password")), "unauthenticated");
    EXPECT_EQ(codeOf(client.request("token", Map{{"idToken", Value("forged.token.text")}})), "unauthenticated");
    EXPECT_EQ(codeOf(client.request("call", Map{{"name", Value("didSignIn")}, {"payload", Value(Map{})}})),
              "unauthenticated");
    const auto signedIn = client.signIn("ann@example.com");
    ASSERT_EQ(codeOf(signedIn), "ok");
    const Map &claims = signedIn.mapField("result").find("tokenClaims")->asMap();
    EXPECT_EQ(claims.find("uid")->asString(), ann);
    EXPECT_EQ(claims.find("email")->asString(), "ann@example.com");
    // Nothing in this test wrote n1, so "ok" means the read was allowed, not that a document was
    // found.
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(annPath("workspacePrefs/n1"))}})), "ok");
}

TEST_F(ServerProtocolTest, AccessRulesApplyWithTheCallerOfTheToken)
{
    RawClient client(backend.url());
    client.signIn("ann@example.com");
    // A document below Bob's user, which Ann must not read, watch or write.
    const std::string bobs = "users/" + bob + "/workspacePrefs/n1";
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(bobs)}})), "permission-denied");
    EXPECT_EQ(codeOf(client.request("listen", Map{{"path", Value(bobs)}})), "permission-denied");
    EXPECT_EQ(codeOf(client.request("commit", setDoc(bobs, {}))), "permission-denied");
    // A uid in the request body changes nothing: only the token names the caller.
    auto forged = setDoc(bobs, {});
    // The extra field sits beside "writes" in the body and must not be taken as the caller.
    forged.set("uid", Value(bob));
    EXPECT_EQ(codeOf(client.request("commit", forged)), "permission-denied");
    // The same three kinds of access are not all refused for Ann as such: commit and listen pass
    // once the path is her own.
    EXPECT_EQ(codeOf(client.request("commit", setDoc(annPath("workspacePrefs/n1"), Map{{"t", Value("x")}}))), "ok");
    EXPECT_EQ(codeOf(client.request("listen", Map{{"path", Value(annPath("workspacePrefs/n1"))}})), "ok");
}

TEST_F(ServerProtocolTest, FunctionsRunForTheCallerOfTheToken)
{
    RawClient client(backend.url());
    client.signIn("ann@example.com");
    const auto reply = client.request("call", Map{{"name", Value("didSignIn")}, {"payload", Value(Map{})}});
    ASSERT_EQ(codeOf(reply), "ok");
    EXPECT_TRUE(reply.mapField("result").contains("message"));
    // Reads the user document back to see the function's effect: activityMetadata has to be stored
    // under the caller's id, although the call itself named no user.
    const auto user = client.request("get", Map{{"path", Value("users/" + ann)}});
    const auto result = wire::decodeDocumentResult(user.field("result"));
    ASSERT_TRUE(result.document);
    EXPECT_TRUE(result.document->data.contains("activityMetadata"));
    // No payload is sent here, yet the answer is about the unknown name. The next call has a known
    // name, and there the payload of 3, which is not a map, decides the code.
    EXPECT_EQ(codeOf(client.request("call", Map{{"name", Value("noSuchFunction")}})), "not-found");
    EXPECT_EQ(codeOf(client.request("call", Map{{"name", Value("didSignIn")}, {"payload", Value(3)}})),
              "invalid-argument");
}

TEST_F(ServerProtocolTest, BadFramesGetErrorsAndTheConnectionSurvives)
{
    RawClient client(backend.url());
    RawClient bystander(backend.url());
    // Covers empty text, cut-off JSON, plain words, a JSON value that is not an object, a type
    // that is not a string, a missing type, a missing id, bytes that are not UTF-8 and a number
    // too large for a double. The byte array gets its length of 3 explicitly because it contains a
    // zero byte, which would otherwise end it early.
    const std::vector<QByteArray> garbage{"", "{", "nonsense", "[]", R"({"type": 3})", R"({"id": 5})",
                                          R"({"type": "get"})", QByteArray("\xff\xfe\x00", 3),
                                          R"({"id": 1, "type": "get", "n": 1e99999})"};
    for (const auto &text : garbage) {
        client.sendText(text);
        auto frame = client.nextFrame();
        ASSERT_TRUE(frame) << text.toStdString();
        EXPECT_EQ(frame->type, "error");
        // The id is 0 even for the frames that carried a readable 5 or 1, so a client cannot match
        // such an error to a request.
        EXPECT_EQ(frame->id, 0);
    }
    client.socket().sendBinaryMessage("\x01\x02");
    auto binary = client.nextFrame();
    ASSERT_TRUE(binary);
    EXPECT_EQ(codeOf(*binary), "invalid-argument");
    // The client has not signed in yet, so this also shows that an unknown type is reported ahead
    // of the missing identity.
    EXPECT_EQ(codeOf(client.request("launchRockets", {})), "invalid-argument");
    client.signIn("ann@example.com");
    // Three segments end at a collection; a document path alternates collection and document and
    // so has an even number, as in "a/b".
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value("not/a/document")}})), "invalid-argument");
    EXPECT_EQ(codeOf(client.request("commit", Map{{"writes", Value("x")}})), "invalid-argument");
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(annPath("workspacePrefs/n1"))}})), "ok");
    // Neither the garbage nor the errors on the first socket may affect another connection.
    EXPECT_TRUE(bystander.isConnected());
    EXPECT_EQ(codeOf(bystander.signIn("bob@example.com")), "ok");
}

TEST_F(ServerProtocolTest, ListenerSeesCommitsOfAnotherClient)
{
    // The same user on two desktops.
    RawClient ann(backend.url());
    // These locals hide the fixture's ann and bob, which are user ids. Both clients sign in as
    // Ann, and annPath still uses the id held by the fixture.
    RawClient bob(backend.url());
    ann.signIn("ann@example.com");
    bob.signIn("ann@example.com");
    const Query query = Query::collection(CollectionPath::parse(annPath("conversationReads")));
    const auto listen = ann.request("listen", Map{{"query", wire::encodeQuery(query)}});
    ASSERT_EQ(codeOf(listen), "ok");
    // The first result is pushed even though the collection is empty, so a listener can tell
    // "nothing there" from "not answered yet".
    auto first = ann.nextPush();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, "listenResult");
    // Pushes name their listener by the id of the listen request; unlisten below uses the same
    // number.
    EXPECT_EQ(first->integerField("listen"), listen.id);
    const auto firstResult = wire::decodeQueryResult(first->field("result"));
    EXPECT_TRUE(firstResult.documents.empty());

    ASSERT_EQ(codeOf(bob.request("commit", setDoc(annPath("conversationReads/m1"), Map{{"n", Value(1)}}))), "ok");
    auto second = ann.nextPush();
    ASSERT_TRUE(second);
    // After the first result only the changes come.
    ASSERT_TRUE(wire::isQueryDelta(second->field("result")));
    // A delta means nothing alone: it is applied to the documents of the previous result. Here
    // that is the empty list plus m1, which gives one document and one change of type Added.
    const auto result = wire::applyQueryDelta(firstResult.documents, second->field("result"));
    ASSERT_EQ(result.documents.size(), 1u);
    EXPECT_EQ(result.documents[0].data, (Map{{"n", Value(1)}}));
    ASSERT_EQ(result.changes.size(), 1u);
    EXPECT_EQ(result.changes[0].type, DocumentChange::Type::Added);

    // After unlisten nothing more arrives.
    EXPECT_EQ(codeOf(ann.request("unlisten", Map{{"listen", Value(listen.id)}})), "ok");
    // Sent only after unlisten was answered, so a push for m2 could not be explained by the two
    // crossing on the way.
    bob.request("commit", setDoc(annPath("conversationReads/m2"), Map{{"n", Value(2)}}));
    // Silence can only be shown by waiting; 300 ms is the time allowed for a wrong push to turn
    // up.
    EXPECT_FALSE(ann.nextPush(300));
}

TEST_F(ServerProtocolTest, ExpiredTokenIsRefusedUntilRefreshed)
{
    RawClient client(backend.url());
    const auto signIn = client.signIn("ann@example.com");
    ASSERT_EQ(codeOf(signIn), "ok");
    const std::string refreshToken = signIn.field("result").asMap().find("refreshToken")->asString();
    // Two hours, 7,200,000 ms, pass on the backend's clock without any real waiting. The socket
    // stays open, so the expiry has to be noticed on the next request.
    backend.clock.advanceMillis(2 * 3600 * 1000);
    const auto refused = client.request("get", Map{{"path", Value(annPath("workspacePrefs/n1"))}});
    EXPECT_EQ(codeOf(refused), "unauthenticated");
    // The general code is the same as for a caller who never signed in; authCode is what tells a
    // client that refreshing will help.
    EXPECT_EQ(refused.mapField("details").find("authCode")->asString(), "user-token-expired");
    // Refreshing also renews the identity of this connection: the next get succeeds without a
    // separate token request.
    const auto refreshed = client.request("refresh", Map{{"refreshToken", Value(refreshToken)}});
    ASSERT_EQ(codeOf(refreshed), "ok");
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(annPath("workspacePrefs/n1"))}})), "ok");
    // Signing out revokes the refresh token and the socket's identity.
    EXPECT_EQ(codeOf(client.request("signOut", Map{{"refreshToken", Value(refreshToken)}})), "ok");
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(annPath("workspacePrefs/n1"))}})), "unauthenticated");
    EXPECT_EQ(codeOf(client.request("refresh", Map{{"refreshToken", Value(refreshToken)}})), "unauthenticated");
}

TEST_F(ServerProtocolTest, CommitFailuresCarryTheEngineCodes)
{
    RawClient client(backend.url());
    client.signIn("ann@example.com");
    // An update needs an existing document, so this one fails with the engine's not-found.
    const auto missing = client.request(
        "commit", Map{{"writes", wire::encodeWrites({Write::update(DocumentPath::parse(annPath("workspacePrefs/none")),
                                                                   {FieldChange::set("x", Value(1))})})}});
    EXPECT_EQ(codeOf(missing), "not-found");
    // A set creates the document, which makes the create that follows collide with it.
    client.request("commit", setDoc(annPath("workspacePrefs/one"), {}));
    const auto exists = client.request(
        "commit", Map{{"writes", wire::encodeWrites({Write::create(DocumentPath::parse(annPath("workspacePrefs/one")), {})})}});
    EXPECT_EQ(codeOf(exists), "already-exists");
}

TEST_F(ServerProtocolTest, CommitsArrivingTogetherKeepTheirOwnResultsInOrder)
{
    // Sent in one go, so the server gathers them in one turn and commits them as one group:
    // each is answered on its own, a refused one writes nothing, and a read behind them
    // sees the ones before it.
    RawClient ann1(backend.url());
    RawClient bob1(backend.url());
    ann1.signIn("ann@example.com");
    bob1.signIn("bob@example.com");
    // Encodes a frame with an id picked by the test. The frames go out through sendText, which,
    // unlike request, leaves the replies to be collected afterwards.
    const auto frame = [](std::int64_t id, const char *type, Map body) {
        return QByteArray::fromStdString(wire::encodeFrame(wire::Frame{id, type, std::move(body)}));
    };
    const std::string one = annPath("workspacePrefs/one");
    // Ann's frames trace one document: 101 sets n to 1, 102 tries to create it again and must
    // fail, 103 updates n to 3, and 104 must read 3. Were they run in another order, 102 or 103
    // would give a different code.
    ann1.sendText(frame(101, "commit", setDoc(one, Map{{"n", Value(1)}})));
    // Bob's refused write lands between Ann's, to show that it spoils neither the group nor her
    // results.
    bob1.sendText(frame(201, "commit", setDoc(annPath("workspacePrefs/bobs"), {})));
    ann1.sendText(frame(102, "commit", Map{{"writes", wire::encodeWrites({Write::create(DocumentPath::parse(one), {})})}}));
    ann1.sendText(frame(103, "commit", Map{{"writes", wire::encodeWrites({Write::update(DocumentPath::parse(one),
                                                                                       {FieldChange::set("n", Value(3))})})}}));
    ann1.sendText(frame(104, "get", Map{{"path", Value(one)}}));

    std::map<std::int64_t, wire::Frame> replies;
    // Replies are filed by id, so the test does not depend on the order in which they arrive.
    // Frames with id 0 answer no request and are skipped; a missing reply ends the test through
    // the assertion.
    while (replies.size() < 4) {
        auto next = ann1.nextFrame();
        ASSERT_TRUE(next);
        if (next->id != 0)
            replies.emplace(next->id, *next);
    }
    auto bobsReply = bob1.nextFrame();
    ASSERT_TRUE(bobsReply);
    EXPECT_EQ(codeOf(*bobsReply), "permission-denied");
    EXPECT_EQ(codeOf(replies.at(101)), "ok");
    EXPECT_EQ(codeOf(replies.at(102)), "already-exists");
    EXPECT_EQ(codeOf(replies.at(103)), "ok");
    const auto commitTime = [&](std::int64_t id) { return replies.at(id).mapField("result").find("commitTime")->asTimestamp(); };
    // Even commits made as one group get their own, strictly increasing times.
    EXPECT_LT(commitTime(101), commitTime(103));
    const DocumentResult read = wire::decodeDocumentResult(replies.at(104).field("result"));
    ASSERT_TRUE(read.document);
    EXPECT_EQ(*read.document->data.find("n"), Value(3));
    // Checks the store directly rather than trusting the reply: the refused commit must have left
    // no document.
    EXPECT_FALSE(backend.services->serverDocuments().get(CallerContext::system(), DocumentPath::parse(annPath("workspacePrefs/bobs"))).document);
}

TEST_F(ServerProtocolTest, PushesReachEveryConnectionOfTheUser)
{
    RawClient first(backend.url());
    RawClient second(backend.url());
    RawClient other(backend.url());
    first.signIn("ann@example.com");
    second.signIn("ann@example.com");
    other.signIn("bob@example.com");
    // Addressed by user id; the returned 2 counts Ann's two connections and leaves out Bob's.
    EXPECT_EQ(backend.services->push().send(ann, Value(Map{{"title", Value("hi")}})), 2);
    for (RawClient *client : {&first, &second}) {
        auto push = client->nextPush();
        ASSERT_TRUE(push);
        EXPECT_EQ(push->type, "push");
        EXPECT_EQ(push->mapField("message").find("title")->asString(), "hi");
    }
    EXPECT_FALSE(other.nextPush(200));
}

TEST(ServerLimitsTest, OverALimitTheRequestIsRefusedAndTheConnectionStays)
{
    // The limits are small enough to be hit with a handful of requests, and must be filled in
    // before the backend is built.
    ServerLimits limits;
    limits.requestsPerSecond = 5;       // burst of 10
    limits.maxListenersPerConnection = 2;
    limits.maxFrameBytes = 4096;
    TestBackend backend(limits);
    const std::string notes = "users/" + backend.addUser("ann@example.com") + "/workspacePrefs/";
    RawClient client(backend.url());
    RawClient bystander(backend.url());
    client.signIn("ann@example.com");
    EXPECT_EQ(codeOf(client.request("listen", Map{{"path", Value(notes + "1")}})), "ok");
    EXPECT_EQ(codeOf(client.request("listen", Map{{"path", Value(notes + "2")}})), "ok");
    // The third listener exceeds the maximum of 2. The first two stay active, so their pushes may
    // arrive among the later frames.
    EXPECT_EQ(codeOf(client.request("listen", Map{{"path", Value(notes + "3")}})), "resource-exhausted");

    // Between the limit and twice it: answered; beyond: the connection is closed.
    client.sendText(QByteArray(R"({"id": 77, "type": "get", "path": ")") + QByteArray(5000, 'x') + "\"}");
    // The frame just sent is a little over 5000 bytes, between 4096 and 8192. Listener pushes may
    // come before its error, so other frames are skipped until an error appears or nextFrame gives
    // up.
    std::optional<wire::Frame> big;
    while ((big = client.nextFrame()) && big->type != "error") {
    }
    ASSERT_TRUE(big);
    EXPECT_EQ(codeOf(*big), "resource-exhausted");

    int refused = 0;
    // Twelve requests are more than the burst of 10, so some must be refused however much of it
    // the earlier requests used. The exact number is left open.
    for (int i = 0; i < 12; ++i)
        if (codeOf(client.request("get", Map{{"path", Value(notes + "1")}})) == "resource-exhausted")
            ++refused;
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(client.isConnected());
    // Two seconds at 5 requests per second restore 10, the whole burst.
    backend.clock.advanceMillis(2000);
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(notes + "1")}})), "ok");

    // Over 10000 bytes is more than twice the limit of 4096, that is 8192, so this time the
    // connection goes, and only this one.
    client.sendText(QByteArray(R"({"id": 78, "type": "get", "path": ")") + QByteArray(10000, 'x') + "\"}");
    EXPECT_TRUE(client.waitDisconnected());
    EXPECT_TRUE(bystander.isConnected());
    EXPECT_EQ(codeOf(bystander.request("token", Map{{"idToken", Value("")}})), "ok");
}

// A minimal WebSocket client over a plain TCP socket that never reads what it is sent.
class DeafClient
{
public:
    explicit DeafClient(quint16 port)
    {
        // Qt then buffers at most one unread byte, so incoming data stays in the operating
        // system's buffers. Once those are full, the output piles up on the server's side, which
        // is what the test needs.
        _socket.setReadBufferSize(1);
        _socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        _socket.waitForConnected(3000);
        // The upgrade request is written by hand and its answer is never looked at. The caller
        // therefore has to see the connection counted by the server before sending frames.
        _socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        _socket.flush();
    }

    // Sends the payload as one masked text frame. Only the 7-bit and 16-bit length forms are
    // written, so a payload must not exceed 65535 bytes.
    void sendText(const QByteArray &payload)
    {
        QByteArray frame;
        // The high bit marks the final fragment, and opcode 1 means text.
        frame.append(char(0x81));
        if (payload.size() < 126) {
            // The high bit says that the payload is masked and the rest is the length: 5 bytes
            // give 0x85.
            frame.append(char(0x80 | payload.size()));
        } else {
            // The value 126 announces a 16-bit length, high byte first: 300 bytes give 0xFE, 0x01,
            // 0x2C.
            frame.append(char(0x80 | 126));
            frame.append(char((payload.size() >> 8) & 0xff));
            frame.append(char(payload.size() & 0xff));
        }
        // WebSocket requires client frames to be masked. Any key will do, as it travels in the
        // frame and the receiver applies the same XOR to undo it.
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(char(payload[i] ^ mask[i % 4]));
        _socket.write(frame);
        _socket.flush();
    }

    QTcpSocket &socket() { return _socket; }

private:
    QTcpSocket _socket;
};

TEST(ServerLimitsTest, AClientThatNeverReadsIsDisconnectedAlone)
{
    ServerLimits limits;
    // 64 KiB is far less than one reply carrying the 900 KiB document, so unread replies soon
    // exceed it.
    limits.maxPendingOutputBytes = 64 * 1024;
    // Set high so that the 60 reads below are not turned away by the rate limit, which would keep
    // the replies small.
    limits.requestsPerSecond = 10000;
    TestBackend backend(limits);
    const std::string big = "users/" + backend.addUser("ann@example.com") + "/workspacePrefs/doc";
    RawClient writer(backend.url());
    writer.signIn("ann@example.com");
    ASSERT_EQ(codeOf(writer.request("commit", setDoc(big, Map{{"blob", Value(std::string(900 * 1024, 'z'))}}))),
              "ok");

    // The deaf client needs an identity: sign in over its own socket, then flood reads.
    // The network front counts a connection as trusted once the engine has given it the
    // identity, before the sign-in's reply goes out.
    DeafClient deaf(backend.port);
    // The writer and the deaf client make 2.
    ASSERT_TRUE(waitUntil([&] { return backend.server->connectionCount() == 2; }));
    deaf.sendText(QByteArray(R"({"id":1,"type":"signIn","email":"ann@example.com","password":"correct horse"})"));
    ASSERT_TRUE(waitUntil([&] { return backend.server->front().untrustedConnectionCount() == 0; }, 10000));
    // Sixty replies of 900 KiB are about 53 MiB, meant to be more than the socket buffers can
    // swallow. The ids start at 2 because the sign-in used 1.
    for (int i = 0; i < 60; ++i)
        deaf.sendText(QByteArray(R"({"id":)") + QByteArray::number(i + 2) + R"(,"type":"get","path":")" + QByteArray::fromStdString(big) + "\"}");
    EXPECT_TRUE(waitUntil([&] { return backend.server->connectionCount() == 1; }, 10000));
    // The writer fetches the same large document without trouble: size alone does not cost a
    // connection, leaving the output unread does.
    EXPECT_EQ(codeOf(writer.request("get", Map{{"path", Value(big)}})), "ok");
}

TEST(ServerHttpLimitsTest, BodiesOverTheUploadLimitAreRefusedBeforeTheyAreRead)
{
    ServerLimits limits;
    limits.maxUploadBytes = 1000;
    TestBackend backend(limits);
    // Sends raw bytes so that a test can declare a length or an encoding without supplying a body.
    // It returns as soon as the head of the answer is complete or the server has closed, so the
    // body may be incomplete.
    auto exchange = [&](const QByteArray &request) {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), backend.port);
        waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
        socket.write(request);
        QByteArray answer;
        waitUntil([&] {
            answer += socket.readAll();
            return answer.contains("\r\n\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        return answer;
    };
    // No body follows, so the answer can only come from the declared length. The number is above
    // the limit of 1000 and also too large for 32 bits, where a truncated value could be
    // misjudged.
    EXPECT_TRUE(exchange("POST /v0/upload?path=a HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000000\r\n\r\n")
                    .startsWith("HTTP/1.1 413"));
    // A chunked body declares no length to compare with the limit, hence 411 instead of 413.
    EXPECT_TRUE(exchange("POST /v0/upload?path=a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n")
                    .startsWith("HTTP/1.1 411"));
    EXPECT_TRUE(exchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n").startsWith("HTTP/1.1 200"));

    // A second request on a kept-alive connection would skip the check of its head:
    // the server answers one request per connection and closes it.
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), backend.port);
    waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    socket.write("GET /health HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
    QByteArray answer;
    // Waits for the close rather than for the end of the head. The wait also ends on a timeout, so
    // the state check at the end is what proves that the server closed despite the keep-alive
    // request.
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(answer.toLower().contains("connection: close"));
    EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
}

TEST_F(ServerProtocolTest, HttpHealthUploadAndDownload)
{
    auto *health = fetch(network.get(QNetworkRequest(QUrl(backend.httpUrl() + "/health"))));
    EXPECT_EQ(health->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    RawClient client(backend.url());
    const QByteArray idToken = signInAnn(client);

    const QByteArray page = "<html><script>alert(1)</script></html>";
    // The slashes of the object path are escaped as %2F because the path is the value of a query
    // parameter.
    QNetworkRequest upload(QUrl(backend.httpUrl() + "/v0/upload?path=users%2F" + QString::fromStdString(ann)
                                + "%2Fpage.html&contentType=text%2Fhtml"));
    upload.setHeader(QNetworkRequest::ContentTypeHeader, "application/octet-stream");
    auto *anonymous = fetch(network.post(upload, page));
    EXPECT_EQ(anonymous->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);

    // The same request is reused with the token added, so the header is the only difference
    // between 401 and 200.
    upload.setRawHeader("Authorization", "Bearer " + idToken);
    auto *stored = fetch(network.post(upload, page));
    ASSERT_EQ(stored->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const Value answer = fromJsonText(stored->readAll().toStdString());
    const QString downloadUrl = QString::fromStdString(answer.asMap().find("downloadUrl")->asString());
    EXPECT_TRUE(downloadUrl.startsWith(backend.httpUrl())) << downloadUrl.toStdString();

    // Sent without an Authorization header: the URL returned by the upload is enough to download.
    auto *download = fetch(network.get(QNetworkRequest(QUrl(downloadUrl))));
    ASSERT_EQ(download->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    EXPECT_EQ(download->readAll(), page);
    EXPECT_EQ(download->rawHeader("X-Content-Type-Options"), "nosniff");
    EXPECT_TRUE(download->rawHeader("Content-Disposition").startsWith("attachment"));

    // Only the query changes, so the object exists but the token is wrong. The answer is 404, the
    // same as for a deleted object further down.
    QUrl forged(downloadUrl);
    forged.setQuery(QStringLiteral("alt=media&token=wrong"));
    auto *refused = fetch(network.get(QNetworkRequest(forged)));
    EXPECT_EQ(refused->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    // The address by path over the socket, for the owner only; then deletion.
    const Map byPath{{"path", Value("users/" + ann + "/page.html")}};
    const auto address = client.request("objectUrl", byPath);
    ASSERT_EQ(codeOf(address), "ok");
    // Asking by path gives the very URL the upload returned, not a new one.
    EXPECT_EQ(address.mapField("result").find("downloadUrl")->asString(), downloadUrl.toStdString());
    RawClient other(backend.url());
    other.signIn("bob@example.com");
    EXPECT_EQ(codeOf(other.request("objectUrl", byPath)), "permission-denied");
    EXPECT_EQ(codeOf(other.request("deleteObject", byPath)), "permission-denied");
    // Bob's refused deletion must have left the object in place, or this would not find it.
    // Afterwards both ways in, by path and by the old URL, report it as gone.
    EXPECT_EQ(codeOf(client.request("deleteObject", byPath)), "ok");
    EXPECT_EQ(codeOf(client.request("objectUrl", byPath)), "not-found");
    auto *gone = fetch(network.get(QNetworkRequest(QUrl(downloadUrl))));
    EXPECT_EQ(gone->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
}

TEST_F(ServerProtocolTest, UploadsKeepTheirMetadataAndDownloadsCarryTheServingHeaders)
{
    RawClient client(backend.url());
    const QByteArray idToken = signInAnn(client);

    // One upload with the result expected from it. For a refused upload the serving fields are not
    // looked at.
    struct Case
    {
        const char *name;
        const char *query; // after the path
        int status;
        const char *servedType;
        const char *cacheControl; // nullptr: no header
        bool attachment;
    };
    // HTML and SVG can run script in a browser, so they are served as attachments. A type holding
    // a list or a comment is refused outright. The last case names no type and is served as
    // application/octet-stream, although the upload request itself says text/html.
    const std::vector<Case> cases{
        {"page.html", "&contentType=text%2Fhtml", 200, "text/html", nullptr, true},
        {"image.svg", "&contentType=image%2Fsvg%2Bxml", 200, "image/svg+xml", nullptr, true},
        {"list.html", "&contentType=text%2Fplain%2Ctext%2Fhtml", 400, nullptr, nullptr, false},
        {"comment.html", "&contentType=text%2Fhtml%20(x)", 400, nullptr, nullptr, false},
        {"photo.png", "&contentType=image%2Fpng&cacheControl=public%2C%20max-age%3D60", 200, "image/png",
         "public, max-age=60", false},
        {"notes.txt", "&contentType=text%2Fplain%3B%20charset%3Dutf-8", 200, "text/plain; charset=utf-8", nullptr,
         false},
        {"bytes.bin", "", 200, "application/octet-stream", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QNetworkRequest upload(QUrl(backend.httpUrl() + "/v0/upload?path=users%2F" + QString::fromStdString(ann) + "%2F"
                                    + QString::fromLatin1(c.name) + QString::fromLatin1(c.query)));
        upload.setRawHeader("Authorization", "Bearer " + idToken);
        // The request's own type is not the object's.
        upload.setHeader(QNetworkRequest::ContentTypeHeader, "text/html");
        auto *stored = fetch(network.post(upload, QByteArray("<b>x</b>")));
        const QByteArray answer = stored->readAll();
        ASSERT_EQ(stored->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), c.status) << answer.toStdString();
        const Map object = fromJsonText(answer.toStdString()).asMap();
        if (c.status != 200) {
            EXPECT_EQ(object.find("error")->get("code")->asString(), "invalid-argument");
            // A refused upload must not leave an object behind.
            EXPECT_FALSE(backend.services->objects().find(ObjectPath::parse("users/" + ann + "/" + c.name)));
            continue;
        }
        // The answer has the cacheControl key in either case, with a null value when none was
        // given.
        EXPECT_EQ(*object.find("cacheControl"), c.cacheControl ? Value(c.cacheControl) : Value());

        const QString downloadUrl = QString::fromStdString(object.find("downloadUrl")->asString());
        auto *download = fetch(network.get(QNetworkRequest(QUrl(downloadUrl))));
        ASSERT_EQ(download->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        EXPECT_EQ(download->readAll(), "<b>x</b>");
        EXPECT_EQ(download->rawHeader("Content-Type"), c.servedType);
        EXPECT_EQ(download->rawHeader("X-Content-Type-Options"), "nosniff");
        // Expected on every download, whatever its type, attachment or not.
        EXPECT_EQ(download->rawHeader("Content-Security-Policy"), "sandbox");
        // Without a stored value the header has to be absent, not merely empty.
        EXPECT_EQ(download->hasRawHeader("Cache-Control"), c.cacheControl != nullptr);
        if (c.cacheControl) {
            EXPECT_EQ(download->rawHeader("Cache-Control"), c.cacheControl);
        }
        // Compared in both directions, so a harmless type that is forced into a download fails as
        // well.
        EXPECT_EQ(download->rawHeader("Content-Disposition").startsWith("attachment;"), c.attachment)
            << download->rawHeader("Content-Disposition").toStdString();
    }
}

} // namespace
} // namespace veltrana::backend::test
