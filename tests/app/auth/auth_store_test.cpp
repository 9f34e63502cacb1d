/*
 * Drives AuthStore through start, sign-in, failure, sign-out and dispose, over an in-process
 * backend and a fake clock. An attempt and the session it leads to arrive separately, so the tests
 * first run the attempt to its end and then advance the clock before they look at the store's
 * observables. A write to the user document on the backend makes a further session arrive. A new
 * store counts as initialised after one second, measured from its creation or from the innermost
 * open ShortestStartFrom scope.
 */
#include "tests/app/auth/auth_test_support.h"

#include "app/auth/sign_in_errors.h"
#include "app/stores/auth_store.h"
#include "app/stores/shortest_start.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using test::AuthHarness;
using test::drive;

// GoogleTest builds a new fixture for each test, so no user, preference or database row carries
// over. The stores are locals of the test bodies and are released before the harness takes its
// services down.
class AuthStoreTest : public ::testing::Test
{
protected:
    // A store as the root widget makes it, started and through its first second.
    std::shared_ptr<AuthStore> startedStore()
    {
        auto store = AuthStore::create();
        test::advance(app.clock, 1s);
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(store->initialised.get());
        return store;
    }

    // Signs in through the store and lets the session arrive.
    void signIn(AuthStore &store, const std::string &email)
    {
        // drive runs the attempt to its end. The second after it lets the session through and also
        // outlasts the 750 ms that busy waits after a session.
        drive(app.clock, store.attemptPasswordSignIn(QString::fromStdString(email), test::kTestPassword));
        test::advance(app.clock, 1s);
    }

    // Changes the user document on the backend's side (its listener publishes a session).
    void touchUserDocument(const std::string &uid, int n)
    {
        // Writes straight to the server's store as the system caller, past the App's own database
        // client. The merge keeps the other fields of the document, and a new n makes the write a
        // change.
        app.backend.serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::merge(backend::DocumentPath::parse("users/" + uid), backend::Map{{"touch", n}})});
    }

    // Looks through the events since the last start of the App, since a restart registers a new,
    // empty recorder.
    bool tracked(const std::string &event) const
    {
        const auto names = app.analyticsService->eventNames();
        return std::find(names.begin(), names.end(), event) != names.end();
    }

    AuthHarness app;
};

TEST_F(AuthStoreTest, StartWithoutASessionTakesOneSecondAndEndsSignedOut)
{
    auto store = AuthStore::create();
    test::advance(app.clock, 990ms);
    EXPECT_FALSE(store->initialised.get());
    test::advance(app.clock, 10ms);
    EXPECT_TRUE(store->initialised.get());
    // The optional is set and holds an empty session, which is not the same as holding none.
    ASSERT_TRUE(store->session.get().has_value());
    EXPECT_TRUE(store->session.get()->isEmpty());
    EXPECT_FALSE(store->isSomewhatAuthenticated.get());
    EXPECT_FALSE(store->isFullyAuthenticated.get());
    EXPECT_FALSE(store->isSessionResolving.get());
    EXPECT_EQ(store->exception.get(), nullptr);
}

// The result is the whole less the time passed, kept between zero and the whole: 300 ms passed
// leave 700 ms, 5 s leave nothing.
TEST(ShortestStartFrom, WhatIsLeftOfTheShortestStart)
{
    const async::TimePoint began = std::chrono::system_clock::from_time_t(1'000'000);
    EXPECT_EQ(ShortestStartFrom::remaining(1000ms, began + 5s), 1000ms); // no scope: all of it
    const struct
    {
        async::Duration passed;
        async::Duration left;
    } cases[] = {{0ms, 1000ms}, {300ms, 700ms}, {1000ms, 0ms}, {5s, 0ms},
                 {-2s, 1000ms}}; // the clock went back: never more than the whole
    const ShortestStartFrom scope(began);
    for (const auto &row : cases)
        EXPECT_EQ(ShortestStartFrom::remaining(1000ms, began + row.passed), row.left) << row.passed.count();
    {
        const ShortestStartFrom inner(began + 400ms); // the innermost counts
        // 100 ms have passed since the inner scope began, which leaves 900 ms; counted from the
        // outer one it would be 500 ms.
        EXPECT_EQ(ShortestStartFrom::remaining(1000ms, began + 500ms), 900ms);
    }
    // Leaving the inner scope makes the outer one current again.
    EXPECT_EQ(ShortestStartFrom::current(), began);
}

