// The remote Auth, Functions and Storage against a real backend on loopback.

#include "backend/client/remote/remote_auth.h"
#include "backend/client/remote/remote_functions.h"
#include "backend/client/remote/remote_storage.h"
#include "tests/backend/client/remote/client_harness.h"
#include "tests/support/failure.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using veltrana::test::codeOf;

class RemoteServicesTest : public ::testing::Test
{
protected:
    // Connects but does not sign in, so each test decides when there is a user. The session can
    // only be built once the connection exists, which is why both are pointers.
    void SetUp() override
    {
        RemoteConnectionOptions options;
        options.url = QUrl(backend.url());
        connection = std::make_unique<RemoteConnection>(options);
        connection->open();
        await(connection->waitConnected());
        auth = std::make_unique<RemoteAuth>(*connection);
    }

    TestBackend backend;
    std::string ann = backend.addUser("ann@example.com");
    std::unique_ptr<RemoteConnection> connection;
    // Declared after the connection it borrows, so it is destroyed before it.
    std::unique_ptr<RemoteAuth> auth;
};

// The listener's count marks the steps: 1 for signed out at the start, 2 for ann, 3 for signed out
// again.
TEST_F(RemoteServicesTest, AuthSignsInRefreshesAndSignsOut)
{
    std::vector<std::optional<AuthUser>> states;
    auto sub = auth->authStateChanges().listen([&](const std::optional<AuthUser> &u) { states.push_back(u); });
    ASSERT_TRUE(waitUntil([&] { return states.size() == 1; }));
    EXPECT_FALSE(states[0]);
    // RemoteAuth reports the exact sign-in reason as the error's code, where a bare
    // RemoteAuthSession gives "unauthenticated" and keeps the reason in the details.
    EXPECT_EQ(codeOf(auth->signInWithEmailAndPassword("ann@example.com", "wrong")), "invalid-credential");
    EXPECT_EQ(codeOf(auth->signInWithGoogle("x")), "operation-not-allowed");
    try {
        await(auth->idToken());
        ADD_FAILURE() << "a token without a user";
    } catch (const AuthError &e) {
        EXPECT_EQ(e.authCode(), "no-current-user");
    }
    const AuthUser user = await(auth->signInWithEmailAndPassword("ann@example.com", "correct horse"));
    EXPECT_EQ(user.uid, ann);
    EXPECT_EQ(user.email, std::optional<std::string>("ann@example.com"));
    // Handing the user back keeps it signed in here.
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->uid, ann);
    EXPECT_EQ(auth->session().uid(), ann);
    // Two states, not more: the refused attempts above must not have told the listener anything.
    ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }));
    EXPECT_EQ(states[1]->uid, ann);

    const IdTokenResult token = await(auth->idTokenResult());
    EXPECT_FALSE(token.token.empty());
    EXPECT_EQ(token.claims.find("uid")->asString(), ann);
    // Passing true asks for a new token although the old one is still good. The count of 1 also
    // shows that the plain call before it did not refresh.
    const IdTokenResult forced = await(auth->idTokenResult(true));
    EXPECT_EQ(auth->session().refreshCount(), 1);
    // Not "greater": both tokens may be issued within the same second and then expire together.
    EXPECT_GE(forced.expiresAt.seconds, token.expiresAt.seconds);

    await(auth->signOut());
    EXPECT_FALSE(auth->currentUser());
    ASSERT_TRUE(waitUntil([&] { return states.size() == 3; }));
    EXPECT_FALSE(states[2]);
}

TEST_F(RemoteServicesTest, FunctionsRunAsTheSignedInUser)
{
    // Made before anyone signs in and used again afterwards: the same object must pick up the user
    // from the connection at each call.
    RemoteFunctions functions(*connection);
    EXPECT_EQ(functions.region(), "us-central1");
    try {
        await(functions.call("didSignIn", Value(Map{})));
        ADD_FAILURE() << "called without a user";
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::Unauthenticated);
    }
    await(auth->signInWithEmailAndPassword("ann@example.com", "correct horse"));
    const Value reply = await(functions.call("didSignIn", Value(Map{})));
    EXPECT_TRUE(reply.get("message"));
    try {
        // Called as a signed-in user, so that the missing function is what fails and not the
        // missing user.
        await(functions.call("noSuchFunction", Value(Map{})));
        ADD_FAILURE() << "an unknown function answered";
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::NotFound);
    }
}

