// What the network front refuses or ends, tried from loopback as an attacker would: bodies
// before authorisation, idle and trickling connections, floods of sign-ins and frames,
// malformed heads and frames; and what a disabled account or an expired token leaves.

#include "tests/backend/engine/rules/rules_world.h"
#include "tests/backend/server/hub_member.h"
#include "tests/backend/server/server_fixture.h"
#include "tests/support/failure.h"

#include "backend/common/auth_error.h"
#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/binary_codec.h"
#include "backend/server/listen_hub.h"
#include "backend/server/sign_in_worker.h"
#include "backend/server/sign_in_throttle.h"

#include "lib/sqlite/connection.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace veltrana::backend::test {
namespace {

// The most the kernel lets one socket's send buffer grow to on this machine (it grows on
// its own on loopback): data a client does not read waits there before the server sees it.
std::int64_t kernelSendBufferMaximum()
{
    std::ifstream file("/proc/sys/net/ipv4/tcp_wmem");
    std::int64_t least = 0;
    std::int64_t initial = 0;
    std::int64_t most = 0;
    if (file >> least >> initial >> most && most > 0)
        return most;
    return 4 * 1024 * 1024;
}

TEST(ServerHardeningTest, UploadsAreAuthorisedFromTheHeadBeforeAnyBodyIsRead)
{
    ServerLimits limits;
    limits.maxUploadsPerUser = 2;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    RawClient client(backend.url());
    const std::string token = idTokenOf(client.signIn("ann@example.com"));
    const std::string mine = "users/" + ann + "/big.bin";

    // Heads alone, bodies never sent: the refusals come at once.
    const std::vector<std::pair<QByteArray, QByteArray>> refused{
        {uploadHead(mine, 150'000'000), "HTTP/1.1 401"},
        {uploadHead(mine, 150'000'000, "forged.token.text"), "HTTP/1.1 401"},
        {uploadHead("users/someone-else/big.bin", 150'000'000, token), "HTTP/1.1 403"},
    };
    for (const auto &[head, status] : refused) {
        RawSocket socket(backend.port);
        socket.write(head);
        const QByteArray answer = socket.readUntil([](const QByteArray &b) { return b.contains("\r\n\r\n"); });
        EXPECT_TRUE(answer.startsWith(status)) << answer.toStdString();
    }

    // Two uploads of the same user in progress; a third is refused until one ends.
    RawSocket first(backend.port);
    RawSocket second(backend.port);
    first.write(uploadHead(mine, 10, token) + "12345");
    second.write(uploadHead("users/" + ann + "/two.bin", 10, token) + "12345");
    ASSERT_TRUE(waitUntil([&] { return backend.server->uploadsInProgress() == 2; }, 10000));
    {
        RawSocket third(backend.port);
        third.write(uploadHead("users/" + ann + "/three.bin", 10, token));
        EXPECT_TRUE(third.readAnswer().startsWith("HTTP/1.1 429"));
    }
    first.write("67890");
    const QByteArray stored = first.readAnswer();
    EXPECT_TRUE(stored.startsWith("HTTP/1.1 200")) << stored.toStdString();
    EXPECT_TRUE(stored.contains(R"("size":10)"));
    RawSocket fourth(backend.port);
    fourth.write(uploadHead("users/" + ann + "/four.bin", 3, token) + "abc");
    EXPECT_TRUE(fourth.readAnswer().startsWith("HTTP/1.1 200"));
}

// When the account database fails under a sign-in, the client is told the account store failed,
// as "internal", and nothing of the database; the server goes on answering.
TEST(ServerHardeningTest, ASignInWhoseAccountDatabaseFailsSaysOnlyThatTheStoreFailed)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    sqlite::Connection(accountsDatabasePath(backend.dataFolder.toStdString()).string())
        .execute("DROP TABLE auth_refresh_tokens");

    RawClient client(backend.url());
    const wire::Frame refused = client.signIn("ann@example.com");
    ASSERT_EQ(refused.type, "error");
    const BackendError failure = wire::errorFromFrame(refused);
    EXPECT_EQ(failure.code(), ErrorCode::Internal);
    EXPECT_STREQ(failure.what(), "The account store failed");
    EXPECT_EQ(wire::errorFromFrame(client.signIn("ann@example.com", "wrong horse")).code(), ErrorCode::Unauthenticated);
}

TEST(ServerHardeningTest, SlowAndSilentConnectionsAreEnded)
{
    ServerLimits limits;
    limits.signInDeadlineMs = 300;
    limits.idleTimeoutMs = 600;
    limits.handshakeTimeoutMs = 500;
    limits.bodyProgressTimeoutMs = 300;
    limits.minBodyBytesPerWindow = 1000;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");

    // A WebSocket that never signs in is closed with 1008.
    RawSocket anonymous(backend.port);
    ASSERT_TRUE(anonymous.upgrade());
    const auto closeCode = anonymous.readCloseCode();
    ASSERT_TRUE(closeCode);
    EXPECT_EQ(*closeCode, 1008);

    // A request head that never ends is dropped.
    RawSocket slowHead(backend.port);
    slowHead.write("GET /health HTTP/1.1\r\nHost: x\r\n");
    EXPECT_TRUE(slowHead.waitClosed());

    // A body trickled a byte at a time gets 408.
    RawClient client(backend.url());
    const std::string token = idTokenOf(client.signIn("ann@example.com"));
    RawSocket trickle(backend.port);
    trickle.write(uploadHead("users/" + ann + "/slow.bin", 100'000, token));
    QByteArray answer;
    for (int i = 0; i < 40 && trickle.isOpen() && !answer.contains("HTTP/1.1"); ++i) {
        trickle.write("x");
        answer = trickle.readUntil([](const QByteArray &b) { return b.contains("HTTP/1.1"); }, 100);
    }
    EXPECT_TRUE(answer.contains("HTTP/1.1 408")) << answer.toStdString();

    // A signed-in socket that does not answer pings is closed; a signed-in client that
    // answers them (QWebSocket does) stays.
    RawSocket deaf(backend.port);
    ASSERT_TRUE(deaf.upgrade());
    deaf.sendText(R"({"id":1,"type":"token","idToken":")" + token + "\"}");
    EXPECT_TRUE(deaf.waitClosed(5000));
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value("users/" + ann + "/workspacePrefs/n")}})), "ok");

    // The idle deadline counts from the last bytes heard: a socket that never answers pings
    // stays while it sends requests, over several deadlines, and once it falls silent it is
    // pinged and then closed.
    RawSocket talker(backend.port);
    ASSERT_TRUE(talker.upgrade());
    talker.sendText(R"({"id":1,"type":"token","idToken":")" + token + "\"}");
    ASSERT_TRUE(talker.readWireFrame());
    QElapsedTimer clock;
    clock.start();
    for (int id = 2; clock.elapsed() < 3 * limits.idleTimeoutMs; ++id) {
        talker.readFrame(limits.idleTimeoutMs / 10); // paced by frames that do not come (or a ping)
        talker.sendText(R"({"id":)" + std::to_string(id) + R"(,"type":"get","path":"users/)" + ann
                        + R"(/workspacePrefs/n"})");
        const auto reply = talker.readWireFrame();
        ASSERT_TRUE(reply) << "closed after " << clock.elapsed() << " ms of requests";
        EXPECT_EQ(reply->id, id);
    }
    bool pinged = false;
    while (const auto frame = talker.readFrame(10 * limits.idleTimeoutMs)) {
        if (frame->opcode == 8)
            break;
        pinged = pinged || frame->opcode == 9;
    }
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(talker.waitClosed(10 * limits.idleTimeoutMs));
}

// A body that stops arriving is answered 408 before the connection goes, on every route that
// reads one: the client learns why its request ended.
TEST(ServerHardeningTest, ABodyThatGoesSilentIsAnswered408)
{
    ServerLimits limits;
    limits.bodyProgressTimeoutMs = 300;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    RawClient client(backend.url());
    const std::string token = idTokenOf(client.signIn("ann@example.com"));
    struct Case
    {
        const char *what;
        QByteArray head; // announces 1,000 bytes of body
    };
    const Case cases[] = {
        {"a token request (read as an assistant call is)",
         "POST /oauth/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 1000\r\n\r\n"},
        {"an upload", uploadHead("users/" + ann + "/silent.bin", 1000, token)},
    };
    for (const auto &c : cases) {
        RawSocket silent(backend.port);
        silent.write(c.head + QByteArray(10, 'a'));
        const QByteArray answer = silent.readAnswer(10'000);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 408")) << c.what << ": " << answer.toStdString();
    }
}

// The sign-in deadline is the client's time to send a sign-in: the server's own work on it
// (a password check held up on a busy machine) never ends the connection, and once a
// check refuses, the deadline runs on with what was left of it.
TEST(ServerHardeningTest, TheSignInDeadlineStopsWhileTheServerChecksTheSignIn)
{
    ServerLimits limits;
    limits.signInDeadlineMs = 500;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    SignInWorker &checks = backend.services->signIns();

    struct Case
    {
        std::string password;
        std::string answer;  // codeOf the sign-in's reply
        bool closedAfterward; // 1008 once the rest of the deadline has run
    };
    const std::vector<Case> cases{
        {"correct horse", "ok", false},
        {"wrong horse", "unauthenticated", true},
    };
    for (const auto &[password, answer, closedAfterward] : cases) {
        SCOPED_TRACE(password);
        checks.pause(true);
        RawSocket signingIn(backend.port);
        ASSERT_TRUE(signingIn.upgrade());
        signingIn.sendText(R"({"id":1,"type":"signIn","email":"ann@example.com","password":")" + password + "\"}");
        ASSERT_TRUE(waitUntil([&] { return checks.queued() == 1; }));

        // The check outlasts a whole deadline: that of a connection opened after it began.
        RawSocket later(backend.port);
        ASSERT_TRUE(later.upgrade());
        const auto laterClose = later.readCloseCode();
        ASSERT_TRUE(laterClose);
        EXPECT_EQ(*laterClose, 1008);
        checks.pause(false);

        const auto reply = signingIn.readWireFrame();
        ASSERT_TRUE(reply) << "the connection was ended while its sign-in was being checked";
        EXPECT_EQ(reply->id, 1);
        EXPECT_EQ(codeOf(*reply), answer);
        if (closedAfterward) {
            const auto close = signingIn.readCloseCode();
            ASSERT_TRUE(close);
            EXPECT_EQ(*close, 1008);
        } else {
            signingIn.sendText(R"({"id":2,"type":"get","path":"users/)" + ann + R"(/workspacePrefs/n"})");
            const auto read = signingIn.readWireFrame();
            ASSERT_TRUE(read);
            EXPECT_EQ(codeOf(*read), "ok");
        }
    }
}

