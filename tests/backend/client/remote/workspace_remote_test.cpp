// A shared workspace between desktops over a real server on loopback: who may listen, who
// hears whose changes, and a removed member's listener ending.

#include "backend/client/remote/remote_functions.h"
#include "backend/engine/workspace_documents.h"
#include "tests/backend/client/remote/client_harness.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using veltrana::test::failureCode;

// Gives each test its own running backend that holds one workspace, w1, with Olga as owner and Max
// as member. Eve has an account but no membership, so whatever she is refused comes from her
// missing membership and not from a failed sign-in.
class WorkspaceRemoteTest : public ::testing::Test
{
protected:
    // The members below are initialised before this body runs, so the uids are already known when
    // they go into the workspace document.
    WorkspaceRemoteTest()
    {
        const WorkspaceMemberProfile owner{olga, "owner", "Olga", "olga@example.com", std::nullopt};
        const WorkspaceMemberProfile member{max, "member", "Max", "max@example.com", std::nullopt};
        // Written straight through the server's documents as the system caller, so the set-up does
        // not depend on the client path under test.
        backend.services->serverDocuments().commit(
            CallerContext::system(),
            {Write::set(workspaceDocumentPath("w1"), newWorkspaceDocument("w1", "Acme", owner, {member}, Timestamp{1, 0}))});
    }

    // Must stay the first member: the uid initialisers below call addUser on it, and members are
    // initialised in the order they are declared.
    TestBackend backend;
    std::string olga = backend.addUser("olga@example.com");
    std::string max = backend.addUser("max@example.com");
    std::string eve = backend.addUser("eve@example.com");
};

TEST_F(WorkspaceRemoteTest, MembersHearEachOtherAndOutsidersAreRefused)
{
    RemoteClient olgaDesk = connectRemote(backend, "olga@example.com");
    RemoteClient maxDesk = connectRemote(backend, "max@example.com");
    RemoteClient eveDesk = connectRemote(backend, "eve@example.com");

    // A null pointer means that no refusal has arrived yet. The variables that the callbacks
    // capture are declared before the subscription, so they outlive it.
    std::exception_ptr refused;
    bool eveSaw = false;
    auto spying = eveDesk.database->snapshots(eveDesk.database->doc("workspaces/w1"))
                      .listen([&](const DocumentSnapshot &) { eveSaw = true; },
                              [&](std::exception_ptr e) { refused = e; });
    // Wait for the refusal first. The check on eveSaw means something only once the server has
    // answered, since the flag also starts out false.
    ASSERT_TRUE(waitUntil([&] { return refused != nullptr; }));
    EXPECT_EQ(failureCode(refused), "permission-denied");
    EXPECT_FALSE(eveSaw);

    std::vector<DocumentSnapshot> workspaceSeen;
    std::vector<QuerySnapshot> presenceSeen;
    auto workspaceSub = maxDesk.database->snapshots(maxDesk.database->doc("workspaces/w1"))
                            .listen([&](const DocumentSnapshot &s) { workspaceSeen.push_back(s); });
    auto presenceSub = maxDesk.database->snapshots(maxDesk.database->collection("workspaces/w1/presence").query())
                           .listen([&](const QuerySnapshot &s) { presenceSeen.push_back(s); });
    // Both first snapshots have to be in before anything is changed. From then on a count of 2 can
    // only come from a change made below. The presence listener gets a first snapshot too,
    // although the collection is still empty.
    ASSERT_TRUE(waitUntil([&] { return workspaceSeen.size() == 1 && presenceSeen.size() == 1; }));

    // Olga's heartbeat (a direct write) and her rename (a function) reach Max.
    await(olgaDesk.database->set(olgaDesk.database->doc("workspaces/w1/presence/" + olga),
                                 Map{{"id", Value(olga)}, {"lastActiveAt", Value(Timestamp{10, 0})}}));
    // The second snapshot holds the whole query result, which is Olga's one document, as nobody
    // else has written presence.
    ASSERT_TRUE(waitUntil([&] { return presenceSeen.size() == 2; }));
    ASSERT_EQ(presenceSeen.back().size(), 1u);
    EXPECT_EQ(presenceSeen.back().docs[0].id(), olga);

    // Function calls go over the same connection as Olga's database, so the rename is made as
    // Olga.
    RemoteFunctions olgaFunctions(*olgaDesk.connection);
    await(olgaFunctions.call("updateWorkspaceDetails", Value(Map{{"workspaceId", Value("w1")}, {"name", Value("Acme Ltd")}})));
    ASSERT_TRUE(waitUntil([&] { return workspaceSeen.size() == 2; }));
    EXPECT_EQ(*workspaceSeen.back().get(FieldPath("name")), Value("Acme Ltd"));

    // Eve may not write presence there either.
    EXPECT_THROW(await(eveDesk.database->set(eveDesk.database->doc("workspaces/w1/presence/" + eve),
                                             Map{{"id", Value(eve)}})),
                 BackendError);
}