TEST_F(RemoteServicesTest, UploadWithProgressThenDownloadAndDelete)
{
    await(auth->signInWithEmailAndPassword("ann@example.com", "correct horse"));
    RemoteStorage storage(*connection);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/photo.bin");
    QByteArray bytes(3 * 1024 * 1024, '\0');
    // Neighbouring bytes differ, and the conversion to char keeps the low 8 bits, e.g. i = 37
    // gives 259 and is stored as 3. A lost or shifted byte therefore shows in the comparison after
    // the download.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    {
        // The scope closes the file, which writes out what is still buffered, before the upload
        // reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const auto ref = storage.ref("users/" + ann + "/photos/photo.bin");
    // The type is stored as declared, not found from the bytes, which are no image; it must come
    // back unchanged in the headers of the download.
    UploadTask upload = storage.putFile(ref, path.toStdString(), SettableMetadata{"image/png", "public, max-age=300"});
    // (UploadTask::result() is left out: see the report on its awaiter.)
    std::vector<TaskSnapshot> snapshots;
    auto sub = upload.snapshotEvents().listen([&](const TaskSnapshot &s) { snapshots.push_back(s); });
    ASSERT_TRUE(waitUntil(
        [&] { return !snapshots.empty() && snapshots.back().state == TaskSnapshot::State::Success; }, 20000));
    EXPECT_EQ(snapshots.back().totalBytes, bytes.size());
    EXPECT_EQ(snapshots.back().bytesTransferred, bytes.size());
    // One step of progress and the final state at the least, so that the loop below has a pair to
    // compare.
    ASSERT_GE(snapshots.size(), 2u);
    for (std::size_t i = 1; i < snapshots.size(); ++i)
        EXPECT_GE(snapshots[i].bytesTransferred, snapshots[i - 1].bytesTransferred);

    const std::string url = await(storage.downloadUrl(ref));
    QNetworkAccessManager network;
    // A plain request without the user's token: the address alone has to be enough. The reply is
    // declared after its manager, so it is deleted first and the manager does not delete it again.
    std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(QString::fromStdString(url)))));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }, 10000));
    EXPECT_EQ(reply->readAll(), bytes);
    // Tells browsers to keep to the declared type instead of guessing one from the content.
    EXPECT_EQ(reply->rawHeader("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(reply->rawHeader("Content-Type"), "image/png");
    EXPECT_EQ(reply->rawHeader("Cache-Control"), "public, max-age=300");

    // Someone else's folder is refused; deletion ends the address.
    UploadTask refused = storage.putFile(storage.ref("users/someone-else/x.bin"), path.toStdString());
    std::exception_ptr refusal;
    // A failed upload ends its event stream with an error, which goes to the second callback.
    auto refusedSub = refused.snapshotEvents().listen([](const TaskSnapshot &) {},
                                                      [&](std::exception_ptr e) { refusal = e; });
    ASSERT_TRUE(waitUntil([&] { return refusal != nullptr; }, 10000));
    try {
        // An exception_ptr can only be examined by throwing it again; another type than
        // BackendError would leave the test as a failure.
        std::rethrow_exception(refusal);
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::PermissionDenied);
    }
    await(storage.deleteObject(ref));
    try {
        await(storage.downloadUrl(ref));
        ADD_FAILURE() << "an address for a deleted object";
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::NotFound);
    }
}