TEST(ServerHardeningTest, ConnectionsAreCappedPerAddressAndTheServerKeepsAccepting)
{
    ServerLimits limits;
    limits.maxConnectionsPerAddress = 3;
    TestBackend backend(limits);
    std::vector<std::unique_ptr<RawSocket>> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(std::make_unique<RawSocket>(backend.port));
    ASSERT_TRUE(waitUntil([&] { return backend.server->openConnectionCount() == 3; }));
    RawSocket over(backend.port);
    EXPECT_TRUE(over.waitClosed());
    // Another address still gets in.
    RawSocket elsewhere(backend.port, QStringLiteral("127.0.0.2"));
    elsewhere.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(elsewhere.readAnswer().startsWith("HTTP/1.1 200"));
    // When one of the three goes, the address is served again.
    held.pop_back();
    ASSERT_TRUE(waitUntil([&] { return backend.server->openConnectionCount() == 2; }));
    RawSocket again(backend.port);
    again.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(again.readAnswer().startsWith("HTTP/1.1 200"));
}

TEST(ServerHardeningTest, MalformedHeadsAndUnmaskedFramesAreRefused)
{
    TestBackend backend;
    const std::vector<std::pair<QByteArray, QByteArray>> heads{
        {"POST /v0/upload?path=a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", "HTTP/1.1 400"},
        {"GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n", "HTTP/1.1 431"},
        {"NOT A REQUEST\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const auto &[head, status] : heads) {
        RawSocket socket(backend.port);
        socket.write(head);
        const QByteArray answer = socket.readAnswer();
        EXPECT_TRUE(answer.startsWith(status)) << head.left(60).toStdString() << " -> " << answer.left(40).toStdString();
    }

    RawSocket unmasked(backend.port);
    ASSERT_TRUE(unmasked.upgrade());
    unmasked.sendFrame(R"({"id":1,"type":"token","idToken":""})", false);
    const auto close = unmasked.readFrame();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 8);
    EXPECT_EQ(close->closeCode(), 1002);
    EXPECT_TRUE(unmasked.waitClosed());
}

TEST(ServerHardeningTest, EveryFrameCountsAgainstTheRate)
{
    ServerLimits limits;
    limits.requestsPerSecond = 5; // burst of 10
    TestBackend backend(limits);
    RawClient client(backend.url());
    for (int i = 0; i < 12; ++i)
        client.sendText("not a frame");
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(client.nextFrame());
    EXPECT_EQ(codeOf(client.request("token", Map{{"idToken", Value("")}})), "resource-exhausted");
    backend.clock.advanceMillis(2000);
    EXPECT_EQ(codeOf(client.request("token", Map{{"idToken", Value("")}})), "ok");
}

TEST(ServerHardeningTest, ListenersAreCappedPerUserAcrossConnections)
{
    ServerLimits limits;
    limits.maxListenersPerUser = 3;
    TestBackend backend(limits);
    const std::string notes = "users/" + backend.addUser("ann@example.com") + "/workspacePrefs/";
    RawClient first(backend.url());
    RawClient second(backend.url());
    first.signIn("ann@example.com");
    second.signIn("ann@example.com");
    EXPECT_EQ(codeOf(first.request("listen", Map{{"path", Value(notes + "1")}})), "ok");
    EXPECT_EQ(codeOf(first.request("listen", Map{{"path", Value(notes + "2")}})), "ok");
    EXPECT_EQ(codeOf(second.request("listen", Map{{"path", Value(notes + "3")}})), "ok");
    EXPECT_EQ(codeOf(second.request("listen", Map{{"path", Value(notes + "4")}})), "resource-exhausted");
    // A listener given back makes room.
    const auto given = first.request("listen", Map{{"path", Value(notes + "5")}});
    EXPECT_EQ(codeOf(given), "resource-exhausted");
    EXPECT_EQ(codeOf(first.request("unlisten", Map{{"listen", Value(2)}})), "ok"); // first's first listen
    EXPECT_EQ(codeOf(second.request("listen", Map{{"path", Value(notes + "4")}})), "ok");
}

TEST(ServerHardeningTest, PrivacyPoliciesAreReadableSignedOut)
{
    TestBackend backend;
    backend.services->serverDocuments().commit(
        CallerContext::system(), {Write::set(DocumentPath::parse("privacyPolicies/current"), Map{{"version", Value(3)}})});
    RawClient client(backend.url());
    const auto read = client.request("get", Map{{"path", Value("privacyPolicies/current")}});
    ASSERT_EQ(codeOf(read), "ok");
    EXPECT_EQ(wire::decodeDocumentResult(read.field("result")).document->data, (Map{{"version", Value(3)}}));
    const Query policies = Query::collection(CollectionPath::parse("privacyPolicies"));
    EXPECT_EQ(codeOf(client.request("run", Map{{"query", wire::encodeQuery(policies)}})), "ok");
    EXPECT_EQ(codeOf(client.request("listen", Map{{"query", wire::encodeQuery(policies)}})), "ok");
    const auto first = client.nextPush();
    ASSERT_TRUE(first);
    EXPECT_EQ(wire::decodeQueryResult(first->field("result")).documents.size(), 1u);
    // Nothing else is open to a signed-out caller.
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value("users/u1")}})), "unauthenticated");
    EXPECT_EQ(codeOf(client.request("commit", Map{{"writes", wire::encodeWrites({Write::set(
                                                                 DocumentPath::parse("privacyPolicies/x"), {})})}})),
              "unauthenticated");
}

TEST(ServerHardeningTest, ADisabledAccountLosesItsSessionsAndListenersAtOnce)
{
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    RawClient client(backend.url());
    client.signIn("ann@example.com");
    const std::string notes = "users/" + ann + "/workspacePrefs";
    const auto listen = client.request("listen", Map{{"query", wire::encodeQuery(Query::collection(CollectionPath::parse(notes)))}});
    ASSERT_EQ(codeOf(listen), "ok");
    ASSERT_TRUE(client.nextPush());

    backend.services->accounts().store().setDisabled(ann, true); // as the admin tool does
    backend.server->checkAccounts();
    const auto ended = client.nextPush();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->type, "listenError");
    EXPECT_EQ(ended->integerField("listen"), listen.id);
    EXPECT_EQ(ended->stringField("code"), "permission-denied");
    EXPECT_EQ(codeOf(client.request("get", Map{{"path", Value(notes + "/n1")}})), "unauthenticated");
    backend.services->serverDocuments().commit(CallerContext::system(),
                                               {Write::set(DocumentPath::parse(notes + "/n1"), {})});
    EXPECT_FALSE(client.nextPush(300));
}

TEST(ServerHardeningTest, ListenersHoldWhileTheTokenIsExpiredAndCatchUpWithAFreshOne)
{
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    RawClient client(backend.url());
    const auto signIn = client.signIn("ann@example.com");
    const std::string refreshToken = signIn.field("result").asMap().find("refreshToken")->asString();
    const std::string notes = "users/" + ann + "/workspacePrefs";
    ASSERT_EQ(codeOf(client.request("listen", Map{{"query", wire::encodeQuery(Query::collection(CollectionPath::parse(notes)))}})),
              "ok");
    ASSERT_TRUE(client.nextPush());

    backend.clock.advanceMillis(2 * 3600 * 1000);
    backend.services->serverDocuments().commit(CallerContext::system(),
                                               {Write::set(DocumentPath::parse(notes + "/n1"), {})});
    const auto notice = client.nextPush();
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->type, "tokenExpired");
    backend.services->serverDocuments().commit(CallerContext::system(),
                                               {Write::set(DocumentPath::parse(notes + "/n2"), {})});
    EXPECT_FALSE(client.nextPush(300));

    ASSERT_EQ(codeOf(client.request("refresh", Map{{"refreshToken", Value(refreshToken)}})), "ok");
    const auto caughtUp = client.nextPush();
    ASSERT_TRUE(caughtUp);
    EXPECT_EQ(caughtUp->type, "listenResult");
    EXPECT_FALSE(wire::isQueryDelta(caughtUp->field("result")));
    EXPECT_EQ(wire::decodeQueryResult(caughtUp->field("result")).documents.size(), 2u);
}