// 700 ms pass before the store exists, so 300 ms are left for it: not ready at 990 ms, ready at
// 1000 ms. Without the scope it would take until 1700 ms.
TEST_F(AuthStoreTest, AStoreMadeWithinTheAppsStartCountsTheSecondFromItsBeginning)
{
    const async::TimePoint began = app.clock.now();
    test::advance(app.clock, 700ms); // the services' start
    std::shared_ptr<AuthStore> store;
    {
        // The scope is closed as soon as create() returns, so the store has to take the beginning
        // from it during that call.
        const ShortestStartFrom scope(began);
        store = AuthStore::create();
    }
    EXPECT_FALSE(ShortestStartFrom::current().has_value());
    test::advance(app.clock, 290ms);
    EXPECT_FALSE(store->initialised.get());
    test::advance(app.clock, 10ms);
    EXPECT_TRUE(store->initialised.get());
    EXPECT_TRUE(store->session.get()->isEmpty());
}

TEST_F(AuthStoreTest, ASignedInUserIsStillSignedInAfterARestart)
{
    const std::string uid = app.addUser("ada@example.com");
    {
        auto store = startedStore();
        signIn(*store, "ada@example.com");
        EXPECT_TRUE(store->isFullyAuthenticated.get());
        // The store is disposed and, at the end of the block, released before the restart, so it
        // does not live on over services that are being replaced.
        drive(app.clock, store->dispose());
    }
    // The backend, the data folder, the preferences and the database file stay, while the clients
    // and services are made anew.
    app.restartApp();
    auto store = AuthStore::create();
    test::advance(app.clock, 1s);
    EXPECT_TRUE(store->initialised.get());
    EXPECT_TRUE(store->isSomewhatAuthenticated.get());
    EXPECT_EQ(store->session.get()->uid, QString::fromStdString(uid));
    test::advance(app.clock, 1s); // the user document's listener confirms it
    EXPECT_TRUE(store->isFullyAuthenticated.get());
}

TEST_F(AuthStoreTest, AFailedStartStillInitialisesWithTheFailureKept)
{
    // The uid and the row under the same key have to be there before create(). The row's user is a
    // string, which the session reader refuses with a RecordError.
    app.preferences->setValue(kCurrentlyLoggedInUid, QStringLiteral("u1"));
    test::await(app.localDatabase->insertOrUpdate(QString::fromLatin1(kAuthSessionTable), QStringLiteral("u1"),
                                                  backend::Map{{"user", "not a map"}}));
    auto store = AuthStore::create();
    test::advance(app.clock, 990ms);
    // A failure does not shorten the start: the store still waits for the full second.
    EXPECT_FALSE(store->initialised.get());
    test::advance(app.clock, 10ms);
    EXPECT_TRUE(store->initialised.get());
    EXPECT_NE(store->exception.get(), nullptr);
    EXPECT_FALSE(store->isSomewhatAuthenticated.get());
    EXPECT_EQ(app.log.count(spdlog::level::err, "Failed to init auth store: "), 1u);
}

