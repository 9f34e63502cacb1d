// What the network front does under pressure, tried from loopback with several source
// addresses as an attacker would: large frames from sockets that never sign in, bodies held
// before any check, connections that never sign in crowding the cap, sign-ins looped with
// right and wrong passwords.

#include "tests/backend/server/server_fixture.h"

#include "backend/common/json_codec.h"
#include "backend/server/connection_table.h"
#include "backend/server/front_budget.h"
#include "backend/server/sign_in_throttle.h"
#include "backend/server/sign_in_worker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

namespace veltrana::backend::test {
namespace {

// A JSON array of zeros taking about `bytes`: cheap to send, costly to parse.
std::string zeros(std::size_t bytes)
{
    std::string text = "[";
    while (text.size() + 2 < bytes)
        text += "0,";
    return text + "0]";
}

// The status line and head of an HTTP answer, once it has come.
QByteArray answerHead(RawSocket &socket)
{
    return socket.readUntil([](const QByteArray &b) { return b.contains("\r\n\r\n"); });
}

wire::Frame signInOver(RawSocket &socket, const std::string &email, const std::string &password, std::int64_t id)
{
    socket.sendText(wire::encodeFrame(
        wire::Frame{id, "signIn", Map{{"email", Value(email)}, {"password", Value(password)}}}));
    const auto answer = socket.readWireFrame();
    return answer ? *answer : wire::Frame{id, "timeout", {}};
}

TEST(FrontHardeningTest, ConnectionsWithoutAnIdentitySendOnlySmallFrames)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    const std::string large = zeros(200 * 1024);

    // Not signed in: closed (1009) before the message is read whole.
    RawSocket stranger(backend.port, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(stranger.upgrade());
    stranger.sendText(large);
    const auto closeCode = stranger.readCloseCode();
    ASSERT_TRUE(closeCode);
    EXPECT_EQ(*closeCode, 1009);
    EXPECT_TRUE(stranger.waitClosed());

    // Signed in: the same message is read and answered (it is no request), and the
    // connection stays.
    RawSocket member(backend.port);
    ASSERT_TRUE(member.upgrade());
    ASSERT_EQ(codeOf(signInOver(member, "ann@example.com", "correct horse", 1)), "ok");
    member.sendText(large);
    const auto answer = member.readWireFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, "error");
    member.sendText(wire::encodeFrame(wire::Frame{2, "token", Map{{"idToken", Value("")}}}));
    const auto reply = member.readWireFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(codeOf(*reply), "ok");
}

TEST(FrontHardeningTest, ALargeFrameIsParsedWithoutHoldingUpOtherClients)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    RawClient sender(backend.url());
    ASSERT_EQ(codeOf(sender.signIn("ann@example.com")), "ok");
    RawClient other(backend.url());
    NetworkFront &front = backend.server->front();

    front.pauseAsideWork(true);
    const std::string token(300 * 1024, 'x');
    sender.sendText(QByteArray::fromStdString(R"({"id":70,"type":"token","idToken":")" + token + "\"}"));
    ASSERT_TRUE(waitUntil([&] { return front.asideWorkWaiting() == 1; }));
    // While it waits to be parsed, everyone else is served.
    EXPECT_EQ(codeOf(other.request("token", Map{{"idToken", Value("")}})), "ok");
    EXPECT_EQ(front.asideWorkWaiting(), 1);

    front.pauseAsideWork(false);
    const auto answer = sender.nextFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 70);
    EXPECT_EQ(codeOf(*answer), "unauthenticated");
}

