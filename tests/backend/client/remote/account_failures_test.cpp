// Account failures between veltrana-backend and its clients, on either account store: each
// keeps its own code, general code and text over the WebSocket, its own HTTP status and text
// over HTTP, and the remote Auth raises it again as the same account failure.

#include "backend/client/remote/remote_auth.h"
#include "tests/backend/client/remote/client_harness.h"
#include "tests/backend/engine/postgres_test_database.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;

// The one text expected both for a wrong password and for an unknown e-mail address, so a refused
// sign-in does not tell which addresses have an account.
constexpr const char *kWrongCredentials = "The e-mail address or the password is not correct.";
constexpr const char *kDisabled = "This account has been disabled.";

// A backend on the account store the parameter names ("sqlite" or "postgres"), with Ann, and
// Bea, whose account the operator disables once she is signed in.
class AccountFailuresTest : public ::testing::TestWithParam<const char *>
{
protected:
    // Runs before each test with a fresh backend and fresh users. A skip returns from here before
    // the backend is built, and GoogleTest then leaves out the test body, so no test meets a null
    // backend.
    void SetUp() override
    {
        std::string database;
        // The parameter is a const char pointer, and comparing it directly with a literal would
        // compare addresses. The string_view makes it a comparison of the characters.
        if (std::string_view(GetParam()) == "postgres") {
            if (!testPostgresUrl())
                GTEST_SKIP() << kNoPostgres;
            database = freshPostgresSchema();
        }
        backend = std::make_unique<TestBackend>(ServerLimits{}, std::nullopt, database);
        ann = backend->addUser("ann@example.com");
        bea = backend->addUser("bea@example.com");
    }

    // Bea's sign-in, taken before her account is disabled.
    wire::Frame signInBeaThenDisable()
    {
        // The order matters: once the account is disabled, a sign-in is refused and there would be
        // no frame to return. The frame outlives this client, so a test can present Bea's identity
        // and refresh tokens later on a connection of its own.
        RawClient client(backend->url());
        wire::Frame signedIn = client.signIn("bea@example.com");
        backend->services->accounts().store().setDisabled(bea, true); // as the admin tool does
        return signedIn;
    }

    std::unique_ptr<TestBackend> backend;
    std::string ann;
    std::string bea;
};

// The error frame as a BackendError, with its "authCode" detail ("" without one).
struct WireRefusal
{
    std::string code;
    std::string authCode;
    std::string message;
};

// A frame that is not an error becomes the code "ok". A request that unexpectedly succeeds thus
// shows up as a plain mismatch in the case that sent it, and the remaining cases still run.
WireRefusal refusalOf(const wire::Frame &frame)
{
    if (frame.type != "error")
        return {"ok", "", ""};
    const BackendError error = wire::errorFromFrame(frame);
    const Value *authCode = error.details().get("authCode");
    // The detail is read as a string after checking that it is there and is one, so an error
    // without an authCode gives a failed comparison and not a crash.
    return {std::string(error.codeName()), authCode && authCode->isString() ? authCode->asString() : "", error.what()};
}