TEST(ServerHardeningTest, ListenersOfOneQueryShareOneEvaluationAndOneEncoding)
{
    TestBackend backend;
    std::vector<std::unique_ptr<RawClient>> clients;
    const Query policies = Query::collection(CollectionPath::parse("privacyPolicies"));
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<RawClient>(backend.url()));
        ASSERT_EQ(codeOf(clients.back()->request("listen", Map{{"query", wire::encodeQuery(policies)}})), "ok");
        ASSERT_TRUE(clients.back()->nextPush());
    }
    EXPECT_EQ(backend.server->listeners().groupCount(), 1u);
    const auto encodedBefore = backend.server->listeners().encodedCount();
    backend.services->serverDocuments().commit(
        CallerContext::system(), {Write::set(DocumentPath::parse("privacyPolicies/p1"), Map{{"v", Value(1)}})});
    for (auto &client : clients) {
        const auto push = client->nextPush();
        ASSERT_TRUE(push);
        ASSERT_TRUE(wire::isQueryDelta(push->field("result")));
        const auto result = wire::applyQueryDelta({}, push->field("result"));
        ASSERT_EQ(result.documents.size(), 1u);
        EXPECT_EQ(result.documents[0].data, (Map{{"v", Value(1)}}));
    }
    EXPECT_EQ(backend.server->listeners().encodedCount(), encodedBefore + 1);
}
// Members of one group whose callers alternate between one the rules allow and one they refuse:
// every member is judged as its own caller, whoever came before it.
TEST(ServerHardeningTest, EachListenerOfAGroupIsJudgedAsItsOwnCaller)
{
    TestBackend backend;
    ListenHub hub(backend.services->serverDocuments());
    // Ann's own collection: hers to read, not Bob's.
    const Query prefs = Query::collection(CollectionPath::parse("users/ann/workspacePrefs"));
    std::vector<std::unique_ptr<CountingHubMember>> listeners;
    for (const char *uid : {"ann", "bob", "bob", "ann", "bob", "ann", "ann"}) {
        listeners.push_back(std::make_unique<CountingHubMember>(CallerContext{uid, {}, false, {}, false}));
        hub.addQuery(prefs, *listeners.back(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return listeners[0]->results == 1; }, 10000)); // the first result
    backend.services->serverDocuments().commit(
        CallerContext::system(), {Write::set(DocumentPath::parse("users/ann/workspacePrefs/w1"), {})});
    ASSERT_TRUE(waitUntil([&] { return listeners[6]->results == 2; }, 10000));
    for (const auto &listener : listeners) {
        const bool ann = listener->caller->uid == "ann";
        EXPECT_EQ(listener->results, ann ? 2 : 0) << listener->caller->uid;
        EXPECT_EQ(listener->failure, ann ? "" : "permission-denied") << listener->caller->uid;
    }
}


// Enough listeners that a result is written by the front's send threads (on the Asio loop)
// while the hub is still going through the members: every connection gets every result,
// each of its listeners in commit order, and two listeners on one connection both get theirs.
TEST(ServerHardeningTest, AResultForManyListenersReachesEachOfThemInCommitOrder)
{
    TestBackend backend;
    constexpr int kClients = 60;
    constexpr int kCommits = 5;
    const Query policies = Query::collection(CollectionPath::parse("privacyPolicies"));
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<RawClient>(backend.url()));
        for (int listen = 0; listen < 2; ++listen) {
            ASSERT_EQ(codeOf(clients.back()->request("listen", Map{{"query", wire::encodeQuery(policies)}})), "ok");
            ASSERT_TRUE(clients.back()->nextPush()); // the (empty) first result
        }
    }
    for (int v = 1; v <= kCommits; ++v)
        backend.services->serverDocuments().commit(
            CallerContext::system(), {Write::set(DocumentPath::parse("privacyPolicies/p1"), Map{{"v", Value(v)}})});
    for (auto &client : clients) {
        std::map<std::int64_t, QueryResult> results; // by listen id
        std::map<std::int64_t, std::int64_t> lastSeen;
        for (int frame = 0; frame < 2 * kCommits; ++frame) {
            const auto push = client->nextPush();
            ASSERT_TRUE(push) << "frame " << frame;
            const std::int64_t listen = push->integerField("listen");
            QueryResult &result = results[listen];
            result = wire::applyQueryDelta(result.documents, push->field("result"));
            ASSERT_EQ(result.documents.size(), 1u);
            const std::int64_t v = result.documents[0].data.find("v")->asInteger();
            EXPECT_GT(v, lastSeen[listen]) << "listen " << listen << " went back";
            lastSeen[listen] = v;
        }
        ASSERT_EQ(lastSeen.size(), 2u);
        for (const auto &[listen, v] : lastSeen)
            EXPECT_EQ(v, kCommits);
        EXPECT_FALSE(client->nextPush(50));
    }
}

TEST(ServerHardeningTest, AClientThatFallsBehindGetsAWholeResultInsteadOfAQueue)
{
    ServerLimits limits;
    limits.behindOutputBytes = 64 * 1024;
    limits.maxReplyBytes = 64 * 1024 * 1024; // the whole result at the end takes megabytes
    limits.replyPieceBytes = limits.maxReplyBytes; // and comes as one frame
    TestBackend backend(limits);
    RawSocket slow(backend.port);
    slow.setReadBufferSize(64 * 1024); // what is not read stays with the server
    ASSERT_TRUE(slow.upgrade());
    const Query policies = Query::collection(CollectionPath::parse("privacyPolicies"));
    slow.sendText(wire::encodeFrame(wire::Frame{1, "listen", Map{{"query", wire::encodeQuery(policies)}}}));
    ASSERT_TRUE(slow.readWireFrame()); // the reply
    ASSERT_TRUE(slow.readWireFrame()); // the first result
    // A listener of the same query registered after the client's hears of each commit after
    // the hub has dealt with it.
    std::size_t handled = 0;
    const ListenerHandle after = backend.services->serverDocuments().listen(
        CallerContext::system(), policies,
        QueryListener{[&](QueryResult result) { handled = result.documents.size(); }, [](std::exception_ptr) {}});
    // Many updates while the client reads nothing; each would be 40 KB. Together clearly more
    // than the kernel's buffers hold, so that most of it waits with the server.
    const int updates = std::max<int>(60, int((kernelSendBufferMaximum() + 1024 * 1024) / 40000) + 10);
    for (int i = 0; i < updates; ++i)
        backend.services->serverDocuments().commit(
            CallerContext::system(),
            {Write::set(DocumentPath::parse("privacyPolicies/p" + std::to_string(i)), Map{{"text", Value(std::string(40000, 'x'))}})});
    // Every update has been through the hub, and the client is behind.
    NetworkFront &front = backend.server->front();
    ASSERT_TRUE(waitUntil([&] { return handled == std::size_t(updates); }, 20000)) << handled;
    ASSERT_TRUE(waitUntil([&] { return front.queuedOutputBytes() > limits.behindOutputBytes; }, 20000))
        << front.queuedOutputBytes();
    // Reading now: fewer frames than updates, and the last one is the whole result.
    int frames = 0;
    bool whole = false;
    while (!whole) {
        const auto frame = slow.readWireFrame(20000);
        ASSERT_TRUE(frame) << "after " << frames << " frames";
        ++frames;
        const Value &result = frame->field("result");
        whole = !wire::isQueryDelta(result)
                && wire::decodeQueryResult(result).documents.size() == std::size_t(updates);
    }
    EXPECT_LT(frames, updates);
    EXPECT_FALSE(slow.readWireFrame(1000)) << "a frame after the whole result";
}