// The sessions come at 0, 200 and 400 ms, and the loop ends at 410 ms. 730 ms later it is 1140 ms,
// 740 ms after the last session, and busy still holds; at 1160 ms it has cleared. Counted from the
// first session it would have cleared at 750 ms.
TEST_F(AuthStoreTest, BusyClearsOnce750MillisecondsAfterTheLastSessionOfABurst)
{
    const std::string uid = app.addUser("ada@example.com");
    auto store = startedStore();
    signIn(*store, "ada@example.com");

    int cleared = 0;
    // Counts only changes to false, so setting busy to true by hand adds nothing, and a clear for
    // each session would give more than one.
    auto watch = rx::reaction(
        "test.busy", [&] { return store->busy.get(); }, [&](bool busy) { cleared += busy ? 0 : 1; });
    rx::runInAction("test", [&] { store->busy.set(true); });
    for (int n = 0; n < 3; ++n) { // three sessions within 500 ms
        touchUserDocument(uid, n);
        test::advance(app.clock, n < 2 ? 200ms : 10ms);
    }
    test::advance(app.clock, 730ms);
    EXPECT_TRUE(store->busy.get());
    test::advance(app.clock, 20ms);
    EXPECT_FALSE(store->busy.get());
    EXPECT_EQ(cleared, 1);
}

