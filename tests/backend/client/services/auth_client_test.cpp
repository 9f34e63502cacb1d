/*
 * Runs InProcessAuth against an account service with an in-memory store and checks sign-in, the
 * stored session, token renewal, revocation and the caller context handed to other services. Each
 * test builds its own Backend and then puts one or more auth objects over its service. The second
 * constructor argument is the session directory, left empty in the tests that do not look at the
 * session file. State changes are delivered through the event loop, so tests drain it before they
 * read the recorded states. Token age is driven by the manual clock, not by waiting.
 */
#include "client_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace veltrana::backend {
namespace {

using namespace test_client;

TEST(AuthClientTest, SignInPublishesTheUserAndPersistsIt)
{
    Backend backend;
    const std::string uid = backend.addUser("ada@example.com");
    auto auth = std::make_unique<InProcessAuth>(backend.service, backend.dir / "auth");

    std::vector<std::optional<AuthUser>> states;
    // A new listener is told the current state first. Nobody is signed in yet, so states[0] is an
    // empty optional, and the sign-in below adds the second entry.
    auto subscription = auth->authStateChanges().listen([&](const auto &user) { states.push_back(user); });
    drainEvents();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0]);

    const AuthUser user = test::await(auth->signInWithEmailAndPassword("ada@example.com", kPassword));
    drainEvents();
    EXPECT_EQ(user.uid, uid);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1]->uid, uid);
    EXPECT_EQ(states[1]->email, "ada@example.com");

    const auto file = backend.dir / "auth" / "auth-session.json";
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: only the owner may read or
    // write the session file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A restart finds the user signed in, with a usable token.
    subscription.cancel();
    // The new object is built before the assignment destroys the old one, so it can only learn of
    // the user from the session file. The listener is cancelled first because it belongs to the
    // old object.
    auth = std::make_unique<InProcessAuth>(backend.service, backend.dir / "auth");
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->uid, uid);
    const IdTokenResult token = test::await(auth->idTokenResult());
    EXPECT_EQ(*token.claims.find("uid"), Value(uid));
    // The service itself accepts the token, so the restored session holds more than the user's
    // details.
    EXPECT_EQ(backend.service.verifyIdToken(token.token).uid, uid);

    test::await(auth->signOut());
    EXPECT_FALSE(auth->currentUser());
    EXPECT_FALSE(std::filesystem::exists(file));
    // Another start on the same directory stays signed out, so signing out also ended the stored
    // session.
    EXPECT_FALSE(InProcessAuth(backend.service, backend.dir / "auth").currentUser());
}

TEST(AuthClientTest, SignInFailuresCarryTheScreenCodes)
{
    Backend backend;
    backend.addUser("ada@example.com");
    const std::string disabledUid = backend.addUser("off@example.com");
    // The account is disabled but the password used below is right, so the code comes from the
    // flag and not from the credentials.
    backend.store->setDisabled(disabledUid, true);
    InProcessAuth auth(backend.service, {});
    // A wrong password and an unknown address give the same code, so the answer does not reveal
    // which addresses have an account.
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword("ada@example.com", "wrong password")),
              "invalid-credential");
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword("nobody@example.com", kPassword)),
              "invalid-credential");
    EXPECT_EQ(codeOf(auth.signInWithEmailAndPassword("off@example.com", kPassword)), "user-disabled");
    EXPECT_EQ(codeOf(auth.signInWithGoogle("google-token")), "operation-not-allowed");
    EXPECT_EQ(codeOf(auth.idToken()), "no-current-user");
    EXPECT_FALSE(auth.currentUser());
}

TEST(AuthClientTest, TokensRefreshWhenExpiringOrForced)
{
    Backend backend;
    const std::string uid = backend.addUser("ada@example.com");
    InProcessAuth auth(backend.service, {});
    test::await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    const std::string first = test::await(auth.idToken());
    EXPECT_EQ(test::await(auth.idToken()), first);

    // New claims show only after a forced refresh.
    backend.store->setClaims(uid, CustomClaims{std::vector<std::string>{"owner"}, std::nullopt});
    // Claims are fixed when a token is issued. Without force the cached token comes back, still
    // without roles.
    EXPECT_EQ(test::await(auth.idTokenResult()).claims.find("roles"), nullptr);
    backend.clock.advanceMillis(1000);
    const IdTokenResult forced = test::await(auth.idTokenResult(true));
    EXPECT_NE(forced.token, first);
    EXPECT_EQ(*forced.claims.find("roles"), Value(Array{Value("owner")}));

    // A token close to its end is replaced without being asked.
    backend.clock.advanceMillis(56 * 60 * 1000);
    // The forced token was valid for 3600 seconds and 56 minutes (3360 seconds) have passed, so
    // 240 seconds are left. It has not expired yet, but is already replaced.
    const IdTokenResult renewed = test::await(auth.idTokenResult());
    EXPECT_NE(renewed.token, forced.token);
    // The clock counts milliseconds and expiresAt seconds, hence the division. The new hour is
    // counted from now, not from the end of the old token.
    EXPECT_EQ(renewed.expiresAt.seconds, backend.clock.nowMillis() / 1000 + 3600);
}

TEST(AuthClientTest, RevokedSignInEndsTheSession)
{
    Backend backend;
    const std::string uid = backend.addUser("ada@example.com");
    InProcessAuth auth(backend.service, backend.dir);
    test::await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    std::vector<std::optional<AuthUser>> states;
    auto subscription = auth.authStateChanges().listen([&](const auto &user) { states.push_back(user); });
    drainEvents();

    backend.store->revokeRefreshTokensOf(uid, backend.clock.nowMillis());
    // Forcing makes auth go back to the service, where the revocation is found. That one failed
    // call also signs the user out, notifies listeners and removes the session file, as checked
    // below.
    EXPECT_EQ(codeOf(auth.idToken(true)), "user-token-expired");
    drainEvents();
    EXPECT_FALSE(auth.currentUser());
    // Listening began after the sign-in, so the first state is the user and the second is the
    // signed-out one.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states.back());
    EXPECT_FALSE(std::filesystem::exists(backend.dir / "auth-session.json"));
}

TEST(AuthClientTest, CallerContextFollowsTheSignedInUser)
{
    Backend backend;
    const std::string uid = backend.addUser("ada@example.com");
    InProcessAuth auth(backend.service, {});
    // With nobody signed in the call still succeeds and yields a caller with an empty uid, so
    // signed-out use needs no error handling.
    EXPECT_TRUE(test::await(auth.callerContext()).uid.empty());
    test::await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    const CallerContext caller = test::await(auth.callerContext());
    EXPECT_EQ(caller.uid, uid);
    EXPECT_FALSE(caller.privileged);
    EXPECT_EQ(*caller.claims.find("email"), Value("ada@example.com"));
}

TEST(AuthClientTest, DamagedSessionFileMeansSignedOut)
{
    Backend backend;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // session is read.
    std::ofstream(backend.dir / "auth-session.json") << "{not json";
    EXPECT_FALSE(InProcessAuth(backend.service, backend.dir).currentUser());
}

} // namespace
} // namespace veltrana::backend