// A reader that falls behind pings while a frame to it is half written: the pong goes out after
// that frame, and every frame arrives whole and in order. The frames are large, so that the rest
// of one is written in many pieces as the reader takes them.
TEST(ServerHardeningTest, APongToASlowReaderWaitsForTheFrameHalfWrittenToIt)
{
    constexpr std::size_t kDocumentBytes = 800 * 1000;
    ServerLimits limits;
    limits.behindOutputBytes = 64 * 1024;
    limits.maxReplyBytes = 64 * 1024 * 1024;
    limits.replyPieceBytes = limits.maxReplyBytes; // each result one frame
    limits.maxSignedOutQueuedBytes = 64 * 1024 * 1024; // the ping is read while frames wait
    TestBackend backend(limits);
    NetworkFront &front = backend.server->front();
    RawSocket slow(backend.port);
    slow.setReadBufferSize(64 * 1024);
    ASSERT_TRUE(slow.upgrade());
    const Query policies = Query::collection(CollectionPath::parse("privacyPolicies"));
    slow.sendText(wire::encodeFrame(wire::Frame{1, "listen", Map{{"query", wire::encodeQuery(policies)}}}));
    ASSERT_TRUE(slow.readWireFrame()); // the reply
    ASSERT_TRUE(slow.readWireFrame()); // the first result
    const int updates = int((kernelSendBufferMaximum() + 1024 * 1024) / kDocumentBytes) + 3;
    for (int i = 0; i < updates; ++i)
        backend.services->serverDocuments().commit(
            CallerContext::system(), {Write::set(DocumentPath::parse("privacyPolicies/p" + std::to_string(i)),
                                                 Map{{"text", Value(std::string(kDocumentBytes, 'x'))}})});
    // More is queued than the hub lets a reader fall behind by: the socket has stopped taking it.
    ASSERT_TRUE(waitUntil([&] { return front.queuedOutputBytes() > limits.behindOutputBytes; }, 15000))
        << front.queuedOutputBytes();
    const QByteArray ping("are you there");
    slow.sendFrame(ping, true, 9);

    int pongs = 0;
    std::size_t documents = 0;
    bool whole = false;
    while (!(pongs > 0 && whole)) {
        const auto frame = slow.readFrame(15000);
        ASSERT_TRUE(frame) << "pongs " << pongs << ", documents " << documents;
        if (frame->opcode == 10) {
            EXPECT_EQ(frame->payload, ping);
            ++pongs;
            continue;
        }
        ASSERT_EQ(frame->opcode, 1);
        const wire::Frame message = wire::decodeFrame(frame->payload.toStdString()); // throws when cut
        ASSERT_EQ(message.type, "listenResult");
        const Value &result = message.field("result");
        const std::size_t count =
            wire::isQueryDelta(result) ? documents + 1 : wire::decodeQueryResult(result).documents.size();
        EXPECT_GE(count, documents);
        documents = count;
        whole = !wire::isQueryDelta(result) && count == std::size_t(updates);
    }
    EXPECT_EQ(pongs, 1);
}

// A close the server asks for while a frame to a slow reader is half written: that frame is
// finished, then the close frame follows; the replies queued behind the frame are dropped at
// once and never written.
TEST(ServerHardeningTest, ACloseDropsWhatWaitsBehindTheFrameBeingWritten)
{
    constexpr std::size_t kDocumentBytes = 800 * 1000;
    ServerLimits limits;
    limits.behindOutputBytes = 64 * 1024;
    limits.maxReplyBytes = 64 * 1024 * 1024;
    limits.replyPieceBytes = limits.maxReplyBytes; // each result one frame
    limits.maxSignedOutQueuedBytes = 64 * 1024 * 1024; // the client's frames are read while frames wait
    limits.maxSignedOutFrameBytes = 1024 * 1024;
    limits.maxUnfinishedBytesPerAddress = 48 * 1024; // what the server closes the connection for
    limits.handshakeTimeoutMs = 60'000;              // the close waits for the reader that long
    TestBackend backend(limits);
    NetworkFront &front = backend.server->front();
    RawSocket slow(backend.port, QStringLiteral("127.0.0.1"), 64 * 1024);
    slow.setReadBufferSize(64 * 1024);
    ASSERT_TRUE(slow.upgrade());
    const Query policies = Query::collection(CollectionPath::parse("privacyPolicies"));
    slow.sendText(wire::encodeFrame(wire::Frame{1, "listen", Map{{"query", wire::encodeQuery(policies)}}}));
    ASSERT_TRUE(slow.readWireFrame()); // the reply
    ASSERT_TRUE(slow.readWireFrame()); // the first result
    // One commit whose result is larger than the kernel's buffers: most of it waits with the
    // server, half written.
    const int documents = int((kernelSendBufferMaximum() + 2 * 1024 * 1024) / kDocumentBytes) + 1;
    std::vector<Write> writes;
    for (int i = 0; i < documents; ++i)
        writes.push_back(Write::set(DocumentPath::parse("privacyPolicies/p" + std::to_string(i)),
                                    Map{{"text", Value(std::string(kDocumentBytes, 'x'))}}));
    backend.services->serverDocuments().commit(CallerContext::system(), writes);
    ASSERT_TRUE(waitUntil([&] { return front.queuedOutputBytes() > 1024 * 1024; }, 15000)) << front.queuedOutputBytes();

    // Frames that are no messages: their error replies queue behind the frame half written.
    for (int i = 0; i < 3; ++i)
        slow.sendText("not a frame");
    // Then a message in pieces past the address's bound: the server closes the connection.
    const QByteArray piece(32 * 1024, 'x');
    slow.sendFrame(piece, true, 1, false);
    ASSERT_TRUE(waitUntil([&] { return front.unfinishedMessageBytes() == piece.size(); }, 15000));
    slow.sendFrame(piece, true, 0, false);
    // Its pieces are let go as the close is asked for.
    ASSERT_TRUE(waitUntil([&] { return front.unfinishedMessageBytes() == 0; }, 15000));

    // Reading now: results, then the close; no error reply.
    for (;;) {
        const auto frame = slow.readFrame(20000);
        ASSERT_TRUE(frame) << "no close frame";
        if (frame->opcode == 8) {
            EXPECT_EQ(frame->closeCode(), 1013);
            break;
        }
        ASSERT_EQ(frame->opcode, 1);
        const wire::Frame message = wire::decodeFrame(frame->payload.toStdString());
        EXPECT_EQ(message.type, "listenResult") << "queued behind the frame being written, yet written: " << frame->payload.left(200).toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return front.queuedOutputBytes() == 0; }));
}

