/*
 * Covers the client services beside auth and the database: function calls, file storage, messaging
 * tokens and local analytics. Functions and storage take the signed-in user from InProcessAuth, so
 * their tests sign in first and then look at which caller the other side saw. Uploads report
 * twice, through the task's result and through its event stream, and the two are compared after
 * the event loop has been drained. Messaging and analytics work on their own, without an account.
 */
#include "backend/client/in_process/in_process_functions.h"
#include "backend/client/in_process/in_process_storage.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "backend/client/local_analytics.h"
#include "backend/client/local_messaging.h"

#include "client_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace veltrana::backend {
namespace {

using namespace test_client;

TEST(FunctionsClientTest, CallsCarryTheSignedInCaller)
{
    Backend backend;
    const std::string uid = backend.addUser("ada@example.com");
    InProcessAuth auth(backend.service, {});
    FunctionRegistry registry(backend.service);
    // The handler answers with the uid it was given, so the reply shows which caller the call
    // carried.
    registry.add("whoAmI", [](const FunctionCaller &caller, const Map &) -> QCoro::Task<FunctionReply> {
        co_return FunctionReply{"ok", Value(caller.uid)};
    });
    InProcessFunctions functions(registry, auth, "europe-west1");

    // Made before the sign-in. The call fails, but still takes the first place in the list of
    // calls checked below.
    EXPECT_EQ(codeOf(functions.call("whoAmI", Value(Map{}))), "unauthenticated");
    test::await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    const Value reply = test::await(functions.call("whoAmI", Value(Map{}),
                                                   {std::chrono::milliseconds(5000), false}));
    EXPECT_EQ(*reply.get("data"), Value(uid));
    EXPECT_EQ(codeOf(functions.call("missing", Value(Map{}))), "not-found");

    // An expired token is renewed before the call.
    backend.clock.advanceMillis(2 * 3600 * 1000);
    EXPECT_EQ(*test::await(functions.call("whoAmI", Value(Map{}))).get("data"), Value(uid));

    // The count includes the two failures: whoAmI signed out, whoAmI, missing, then whoAmI again.
    // Index 1 is therefore the call that was given its own timeout of 5000 ms.
    ASSERT_EQ(functions.calls().size(), 4u);
    EXPECT_EQ(functions.region(), "europe-west1");
    EXPECT_EQ(functions.calls()[1].options.timeout, std::chrono::milliseconds(5000));
}

// Signs Ada in and sets up storage with an upload limit of 1000 bytes. The document store starts
// empty, so no workspace exists for the tests here.
class StorageClientTest : public ::testing::Test
{
protected:
    StorageClientTest()
        : objects(backend.dir / "data", backend.clock,
                  ObjectStoreOptions{1000, 64, "http://127.0.0.1:8080"}, ":memory:")
        , auth(backend.service, {})
        , storage(objects, auth, documents)
    {
        uid = backend.addUser("ada@example.com");
        test::await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    }

