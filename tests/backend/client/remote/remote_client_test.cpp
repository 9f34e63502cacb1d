// What only the remote client does: reconnecting, refreshing tokens, closed connections.

#include "tests/backend/client/remote/client_harness.h"

#include "tests/support/failure.h"

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using veltrana::test::codeOf;

// The clients in these tests are given no cache, so what needs the server fails while it is away,
// where a client with a cache would answer from it or queue the write.
class RemoteClientTest : public ::testing::Test
{
protected:
    TestBackend backend;
    std::string ann = backend.addUser("ann@example.com");
};

// The number of snapshots marks each step: 1 for the empty collection, 2 after n1, 3 after n2 was
// added during the outage, 4 after the last write.
TEST_F(RemoteClientTest, ReconnectsAndResubscribesAfterTheServerRestarts)
{
    RemoteClient desk = connectRemote(backend, "ann@example.com");
    const auto ref = desk.database->doc("users/" + ann + "/workspacePrefs/n1");
    std::vector<QuerySnapshot> seen;
    auto sub = desk.database->snapshots(desk.database->collection("users/" + ann + "/workspacePrefs").query())
                   .listen([&](const QuerySnapshot &s) { seen.push_back(s); });
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));
    await(desk.database->set(ref, Map{{"v", Value(1)}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 2; }));

    // Destroys the server but not the services behind it, so the accounts and documents are kept
    // for the next one.
    backend.server.reset();
    // The client notices the loss a little later; before that, the write below would not be one
    // made while disconnected.
    ASSERT_TRUE(waitUntil([&] { return !desk.connection->isConnected(); }));
    // A write while disconnected fails at once.
    EXPECT_EQ(codeOf(desk.database->set(ref, Map{{"v", Value(9)}})), "unavailable");

    // Meanwhile another process changed the data: the listener reports it after reconnecting.
    backend.services->serverDocuments().commit(CallerContext::system(),
                                               {Write::set(DocumentPath::parse("users/" + ann + "/workspacePrefs/n2"), Map{})});
    // The new server has to take the same port, as the client keeps trying the address it was
    // given, and the same services, or the data would be gone.
    ServerConfig config;
    config.port = backend.port;
    config.limits = backend.limits;
    backend.server = std::make_unique<BackendServer>(config, *backend.services);
    backend.server->start();

    // The reconnect and the renewed subscription are separate steps, so each gets its own wait,
    // the reconnect the longer one.
    ASSERT_TRUE(waitUntil([&] { return desk.connection->isConnected(); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 3; }, 5000));
    EXPECT_EQ(seen[2].size(), 2u);
    // The difference is taken from the last snapshot shown before the outage: n1 is not added a
    // second time, so n2 is the one change.
    ASSERT_EQ(seen[2].changes.size(), 1u);
    EXPECT_EQ(seen[2].changes[0].type, DocumentChange::Type::Added);
    EXPECT_EQ(seen[2].changes[0].document.id(), "n2");
    // Writes work again, and the listener goes on.
    await(desk.database->set(ref, Map{{"v", Value(2)}}));
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 4; }));
}

// The counterpart of the test above: nothing changes during the outage, so the resumed listeners
// must stay silent.
TEST_F(RemoteClientTest, NothingUnchangedIsDeliveredAgainAfterAReconnect)
{
    RemoteClient desk = connectRemote(backend, "ann@example.com");
    const auto ref = desk.database->doc("users/" + ann + "/workspacePrefs/n1");
    // Written before the listeners start, so that their first results already hold n1 and each
    // count begins at 1.
    await(desk.database->set(ref, Map{{"v", Value(1)}}));
    std::vector<DocumentSnapshot> docs;
    std::vector<QuerySnapshot> queries;
    auto docSub = desk.database->snapshots(ref).listen([&](const DocumentSnapshot &s) { docs.push_back(s); });
    auto querySub = desk.database->snapshots(desk.database->collection("users/" + ann + "/workspacePrefs").query())
                        .listen([&](const QuerySnapshot &s) { queries.push_back(s); });
    ASSERT_TRUE(waitUntil([&] { return docs.size() == 1 && queries.size() == 1; }));

    backend.server.reset();
    ASSERT_TRUE(waitUntil([&] { return !desk.connection->isConnected(); }));
    ServerConfig config;
    config.port = backend.port;
    backend.server = std::make_unique<BackendServer>(config, *backend.services);
    backend.server->start();
    ASSERT_TRUE(waitUntil([&] { return desk.connection->isConnected(); }, 10000));
    // A listener started after the reconnect has the server's answer: the listeners resumed
    // before it have had theirs.
    bool answered = false;
    // Include lets a change from a cached to a server answer through, and the flag stays true once
    // set, whatever comes later.
    auto later = desk.database->snapshots(desk.database->doc("users/" + ann + "/workspacePrefs/other"),
                                          MetadataChanges::Include)
                     .listen([&](const DocumentSnapshot &s) { answered = answered || !s.metadata.fromCache; });
    ASSERT_TRUE(waitUntil([&] { return answered; }, 10000));
    EXPECT_EQ(docs.size(), 1u);
    EXPECT_EQ(queries.size(), 1u);
    // The silence so far could also mean dead subscriptions; a change that both listeners report
    // rules that out.
    await(desk.database->update(ref, {{FieldPath{"v"}, FieldValue(2)}}));
    ASSERT_TRUE(waitUntil([&] { return docs.size() == 2 && queries.size() == 2; }));
    EXPECT_EQ(docs[1].get("v")->asInteger(), 2);
    ASSERT_EQ(queries[1].changes.size(), 1u);
    // Modified, not Added: the listener still knows n1 from before the reconnect.
    EXPECT_EQ(queries[1].changes[0].type, DocumentChange::Type::Modified);
}