TEST(FrontHardeningTest, SmallRoutesAreAnsweredFromTheHeadBeforeTheirBody)
{
    TestBackend backend;
    const auto head = [](const QByteArray &route, const QByteArray &type, int length) {
        return "POST " + route + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\nContent-Length: "
               + QByteArray::number(length) + "\r\n\r\n";
    };
    struct Case
    {
        const char *what;
        QByteArray head;
        QByteArray status;
    };
    const std::vector<Case> cases{
        {"assistant call without a token", head("/mcp", "application/json", 200'000), "HTTP/1.1 401"},
        {"assistant call over its route's cap", head("/mcp", "application/json", 1'000'000), "HTTP/1.1 413"},
        {"assistant call from a foreign page",
         "POST /mcp HTTP/1.1\r\nHost: x\r\nOrigin: https://evil.example\r\nContent-Type: application/json\r\n"
         "Authorization: Bearer abc\r\nContent-Length: 100000\r\n\r\n",
         "HTTP/1.1 403"},
        {"token request that is no form", head("/oauth/token", "text/plain", 10'000), "HTTP/1.1 400"},
        {"token request over its route's cap", head("/oauth/token", "application/x-www-form-urlencoded", 900'000),
         "HTTP/1.1 413"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RawSocket socket(backend.port);
        socket.write(c.head); // and never the body
        const QByteArray answer = answerHead(socket);
        EXPECT_TRUE(answer.startsWith(c.status)) << answer.left(200).toStdString();
    }
    EXPECT_EQ(backend.server->front().heldBodyBytes(), 0);
}

TEST(FrontHardeningTest, ConnectionsWithoutAnIdentityCannotCrowdOutOthers)
{
    ServerLimits limits;
    limits.maxConnections = 8;
    limits.reservedForSignedInPercent = 25; // 2 kept for signed-in connections
    TestBackend backend(limits);
    backend.addUser("ann@example.com");
    NetworkFront &front = backend.server->front();
    RawClient ann(backend.url());
    ASSERT_EQ(codeOf(ann.signIn("ann@example.com")), "ok");
    ASSERT_TRUE(waitUntil([&] { return front.connectionCount() == 1 && front.untrustedConnectionCount() == 0; }));

    // Two addresses open connections that never sign in, more than the cap could take.
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int i = 0; i < 5; ++i)
        crowd.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.2")));
    for (int i = 0; i < 4; ++i)
        crowd.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.3")));
    // The last one found the share full with its own address as busy as any: refused.
    EXPECT_TRUE(crowd.back()->waitClosed());
    EXPECT_LE(front.untrustedConnectionCount(), 6);
    // The oldest of the busiest address made room for the other address.
    EXPECT_TRUE(crowd[0]->waitClosed());
    EXPECT_TRUE(crowd[1]->waitClosed());

    // A newcomer from a third address is served, by the room the crowd's oldest make.
    RawSocket newcomer(backend.port, QStringLiteral("127.0.0.4"));
    newcomer.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(newcomer.readAnswer().startsWith("HTTP/1.1 200"));
    EXPECT_LE(front.connectionCount(), front.connectionCap());
    // The signed-in client was never touched.
    EXPECT_TRUE(ann.isConnected());
    EXPECT_EQ(codeOf(ann.request("token", Map{{"idToken", Value("")}})), "ok");
}

TEST(FrontHardeningTest, StrangersFailingFromOtherAddressesNeverLockTheOwnerOut)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    std::vector<std::unique_ptr<RawSocket>> strangers;
    for (const char *from : {"127.0.0.2", "127.0.0.3"}) {
        strangers.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(from)));
        ASSERT_TRUE(strangers.back()->upgrade());
    }
    std::int64_t id = 1;
    for (int round = 0; round < 6; ++round) {
        for (auto &stranger : strangers) {
            if (id > 1)
                backend.clock.advanceMillis(61'000); // past every wait: each guess is checked
            EXPECT_EQ(codeOf(signInOver(*stranger, "ann@example.com", "guess", id++)), "unauthenticated");
        }
    }
    // Right after the last guess, the owner signs in from an address without failures, at
    // the account's slower pace; the strangers still wait.
    backend.clock.advanceMillis(2'000);
    RawClient owner(backend.url());
    EXPECT_EQ(codeOf(owner.signIn("ann@example.com")), "ok");
    for (auto &stranger : strangers)
        EXPECT_EQ(codeOf(signInOver(*stranger, "ann@example.com", "correct horse", id++)), "resource-exhausted");
}

TEST(FrontHardeningTest, ACrowdOfNewAddressesNeverKeepsTheOwnerOutWhereTheySignedInBefore)
{
    ServerLimits limits;
    limits.maxQueuedSignIns = 4;
    limits.maxQueuedSignInsPerAddress = 1;
    TestBackend backend(limits);
    backend.addUser("ann@example.com");
    RawClient owner(backend.url());
    ASSERT_EQ(codeOf(owner.signIn("ann@example.com")), "ok");

    // Addresses that have not failed yet fill the sign-in queue while the checks are held.
    SignInWorker &checks = backend.services->signIns();
    checks.pause(true);
    std::vector<std::unique_ptr<RawSocket>> strangers;
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        strangers.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(from)));
        ASSERT_TRUE(strangers.back()->upgrade());
        strangers.back()->sendText(R"({"id":1,"type":"signIn","email":"ann@example.com","password":"guess"})");
    }
    ASSERT_TRUE(waitUntil([&] { return checks.queued() == 4; }));

    // The owner signs in again from where they did before: queued in a stranger's place.
    RawClient again(backend.url());
    again.sendText(R"({"id":7,"type":"signIn","email":"ann@example.com","password":"correct horse"})");
    int displaced = 0;
    ASSERT_TRUE(waitUntil([&] {
        for (auto &stranger : strangers)
            if (const auto frame = stranger->readWireFrame(0))
                displaced += codeOf(*frame) == "resource-exhausted" ? 1 : 0;
        return displaced == 1;
    }));
    checks.pause(false);
    const auto answer = again.nextFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, 7);
    EXPECT_EQ(codeOf(*answer), "ok") << answer->body.find("message")->asString();
}

// One account's sign-ins, from the addresses it is known at (looping its right password) or
// from a crowd of new addresses (guessing it), wait in a share of the queue of their own, and
// another member's first sign-in comes after one of their checks at most, not after all of them.
TEST(FrontHardeningTest, OneAccountsCrowdNeverHoldsAnotherMembersFirstSignIn)
{
    struct Case
    {
        const char *what;
        SignInStanding standing;
        const char *password;
        int latestTurn; // the most checks of the crowd that may run before the member's
    };
    const ServerLimits defaults;
    const Case cases[] = {
        {"one account from its known addresses", SignInStanding::known, "correct horse", 1},
        {"a crowd guessing one account from new addresses", SignInStanding::fresh, "guess", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestBackend backend;
        backend.addUser("ann@example.com");
        backend.addUser("bob@example.com");
        SignInWorker &checks = backend.services->signIns();
        checks.pause(true);
        std::vector<std::string> answered;
        int refusedAtOnce = 0;
        const int crowd = 12;
        for (int i = 0; i < crowd; ++i) {
            try {
                checks.submit(std::uint64_t(100 + i), "127.0.0." + std::to_string(2 + i), "ann@example.com",
                              c.password, [&](auto, auto) { answered.push_back("crowd"); }, c.standing);
            } catch (const BackendError &error) {
                EXPECT_EQ(error.code(), ErrorCode::ResourceExhausted);
                ++refusedAtOnce;
            }
        }
        EXPECT_EQ(refusedAtOnce, crowd - defaults.maxQueuedSignInsPerAccount);
        checks.submit(200, "127.0.1.1", "bob@example.com", "correct horse",
                      [&](auto result, auto) { answered.push_back(result ? "member" : "member refused"); },
                      SignInStanding::fresh);
        checks.pause(false);
        ASSERT_TRUE(waitUntil([&] { return int(answered.size()) == crowd - refusedAtOnce + 1; }, 20000));
        const auto member = std::find(answered.begin(), answered.end(), "member");
        ASSERT_NE(member, answered.end());
        EXPECT_LE(member - answered.begin(), c.latestTurn);
    }
}

// A crowd of new addresses guessing an account asks again as soon as it is told the queue is
// full: that costs each of them as a failure would, so that only the account's own pace lets
// them in, and its owner's first sign-in from a new address still finds a place.
TEST(FrontHardeningTest, ACrowdAskingAgainAtOnceNeverKeepsTheOwnerOutOfTheAccountsShare)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    SignInWorker &checks = backend.services->signIns();
    const int share = backend.limits.maxQueuedSignInsPerAccount;
    std::vector<std::unique_ptr<RawSocket>> strangers;
    for (int i = 0; i < 2 * share; ++i) {
        strangers.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.%1").arg(i + 2)));
        ASSERT_TRUE(strangers.back()->upgrade());
    }
    std::int64_t id = 1;
    // The strangers whose checks wait, and the code of each one's answer since its last guess.
    std::set<RawSocket *> waiting;
    std::map<RawSocket *, std::string> answered;
    int answers = 0;
    const auto collect = [&] {
        for (auto &stranger : strangers) {
            if (const auto frame = stranger->readWireFrame(0)) {
                answered[stranger.get()] = codeOf(*frame);
                waiting.erase(stranger.get());
                ++answers;
            }
        }
    };
    // A guess is answered at once, waits in the queue, or takes the place of another's check
    // there (which is answered): its code when answered.
    const auto guess = [&](RawSocket &stranger) {
        const int before = answers + checks.queued();
        answered.erase(&stranger);
        stranger.sendText(wire::encodeFrame(
            wire::Frame{id++, "signIn", Map{{"email", Value("ann@example.com")}, {"password", Value("guess")}}}));
        EXPECT_TRUE(waitUntil([&] {
            collect();
            return answers + checks.queued() > before;
        }));
        const auto it = answered.find(&stranger);
        if (it != answered.end())
            return std::optional<std::string>(it->second);
        waiting.insert(&stranger);
        return std::optional<std::string>();
    };
    // Every stranger guesses while the checks are held: the account's share takes some, the
    // others are told the queue is full and ask again at once.
    const auto guessAll = [&] {
        checks.pause(true);
        for (auto &stranger : strangers)
            if (guess(*stranger) == "resource-exhausted")
                guess(*stranger);
    };
    const auto runChecks = [&] {
        checks.pause(false);
        EXPECT_TRUE(waitUntil([&] {
            collect();
            return waiting.empty();
        }));
    };
    guessAll();
    runChecks();

    // They guess again, and meanwhile the owner signs in from an address he has not used.
    guessAll();
    RawSocket owner(backend.port, QStringLiteral("127.0.1.1"));
    ASSERT_TRUE(owner.upgrade());
    owner.sendText(R"({"id":1,"type":"signIn","email":"ann@example.com","password":"correct horse"})");
    runChecks();
    const auto answer = owner.readWireFrame();
    ASSERT_TRUE(answer);
    EXPECT_EQ(codeOf(*answer), "ok") << answer->body.find("message")->asString();
}