TEST_F(AuthStoreTest, EverySessionSendsTheUserProperties)
{
    app.addUser("ada@example.com");
    auto store = startedStore();
    // The restored empty session: every key, each null.
    ASSERT_FALSE(app.analyticsService->userProperties.empty());
    // The newest entry is the last one, as the recorder appends a map for each call.
    const QVariantMap empty = app.analyticsService->userProperties.back();
    EXPECT_EQ(empty.size(), 22);
    for (auto it = empty.begin(); it != empty.end(); ++it)
        EXPECT_FALSE(it.value().isValid()) << it.key().toStdString();

    signIn(*store, "ada@example.com");
    const QVariantMap signedIn = app.analyticsService->userProperties.back();
    EXPECT_EQ(signedIn.value(QStringLiteral("email")).toString(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(signedIn.value(QStringLiteral("sessionUid")).toString(), *store->session.get()->uid);
    EXPECT_TRUE(signedIn.value(QStringLiteral("education")).toStringList().isEmpty());

    // Works on a copy and calls the static function directly, so neither the store nor the
    // recorded analytics change. A bio of 2000 characters is cut to 1024.
    AuthSession withBio = *store->session.get();
    ProfileCard card;
    card.bio = QString(2000, QLatin1Char('b'));
    withBio.user->profileCard = card;
    EXPECT_EQ(AuthStore::userProperties(withBio).value(QStringLiteral("bio")).toString().size(), 1024);
}

TEST_F(AuthStoreTest, PasswordSignInKeepsItsFailureUntilTheNextAttempt)
{
    app.addUser("ada@example.com");
    auto store = startedStore();
    // The failure does not leave the task: drive would pass it on, as the Google test relies on,
    // but here it is kept in the store's exception.
    drive(app.clock, store->attemptPasswordSignIn(QStringLiteral("ada@example.com"), QStringLiteral("wrong password")));
    EXPECT_FALSE(store->attemptingPasswordSignIn.get());
    EXPECT_FALSE(store->busy.get());
    ASSERT_NE(store->exception.get(), nullptr);
    EXPECT_EQ(signInErrorText(store->exception.get()), "The e-mail address or the password is not correct.");
    EXPECT_FALSE(store->isSomewhatAuthenticated.get());
    EXPECT_FALSE(tracked("Password Sign In Successful"));

    // The next attempt replaces it with its own outcome.
    app.inProcess->flakyDatabase.dropped = true;
    // The password is right this time and only the database is unreachable, so the text changes
    // from wrong credentials to a general failure.
    drive(app.clock, store->attemptPasswordSignIn(QStringLiteral("ada@example.com"), test::kTestPassword));
    EXPECT_EQ(signInErrorText(store->exception.get()), "Sign-in failed. Please try again.");
    app.inProcess->flakyDatabase.dropped = false;
    drive(app.clock, store->attemptPasswordSignIn(QStringLiteral("ada@example.com"), test::kTestPassword));
    // Success clears the kept failure as soon as the attempt ends, before the clock is moved for
    // the session.
    EXPECT_EQ(store->exception.get(), nullptr);
    test::advance(app.clock, 1s);
    EXPECT_TRUE(store->isFullyAuthenticated.get());
    EXPECT_TRUE(tracked("Password Sign In Successful"));
}

TEST_F(AuthStoreTest, GoogleSignInReportsToTheCallerAndACancelIsNoFailure)
{
    auto store = startedStore();
    std::vector<std::string> errors;
    int successes = 0;
    auto onError = [&](std::exception_ptr e) { errors.push_back(describeSignInError(e)); };
    auto onSuccess = [&] { ++successes; };

    // With no scripted provider registered yet, the failure goes to the callback only and the
    // store's exception stays null.
    drive(app.clock, store->attemptGoogleSignIn(onError, onSuccess));
    EXPECT_EQ(errors, (std::vector<std::string>{"Google sign-in is not enabled for Veltrana yet."}));
    EXPECT_EQ(store->exception.get(), nullptr);

    auto google = std::make_shared<test::ScriptedGoogleProvider>();
    google->failure = std::make_exception_ptr(GoogleSignInError("canceled", "closed"));
    // Registered after the store was made, yet the next attempt uses it, so the provider has to be
    // looked up at the time of the attempt.
    sl().registerSingleton<GoogleSignInProvider>(google);
    drive(app.clock, store->attemptGoogleSignIn(onError, onSuccess));
    // Still the one error from the first attempt: a cancel calls neither callback and is only
    // tracked.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(successes, 0);
    EXPECT_FALSE(store->attemptingGoogleSignIn.get());
    EXPECT_FALSE(store->busy.get());
    test::flushEvents();
    EXPECT_TRUE(tracked("Google Sign In Cancelled"));

    // Without an error callback the failure reaches the caller.
    google->failure = std::make_exception_ptr(GoogleSignInError("network", "offline"));
    EXPECT_THROW(drive(app.clock, store->attemptGoogleSignIn()), GoogleSignInError);
    // The flag is cleared even when the exception leaves the attempt, otherwise the store would
    // look busy with a sign-in that has ended.
    EXPECT_FALSE(store->attemptingGoogleSignIn.get());
}

TEST_F(AuthStoreTest, SignOutEndsTheSessionAndIsTracked)
{
    app.addUser("ada@example.com");
    auto store = startedStore();
    signIn(*store, "ada@example.com");
    ASSERT_TRUE(store->isSomewhatAuthenticated.get());

    // The task is kept and not yet driven, so the state halfway through can be looked at. Only
    // pending events are run and the clock stands still, which leaves signingOut set while the
    // session is already empty.
    auto signingOut = store->signOut();
    test::flushEvents();
    EXPECT_TRUE(store->signingOut.get());
    EXPECT_FALSE(store->isSomewhatAuthenticated.get()); // the empty session arrives first
    drive(app.clock, std::move(signingOut));
    EXPECT_FALSE(store->signingOut.get());
    test::flushEvents();
    EXPECT_TRUE(tracked("Sign Out Successful"));
    // With the file gone, a restart would find no signed-in user to restore.
    EXPECT_FALSE(app.hasSessionFile());
}

// The document is touched only after dispose, with a second for a late session to arrive. The
// store keeps its last session: dispose neither clears it nor signs out.
TEST_F(AuthStoreTest, NothingArrivesAfterDispose)
{
    const std::string uid = app.addUser("ada@example.com");
    auto store = startedStore();
    signIn(*store, "ada@example.com");
    const auto before = store->session.get();
    drive(app.clock, store->dispose());
    touchUserDocument(uid, 1);
    test::advance(app.clock, 1s);
    EXPECT_EQ(store->session.get(), before);
}

// Needs no harness, since this store is only created and read. The password is set first so that
// its absence from the text form means something.
TEST(SignInStoreTest, StartsWithThePhilippinesAndHidesThePassword)
{
    auto store = SignInStore::create();
    EXPECT_EQ(store->countryCode.get(), defaultCountry());
    EXPECT_FALSE(store->email.get().has_value());
    store->password.set(QStringLiteral("hunter22"));
    EXPECT_EQ(store->toString().find("hunter22"), std::string::npos);
}

} // namespace
} // namespace veltrana