// refreshCount() makes the refreshes visible: 0 before the expiry, 1 after the first read that
// needs a new token, and still 1 after the next read.
TEST_F(RemoteClientTest, AnExpiredTokenIsRefreshedOnceAndTheRequestRepeated)
{
    RemoteClient desk = connectRemote(backend, "ann@example.com");
    const auto ref = desk.database->doc("users/" + ann + "/workspacePrefs/n1");
    await(desk.database->set(ref, Map{{"v", Value(1)}}));
    EXPECT_EQ(desk.auth->refreshCount(), 0);
    EXPECT_EQ(desk.auth->tokenClaims().find("uid")->asString(), ann);
    const auto firstExpiry = desk.auth->expiresAtSeconds();
    EXPECT_GT(firstExpiry, 0);
    // Moves the backend's clock on by 7,200,000 ms, which is two hours and more than the token
    // lives, without any waiting.
    backend.clock.advanceMillis(2 * 3600 * 1000);
    // The caller sees nothing of the expiry: the read just succeeds.
    EXPECT_TRUE(await(desk.database->get(ref)).exists());
    EXPECT_EQ(desk.auth->refreshCount(), 1);
    EXPECT_GT(desk.auth->expiresAtSeconds(), firstExpiry);
    // A second read shows that the new token was kept and is not fetched for each request.
    EXPECT_TRUE(await(desk.database->get(ref)).exists());
    EXPECT_EQ(desk.auth->refreshCount(), 1);
}

TEST_F(RemoteClientTest, ARevokedSessionEndsAsUnauthenticated)
{
    RemoteClient desk = connectRemote(backend, "ann@example.com");
    // Disabled behind the client's back. The clock then runs past the token's life, so the client
    // has to ask for a new one, and a disabled account gets none.
    backend.services->accounts().store().setDisabled(ann, true);
    backend.clock.advanceMillis(2 * 3600 * 1000);
    EXPECT_EQ(codeOf(desk.database->set(desk.database->doc("users/" + ann + "/workspacePrefs/n"), Map{})),
              "unauthenticated");
    // The failed request also ends the session on the client's side, so no user is left who looks
    // signed in.
    EXPECT_FALSE(desk.auth->currentUser());
}

TEST_F(RemoteClientTest, WrongPasswordIsRefused)
{
    // Built by hand instead of with connectRemote(), which would sign in with the right password.
    // The session borrows the connection, so it is declared after it and destroyed first.
    RemoteConnectionOptions options;
    options.url = QUrl(backend.url());
    RemoteConnection connection(options);
    connection.open();
    await(connection.waitConnected());
    RemoteAuthSession auth(connection);
    // Caught by hand because two things are checked: the general code, and the more exact reason
    // that travels in the error's details.
    try {
        await(auth.signIn("ann@example.com", "wrong"));
        ADD_FAILURE() << "signed in with a wrong password";
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::Unauthenticated);
        EXPECT_EQ(e.details().get("authCode")->asString(), "invalid-credential");
    }
    // A refused attempt must leave no half-made session behind.
    EXPECT_FALSE(auth.currentUser());
}

TEST_F(RemoteClientTest, ClosedConnectionFailsAsUnavailable)
{
    RemoteClient desk = connectRemote(backend, "ann@example.com");
    // Unlike a lost server, this is the client's own decision, and a request made afterwards has
    // to fail rather than wait for a connection.
    desk.connection->close();
    // The small coroutine drops the document that get() returns and leaves a task without a value.
    // The database and the path are parameters, not captures, because the closure is a temporary;
    // the path is passed by value so that the coroutine owns it.
    EXPECT_EQ(codeOf([](Database &db, std::string path) -> QCoro::Task<> { co_await db.get(db.doc(path)); }(
                  *desk.database, "users/" + ann)),
              "unavailable");
}

} // namespace
} // namespace veltrana::backend::test