TEST(FrontHardeningTest, SignInsWithTheRightPasswordArePacedToo)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    RawClient client(backend.url());
    const SignInThrottleSettings settings;
    for (int i = 0; i < settings.accountSuccessBurst; ++i)
        ASSERT_EQ(codeOf(client.signIn("ann@example.com")), "ok") << i;
    // Answered at once, without a password check, until the pace allows another.
    const auto held = client.signIn("ann@example.com");
    EXPECT_EQ(codeOf(held), "resource-exhausted");
    EXPECT_EQ(held.mapField("details").find("authCode")->asString(), "too-many-requests");
    backend.clock.advanceMillis(settings.accountSuccessIntervalMs);
    EXPECT_EQ(codeOf(client.signIn("ann@example.com")), "ok");
}

TEST(FrontHardeningTest, QueriesAreDecodedOneWayEverywhere)
{
    TestBackend backend;
    const std::string ann = backend.addUser("ann@example.com");
    RawClient client(backend.url());
    const auto signedIn = client.signIn("ann@example.com");
    const QByteArray token = QByteArray::fromStdString(signedIn.field("result").asMap().find("idToken")->asString());
    const auto upload = [&](const QByteArray &query) {
        RawSocket socket(backend.port);
        socket.write("POST /v0/upload?" + query + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token
                     + "\r\nContent-Length: 2\r\n\r\nhi");
        return socket.readAnswer();
    };
    // Standard clients write a blank in a query as "+".
    const QByteArray stored =
        upload("path=users%2F" + QByteArray::fromStdString(ann) + "%2Fnote.txt&contentType=text%2Fplain%3B+charset%3Dutf-8");
    ASSERT_TRUE(stored.startsWith("HTTP/1.1 200")) << stored.toStdString();
    EXPECT_TRUE(stored.contains(R"("contentType":"text/plain; charset=utf-8")")) << stored.toStdString();
    // The download address the answer carries is read back the same way.
    const Value answer = fromJsonText(stored.mid(stored.indexOf("\r\n\r\n") + 4).toStdString());
    const QUrl download(QString::fromStdString(answer.asMap().find("downloadUrl")->asString()));
    RawSocket fetch(backend.port);
    fetch.write("GET " + download.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const QByteArray fetched = fetch.readAnswer();
    EXPECT_TRUE(fetched.startsWith("HTTP/1.1 200")) << fetched.left(200).toStdString();
    EXPECT_TRUE(fetched.endsWith("\r\n\r\nhi"));
    // A malformed escape is refused, not guessed at.
    EXPECT_TRUE(upload("path=users%2F" + QByteArray::fromStdString(ann) + "%2Fx.txt&contentType=text%2").startsWith("HTTP/1.1 400"));
}


QByteArray healthOver(RawSocket &socket)
{
    socket.write("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    return socket.readAnswer();
}

// The text frames that have arrived on the socket by now.
int textFramesArrived(RawSocket &socket)
{
    int count = 0;
    while (const auto frame = socket.readFrame(0))
        count += frame->opcode == 1 ? 1 : 0;
    return count;
}

// Advances the clock a second at a time, so that the budgets refill, until every socket of
// the crowd has had each of its frames answered (`answeredBefore` of them already counted);
// gives up after a minute.
testing::AssertionResult everyFrameAnsweredAsBudgetsRefill(TestBackend &backend,
                                                           const std::vector<std::unique_ptr<RawSocket>> &crowd,
                                                           int framesEach, int answeredBefore = 0)
{
    int answered = answeredBefore;
    const int expected = int(crowd.size()) * framesEach;
    const bool all = waitUntil(
        [&] {
            backend.clock.advanceMillis(1000);
            for (const auto &socket : crowd)
                answered += textFramesArrived(*socket);
            return answered == expected;
        },
        60000);
    if (all)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << answered << " of " << expected << " frames answered";
}

TEST(FrontHardeningTest, BytesWithoutAnIdentityAreBudgetedBeforeTheyAreParsed)
{
    ServerLimits limits;
    limits.maxSignedOutFrameBytes = 16 * 1024;
    limits.signedOutBytesPerSecond = 8 * 1024;            // bursts of a frame and a little
    limits.signedOutBytesPerSecondPerAddress = 16 * 1024; // 32 KiB
    limits.signedOutBytesPerSecondInAll = 32 * 1024;      // 64 KiB
    TestBackend backend(limits);
    backend.addUser("ann@example.com");
    NetworkFront &front = backend.server->front();

    // Four addresses, three sockets each, never signing in, sending frames back to back.
    constexpr int kFrames = 6;
    const std::string frame = zeros(15 * 1024);
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (const char *from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 3; ++i) {
            crowd.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(from)));
            ASSERT_TRUE(crowd.back()->upgrade());
            for (int f = 0; f < kFrames; ++f)
                crowd.back()->sendText(frame);
        }
    }
    // Each is read until its budget, or its address's, is spent; then it is not read on
    // (the clock stands still).
    ASSERT_TRUE(waitUntil([&] { return front.readsHeld() == int(crowd.size()); }, 15000)) << front.readsHeld();

    // Meanwhile a newcomer signs in and the health check answers.
    RawClient newcomer(backend.url());
    EXPECT_EQ(codeOf(newcomer.signIn("ann@example.com")), "ok");
    RawSocket health(backend.port, QStringLiteral("127.0.0.6"));
    EXPECT_TRUE(healthOver(health).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(front.readsHeld(), int(crowd.size()));

    // As the budgets refill, every frame is read and answered: paced, not dropped.
    EXPECT_TRUE(everyFrameAnsweredAsBudgetsRefill(backend, crowd, kFrames));
}