// A channel of large messages (each within what a message may take) is opened as the App
// opens it, by a run and by a listener of its newest 60 messages: both are answered whole, in
// pieces, and the server holds only a few pieces of it at any time for a client that reads
// slowly; a later message comes as a small change. A run of a member's own documents is
// answered whatever its size, and what the account may keep stays bounded.
TEST(ServerHardeningTest, ALargeResultIsAnsweredInPiecesAsTheClientTakesThem)
{
    constexpr int kMessages = 20;
    constexpr std::size_t kMessageBytes = 250'000;
    ServerLimits limits;
    limits.replyPieceBytes = 256 * 1024;
    limits.behindOutputBytes = 256 * 1024;
    limits.maxAccountBytes = 600 * 1024;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    const std::string bob = backend.addUser("bob@example.com");
    const std::string channel = "workspaces/w1/conversations/pub";
    const Map workspace{{"id", "w1"}, {"name", "Acme"}, {"ownerId", ann}, {"memberIds", Array{ann, bob}},
                        {"members", Map{{ann, memberEntry(ann, "owner")}, {bob, memberEntry(bob, "member")}}}};
    std::vector<Write> world{Write::set(DocumentPath::parse("workspaces/w1"), workspace),
                             Write::set(DocumentPath::parse(channel), conversationDoc("pub", "channel", false, Array{ann, bob}))};
    const auto message = [&](int i) {
        Map data = messageDoc("pub", "m" + std::to_string(100 + i), ann);
        data.set("content", Map{{"contentType", "text"}, {"text", std::string(kMessageBytes, char('a' + i % 26))}});
        data.set("createdAt", Timestamp{1000 + i, 0});
        return Write::set(DocumentPath::parse(channel + "/messages/m" + std::to_string(100 + i)), std::move(data));
    };
    for (int i = 0; i < kMessages; ++i)
        world.push_back(message(i));
    backend.services->serverDocuments().commit(CallerContext::system(), world);
    const auto newest = wire::encodeQuery(Query::collection(CollectionPath::parse(channel + "/messages"))
                                              .orderBy("createdAt", Direction::Descending)
                                              .limit(60));
    const auto newestFirst = [&](const std::vector<Document> &documents) {
        std::vector<std::string> ids;
        for (const auto &document : documents)
            ids.push_back(document.path.id());
        return ids;
    };
    std::vector<std::string> expected;
    for (int i = kMessages - 1; i >= 0; --i)
        expected.push_back("m" + std::to_string(100 + i));

    // A client that reads a frame at a time: the server never holds much more than a piece
    // or two of the 5 MB for it, for a run and for a listener alike.
    NetworkFront &front = backend.server->front();
    const std::int64_t held = limits.behindOutputBytes + 3 * (limits.replyPieceBytes + std::int64_t(kMessageBytes) + 4096);
    RawSocket slow(backend.port);
    slow.setReadBufferSize(64 * 1024); // what is not read stays with the server
    ASSERT_TRUE(slow.upgrade());
    slow.sendText(wire::encodeFrame(wire::Frame{1, "signIn", Map{{"email", Value("bob@example.com")}, {"password", Value("correct horse")}}}));
    const auto signedIn = slow.readWireFrame(10000);
    ASSERT_TRUE(signedIn);
    ASSERT_EQ(codeOf(*signedIn), "ok");
    const auto readWhole = [&](std::int64_t id, const std::string &type) {
        Value whole;
        int pieces = 0;
        std::int64_t mostHeld = 0;
        for (;;) {
            mostHeld = std::max(mostHeld, front.queuedOutputBytes());
            const auto frame = slow.readWireFrame(20000);
            if (!frame)
                return std::make_tuple(whole, pieces, mostHeld, false);
            EXPECT_EQ(frame->type, type);
            EXPECT_EQ(type == "reply" ? frame->id : frame->integerField("listen"), id);
            ++pieces;
            wire::joinResultPiece(whole, frame->field("result"));
            if (!wire::hasMorePieces(*frame))
                return std::make_tuple(whole, pieces, mostHeld, true);
        }
    };
    slow.sendText(wire::encodeFrame(wire::Frame{2, "run", Map{{"query", newest}}}));
    {
        const auto [result, pieces, mostHeld, whole] = readWhole(2, "reply");
        ASSERT_TRUE(whole) << "after " << pieces << " pieces";
        EXPECT_EQ(newestFirst(wire::decodeQueryResult(result).documents), expected);
        EXPECT_GT(pieces, 4);
        EXPECT_LE(mostHeld, held);
    }
    slow.sendText(wire::encodeFrame(wire::Frame{3, "listen", Map{{"query", newest}}}));
    ASSERT_TRUE(slow.readWireFrame()); // the listen's reply
    {
        const auto [result, pieces, mostHeld, whole] = readWhole(3, "listenResult");
        ASSERT_TRUE(whole) << "after " << pieces << " pieces";
        const QueryResult first = wire::decodeQueryResult(result);
        EXPECT_EQ(newestFirst(first.documents), expected);
        EXPECT_EQ(first.changes.size(), first.documents.size()) << "each document comes as added";
        EXPECT_GT(pieces, 4);
        EXPECT_LE(mostHeld, held);
        // A new message: a small change to the whole that came before.
        backend.services->serverDocuments().commit(CallerContext::system(), {message(kMessages)});
        const auto [update, updatePieces, updateHeld, updateWhole] = readWhole(3, "listenResult");
        ASSERT_TRUE(updateWhole);
        EXPECT_EQ(updatePieces, 1);
        ASSERT_TRUE(wire::isQueryDelta(update));
        const QueryResult next = wire::applyQueryDelta(first.documents, update);
        ASSERT_EQ(next.documents.size(), std::size_t(kMessages + 1));
        EXPECT_EQ(next.documents.front().path.id(), "m" + std::to_string(100 + kMessages));
    }

    // A member's own documents: a run of all of them is answered (in pieces); what the account
    // may keep is bounded.
    RawClient annClient(backend.url());
    annClient.signIn("ann@example.com");
    const std::string prefs = "users/" + ann + "/preferences";
    const auto put = [&](const std::string &path, const std::string &text) {
        return codeOf(annClient.request("commit", Map{{"writes", wire::encodeWrites({Write::set(DocumentPath::parse(path),
                                                                                              Map{{"text", Value(text)}})})}}));
    };
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(put(prefs + "/p" + std::to_string(i), std::string(90'000, 'x')), "ok");
    const auto all = annClient.request("run", Map{{"query", wire::encodeQuery(Query::collection(CollectionPath::parse(prefs)))}});
    ASSERT_EQ(codeOf(all), "ok");
    EXPECT_EQ(wire::decodeQueryResult(all.field("result")).documents.size(), 6u);
    EXPECT_GT(annClient.lastPieces(), 1);
    EXPECT_EQ(put("users/" + ann + "/workspacePrefs/w", std::string(200'000, 'w')), "resource-exhausted");
    EXPECT_EQ(put("users/" + ann + "/workspacePrefs/w", std::string(20'000, 'w')), "ok");
    EXPECT_TRUE(annClient.isConnected());
}

// A listener's result is bounded in what the server keeps of it: past the bound (as stored, and
// as sent for text that grows when written out) the listener ends with a clear refusal and the
// connection stays usable.
TEST(ServerHardeningTest, AListenerPastItsBoundEndsWithARefusal)
{
    ServerLimits limits;
    limits.maxReplyBytes = 256 * 1024;
    limits.maxAccountBytes = 600 * 1024;
    TestBackend backend(limits);
    const std::string uid = backend.addUser("ann@example.com");
    RawClient ann(backend.url());
    ann.signIn("ann@example.com");
    const std::string prefs = "users/" + uid + "/preferences";
    const auto put = [&](const std::string &path, const std::string &text) {
        return codeOf(ann.request("commit", Map{{"writes", wire::encodeWrites({Write::set(DocumentPath::parse(path),
                                                                                          Map{{"text", Value(text)}})})}}));
    };
    const auto query = [](const std::string &collection) { return wire::encodeQuery(Query::collection(CollectionPath::parse(collection))); };
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(put(prefs + "/p" + std::to_string(i), std::string(50'000, 'x')), "ok");

    const auto listen = ann.request("listen", Map{{"query", query(prefs)}});
    ASSERT_EQ(codeOf(listen), "ok");
    const auto whole = ann.nextPush();
    ASSERT_TRUE(whole);
    EXPECT_EQ(wire::decodeQueryResult(whole->field("result")).documents.size(), 4u);

    // 300 KB: the listener ends with the refusal, a new listener is refused; a run answers.
    ASSERT_EQ(put(prefs + "/p4", std::string(50'000, 'x')), "ok");
    ASSERT_EQ(put(prefs + "/p5", std::string(50'000, 'x')), "ok");
    std::optional<wire::Frame> ended;
    while ((ended = ann.nextPush()) && ended->type != "listenError") {
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->integerField("listen"), listen.id);
    EXPECT_EQ(ended->stringField("code"), "resource-exhausted");
    EXPECT_NE(ended->stringField("message").find("262144"), std::string::npos) << ended->stringField("message");
    EXPECT_EQ(codeOf(ann.request("listen", Map{{"query", query(prefs)}})), "resource-exhausted");
    EXPECT_EQ(wire::decodeQueryResult(ann.request("run", Map{{"query", query(prefs)}}).field("result")).documents.size(), 6u);

    // 120 KB as stored, six times as much as sent (every character escaped).
    const std::string reads = "users/" + uid + "/conversationReads";
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(put(reads + "/c" + std::to_string(i), std::string(30'000, '\x01')), "ok");
    const auto escapedListen = ann.request("listen", Map{{"query", query(reads)}});
    ASSERT_EQ(codeOf(escapedListen), "ok");
    const auto escapedEnd = ann.nextPush();
    ASSERT_TRUE(escapedEnd);
    EXPECT_EQ(escapedEnd->type, "listenError");
    EXPECT_EQ(escapedEnd->stringField("code"), "resource-exhausted");
    EXPECT_NE(escapedEnd->stringField("message").find("as sent"), std::string::npos);
    EXPECT_TRUE(ann.isConnected());
}

// The store behind a hub in the next tests: counts the query listeners it starts (each reads its
// query's result on the spot), and tells what commits change only when `tellsWrites`.
class ListenCountingStore final : public DocumentStore
{
public:
    explicit ListenCountingStore(bool tellsWrites) : _tellsWrites(tellsWrites) {}
    DocumentResult get(const CallerContext &c, const DocumentPath &p) override { return _store.get(c, p); }
    QueryResult run(const CallerContext &c, const Query &q) override { return _store.run(c, q); }
    Timestamp commit(const CallerContext &c, const std::vector<Write> &w) override { return _store.commit(c, w); }
    Timestamp commitWith(const CallerContext &c, const std::vector<Write> &w, const CommitHook &h) override
    {
        return _store.commitWith(c, w, h);
    }
    ListenerHandle watchWrites(WriteWatcher watcher) override
    {
        return _tellsWrites ? _store.watchWrites(std::move(watcher)) : DocumentStore::watchWrites(std::move(watcher));
    }
    ListenerHandle listen(const CallerContext &c, const DocumentPath &p, DocumentListener l) override
    {
        return _store.listen(c, p, std::move(l));
    }
    ListenerHandle listen(const CallerContext &c, const Query &q, QueryListener l) override
    {
        ++queryListens;
        readBound = q.firstRead().resultBytesBound().value_or(-1);
        return _store.listen(c, q, std::move(l));
    }
    int queryListens = 0;
    std::int64_t readBound = -1; // the most the last listen's first reading could take (-1: unbounded)

private:
    bool _tellsWrites;
    SqliteDocumentStore _store{SqliteDocumentStore::Options::inMemory(applicationIndexes())};
};

// Listening again to a query the store refused for its size costs no second reading of it (a
// reading of up to the bound's worth of documents, on the thread everyone's requests wait
// for) until a commit changes a document of its collection; another query is read on its own,
// and a store that cannot say what commits change is read every time.
TEST(ServerHardeningTest, AQueryRefusedForItsSizeIsNotReadAgainUntilItsCollectionChanges)
{
    const struct
    {
        bool tellsWrites;
        int readsOfThree;        // the store's readings for three listens of the same query
        int readsAfterElsewhere; // ... and after one more once another collection changed
    } cases[] = {{true, 1, 2}, {false, 3, 5}};
    const auto system = CallerContext::system();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tellsWrites ? "a store that tells what commits change" : "a store that cannot");
        ListenCountingStore store(c.tellsWrites);
        ListenHub hub(store);
        for (int i = 0; i < 4; ++i)
            store.commit(system, {Write::set(doc("things/t" + std::to_string(i)), Map{{"text", std::string(50'000, 'x')}})});
        const Query things = Query::collection(CollectionPath::parse("things")).withResultBytesBound(150'000);
        CountingHubMember member(system); // the rules let the backend itself read "things"
        const auto listen = [&](const Query &query, std::int64_t id) {
            return veltrana::test::codeOf([&] { hub.resync(hub.addQuery(query, member, id)); });
        };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(listen(things, 1 + i), "resource-exhausted") << i;
        EXPECT_EQ(store.queryListens, c.readsOfThree);
        EXPECT_EQ(listen(things.limit(10), 4), "resource-exhausted");
        store.commit(system, {Write::set(doc("others/o1"), Map{{"n", 1}})});
        EXPECT_EQ(listen(things, 5), "resource-exhausted");
        EXPECT_EQ(store.queryListens, c.readsAfterElsewhere);
        // Within its bound once its collection shrinks: read again, and answered.
        store.commit(system, {Write::remove(doc("things/t0")), Write::remove(doc("things/t1"))});
        EXPECT_EQ(listen(things, 6), "none");
        EXPECT_TRUE(waitUntil([&] { return member.results == 1; }, 10000));
        EXPECT_EQ(member.failure, "");
    }
}

// A new listen group reads at most what its account has left of its bound in kept bytes (nothing
// when nothing is left), and what it read is charged at once, before its result comes: a listen
// past the bound is refused with the account's sentence before the result is read whole, even in
// the same turn as the listen before it; a small result still fits, and joining reads nothing.
TEST(ServerHardeningTest, AListenPastWhatItsAccountHasLeftIsRefusedAfterReadingAtMostThat)
{
    const auto account = [](const std::string &uid) { return CallerContext{uid, {}, true, {}, false}; };
    const auto message = [](const std::function<void()> &action) -> std::string {
        try {
            action();
        } catch (const BackendError &error) {
            return std::string(error.codeName()) + ": " + error.what();
        }
        return "none";
    };
    const Query things = Query::collection(CollectionPath::parse("things")).withResultBytesBound(1'000'000);
    const Query notes = Query::collection(CollectionPath::parse("notes")).withResultBytesBound(1'000'000);
    // A store of a large result and a small one, and a hub over it holding each account to `bound`.
    struct Bounded
    {
        explicit Bounded(std::size_t bound)
            : hub(store, std::numeric_limits<std::size_t>::max(), std::numeric_limits<std::size_t>::max(),
                  ListenKeptBounds{bound, std::numeric_limits<std::size_t>::max()})
        {
            const auto system = CallerContext::system();
            for (int i = 0; i < 4; ++i)
                store.commit(system, {Write::set(doc("things/t" + std::to_string(i)), Map{{"text", std::string(50'000, 'x')}})});
            store.commit(system, {Write::set(doc("notes/n1"), Map{{"text", "a short note"}})});
        }
        ListenCountingStore store{true};
        ListenHub hub;
    };
    // What the large result takes as stored: charged as soon as a listen has read it.
    std::size_t large = 0;
    {
        Bounded unbounded(std::numeric_limits<std::size_t>::max());
        CountingHubMember ann(account("ann"));
        unbounded.hub.addQuery(things, ann, 1);
        large = unbounded.hub.keptBytesOf("ann");
        EXPECT_EQ(unbounded.hub.keptBytes(), large);
    }
    ASSERT_GT(large, 200'000u);

    for (const std::size_t spare : {std::size_t(50'000), std::size_t(0)}) {
        SCOPED_TRACE("left: " + std::to_string(spare));
        const std::size_t bound = large + spare;
        Bounded bounded(bound);
        auto &[store, hub] = bounded;
        CountingHubMember ann(account("ann"));
        hub.resync(hub.addQuery(things.limit(100), ann, 1));
        ASSERT_EQ(hub.keptBytesOf("ann"), large);

        // In the same turn, the first result not yet come: held to what is left.
        const std::string sentence = "resource-exhausted: The listeners of this account keep more than "
                                     + std::to_string(bound) + " bytes in the server";
        const int readsBefore = store.queryListens;
        const std::string past = message([&] { hub.addQuery(things.limit(101), ann, 2); });
        EXPECT_EQ(past.rfind(sentence, 0), 0u) << past;
        if (spare == 0) {
            EXPECT_EQ(store.queryListens, readsBefore) << "nothing left: nothing read";
        } else {
            EXPECT_EQ(store.queryListens, readsBefore + 1);
            EXPECT_EQ(store.readBound, std::int64_t(spare));
        }
        // Refused for what was left, not for its size: another account's listen of it is read.
        CountingHubMember bob(account("bob"));
        EXPECT_EQ(message([&] { hub.addQuery(things.limit(101), bob, 3); }), "none");
        EXPECT_EQ(store.readBound, std::int64_t(bound));
        // Another account joining a group reads nothing and is charged for it.
        CountingHubMember cy(account("cy"));
        const int readsBeforeJoin = store.queryListens;
        EXPECT_EQ(message([&] { hub.addQuery(things.limit(100), cy, 4); }), "none");
        EXPECT_EQ(store.queryListens, readsBeforeJoin);
        EXPECT_EQ(hub.keptBytesOf("cy"), large);

        // A small result fits while anything is left.
        CountingHubMember annNotes(account("ann"));
        const std::string small = message([&] { hub.resync(hub.addQuery(notes, annNotes, 5)); });
        if (spare == 0) {
            EXPECT_EQ(small.rfind(sentence, 0), 0u) << small;
        } else {
            EXPECT_EQ(small, "none");
            EXPECT_TRUE(waitUntil([&] { return annNotes.results == 1; }, 10000));
            EXPECT_EQ(annNotes.failure, "");
        }
    }
}

// What a query group keeps of its documents follows every result, whatever the commit did to
// them (documents coming in, growing, shrinking, leaving, pushed out past the limit, several at
// once): always their bytes as stored, as a fresh reading of the same result counts them; for a
// query bounded in bytes too, whose results come with the count the store's listener keeps.
TEST(ServerHardeningTest, WhatAGroupKeepsFollowsItsResultThroughEveryChange)
{
    const auto system = CallerContext::system();
    const std::string messages = "workspaces/w1/conversations/c1/messages";
    const Query latest =
        Query::collection(CollectionPath::parse(messages)).orderBy("createdAt", Direction::Descending).limit(3);
    const auto thing = [&](int n, std::size_t textBytes) {
        return Write::set(doc(messages + "/t" + std::to_string(n)),
                          Map{{"createdAt", Timestamp{1000 + n, 0}}, {"text", std::string(textBytes, 'x')}});
    };
    const auto gone = [&](int n) { return Write::remove(doc(messages + "/t" + std::to_string(n))); };
    const struct
    {
        const char *what;
        std::vector<Write> writes;
    } steps[] = {
        {"one comes in", {thing(3, 30)}},
        {"one grows", {thing(2, 2000)}},
        {"one shrinks", {thing(2, 5)}},
        {"one pushes the last out past the limit", {thing(4, 400)}},
        {"one leaves and one behind the limit comes back", {gone(4)}},
        {"several at once", {thing(5, 50), thing(3, 3000), gone(2)}},
        {"all leave", {gone(1), gone(3), gone(5)}},
        {"one comes in again", {thing(6, 60)}},
    };
    for (const Query &query : {latest, latest.withResultBytesBound(1 << 20)}) {
        SCOPED_TRACE(query.resultBytesBound() ? "bounded" : "unbounded");
        const auto store = openEngineStore("sqlite");
        const auto asStored = [&] {
            std::size_t bytes = 0;
            for (const Document &document : store->run(system, query).documents)
                bytes += encodedDocumentSize(document.data) + document.path.toString().size();
            return bytes;
        };
        store->commit(system, {thing(1, 10), thing(2, 20)});
        ListenHub hub(*store);
        CountingHubMember ann(CallerContext{"ann", {}, true, {}, false});
        hub.resync(hub.addQuery(query, ann, 1));
        ASSERT_TRUE(waitUntil([&] { return ann.results == 1; }, 10000));
        int expected = 1;
        for (const auto &step : steps) {
            SCOPED_TRACE(step.what);
            store->commit(system, step.writes);
            ++expected;
            ASSERT_TRUE(waitUntil([&] { return ann.results == expected; }, 10000));
            EXPECT_EQ(hub.keptBytes(), asStored());
            EXPECT_EQ(hub.keptBytesOf("ann"), asStored());
        }
    }
}

// Listens to a query and waits for its first result; then answers what became of the
// listener: "ok" while it stands, otherwise the code and message it ended (or was refused) with.
std::string listenAndSettle(RawClient &client, const Query &query)
{
    const auto reply = client.request("listen", Map{{"query", wire::encodeQuery(query)}});
    if (codeOf(reply) != "ok")
        return codeOf(reply) + ": " + reply.stringField("message");
    const auto result = client.nextPush();
    if (!result)
        return "no result";
    if (result->type == "listenError")
        return result->stringField("code") + ": " + result->stringField("message");
    // An ending follows its result at once: a reply after it comes after the ending.
    client.request("unlisten", Map{{"listen", Value(std::int64_t(-1))}});
    if (const auto ended = client.nextPush(0); ended && ended->type == "listenError")
        return ended->stringField("code") + ": " + ended->stringField("message");
    return "ok";
}

TEST(ServerHardeningTest, WhatListenersKeepCountsAgainstTheAccountAndTheServer)
{
    ServerLimits limits;
    limits.maxListenerBytesPerAccount = 1536 * 1024;
    limits.maxListenerBytesInAll = 2048 * 1024;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    const std::string bob = backend.addUser("bob@example.com");
    // About 240 KB as stored and as much again as sent: each group keeps about 480 KB.
    const auto fill = [&](const std::string &uid) {
        const std::string prefs = "users/" + uid + "/preferences";
        for (int i = 0; i < 4; ++i)
            backend.services->serverDocuments().commit(
                CallerContext::system(),
                {Write::set(DocumentPath::parse(prefs + "/p" + std::to_string(i)), Map{{"text", Value(std::string(60'000, 'x'))}})});
        return Query::collection(CollectionPath::parse(prefs));
    };
    const Query annPrefs = fill(ann);
    const Query bobPrefs = fill(bob);
    RawClient annClient(backend.url());
    RawClient bobClient(backend.url());
    annClient.signIn("ann@example.com");
    bobClient.signIn("bob@example.com");

    // Distinct groups (each its own limit) on the same large result: three fit the account's bound.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(listenAndSettle(annClient, annPrefs.limit(100 + i)), "ok") << i;
    const std::string past = listenAndSettle(annClient, annPrefs.limit(103));
    EXPECT_EQ(past.rfind("resource-exhausted: ", 0), 0u) << past;
    EXPECT_NE(past.find("this account keep more than 1572864 bytes"), std::string::npos) << past;
    // Joining a group the account already pays for costs it nothing.
    EXPECT_EQ(listenAndSettle(annClient, annPrefs.limit(100)), "ok");

    // Another account still listens, until the server's total is reached.
    EXPECT_EQ(listenAndSettle(bobClient, bobPrefs), "ok");
    const std::string total = listenAndSettle(bobClient, bobPrefs.limit(100));
    EXPECT_EQ(total.rfind("resource-exhausted: ", 0), 0u) << total;
    EXPECT_NE(total.find("keep more than 2097152 bytes in all"), std::string::npos) << total;

    // What ended listeners kept is given back: ann's next listen stands, and so does bob's.
    for (std::int64_t id = 1; id < 40; ++id)
        annClient.request("unlisten", Map{{"listen", Value(id)}});
    EXPECT_EQ(listenAndSettle(annClient, annPrefs.limit(200)), "ok");
    EXPECT_EQ(listenAndSettle(bobClient, bobPrefs.limit(200)), "ok");
    EXPECT_TRUE(annClient.isConnected());
    EXPECT_TRUE(bobClient.isConnected());
}

TEST(ServerHardeningTest, SignInsAreThrottledAfterFailuresAndLoggedWithoutThePassword)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    RawClient client(backend.url());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(codeOf(client.signIn("ann@example.com", "guess-" + std::to_string(i))), "unauthenticated");
    // Now the account waits; even the right password is not checked until it has.
    const auto held = client.signIn("ann@example.com");
    EXPECT_EQ(codeOf(held), "resource-exhausted");
    EXPECT_EQ(held.mapField("details").find("authCode")->asString(), "too-many-requests");
    backend.clock.advanceMillis(60'000);
    EXPECT_EQ(codeOf(client.signIn("ann@example.com")), "ok");
    spdlog::set_default_logger(previous);
    std::string log;
    for (const auto &line : sink->last_formatted())
        log += line;
    EXPECT_NE(log.find("ann@example.com"), std::string::npos);
    EXPECT_EQ(log.find("guess-"), std::string::npos);
}

TEST(SignInThrottleTest, FailuresSlowTheirAddressAndPaceTheAccountWithoutLockingItOut)
{
    ManualClock clock;
    SignInThrottle throttle(clock);
    const SignInThrottleSettings settings;
    const std::string victim = "Victim@Example.com";
    const std::string guesser = "10.0.0.1";
    for (int i = 0; i < settings.freeFailures; ++i) {
        EXPECT_EQ(throttle.admit(victim, guesser), 0); // the free failures
        throttle.failed(victim, guesser);
    }
    // The guessing address waits longer after each failure, up to a cap, and each wait ends.
    std::int64_t last = 0;
    for (int i = 0; i < 12; ++i) {
        clock.advanceMillis(last);
        ASSERT_EQ(throttle.admit(victim, guesser), 0);
        throttle.failed(victim, guesser);
        const std::int64_t wait = throttle.admit("victim@example.com", guesser);
        EXPECT_GE(wait, last);
        EXPECT_LE(wait, settings.maxPairDelayMs);
        last = wait;
    }
    EXPECT_EQ(last, settings.maxPairDelayMs);
    // The account is under attack: an address without failures has its own turn, at once.
    EXPECT_EQ(throttle.admit(victim, "10.0.0.9"), 0);
    EXPECT_EQ(throttle.admit(victim, "10.0.0.8"), 0);
    EXPECT_GT(throttle.admit(victim, guesser), 0);
    // The owner's success clears nothing of the guesser's.
    throttle.succeeded(victim, "10.0.0.9");
    EXPECT_GT(throttle.admit(victim, guesser), 0);

    // An address failing across accounts waits whatever account it tries; signing in to
    // its own account does not wipe that out.
    for (int i = 0; i < 5; ++i)
        throttle.failed("user" + std::to_string(i) + "@example.com", "10.9.9.9");
    EXPECT_GT(throttle.admit("someone@example.com", "10.9.9.9"), 0);
    throttle.succeeded("someone@example.com", "10.9.9.9");
    EXPECT_GT(throttle.admit("someone@example.com", "10.9.9.9"), 0);

    // After a quiet spell everything is forgotten.
    clock.advanceMillis(settings.forgetAfterMs);
    EXPECT_EQ(throttle.admit(victim, guesser), 0);
    EXPECT_EQ(throttle.admit("someone@example.com", "10.9.9.9"), 0);
}

TEST(SignInThrottleTest, TheAccountsTurnsGoInTheOrderAskedAndRacingCostsTheRacer)
{
    ManualClock clock;
    SignInThrottle throttle(clock);
    const SignInThrottleSettings settings;
    const std::string victim = "ann@example.com";
    // Strangers' failures put the account under attack.
    for (int i = 0; i <= settings.freeFailures; ++i) {
        const std::string from = "10.0.1." + std::to_string(i);
        ASSERT_EQ(throttle.admit(victim, from), 0);
        throttle.failed(victim, from);
    }
    // Both the owner's address and the racer's have failed lately (a typo elsewhere).
    const std::string owner = "10.0.0.1";
    const std::string racer = "10.0.0.2";
    throttle.failed("other@example.com", owner);
    throttle.failed("other@example.com", racer);
    // The racer takes the account's turn; the owner is told when the next one is.
    ASSERT_EQ(throttle.admit(victim, racer), 0);
    throttle.failed(victim, racer);
    const std::int64_t told = throttle.admit(victim, owner);
    ASSERT_GT(told, 0);
    // The racer asks every 20 ms until then, and first at that very moment: never served.
    for (std::int64_t elapsed = 0; elapsed < told;) {
        const std::int64_t step = std::min<std::int64_t>(20, told - elapsed);
        clock.advanceMillis(step);
        elapsed += step;
        EXPECT_GT(throttle.admit(victim, racer), 0) << elapsed;
    }
    // The owner, coming back as told, has the turn it was given.
    EXPECT_EQ(throttle.admit(victim, owner), 0);
    // Each early ask counted against the racer's address.
    EXPECT_GE(throttle.admit(victim, racer), settings.maxAddressDelayMs / 2);
}

TEST(SignInThrottleTest, SuccessesArePacedPerAccountAndPerAddress)
{
    ManualClock clock;
    SignInThrottleSettings settings;
    settings.accountSuccessBurst = 3;
    settings.accountSuccessIntervalMs = 10'000;
    settings.addressSuccessBurst = 5;
    settings.addressSuccessIntervalMs = 1'000;
    SignInThrottle throttle(clock, settings);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(throttle.admit("ann@example.com", "10.0.0.1"), 0);
        throttle.succeeded("ann@example.com", "10.0.0.1");
    }
    // Looping on one account: paced, from any address.
    EXPECT_EQ(throttle.admit("ann@example.com", "10.0.0.1"), 10'000);
    EXPECT_EQ(throttle.admit("ann@example.com", "10.0.0.2"), 10'000);
    // Looping on many accounts from one address: paced too.
    for (int i = 0; i < 2; ++i)
        throttle.succeeded("user" + std::to_string(i) + "@example.com", "10.0.0.1");
    EXPECT_EQ(throttle.admit("bob@example.com", "10.0.0.1"), 1'000);
    EXPECT_EQ(throttle.admit("bob@example.com", "10.0.0.3"), 0);
    clock.advanceMillis(10'000);
    EXPECT_EQ(throttle.admit("ann@example.com", "10.0.0.1"), 0);
}

// A sign-in worker over an empty accounts database, held before its first check.
struct PausedSignInWorker
{
    explicit PausedSignInWorker(SignInQueueLimits limits)
        : worker(StorageLocation{dir.path().toStdString(), {}}, clock, cheapHashing(), limits)
    {
        worker.pause(true);
    }
    static AccountServiceOptions cheapHashing()
    {
        AccountServiceOptions options;
        options.passwordHash = PasswordHashParams::cheapest();
        return options;
    }

    QTemporaryDir dir;
    ManualClock clock;
    SignInWorker worker;
};

// The checks below are all for one account: its own bound stays out of the way of the
// address rules they try.
constexpr int kOneAccountForAll = 1000;

// Submits a check, noting its outcome under "address#connection": "checked" once the password
// was checked, the code of a refusal given through `done`, or "refused at once".
void submitNotingOutcome(SignInWorker &worker, std::map<std::string, std::string> &outcome, std::uint64_t connection,
                         const std::string &address, SignInStanding standing,
                         std::vector<std::string> *order = nullptr)
{
    const std::string key = address + "#" + std::to_string(connection);
    try {
        worker.submit(
            connection, address, "nobody@example.com", "pw",
            [&outcome, key, order](std::optional<SignInResult>, std::exception_ptr error) {
                if (order)
                    order->push_back(key);
                try {
                    if (error)
                        std::rethrow_exception(error);
                } catch (const AuthError &) {
                    // The password was checked, and refused.
                } catch (const BackendError &refused) {
                    outcome[key] = std::string(refused.codeName());
                    return;
                } catch (...) {
                }
                outcome[key] = "checked";
            },
            standing);
    } catch (const BackendError &) {
        outcome[key] = "refused at once";
    }
}

TEST(SignInWorkerTest, AFullQueueStillTakesAnAddressWithLessWaiting)
{
    PausedSignInWorker paused(SignInQueueLimits{4, 3, kOneAccountForAll});
    SignInWorker &worker = paused.worker;
    std::map<std::string, std::string> outcome; // "address#connection" -> "checked" or the refusal's code
    auto submit = [&](std::uint64_t connection, const std::string &address) {
        submitNotingOutcome(worker, outcome, connection, address, SignInStanding::failing);
    };
    submit(1, "a");
    submit(2, "a");
    submit(3, "a");
    submit(4, "b"); // full
    submit(5, "c"); // a's newest makes room
    submit(6, "d"); // and again
    submit(7, "e"); // every address now has one waiting: no room
    EXPECT_EQ(outcome["e#7"], "refused at once");
    EXPECT_EQ(worker.queued(), 4);
    worker.pause(false);
    ASSERT_TRUE(waitUntil([&] { return outcome.size() == 7; }));
    EXPECT_EQ(outcome["a#3"], "resource-exhausted");
    EXPECT_EQ(outcome["a#2"], "resource-exhausted");
    for (const char *checked : {"a#1", "b#4", "c#5", "d#6"})
        EXPECT_EQ(outcome[checked], "checked") << checked;
}

TEST(SignInWorkerTest, TheQueueIsBoundedFairAndForgetsClosedConnections)
{
    PausedSignInWorker paused(SignInQueueLimits{6, 3, kOneAccountForAll});
    SignInWorker &worker = paused.worker;
    std::vector<std::string> order;
    auto submit = [&](std::uint64_t connection, const std::string &address) {
        worker.submit(connection, address, "nobody@example.com", "pw",
                      [&order, connection, address](std::optional<SignInResult>, std::exception_ptr) {
                          order.push_back(address + "#" + std::to_string(connection));
                      });
    };
    auto refused = [&](std::uint64_t connection, const std::string &address) {
        try {
            submit(connection, address);
        } catch (const BackendError &error) {
            return error.code() == ErrorCode::ResourceExhausted;
        }
        return false;
    };
    submit(1, "a");
    EXPECT_TRUE(refused(1, "a")); // one per connection
    submit(2, "a");
    submit(3, "a");
    EXPECT_TRUE(refused(4, "a")); // the address has its share
    submit(5, "b");
    submit(6, "c");
    submit(7, "c");
    EXPECT_TRUE(refused(8, "c")); // the queue is full, and no address has more waiting than c would
    worker.cancel(3);              // connection 3 closed: its check is dropped
    EXPECT_EQ(worker.queued(), 5);
    worker.pause(false);
    ASSERT_TRUE(waitUntil([&] { return order.size() == 5; }));
    // Each address in turn.
    EXPECT_EQ(order, (std::vector<std::string>{"a#1", "b#5", "c#6", "a#2", "c#7"}));
}

TEST(SignInWorkerTest, AnAddressWithoutFailuresHasALaneOfItsOwn)
{
    PausedSignInWorker paused(SignInQueueLimits{3, 1, kOneAccountForAll});
    SignInWorker &worker = paused.worker;
    std::map<std::string, std::string> outcome; // "address#connection" -> "checked" or the refusal's code
    auto submit = [&](std::uint64_t connection, const std::string &address, SignInStanding standing) {
        submitNotingOutcome(worker, outcome, connection, address, standing);
    };
    // Addresses with failures fill the queue, one check each.
    submit(1, "127.0.0.2", SignInStanding::failing);
    submit(2, "127.0.0.3", SignInStanding::failing);
    submit(3, "127.0.0.4", SignInStanding::failing);
    // The owner's address has none: it takes the room of one of theirs...
    submit(4, "127.0.0.10", SignInStanding::fresh);
    EXPECT_FALSE(outcome.contains("127.0.0.10#4"));
    // ...and one with failures never takes the owner's.
    submit(5, "127.0.0.5", SignInStanding::failing);
    EXPECT_EQ(outcome["127.0.0.5#5"], "refused at once");
    worker.pause(false);
    ASSERT_TRUE(waitUntil([&] { return outcome.size() == 5; }));
    EXPECT_EQ(outcome["127.0.0.10#4"], "checked");
    int displaced = 0;
    for (const char *key : {"127.0.0.2#1", "127.0.0.3#2", "127.0.0.4#3"})
        displaced += outcome[key] == "resource-exhausted" ? 1 : 0;
    EXPECT_EQ(displaced, 1);
}

// An account's share of the queue held by addresses failing on it still takes the owner,
// from a new address or one known for the account; one more failing check is refused.
TEST(SignInWorkerTest, AnAccountsShareHeldByFailuresStillTakesTheOwner)
{
    PausedSignInWorker paused(SignInQueueLimits{64, 4, 3});
    SignInWorker &worker = paused.worker;
    std::map<std::string, std::string> outcome; // "address#connection" -> "checked" or the refusal's code
    auto submit = [&](std::uint64_t connection, const std::string &address, SignInStanding standing) {
        submitNotingOutcome(worker, outcome, connection, address, standing);
    };
    submit(1, "127.0.0.2", SignInStanding::failing);
    submit(2, "127.0.0.3", SignInStanding::failing);
    submit(3, "127.0.0.4", SignInStanding::failing); // the account's share is full
    submit(4, "127.0.0.5", SignInStanding::failing);
    EXPECT_EQ(outcome["127.0.0.5#4"], "refused at once");
    submit(5, "127.0.0.10", SignInStanding::fresh);
    submit(6, "127.0.0.11", SignInStanding::known);
    EXPECT_FALSE(outcome.contains("127.0.0.10#5"));
    EXPECT_FALSE(outcome.contains("127.0.0.11#6"));
    EXPECT_EQ(worker.queued(), 3);
    worker.pause(false);
    ASSERT_TRUE(waitUntil([&] { return outcome.size() == 6; }));
    EXPECT_EQ(outcome["127.0.0.10#5"], "checked");
    EXPECT_EQ(outcome["127.0.0.11#6"], "checked");
}

TEST(SignInWorkerTest, AnAddressKnownForTheAccountGoesFirst)
{
    PausedSignInWorker paused(SignInQueueLimits{3, 1, kOneAccountForAll});
    SignInWorker &worker = paused.worker;
    std::map<std::string, std::string> outcome; // "address#connection" -> "checked" or the refusal's code
    std::vector<std::string> order;             // as the answers came
    auto submit = [&](std::uint64_t connection, const std::string &address, SignInStanding standing) {
        submitNotingOutcome(worker, outcome, connection, address, standing, &order);
    };
    // New addresses (no failures yet) fill the queue, one check each, as a crowd does at first.
    submit(1, "127.0.0.2", SignInStanding::fresh);
    submit(2, "127.0.0.3", SignInStanding::fresh);
    submit(3, "127.0.0.4", SignInStanding::fresh);
    // The owner, where they signed in before, takes the room of one of them...
    submit(4, "127.0.0.10", SignInStanding::known);
    EXPECT_FALSE(outcome.contains("127.0.0.10#4"));
    // ...and neither a new address nor one with failures takes the owner's.
    submit(5, "127.0.0.5", SignInStanding::fresh);
    submit(6, "127.0.0.6", SignInStanding::failing);
    EXPECT_EQ(outcome["127.0.0.5#5"], "refused at once");
    EXPECT_EQ(outcome["127.0.0.6#6"], "refused at once");
    // The owner's check runs first; the crowd's after it.
    worker.pause(false);
    ASSERT_TRUE(waitUntil([&] { return order.size() == 4; }));
    EXPECT_EQ(outcome["127.0.0.10#4"], "checked");
    const auto owner = std::find(order.begin(), order.end(), "127.0.0.10#4");
    ASSERT_NE(owner, order.end());
    for (auto it = owner + 1; it != order.end(); ++it)
        EXPECT_EQ(outcome[*it], "checked") << *it;
    EXPECT_LE(owner - order.begin(), 1) << "only the check displaced for it may be answered before";
}

} // namespace
} // namespace veltrana::backend::test