// A channel of 20 messages of 250 KB (each within what a message may take) opens whole over
// the socket as a conversation opens, by listening to its newest 60 messages and by reading
// them once, with the server's own limits: the result comes in pieces that the client joins.
TEST_F(WorkspaceRemoteTest, AChannelOfLargeMessagesOpensWhole)
{
    constexpr int kMessages = 20;
    const std::string channel = "workspaces/w1/conversations/logs";
    // The channel document comes first in the batch and names both Olga and Max in memberIds. The
    // messages follow, and one commit stores them together.
    std::vector<Write> writes{Write::set(DocumentPath::parse(channel),
                                         Map{{"id", "logs"}, {"workspaceId", "w1"}, {"type", "channel"}, {"isPrivate", false},
                                             {"createdBy", olga}, {"name", "logs"}, {"memberIds", Array{olga, max}},
                                             {"createdAt", Timestamp{1, 0}}})};
    // Ids run from m100 to m119 and createdAt from 100 to 119 seconds, so the order by time is
    // fixed. The text of each message repeats one letter, from 'a' for the first to 't' for the
    // last, which makes 20 x 250,000 = 5,000,000 characters in total.
    for (int i = 0; i < kMessages; ++i) {
        const std::string id = "m" + std::to_string(100 + i);
        writes.push_back(Write::set(
            DocumentPath::parse(channel + "/messages/" + id),
            Map{{"id", id}, {"conversationId", "logs"}, {"workspaceId", "w1"}, {"senderId", olga},
                {"content", Map{{"contentType", "text"}, {"text", std::string(250'000, char('a' + i))}}},
                {"reactions", Map{}}, {"audienceIds", Array{}}, {"createdAt", Timestamp{100 + i, 0}},
                {"deletedAt", Value()}, {"isAiBot", false}}));
    }
    backend.services->serverDocuments().commit(CallerContext::system(), writes);
    RemoteClient maxDesk = connectRemote(backend, "max@example.com");
    // The limit of 60 is above the 20 stored messages, so the query must return all of them,
    // newest first.
    const Query newest = maxDesk.database->collection(channel + "/messages").orderBy("createdAt", Direction::Descending).limit(60);
    const auto ids = [](const QuerySnapshot &snapshot) {
        std::vector<std::string> out;
        for (const auto &document : snapshot.docs)
            out.push_back(document.id());
        return out;
    };
    // Counts down from 19 to 0, giving m119 first and m100 last, to match the descending order of
    // the query.
    std::vector<std::string> expected;
    for (int i = kMessages - 1; i >= 0; --i)
        expected.push_back("m" + std::to_string(100 + i));

    std::vector<QuerySnapshot> seen;
    std::exception_ptr failed;
    auto subscription = maxDesk.database->snapshots(newest).listen([&](const QuerySnapshot &s) { seen.push_back(s); },
                                                                   [&](std::exception_ptr e) { failed = e; });
    // Also stops waiting on a failure, so that the next line can report its code instead of the
    // test running into the time limit.
    ASSERT_TRUE(waitUntil([&] { return !seen.empty() || failed; }, 20000));
    ASSERT_FALSE(failed) << failureCode(failed);
    // The very first snapshot is checked, not the latest: the listener must not be handed a part
    // of the result while pieces are still arriving.
    EXPECT_EQ(ids(seen.front()), expected);
    // The front document is the newest, m119. The length of its text shows that the content was
    // not cut short on the way.
    EXPECT_EQ(seen.front().docs.front().get(FieldPath{"content", "text"})->asString().size(), 250'000u);
    EXPECT_EQ(ids(await(maxDesk.database->get(newest))), expected);
}

TEST_F(WorkspaceRemoteTest, ARemovedMembersListenerEndsWithPermissionDenied)
{
    RemoteClient olgaDesk = connectRemote(backend, "olga@example.com");
    RemoteClient maxDesk = connectRemote(backend, "max@example.com");

    std::vector<DocumentSnapshot> seen;
    std::exception_ptr ended;
    auto sub = maxDesk.database->snapshots(maxDesk.database->doc("workspaces/w1"))
                   .listen([&](const DocumentSnapshot &s) { seen.push_back(s); },
                           [&](std::exception_ptr e) { ended = e; });
    // Max must be listening with his first snapshot in hand before he is removed. Otherwise the
    // refusal could come from the start of the listen and not from the removal.
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 1; }));

    // The removal goes through the function as Olga, the owner, while Max's listener stays open on
    // his own connection.
    RemoteFunctions olgaFunctions(*olgaDesk.connection);
    await(olgaFunctions.call("removeWorkspaceMember", Value(Map{{"workspaceId", Value("w1")}, {"targetUid", Value(max)}})));
    // Once the error has arrived, the count below can be checked: an extra snapshot delivered
    // ahead of the error would make it 2.
    ASSERT_TRUE(waitUntil([&] { return ended != nullptr; }));
    EXPECT_EQ(failureCode(ended), "permission-denied");
    EXPECT_EQ(seen.size(), 1u); // the state without Max is never delivered to him
}

} // namespace
} // namespace veltrana::backend::test