TEST(FrontHardeningTest, SignedInBytesAreBudgetedPerAddressAndInAll)
{
    ServerLimits limits;
    limits.maxFrameBytes = 16 * 1024;                // bursts of the largest message: 36 KiB
    limits.bytesPerSecondPerAddress = 16 * 1024;     // 36 KiB
    limits.bytesPerSecondInAll = 32 * 1024;          // 64 KiB
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    NetworkFront &front = backend.server->front();

    // Four addresses, three signed-in sockets each (one account per address, far within its
    // own budget and the connection's), sending frames back to back.
    constexpr int kFrames = 6;
    const std::string frame = zeros(15 * 1024);
    const std::vector<const char *> addresses{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (std::size_t a = 0; a < addresses.size(); ++a) {
        const std::string email = "crowd" + std::to_string(a) + "@example.com";
        backend.addUser(email);
        for (int i = 0; i < 3; ++i) {
            crowd.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(addresses[a])));
            ASSERT_TRUE(crowd.back()->upgrade());
            ASSERT_EQ(codeOf(signInOver(*crowd.back(), email, "correct horse", 1)), "ok");
        }
    }
    for (auto &socket : crowd)
        for (int f = 0; f < kFrames; ++f)
            socket->sendText(frame);
    // Each is read until its address's budget, or the total, is spent (the clock stands still).
    ASSERT_TRUE(waitUntil([&] { return front.readsHeld() == int(crowd.size()); }, 15000)) << front.readsHeld();

    // A member from an address that sends little is read from meanwhile, as is a newcomer.
    RawClient member(backend.url());
    ASSERT_EQ(codeOf(member.signIn("ann@example.com")), "ok");
    EXPECT_EQ(codeOf(member.request("get", Map{{"path", Value("users/" + ann + "/workspacePrefs/n")}})), "ok");
    RawSocket health(backend.port, QStringLiteral("127.0.0.6"));
    EXPECT_TRUE(healthOver(health).startsWith("HTTP/1.1 200"));
    EXPECT_EQ(front.readsHeld(), int(crowd.size()));

    // As the budgets refill, every frame is read and answered.
    EXPECT_TRUE(everyFrameAnsweredAsBudgetsRefill(backend, crowd, kFrames));
}

TEST(FrontHardeningTest, ACrowdTakesNoMoreAtOnceThanTheTotalAllows)
{
    // The largest message allowed stays at its default (16 MiB): a crowd of addresses must
    // not get that much past a small total at once.
    ServerLimits limits;
    limits.bytesPerSecondInAll = 256 * 1024;
    TestBackend backend(limits);
    NetworkFront &front = backend.server->front();

    // Eight addresses, two signed-in sockets each, each sending 12 frames of 15 KiB back to
    // back: 2.8 MiB in all, far within each address's, account's and connection's own budget.
    constexpr int kFrames = 12;
    constexpr std::int64_t kFrameBytes = 15 * 1024;
    const std::string frame = zeros(std::size_t(kFrameBytes));
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (int a = 0; a < 8; ++a) {
        const std::string email = "crowd" + std::to_string(a) + "@example.com";
        backend.addUser(email);
        for (int i = 0; i < 2; ++i) {
            crowd.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.%1").arg(a + 2)));
            ASSERT_TRUE(crowd.back()->upgrade());
            ASSERT_EQ(codeOf(signInOver(*crowd.back(), email, "correct horse", 1)), "ok");
        }
    }
    for (auto &socket : crowd)
        for (int f = 0; f < kFrames; ++f)
            socket->sendText(frame);

    // The clock stands still: what is read is what the budgets let through at once. Each
    // connection is held once its address has spent its share and the total is spent.
    int answered = 0;
    const int sent = int(crowd.size()) * kFrames;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto &socket : crowd)
                answered += textFramesArrived(*socket);
            return front.readsHeld() == int(crowd.size()) || answered == sent;
        },
        15000))
        << front.readsHeld() << " held, " << answered << " answered";
    // At once: the shares (the total's second between them) and a quarter of a second of the
    // total, and a frame each read as it was let through.
    const std::int64_t most = limits.bytesPerSecondInAll * 5 / 4 + std::int64_t(crowd.size()) * kFrameBytes;
    EXPECT_LE(answered * kFrameBytes, most) << answered << " of " << sent << " frames answered at once";

    // As the budgets refill, every frame is read and answered.
    EXPECT_TRUE(everyFrameAnsweredAsBudgetsRefill(backend, crowd, kFrames, answered));
}