TEST_F(RemoteServicesTest, CancelAbortsTheTransferAndStoresNothing)
{
    await(auth->signInWithEmailAndPassword("ann@example.com", "correct horse"));
    RemoteStorage storage(*connection);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/big.bin");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 8 MiB, so that there is a real transfer left to cancel.
        file.write(QByteArray(8 * 1024 * 1024, 'x'));
    }
    const auto ref = storage.ref("users/" + ann + "/big.bin");
    UploadTask upload = storage.putFile(ref, path.toStdString());
    std::exception_ptr failure;
    auto sub = upload.snapshotEvents().listen([](const TaskSnapshot &) {}, [&](std::exception_ptr e) { failure = e; });
    // Follows without any wait in between, so the test does not depend on how fast the upload is.
    upload.cancel();
    ASSERT_TRUE(waitUntil([&] { return failure != nullptr; }, 10000));
    try {
        std::rethrow_exception(failure);
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::Cancelled);
    }
    try {
        // Asks the backend and not the task: NotFound shows that no object, whole or partial, was
        // left under this path.
        await(storage.downloadUrl(ref));
        ADD_FAILURE() << "a cancelled upload was stored";
    } catch (const BackendError &e) {
        EXPECT_EQ(e.code(), ErrorCode::NotFound);
    }
}

TEST_F(RemoteServicesTest, AnUploadWithAnExpiredTokenRefreshesOnce)
{
    await(auth->signInWithEmailAndPassword("ann@example.com", "correct horse"));
    RemoteStorage storage(*connection);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/a.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    // Moved after the sign-in, so the upload starts with a token that the backend no longer
    // accepts.
    backend.clock.advanceMillis(2 * 3600 * 1000);
    UploadTask upload = storage.putFile(storage.ref("users/" + ann + "/a.txt"), path.toStdString());
    std::optional<TaskSnapshot> last;
    auto sub = upload.snapshotEvents().listen([&](const TaskSnapshot &s) { last = s; });
    // There is no error callback: a failed upload would show as this wait running out.
    ASSERT_TRUE(waitUntil([&] { return last && last->state == TaskSnapshot::State::Success; }, 10000));
    // One refresh for the whole upload, and the success above shows that the upload was carried on
    // with the new token.
    EXPECT_EQ(auth->session().refreshCount(), 1);
}

// A rate-limited connection: too many sign-in attempts are told apart from a wrong
// password, and a refused refresh for the same reason does not sign the user out.
TEST(RemoteAuthRateLimitTest, TooManyRequestsIsNoVerdictOnTheCredentials)
{
    ServerLimits limits;
    limits.requestsPerSecond = 2; // bursts of 4, refilled only when the server's clock moves
    TestBackend backend(limits);
    const std::string ann = backend.addUser("ann@example.com");
    RemoteConnectionOptions options;
    options.url = QUrl(backend.url());
    RemoteConnection connection(options);
    connection.open();
    await(connection.waitConnected());
    RemoteAuth auth(connection);

    // "none" is what codeOf() gives for a task that did not fail.
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword("ann@example.com", "correct horse")), "none");
    std::string code;
    // The first tries may still be judged as wrong passwords. With a burst of 4 and a clock that
    // stands still, the limit must be hit within 6 tries, even if nothing had been spent before;
    // the loop stops at the first such answer.
    for (int attempt = 0; attempt < 6 && code != "too-many-requests"; ++attempt)
        code = codeOf(auth.signInWithEmailAndPassword("ann@example.com", "wrong password"));
    EXPECT_EQ(code, "too-many-requests");

    try {
        // The limit is still spent, so this refresh is turned away before the backend has judged
        // the session.
        await(auth.idTokenResult(true));
        ADD_FAILURE() << "a refresh went through a spent limit";
    } catch (const AuthError &e) {
        EXPECT_EQ(e.authCode(), "too-many-requests");
    }
    // Signing the user out here would treat a busy moment as a bad session.
    ASSERT_TRUE(auth.currentUser());
    EXPECT_EQ(auth.currentUser()->uid, ann);

    // Ten seconds at 2 requests per second are worth 20, more than the burst of 4, so the
    // allowance is full again, and the session that was kept can refresh.
    backend.clock.advanceMillis(10'000);
    EXPECT_FALSE(await(auth.idTokenResult(true)).token.empty());
}

} // namespace
} // namespace veltrana::backend::test