    // Reuses one path and overwrites it, so a test must be done with one upload before it prepares
    // the next.
    std::filesystem::path file(const std::string &content)
    {
        const auto path = backend.dir / "upload.bin";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    Backend backend;
    ObjectStore objects;
    InProcessAuth auth;
    SqliteDocumentStore documents{SqliteDocumentStore::Options::inMemory(applicationIndexes())};
    // Built from objects, auth and documents, so it has to be declared after all three.
    InProcessStorage storage;
    std::string uid;
};

TEST_F(StorageClientTest, PutFileReportsProgressThenSuccess)
{
    const auto ref = storage.ref("users").child(uid).child("photos/me.png");
    UploadTask task = storage.putFile(ref, file(std::string(150, 'z')),
                                      {"image/png", "private, max-age=31536000, immutable"});
    std::vector<TaskSnapshot> events;
    bool done = false;
    // The second argument, the error callback, is left empty. The third runs when the stream ends,
    // which a finished upload must also bring about.
    auto subscription = task.snapshotEvents().listen(
        [&](const TaskSnapshot &s) { events.push_back(s); }, {}, [&] { done = true; });
    const TaskSnapshot final = test::await(task.result());
    // The result can be ready before the last events have been delivered, so let them arrive
    // before counting.
    drainEvents();

    EXPECT_EQ(final.state, TaskSnapshot::State::Success);
    EXPECT_EQ(final.bytesTransferred, 150);
    EXPECT_EQ(final.ref.fullPath(), "users/" + uid + "/photos/me.png");
    // Only a lower bound is set, as the exact number of progress events is not part of what is
    // promised. What counts is that the last one is Success and that the byte count never goes
    // back.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back().state, TaskSnapshot::State::Success);
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_GE(events[i].bytesTransferred, events[i - 1].bytesTransferred);
    EXPECT_TRUE(done);

    const std::string url = test::await(storage.downloadUrl(ref));
    // Following the URL back to the stored object shows that the owner was taken from the
    // signed-in user and that the cache setting given to putFile was kept.
    const StoredObject object = objects.objectForDownloadUrl(url);
    EXPECT_EQ(object.ownerUid, uid);
    EXPECT_EQ(object.cacheControl, "private, max-age=31536000, immutable");

    test::await(storage.deleteObject(ref));
    EXPECT_EQ(codeOf(storage.downloadUrl(ref)), "not-found");
}

TEST_F(StorageClientTest, CancelStopsTheTransferAndStoresNothing)
{
    const auto ref = storage.ref("users").child(uid).child("photos/cancelled.png");
    UploadTask task = storage.putFile(ref, file(std::string(900, 'c')));
    // Cancelled straight after the start, with no wait in between, so the upload has not been seen
    // to finish.
    task.cancel();
    task.cancel(); // again: nothing more happens
    EXPECT_EQ(codeOf(task.result()), "cancelled");
    drainEvents();
    EXPECT_EQ(codeOf(storage.downloadUrl(ref)), "not-found");
    // Looks at the directory itself, because a partly written file would not show up through
    // downloadUrl.
    EXPECT_TRUE(std::filesystem::is_empty(backend.dir / "data" / "objects"));

    // Cancelling a finished upload changes nothing.
    UploadTask done = storage.putFile(ref, file("abc"));
    EXPECT_EQ(test::await(done.result()).state, TaskSnapshot::State::Success);
    // The result has already been awaited, so this cancel comes too late. The object must still be
    // there afterwards.
    done.cancel();
    EXPECT_FALSE(test::await(storage.downloadUrl(ref)).empty());
}

TEST_F(StorageClientTest, RefusedUploadsFailTheTaskAndStoreNothing)
{
    struct Case
    {
        // Shown by SCOPED_TRACE when a check fails, to tell which case it was.
        const char *name;
        StorageReference ref;
        std::string content;
        const char *code;
    };
    // The first two cases fail on who may write where, the last two on the request itself: 1001
    // bytes is one over the limit of 1000, and the root names no file.
    const std::vector<Case> cases{
        {"another user's folder", storage.ref("users/someone-else/x.png"), "abc", "permission-denied"},
        {"workspace folder", storage.ref("workspaces/w1/conversations/c1/x.png"), "abc", "permission-denied"},
        {"over the limit", storage.ref("users").child(uid).child("big.bin"), std::string(1001, 'x'), "invalid-argument"},
        {"root", storage.ref(), "abc", "invalid-argument"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UploadTask task = storage.putFile(c.ref, file(c.content));
        std::string streamError;
        // An exception_ptr can only be looked into by rethrowing it. The code kept here is
        // compared with the expected one, so the stream and the result must report the same
        // failure.
        auto subscription = task.snapshotEvents().listen({}, [&](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const BackendError &error) {
                streamError = std::string(error.codeName());
            }
        });
        EXPECT_EQ(codeOf(task.result()), c.code);
        drainEvents();
        EXPECT_EQ(streamError, c.code);
    }
    EXPECT_EQ(codeOf(storage.downloadUrl(storage.ref("users/someone-else/x.png"))), "permission-denied");
    EXPECT_EQ(codeOf(storage.deleteObject(storage.ref("users/someone-else/x.png"))), "permission-denied");
    // Bad paths are refused at once, while the reference is being built, so no task is ever
    // started. An empty child is different: it gives back the same reference.
    EXPECT_THROW(storage.ref("users/../etc"), BackendError);
    EXPECT_THROW(storage.ref("users").child("a//b"), BackendError);
    EXPECT_EQ(storage.ref("users").child(""), storage.ref("users"));
    // Checked after the whole loop, so it covers the four refused uploads together.
    EXPECT_TRUE(std::filesystem::is_empty(backend.dir / "data" / "objects"));
}

TEST(MessagingClientTest, PermissionAndTokens)
{
    LocalMessaging messaging;
    EXPECT_EQ(test::await(messaging.requestPermission()), AuthorizationStatus::authorized);
    std::vector<std::string> refreshed;
    // Listening starts before the first token is asked for, yet the final check expects only the
    // second token. The first one is therefore not reported as a refresh.
    auto subscription = messaging.onTokenRefresh().listen([&](const std::string &t) { refreshed.push_back(t); });
    const auto first = test::await(messaging.getToken());
    ASSERT_TRUE(first);
    // The token stays the same between calls. Only deleting it makes the next getToken produce a
    // new one.
    EXPECT_EQ(test::await(messaging.getToken()), first);
    test::await(messaging.deleteToken());
    const auto second = test::await(messaging.getToken());
    drainEvents();
    EXPECT_NE(second, first);
    EXPECT_EQ(refreshed, std::vector<std::string>{*second});
}

TEST(AnalyticsClientTest, WritesJsonLinesLocally)
{
    Backend backend;
    const auto file = backend.dir / "analytics" / "events.jsonl";
    LocalAnalytics analytics(file);
    test::await(analytics.setUserId("u1"));
    test::await(analytics.setUserProperty("plan", "team"));
    test::await(analytics.logEvent("sign_in", Map{{"method", Value("password")}}));
    // A bad event name and a bad parameter name are both refused, and neither may leave a line in
    // the file.
    EXPECT_EQ(codeOf(analytics.logEvent("bad name!")), "invalid-argument");
    EXPECT_EQ(codeOf(analytics.logEvent("ok", Map{{"1bad", Value(1)}})), "invalid-argument");
    test::await(analytics.resetAnalyticsData());

    std::ifstream in(file);
    std::vector<nlohmann::json> lines;
    // Parsing throws on bad text, so each line has to be a complete JSON value by itself.
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    // Four lines for the four accepted calls: user id, user property, event and reset. Index 2 is
    // the event, which repeats the user id and properties set before it, and index 3 is the reset,
    // which no longer carries a user id.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2]["kind"], "event");
    EXPECT_EQ(lines[2]["name"], "sign_in");
    EXPECT_EQ(lines[2]["parameters"]["method"], "password");
    EXPECT_EQ(lines[2]["userId"], "u1");
    EXPECT_EQ(lines[2]["userProperties"]["plan"], "team");
    EXPECT_EQ(lines[3]["kind"], "reset");
    EXPECT_TRUE(lines[3]["userId"].is_null());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
} // namespace veltrana::backend