TEST(FrontHardeningTest, RepliesQueuedForAClientThatDoesNotReadAreBounded)
{
    ServerLimits limits;
    limits.maxSignedOutQueuedBytes = 64 * 1024;
    limits.outputStallMs = 5000;
    TestBackend backend(limits);
    backend.addUser("ann@example.com");
    backend.services->serverDocuments().commit(
        CallerContext::system(), {Write::set(DocumentPath::parse("privacyPolicies/current"),
                                             Map{{"text", Value(std::string(100'000, 'p'))}})});
    NetworkFront &front = backend.server->front();

    // Sockets that never sign in and never read ask for the policy again and again.
    constexpr int kAsks = 100;
    std::vector<std::unique_ptr<RawSocket>> deaf;
    for (const char *from : {"127.0.0.2", "127.0.0.2", "127.0.0.3"}) {
        deaf.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(from), 4096));
        ASSERT_TRUE(deaf.back()->upgrade());
        for (int i = 1; i <= kAsks; ++i)
            deaf.back()->sendText(R"({"id":)" + std::to_string(i) + R"(,"type":"get","path":"privacyPolicies/current"})");
    }
    // Each is read only until its replies pass its bound (with those of the few requests
    // the engine may have been handling at that moment).
    ASSERT_TRUE(waitUntil([&] { return front.readsHeld() == int(deaf.size()); }, 20000))
        << front.readsHeld() << " " << front.queuedOutputBytes();
    EXPECT_LE(front.queuedOutputBytes(), std::int64_t(deaf.size()) * (64 * 1024 + 4 * 101'000));

    RawClient newcomer(backend.url());
    EXPECT_EQ(codeOf(newcomer.signIn("ann@example.com")), "ok");
    RawSocket health(backend.port, QStringLiteral("127.0.0.4"));
    EXPECT_TRUE(healthOver(health).startsWith("HTTP/1.1 200"));

    // Staying over it, with nothing taken meanwhile, closes them, and what they held goes.
    for (auto &socket : deaf)
        EXPECT_TRUE(socket->waitClosed(20000));
    EXPECT_TRUE(waitUntil([&] { return front.queuedOutputBytes() == 0; }));
    EXPECT_TRUE(newcomer.isConnected());
}

TEST(FrontHardeningTest, UnfinishedMessagesAreBoundedPerAccountAndHaveADeadline)
{
    ServerLimits limits;
    limits.maxUnfinishedBytesPerAccount = 48 * 1024;
    limits.unfinishedMessageTimeoutMs = 2000;
    TestBackend backend(limits);
    backend.addUser("ann@example.com");
    NetworkFront &front = backend.server->front();
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (int i = 0; i < 3; ++i) {
        sockets.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.2")));
        ASSERT_TRUE(sockets.back()->upgrade());
        ASSERT_EQ(codeOf(signInOver(*sockets.back(), "ann@example.com", "correct horse", 1)), "ok");
    }
    // Each socket of the account starts a message of 20 KiB and never ends it.
    const QByteArray piece(20 * 1024, 'x');
    sockets[0]->sendFrame(piece, true, 1, false);
    ASSERT_TRUE(waitUntil([&] { return front.unfinishedMessageBytes() == 20 * 1024; }));
    sockets[1]->sendFrame(piece, true, 1, false);
    ASSERT_TRUE(waitUntil([&] { return front.unfinishedMessageBytes() == 40 * 1024; }));
    // The third would pass the account's bound: closed (try again later).
    sockets[2]->sendFrame(piece, true, 1, false);
    const auto overCode = sockets[2]->readCloseCode();
    ASSERT_TRUE(overCode);
    EXPECT_EQ(*overCode, 1013);
    EXPECT_LE(front.unfinishedMessageBytes(), 48 * 1024);

    // The others are closed at their message's deadline, and give their bytes back.
    for (int i = 0; i < 2; ++i) {
        const auto code = sockets[i]->readCloseCode(15000);
        ASSERT_TRUE(code) << i;
        EXPECT_EQ(*code, 1008);
    }
    EXPECT_TRUE(waitUntil([&] { return front.unfinishedMessageBytes() == 0; }, 20000));

    // A message in pieces that ends in time is served.
    RawSocket member(backend.port, QStringLiteral("127.0.0.3"));
    ASSERT_TRUE(member.upgrade());
    ASSERT_EQ(codeOf(signInOver(member, "ann@example.com", "correct horse", 1)), "ok");
    member.sendFrame(R"({"id":5,"type":"token",)", true, 1, false);
    member.sendFrame(R"("idToken":""})", true, 0, true);
    const auto reply = member.readWireFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 5);
    EXPECT_EQ(codeOf(*reply), "ok");
}

// Clients that answer the server's close frame and then keep their sockets open, silent:
// the server waits for them to hang up only for its close deadline, then drops them, and
// goes on serving.
TEST(FrontHardeningTest, ClientsThatAnswerTheCloseButNeverHangUpAreDropped)
{
    ServerLimits limits;
    limits.signInDeadlineMs = 300;
    limits.handshakeTimeoutMs = 1000;
    TestBackend backend(limits);
    NetworkFront &front = backend.server->front();
    std::vector<std::unique_ptr<RawSocket>> sockets;
    std::vector<int> held; // each socket's connection, kept open whatever Qt does with its own
    for (int i = 0; i < 8; ++i) {
        sockets.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.%1").arg(2 + i % 4)));
        ASSERT_TRUE(sockets.back()->upgrade());
        held.push_back(::dup(sockets.back()->descriptor()));
        ASSERT_GE(held.back(), 0);
    }
    // None signs in: each is sent "Sign in first", answers it, and says nothing more.
    for (auto &socket : sockets) {
        const auto frame = socket->readFrame();
        ASSERT_TRUE(frame);
        ASSERT_EQ(frame->closeCode(), 1008);
        socket->sendFrame(frame->payload.left(2), true, 8);
    }
    EXPECT_TRUE(waitUntil([&] { return front.connectionCount() == 0; }, 20000));
    for (const int fd : held)
        ::close(fd);

    RawSocket after(backend.port, QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(after.upgrade());
    after.sendText(R"({"id":1,"type":"token","idToken":""})");
    const auto reply = after.readWireFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->id, 1);
}

TEST(FrontHardeningTest, BodiesCountWhatHasArrivedAndKeepAShareForAddressesThatBehave)
{
    ServerLimits limits;
    limits.maxHeldBodyBytesPerAddress = 20'000;
    limits.maxHeldBodyBytes = 40'000; // the last 10,000 for addresses holding nothing else
    limits.bodyProgressTimeoutMs = 60'000;
    TestBackend backend(limits);
    NetworkFront &front = backend.server->front();
    const auto tokenRequest = [](int length) {
        return "POST /oauth/token HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: "
               + QByteArray::number(length) + "\r\n\r\n";
    };

    // Bodies announced and never sent hold nothing, from however many addresses.
    std::vector<std::unique_ptr<RawSocket>> announced;
    for (int i = 2; i <= 9; ++i) {
        announced.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.%1").arg(i)));
        announced.back()->write(tokenRequest(10'000));
    }
    RawSocket behaved(backend.port, QStringLiteral("127.0.0.10"));
    behaved.write(tokenRequest(10) + "grant_type");
    EXPECT_TRUE(answerHead(behaved).startsWith("HTTP/1.1 400"));
    EXPECT_EQ(front.heldBodyBytes(), 0);

    // Bodies on their way count what has come: one address up to its share...
    const auto partly = [&](const QString &from) {
        auto socket = std::make_unique<RawSocket>(backend.port, from);
        socket->write(tokenRequest(10'000) + QByteArray(9'000, 'a'));
        return socket;
    };
    auto first = partly(QStringLiteral("127.0.0.11"));
    auto second = partly(QStringLiteral("127.0.0.11"));
    ASSERT_TRUE(waitUntil([&] { return front.heldBodyBytes() == 18'000; }));
    auto third = partly(QStringLiteral("127.0.0.11"));
    EXPECT_TRUE(answerHead(*third).startsWith("HTTP/1.1 429"));
    // ...another up to three quarters of the total, past which it is refused...
    auto fourth = partly(QStringLiteral("127.0.0.12"));
    ASSERT_TRUE(waitUntil([&] { return front.heldBodyBytes() == 27'000; }));
    auto fifth = partly(QStringLiteral("127.0.0.12"));
    EXPECT_TRUE(answerHead(*fifth).startsWith("HTTP/1.1 429"));
    // ...while an address holding nothing else still gets the last quarter.
    auto newcomer = partly(QStringLiteral("127.0.0.13"));
    ASSERT_TRUE(waitUntil([&] { return front.heldBodyBytes() == 36'000; }));
    newcomer->write(QByteArray(1'000, 'a'));
    EXPECT_TRUE(answerHead(*newcomer).startsWith("HTTP/1.1 400"));
    EXPECT_TRUE(waitUntil([&] { return front.heldBodyBytes() == 27'000; }));

    // A webhook's token is checked from the head, before its body is read.
    RawSocket hook(backend.port, QStringLiteral("127.0.0.14"));
    hook.write("POST /v0/hooks/not-a-token HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
               "Content-Length: 1000\r\n\r\n");
    EXPECT_TRUE(answerHead(hook).startsWith("HTTP/1.1 404"));
}

TEST(FrontHardeningTest, AnAccountHoldsAHandfulOfConnections)
{
    ServerLimits limits;
    limits.maxConnectionsPerAccount = 3;
    TestBackend backend(limits);
    backend.addUser("ann@example.com");
    RawClient first(backend.url());
    const std::string token = idTokenOf(first.signIn("ann@example.com"));
    std::vector<std::unique_ptr<RawClient>> devices;
    std::vector<std::string> codes;
    for (int i = 0; i < 4; ++i) {
        devices.push_back(std::make_unique<RawClient>(backend.url()));
        codes.push_back(codeOf(devices.back()->request("token", Map{{"idToken", Value(token)}})));
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"ok", "ok", "resource-exhausted", "resource-exhausted"}));
    // The refused connection stays, without the identity.
    EXPECT_EQ(codeOf(devices[2]->request("get", Map{{"path", Value("users/x")}})), "unauthenticated");
    // A device that signs out makes room.
    EXPECT_EQ(codeOf(devices[0]->request("token", Map{{"idToken", Value("")}})), "ok");
    EXPECT_EQ(codeOf(devices[2]->request("token", Map{{"idToken", Value(token)}})), "ok");
    RawSocket health(backend.port, QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(healthOver(health).startsWith("HTTP/1.1 200"));
}

TEST(FrontHardeningTest, TokenFramesArePaced)
{
    TestBackend backend;
    backend.addUser("ann@example.com");
    RawClient client(backend.url());
    const std::string token = idTokenOf(client.signIn("ann@example.com"));
    const ServerLimits limits;
    for (int i = 0; i < limits.tokenBurst; ++i)
        ASSERT_EQ(codeOf(client.request("token", Map{{"idToken", Value(token)}})), "ok") << i;
    const auto held = client.request("token", Map{{"idToken", Value(token)}});
    EXPECT_EQ(codeOf(held), "resource-exhausted");
    EXPECT_EQ(held.mapField("details").find("authCode")->asString(), "too-many-requests");
    backend.clock.advanceMillis(std::int64_t(1000 / limits.tokensPerSecond));
    EXPECT_EQ(codeOf(client.request("token", Map{{"idToken", Value(token)}})), "ok");
}

TEST(FrontHardeningTest, NoAddressLocksNewcomersOutWhenTheCapIsNear)
{
    struct Case
    {
        const char *what;
        int cap;
        int reservedPercent;
        std::vector<const char *> holders; // one connection each, in order
        bool signIn;                        // whether the holders sign in
    };
    const std::vector<Case> cases{
        {"one idle connection from each of many addresses", 8, 25,
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}, false},
        {"one address signed in on every place", 6, 50,
         {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ServerLimits limits;
        limits.maxConnections = c.cap;
        limits.reservedForSignedInPercent = c.reservedPercent;
        TestBackend backend(limits);
        backend.addUser("ann@example.com");
        std::vector<std::unique_ptr<RawSocket>> holders;
        for (const char *from : c.holders) {
            holders.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(from)));
            ASSERT_TRUE(holders.back()->upgrade());
            if (c.signIn) {
                ASSERT_EQ(codeOf(signInOver(*holders.back(), "ann@example.com", "correct horse", 1)), "ok");
            }
        }
        // A newcomer from an address of its own is served: the oldest holder made room.
        RawSocket newcomer(backend.port, QStringLiteral("127.0.0.9"));
        EXPECT_TRUE(healthOver(newcomer).startsWith("HTTP/1.1 200"));
        EXPECT_TRUE(holders.front()->waitClosed());
        EXPECT_LE(backend.server->front().connectionCount(), c.cap);
    }
}

// A crowd at the cap takes turns among itself: a member's signed-in connections that sit idle
// keep their places, though his address holds more connections than any of the crowd's.
TEST(FrontHardeningTest, ACrowdAtTheCapNeverEndsAMembersSignedInConnection)
{
    ServerLimits limits;
    limits.maxConnections = 6;
    limits.reservedForSignedInPercent = 0;
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    std::vector<std::unique_ptr<RawSocket>> member;
    for (int i = 0; i < 3; ++i) {
        member.push_back(std::make_unique<RawSocket>(backend.port, QStringLiteral("127.0.0.2")));
        ASSERT_TRUE(member.back()->upgrade());
        ASSERT_EQ(codeOf(signInOver(*member.back(), "ann@example.com", "correct horse", 1)), "ok");
    }
    std::vector<std::unique_ptr<RawSocket>> crowd;
    for (const char *from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        crowd.push_back(std::make_unique<RawSocket>(backend.port, QString::fromLatin1(from)));
        ASSERT_TRUE(crowd.back()->upgrade());
    }
    ASSERT_TRUE(waitUntil([&] { return backend.server->front().connectionCount() == 6; }));

    // One more from a crowd address that holds as many as any other of the crowd: no room.
    RawSocket more(backend.port, QStringLiteral("127.0.0.3"));
    EXPECT_TRUE(more.waitClosed());
    // A newcomer from an address of its own takes the place of one of the crowd.
    RawSocket newcomer(backend.port, QStringLiteral("127.0.0.9"));
    EXPECT_TRUE(healthOver(newcomer).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(crowd.front()->waitClosed());

    for (std::size_t i = 0; i < member.size(); ++i) {
        member[i]->sendText(wire::encodeFrame(
            wire::Frame{10, "get", Map{{"path", Value("users/" + ann + "/workspacePrefs/n")}}}));
        const auto answer = member[i]->readWireFrame();
        ASSERT_TRUE(answer) << "the member's connection " << i << " was ended";
        EXPECT_EQ(codeOf(*answer), "ok") << i;
    }
}

TEST(FrontBudgetTest, AnIpv6SubnetCountsAsOneAddress)
{
    struct Case
    {
        const char *address;
        const char *key;
    };
    const std::vector<Case> cases{
        {"10.1.2.3", "10.1.2.3"},
        {"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:ffff::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::ffff:10.1.2.3", "10.1.2.3"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(addressKey(c.address), c.key) << c.address;
    }

    ConnectionTable table;
    table.setLimits(ConnectionLimits{100, 2, 0, 10});
    EXPECT_TRUE(table.admit(table.newId(), "2001:db8::1", {}));
    EXPECT_TRUE(table.admit(table.newId(), "2001:db8::2", {}));
    EXPECT_FALSE(table.admit(table.newId(), "2001:db8::3", {})); // the same /64
    EXPECT_TRUE(table.admit(table.newId(), "2001:db8:0:1::1", {}));
}

TEST(FrontBudgetTest, TheCellsOfAddressesAndAccountsGoWithTheirLastConnection)
{
    Tally tally(TallyLimits{0, 0, 1000, 1000, 0});
    std::vector<std::shared_ptr<Tally::Meter>> meters;
    for (int i = 0; i < 300; ++i) {
        meters.push_back(tally.meter("10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100)));
        meters.back()->setAccount("user-" + std::to_string(i));
        meters.back()->add(10);
    }
    // A second connection of the first address and account, which stays.
    const auto stays = tally.meter("10.0.0.0");
    stays->setAccount("user-0");
    stays->add(5);
    // One that changes account lets go of the first one's cell.
    meters[1]->setAccount("other-1");
    EXPECT_EQ(tally.keptCells(), 600u);

    meters.clear();
    EXPECT_EQ(tally.keptCells(), 2u); // the address and account `stays` holds
    EXPECT_EQ(tally.total(), 5);
    EXPECT_EQ(tally.ofAddress("10.0.0.0"), 5);
    EXPECT_EQ(stays->over(), BudgetBound::none);
    EXPECT_EQ(stays->over(996), BudgetBound::address);
}

// Connections that always have more to send, read as a rate budget lets them, the way the
// front reads them: in steps of 10 ms of the clock, each connection first asks whether it may
// read (the holds of many end in the same turn), then those let go read pieces of 64 KiB (the
// front's signed-in piece) while they need not wait. What each had read, and the most read
// in one step.
struct Readers
{
    static constexpr std::int64_t kPiece = 64 * 1024;

    ManualClock clock;
    RateBudget budget;
    std::vector<RateBudget::Meter> meters;
    std::vector<std::int64_t> taken;
    std::int64_t largestStep = 0;
    // When set, each connection sends no more than this in a step of 10 ms, in one piece.
    std::int64_t pace = 0;
    // When set, a connection told to wait asks again only once the wait is over, as the front's
    // do (otherwise every step).
    bool askWhenTold = false;

    explicit Readers(RateLimits limits) : budget(limits, clock) {}

    void add(const std::string &address, const std::string &account)
    {
        meters.emplace_back(budget, address);
        meters.back().setAccount(account);
        taken.push_back(0);
    }
    // Runs for `millis`; `member` (when given) sends `memberBytes` every 100 ms, and the
    // milliseconds it was told to wait add up in the result.
    std::int64_t run(std::int64_t millis, RateBudget::Meter *member = nullptr, std::int64_t memberBytes = 0)
    {
        std::int64_t memberWaited = 0;
        largestStep = 0;
        std::vector<bool> letGo(meters.size());
        std::vector<std::int64_t> askAt(meters.size(), 0);
        for (std::int64_t t = 0; t < millis; t += 10) {
            for (std::size_t i = 0; i < meters.size(); ++i) {
                letGo[i] = false;
                if (askWhenTold && t < askAt[i])
                    continue;
                const std::int64_t wait = meters[i].wait(kPiece);
                letGo[i] = wait == 0;
                askAt[i] = t + wait;
            }
            std::int64_t step = 0;
            for (std::size_t i = 0; i < meters.size(); ++i) {
                for (bool reads = letGo[i]; reads; reads = pace == 0 && meters[i].wait(kPiece) == 0) {
                    const std::int64_t piece = pace > 0 ? pace : kPiece;
                    meters[i].charge(piece);
                    taken[i] += piece;
                    step += piece;
                }
            }
            largestStep = std::max(largestStep, step);
            if (member && t % 100 == 0)
                memberWaited += member->charge(memberBytes);
            clock.advanceMillis(10);
        }
        return memberWaited;
    }
    std::int64_t takenInAll() const { return std::accumulate(taken.begin(), taken.end(), std::int64_t(0)); }
};

RateLimit twoSecondsAtOnce(double rate)
{
    return RateLimit{rate, 2 * rate};
}

TEST(FrontBudgetTest, ACrowdOfAddressesEachWithinItsOwnRateIsHeldToTheTotal)
{
    constexpr double kPerAddress = 512 * 1024, kInAll = 1024 * 1024;
    const auto bucket = twoSecondsAtOnce;
    struct Case
    {
        const char *name;
        bool signedIn;
        int addresses;
        double expected; // bytes per second read from them all, once their bursts are spent
        // Bytes each connection sends every 10 ms (0: all it may); the member's every 100 ms.
        std::int64_t pace = 0;
        std::int64_t memberBytes = 4096;
        bool askWhenTold = false;
    };
    // Just under the most a share may be (a sixteenth of the total a second), from each of
    // its three connections.
    constexpr std::int64_t kUnderTheShare = std::int64_t(kInAll / 16 / 100 / 3 * 0.9);
    const Case cases[] = {
        {"signed in, four addresses, twice the total", true, 4, kInAll},
        {"signed in, one address, within the total", true, 1, kPerAddress},
        {"signed out, four addresses, twice the total", false, 4, kInAll},
        {"signed in, eight addresses, four times the total", true, 8, kInAll},
        {"signed in, 50 addresses, all they may, asking again when told", true, 50, kInAll, 0, 512, true},
        {"signed in, 64 addresses each under the share, 3.6 times the total", true, 64, kInAll, kUnderTheShare, 512},
        {"signed out, 64 addresses each under the share, 3.6 times the total", false, 64, kInAll, kUnderTheShare, 512},
    };
    for (const auto &c : cases) {
        RateLimits limits;
        limits.perConnection = limits.perConnectionSignedOut = bucket(64 * 1024 * 1024);
        limits.perAccount = bucket(64 * 1024 * 1024);
        limits.perAddress = limits.perAddressSignedIn = bucket(kPerAddress);
        limits.totalSignedOut = limits.totalSignedIn = bucket(kInAll);
        Readers crowd(limits);
        crowd.pace = c.pace;
        crowd.askWhenTold = c.askWhenTold;
        for (int a = 0; a < c.addresses; ++a)
            for (int i = 0; i < 3; ++i)
                crowd.add("10.0.0." + std::to_string(a + 1), c.signedIn ? "crowd-" + std::to_string(a) : "");
        // A member on an address of its own sends 4 KiB every 100 ms meanwhile.
        RateBudget::Meter member(crowd.budget, "10.0.1.1");
        if (c.signedIn)
            member.setAccount("member");

        crowd.run(10'000, &member, c.memberBytes); // the bursts are spent
        const std::int64_t before = crowd.takenInAll();
        const std::int64_t memberWaited = crowd.run(60'000, &member, c.memberBytes);
        const double perSecond = double(crowd.takenInAll() - before) / 60;
        EXPECT_GT(perSecond, 0.9 * c.expected) << c.name;
        EXPECT_LT(perSecond, 1.1 * c.expected) << c.name;
        EXPECT_EQ(memberWaited, 0) << c.name << ": the member was held";
    }
}

TEST(FrontBudgetTest, AWaveOfConnectionsThatLeftLeavesNoBucketsBehind)
{
    // 2,000 connections of as many accounts and addresses, with and without an identity,
    // each send a little and leave; one account is still in debt.
    RateLimits limits;
    limits.perConnection = limits.perConnectionSignedOut = twoSecondsAtOnce(64 * 1024);
    limits.perAccount = limits.perAddress = limits.perAddressSignedIn = twoSecondsAtOnce(64 * 1024);
    limits.totalSignedOut = limits.totalSignedIn = twoSecondsAtOnce(1024 * 1024);
    ManualClock clock;
    RateBudget budget(limits, clock);
    for (int i = 0; i < 2000; ++i) {
        RateBudget::Meter meter(budget, "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250));
        if (i % 2 == 0)
            meter.setAccount("account-" + std::to_string(i));
        meter.charge(1024);
    }
    RateBudget::Meter inDebt(budget, "10.9.0.1");
    inDebt.setAccount("in debt");
    inDebt.charge(std::int64_t(limits.perAccount.burst) + 64 * 1024 * 30);
    clock.advanceMillis(3000);
    // The address's, the account's and the address's share bucket of the one in debt.
    EXPECT_EQ(budget.forgetSettled(), 3u);
    clock.advanceMillis(600'000);
    EXPECT_EQ(budget.forgetSettled(), 0u);
}

TEST(FrontBudgetTest, ConnectionsLetGoTogetherReadOnlyWhatTheBudgetAllows)
{
    // Many connections held by the bucket they share, all let go in the same turn when it
    // clears: a piece or two is read then, not a piece from each of them.
    struct Case
    {
        const char *name;
        int addresses, connectionsEach;
    };
    const Case cases[] = {
        {"held by the total", 4, 25},
        {"held by their address", 1, 50},
    };
    for (const auto &c : cases) {
        RateLimits limits;
        limits.perConnection = limits.perAccount = twoSecondsAtOnce(64 * 1024 * 1024);
        limits.perAddressSignedIn = twoSecondsAtOnce(512 * 1024);
        limits.totalSignedIn = twoSecondsAtOnce(1024 * 1024);
        Readers crowd(limits);
        for (int a = 0; a < c.addresses; ++a)
            for (int i = 0; i < c.connectionsEach; ++i)
                crowd.add("10.0.0." + std::to_string(a + 1), "crowd-" + std::to_string(a * 1000 + i));
        crowd.run(10'000); // the bursts are spent
        crowd.run(20'000);
        EXPECT_LE(crowd.largestStep, 2 * Readers::kPiece) << c.name;
        EXPECT_GT(crowd.takenInAll(), 0) << c.name;
    }
}

} // namespace
} // namespace veltrana::backend::test