TEST_P(AccountFailuresTest, OverTheWebSocketEachKeepsItsCodesAndText)
{
    const wire::Frame beaSignIn = signInBeaThenDisable();
    const std::string beaRefreshToken = beaSignIn.field("result").asMap().find("refreshToken")->asString();
    RawClient client(backend->url());
    // Taken while the clock still stands at its start. The last case moves the clock on and
    // presents this same token.
    const std::string annToken = idTokenOf(client.signIn("ann@example.com"));

    struct Case
    {
        const char *what;
        // Held as a function so that building the table sends nothing. The requests go out one by
        // one in the loop, in table order and over the same client, so a refusal must leave the
        // connection usable for the next case.
        std::function<wire::Frame()> request;
        const char *code;
        const char *authCode;
        std::string message; // the start of the message
    };
    const std::vector<Case> cases{
        {"wrong password", [&] { return client.signIn("ann@example.com", "wrong horse"); }, "unauthenticated",
         "invalid-credential", kWrongCredentials},
        {"unknown user", [&] { return client.signIn("nobody@example.com"); }, "unauthenticated",
         "invalid-credential", kWrongCredentials},
        {"disabled account", [&] { return client.signIn("bea@example.com"); }, "permission-denied", "user-disabled",
         kDisabled},
        {"unknown refresh token",
         [&] { return client.request("refresh", Map{{"refreshToken", Value("made-up-refresh-token")}}); },
         "unauthenticated", "user-token-expired", "The sign-in is no longer valid; sign in again."},
        {"refresh of a disabled account",
         [&] { return client.request("refresh", Map{{"refreshToken", Value(beaRefreshToken)}}); },
         "permission-denied", "user-disabled", kDisabled},
        {"forged identity token", [&] { return client.request("token", Map{{"idToken", Value("forged.token.text")}}); },
         "unauthenticated", "invalid-user-token", "The identity token is invalid: "},
        {"identity token of a disabled account",
         [&] { return client.request("token", Map{{"idToken", Value(idTokenOf(beaSignIn))}}); }, "permission-denied",
         "user-disabled", kDisabled},
        {"expired identity token",
         [&] {
             // Two hours, 7,200,000 ms, pass at once on the backend's test clock, which must be
             // longer than an identity token lasts. This case has to stay last: the clock is not
             // set back, and Bea's identity token would have aged by the same two hours before its
             // own case ran.
             backend->clock.advanceMillis(2 * 3600 * 1000);
             return client.request("token", Map{{"idToken", Value(annToken)}});
         },
         "unauthenticated", "user-token-expired", "The identity token has expired."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const WireRefusal refusal = refusalOf(c.request());
        EXPECT_EQ(refusal.code, c.code);
        EXPECT_EQ(refusal.authCode, c.authCode);
        // Compares as many characters as the expected text has, because the text for a forged
        // token goes on after "invalid: ". A message shorter than that is taken whole and simply
        // does not match. The full message is printed on failure.
        EXPECT_EQ(refusal.message.substr(0, c.message.size()), c.message) << refusal.message;
    }
}

// An upload refused for its account says why, with the status of the account failure, as the
// WebSocket does: a missing or forged token and an ended sign-in 401, a disabled account 403.
TEST_P(AccountFailuresTest, AnUploadRefusedForItsAccountSaysWhy)
{
    // Bea's token was issued before the disabling, so it is genuine and unexpired when it is
    // presented. The 403 therefore comes from the state of her account and not from the token.
    const std::string beaToken = idTokenOf(signInBeaThenDisable());
    RawClient annClient(backend->url());
    const std::string annToken = idTokenOf(annClient.signIn("ann@example.com"));

    struct Case
    {
        const char *what;
        std::function<QByteArray()> head;
        QByteArray status;
        // Matched anywhere in the answer. Most cases give the whole object with its closing
        // braces, which also rules out further fields after the message; the forged token stops
        // inside the message, where the detail begins.
        QByteArray error; // the start of the answer's "error" object
    };
    const std::string annsFile = "users/" + ann + "/a.bin";
    const std::vector<Case> cases{
        {"no token", [&] { return uploadHead(annsFile, 10); }, "HTTP/1.1 401",
         R"({"error":{"code":"unauthenticated","message":"A valid identity token is required"}})"},
        {"forged token", [&] { return uploadHead(annsFile, 10, "forged.token.text"); }, "HTTP/1.1 401",
         R"({"error":{"code":"unauthenticated","message":"The identity token is invalid: )"},
        {"disabled account", [&] { return uploadHead("users/" + bea + "/a.bin", 10, beaToken); }, "HTTP/1.1 403",
         R"({"error":{"code":"permission-denied","message":"This account has been disabled."}})"},
        {"ended sign-in",
         [&] {
             // Moves the shared clock just before the head is made, so the cases above still run
             // at the starting time. Placed earlier, it would age Bea's token too.
             backend->clock.advanceMillis(2 * 3600 * 1000);
             return uploadHead(annsFile, 10, annToken);
         },
         "HTTP/1.1 401", R"({"error":{"code":"unauthenticated","message":"The identity token has expired."}})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a connection of its own, so the answer read belongs to the head just
        // written, whatever the backend does with a connection after refusing an upload.
        RawSocket socket(backend->port);
        socket.write(c.head());
        const QByteArray answer = socket.readAnswer();
        EXPECT_TRUE(answer.startsWith(c.status)) << answer.toStdString();
        EXPECT_TRUE(answer.contains(c.error)) << answer.toStdString();
    }
}

// The remote Auth raises each refusal as the account failure it is: its own code for the
// sign-in screens, and the general code for anything that handles a BackendError.
TEST_P(AccountFailuresTest, TheRemoteAuthRaisesEachAsItsAccountFailure)
{
    // The returned frame is not needed here; the call is made for its effect, a Bea who exists but
    // is disabled.
    signInBeaThenDisable();
    RemoteConnectionOptions options;
    options.url = QUrl(backend->url());
    RemoteConnection connection(options);
    connection.open();
    await(connection.waitConnected());
    // Declared after the connection it is built on, and so destroyed before it. The second pair
    // below keeps the same order.
    RemoteAuth auth(connection);
    RemoteConnectionOptions nowhere;
    nowhere.url = QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(closedPort()));
    // This connection is neither opened nor awaited here, and its address is a loopback port from
    // closedPort(). The sign-in through it must end with a failure of its own and not hang.
    RemoteConnection unreachable(nowhere);
    RemoteAuth authOfUnreachable(unreachable);

    struct Case
    {
        const char *what;
        // The cases share one auth, so their order counts. The sign-ins at the top are all refused
        // and leave nobody signed in, which "nobody signed in" depends on; the last case is the
        // one that signs Ann in.
        std::function<void()> act;
        const char *authCode;
        ErrorCode code;
        const char *message;
    };
    const std::vector<Case> cases{
        {"wrong password", [&] { await(auth.signInWithEmailAndPassword("ann@example.com", "wrong horse")); },
         "invalid-credential", ErrorCode::Unauthenticated, kWrongCredentials},
        {"unknown user", [&] { await(auth.signInWithEmailAndPassword("nobody@example.com", "correct horse")); },
         "invalid-credential", ErrorCode::Unauthenticated, kWrongCredentials},
        {"disabled account", [&] { await(auth.signInWithEmailAndPassword("bea@example.com", "correct horse")); },
         "user-disabled", ErrorCode::PermissionDenied, kDisabled},
        {"google without a provider", [&] { await(auth.signInWithGoogle("a-google-token")); },
         "operation-not-allowed", ErrorCode::FailedPrecondition, "Google sign-in is not enabled on this backend"},
        {"nobody signed in", [&] { await(auth.idToken()); }, "no-current-user", ErrorCode::Unauthenticated,
         "Nobody is signed in"},
        {"backend out of reach",
         [&] { await(authOfUnreachable.signInWithEmailAndPassword("ann@example.com", "correct horse")); },
         "network-request-failed", ErrorCode::Unavailable, "The backend could not be reached"},
        {"refresh refused for a disabled account",
         [&] {
             await(auth.signInWithEmailAndPassword("ann@example.com", "correct horse"));
             backend->services->accounts().store().setDisabled(ann, true);
             // The true asks for a new token instead of the one just received, which sends the
             // refresh to the backend. Over the WebSocket the refresh of a disabled account is
             // answered with user-disabled, but here the remote Auth reports that the sign-in has
             // ended, as user-token-expired.
             await(auth.idTokenResult(true));
         },
         "user-token-expired", ErrorCode::Unauthenticated, "The sign-in has ended; sign in again"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.act();
            // Reached when the call returns normally. It records the failure without throwing, so
            // the next case still runs. An exception that is not an AuthError is not caught here
            // and ends the test as failed.
            ADD_FAILURE() << "no failure";
        } catch (const AuthError &error) {
            EXPECT_EQ(error.authCode(), c.authCode);
            EXPECT_EQ(error.codeName(), errorCodeName(c.code));
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_FALSE(auth.currentUser()); // the refused refresh signed Ann out
}

// Runs each test once per store and uses the store's name as the suffix of the test name.
// GoogleTest accepts letters, digits and underscores there, so a new parameter has to keep to
// them.
INSTANTIATE_TEST_SUITE_P(AccountStores, AccountFailuresTest, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

} // namespace
} // namespace veltrana::backend::test
