/*
 * Exercises the authentication repository against an in-process backend, with a clock the tests
 * move themselves. A test runs a repository coroutine through drive(), then compares what it left
 * in several places: the published sessions, the device's preferences and files, the user document
 * and the log. Tests that sign in first start listenToFirebaseUserChanges(), because the signed-in
 * session is published from a listener and not by the sign-in call. Failures are injected through
 * the harness's flaky wrappers or a scripted Google provider.
 */
#include "tests/app/auth/auth_test_support.h"

#include "app/auth/sign_in_errors.h"
#include "app/core/errors/veltrana_exception.h"

#include "backend/common/json_codec.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using namespace std::chrono_literals;
using test::AuthHarness;
using test::drive;

// Every session and failure the repository publishes, in order.
struct SessionLog
{
    // Listening delivers the repository's current session first, so the counts in the tests
    // include that seed. The callback holds `this`, so a log must stay where it was constructed.
    explicit SessionLog(AuthRepository &repository)
        : subscription(repository.authSessionStream().listen([this](const AuthSessionEvent &event) {
              if (event.session)
                  sessions.push_back(*event.session);
              else
                  errors.push_back(async::describeException(event.error));
          }))
    {
    }
    // Needs at least one published session, as back() on an empty vector is undefined.
    const AuthSession &last() const { return sessions.back(); }

    std::vector<AuthSession> sessions;
    std::vector<std::string> errors;
    // Declared after the vectors its callback fills: they exist before the listening starts, and
    // the subscription is destroyed before they are.
    async::Subscription subscription;
};

// GoogleTest constructs a new fixture for each test, so every test starts with a harness of its
// own and leaves no accounts or sessions in it for the next.
class AuthRepositoryTest : public ::testing::Test
{
protected:
    // Reads app.repository on each call instead of keeping a reference, so after the harness
    // restarts the App the tests reach the repository it holds then.
    AuthRepository &repo() { return *app.repository; }

    // Signs in through the repository and lets the listeners settle.
    void signIn(const std::string &email, const std::string &password = test::kTestPassword)
    {
        drive(app.clock, repo().passwordSignIn(QString::fromStdString(email), QString::fromStdString(password)));
        // Skipped when the sign-in throws, so failedSignIn() comes back without this wait.
        test::advance(app.clock, 500ms);
    }

    // What a failed sign-in attempt raised.
    std::exception_ptr failedSignIn(const std::string &email, const std::string &password = test::kTestPassword)
    {
        try {
            signIn(email, password);
        } catch (...) {
            // The pointer keeps the exception alive after the handler ends, so a test can both
            // rethrow it and ask for its text.
            return std::current_exception();
        }
        // FAIL() and the ASSERT macros return without a value, which a function with a result
        // cannot do; ADD_FAILURE() marks the test as failed and goes on.
        ADD_FAILURE() << "the sign-in of " << email << " did not fail";
        return nullptr;
    }

    AuthHarness app;
};

// Covers both ways of having nobody to restore: no uid in the preferences, and a uid without a
// stored session. Each restore also publishes its empty session, although the one before it was
// empty too.
TEST_F(AuthRepositoryTest, RestoreWithoutAStoredUserPublishesTheEmptySession)
{
    SessionLog published(repo());
    EXPECT_TRUE(drive(app.clock, repo().resolveInitialAuthState()).isEmpty());
    EXPECT_EQ(app.log.count(spdlog::level::info, "No user logged in"), 1u);

    // A uid whose record is gone: the empty session as well.
    app.preferences->setValue(kCurrentlyLoggedInUid, QStringLiteral("ghost"));
    EXPECT_TRUE(drive(app.clock, repo().resolveInitialAuthState()).isEmpty());
    ASSERT_EQ(published.sessions.size(), 3u); // the seed, then one per restore
    EXPECT_TRUE(published.last().isEmpty());
}

TEST_F(AuthRepositoryTest, PasswordSignInWritesTheUserDocumentSavesAndPublishesTheSession)
{
    // The flag says whether the account is disabled; the address is the photo the profile card
    // should take over.
    const std::string uid = app.addUser("ada@example.com", false, "https://images.example.com/ada.png");
    drive(app.clock, repo().listenToFirebaseUserChanges());
    SessionLog published(repo());
    signIn("ada@example.com");

    // The session arrives through the user document's listener.
    ASSERT_FALSE(published.sessions.empty());
    // A copy, which the checks below compare with what the backend, the device and the log hold.
    const AuthSession session = published.last();
    EXPECT_EQ(session.uid, QString::fromStdString(uid));
    ASSERT_TRUE(session.user.has_value());
    EXPECT_EQ(session.user->email, QStringLiteral("ada@example.com"));
    EXPECT_EQ(session.state(), AuthStateType::authenticated);

    // The user document: e-mail, creation time and a profile card with the account's photo;
    // then the backend's own sign-in time and the device's push token.
    const auto document = app.userDocument(uid);
    // The document has to outlive the pointers that find() and get() return into it, `photo` among
    // them.
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(*document->find("email"), backend::Value("ada@example.com"));
    EXPECT_TRUE(document->find("accountCreationTime")->isTimestamp());
    const backend::Value *photo = document->find("profileCard")->get("photo");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(*photo->get("resourceUrl"), backend::Value("https://images.example.com/ada.png"));
    // find() gives null for a field that is missing: a password sign-in leaves no provider
    // credential behind.
    EXPECT_EQ(document->find("appleCredential"), nullptr);
    EXPECT_TRUE(document->find("activityMetadata")->get("lastSignInAt")->isTimestamp());
    // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on an
    // empty array.
    ASSERT_EQ(document->find("firebaseMessagingTokens")->asArray().size(), 1u);
    EXPECT_TRUE(document->find("firebaseMessagingTokens")->asArray()[0].get("token")->isString());

    // The session is kept on the device, without the token in the log.
    const auto stored = app.storedSession(QString::fromStdString(uid));
    ASSERT_TRUE(stored.has_value());
    // The stored record does hold the token, so the search through the log below looks for a value
    // that was really in use.
    EXPECT_EQ(records::fromJson<AuthSession>(*stored).token, session.token);
    EXPECT_EQ(app.preferences->value(kCurrentlyLoggedInUid).toString(), QString::fromStdString(uid));
    for (const auto &line : app.log.lines())
        EXPECT_EQ(line.find(session.token->toStdString()), std::string::npos) << line;

    // The listening reports the current user (nobody) first.
    EXPECT_EQ(app.analyticsService->calls, (std::vector<std::string>{"reset", "identify " + uid}));
    // Terms and privacy policy accepted on the first sign-in.
    const auto general = app.backend.serverStore().get(backend::CallerContext::system(),
                                                          backend::DocumentPath::parse("users/" + uid + "/preferences/general"));
    // Read from the server's own store as the system caller, so this checks what the backend holds
    // and not what the repository believes.
    ASSERT_TRUE(general.document.has_value());
    EXPECT_TRUE(general.document->data.find("encountersPreferences")->get("lastAcceptedTermsAt")->isTimestamp());
    EXPECT_TRUE(app.uncaught.empty());

    // A second sign-in leaves the card that has a photo alone.
    const backend::Value firstPhoto = *photo;
    // Signing out first makes the next call a full sign-in of an account that already has its
    // document, the case where the card could be overwritten.
    drive(app.clock, repo().signOut());
    signIn("ada@example.com");
    EXPECT_EQ(*app.userDocument(uid)->find("profileCard")->get("photo"), firstPhoto);
}

// Runs the refusals one after another in the same harness, so anything one of them left behind
// would also show in the next. A wrong password and an unknown address must give the same code and
// text: the answer does not tell whether the account exists.
TEST_F(AuthRepositoryTest, EveryFailedSignInLeavesNoTraceOnTheDevice)
{
    app.addUser("ada@example.com");
    app.addUser("off@example.com", true);
    drive(app.clock, repo().listenToFirebaseUserChanges());
    SessionLog published(repo());

    // `code` is what the backend's exception carries, `text` what the user reads; `name` only
    // labels a failed check.
    struct Case
    {
        const char *name;
        std::string email;
        std::string password;
        std::string code;
        std::string text;
    };
    const Case cases[] = {
        {"wrong password", "ada@example.com", "not the password", "invalid-credential",
         "The e-mail address or the password is not correct."},
        {"unknown user", "nobody@example.com", test::kTestPassword, "invalid-credential",
         "The e-mail address or the password is not correct."},
        {"disabled user", "off@example.com", test::kTestPassword, "user-disabled", "This account has been disabled."},
    };
    for (const auto &c : cases) {
        const auto error = failedSignIn(c.email, c.password);
        // An exception_ptr cannot be examined directly; rethrowing it is the way to get at its
        // type and code.
        try {
            std::rethrow_exception(error);
        } catch (const backend::AuthError &e) {
            EXPECT_EQ(e.authCode(), c.code) << c.name;
        } catch (...) {
            ADD_FAILURE() << c.name << ": not an AuthError";
        }
        EXPECT_EQ(signInErrorText(error), c.text) << c.name;
        // The session file, the remembered uid and the backend's current user are separate traces,
        // and each must be absent.
        EXPECT_FALSE(app.hasSessionFile()) << c.name;
        EXPECT_FALSE(app.preferences->contains(kCurrentlyLoggedInUid)) << c.name;
        EXPECT_FALSE(app.inProcess->inProcessAuth.currentUser()) << c.name;
    }
    EXPECT_EQ(published.sessions.size(), 1u); // only the seed: nobody was ever signed in
}

TEST_F(AuthRepositoryTest, RefusedUnreachableAndDroppedSignInsEndSignedOutWithTheirMessage)
{
    app.addUser("ada@example.com");
    drive(app.clock, repo().listenToFirebaseUserChanges());
    SessionLog published(repo());
    auto &flaky = *app.inProcess;

    // The injected failure stays in force until it is replaced or reset, so each attempt that
    // should meet one sets it first.
    flaky.flakyAuth.signInFailure = {backend::auth_codes::kTooManyRequests, "Too many attempts. Wait a moment and try again."};
    auto error = failedSignIn("ada@example.com");
    EXPECT_EQ(signInErrorText(error), "Too many attempts. Wait a moment and try again.");

    flaky.flakyAuth.signInFailure = {backend::auth_codes::kNetworkRequestFailed, "The backend could not be reached"};
    error = failedSignIn("ada@example.com");
    EXPECT_EQ(signInErrorText(error), "The backend could not be reached");
    // The next case needs the credentials to be accepted, so that only the database stands in its
    // way.
    flaky.flakyAuth.signInFailure.reset();

    // The backend accepts the credentials, then the connection drops before the user
    // document is written: the sign-in is undone.
    flaky.flakyDatabase.dropped = true;
    error = failedSignIn("ada@example.com");
    // Here the user reads the general text, unlike in the two cases above, where the backend's own
    // message is passed through.
    EXPECT_EQ(signInErrorText(error), "Sign-in failed. Please try again.");
    // failedSignIn() skipped its settling wait when the sign-in threw, so the clock moves on here
    // before the traces are looked for.
    test::advance(app.clock, 1s);
    EXPECT_FALSE(flaky.inProcessAuth.currentUser());
    EXPECT_FALSE(app.hasSessionFile());
    EXPECT_FALSE(app.preferences->contains(kCurrentlyLoggedInUid));
    // Still the seed alone: none of the failed attempts published a session, not even the one
    // whose credentials were accepted.
    EXPECT_EQ(published.sessions.size(), 1u);

    // Back online, the same person signs in normally.
    flaky.flakyDatabase.dropped = false;
    signIn("ada@example.com");
    EXPECT_EQ(published.last().state(), AuthStateType::authenticated);
    EXPECT_TRUE(app.hasSessionFile());
}

// Two restarts, ten minutes apart on the test's clock. At the first the backend knows the user and
// the restored session gets a newer time; at the second it does not, and the session comes back
// with the time of the original sign-in.
TEST_F(AuthRepositoryTest, RestoreAtStartRefreshesAStoredSessionOfTheDevicesUserAndKeepsAnOrphanAsItIs)
{
    const std::string uid = app.addUser("ada@example.com");
    drive(app.clock, repo().listenToFirebaseUserChanges());
    signIn("ada@example.com");
    // Copied out of the decoded session, which is a temporary and gone after this statement.
    const QDateTime savedAt = *records::fromJson<AuthSession>(*app.storedSession(QString::fromStdString(uid)))
                                   .freshlyResolvedAt;

    // Ten minutes later the App starts again; the backend still knows the device's user.
    test::advance(app.clock, 600s, 1s);
    app.restartApp();
    // Made after the restart, so that it listens to the repository now in use.
    SessionLog published(repo());
    const AuthSession restored = drive(app.clock, repo().resolveInitialAuthState());
    EXPECT_EQ(restored.uid, QString::fromStdString(uid));
    EXPECT_EQ(restored.state(), AuthStateType::authenticated);
    // A later time than the stored one proves the session was resolved again and not just read
    // back.
    EXPECT_GT(*restored.freshlyResolvedAt, savedAt);
    EXPECT_EQ(published.last(), restored);
    EXPECT_EQ(app.log.count(spdlog::level::info, "Restored session for " + uid), 1u);

    // Again, but the device's user is gone (and no backend user appears): the stored
    // session is published unchanged, stale by its age.
    test::advance(app.clock, 600s, 1s);
    // The file is removed while the App is stopped, so that the new start cannot have read it
    // before.
    app.stopApp();
    std::filesystem::remove(app.appFolder() / "auth-session.json");
    app.startApp();
    const AuthSession orphan = drive(app.clock, repo().resolveInitialAuthState());
    EXPECT_EQ(orphan.uid, QString::fromStdString(uid));
    EXPECT_EQ(orphan.freshlyResolvedAt, savedAt); // a restore publishes, it does not save
    // Nothing renewed the stored time: two advances of 600 s put it at least 20 minutes back,
    // while the session restored at the first restart had counted as authenticated.
    EXPECT_EQ(orphan.state(), AuthStateType::stale);
}

// Checks the order of a sign-out as well as its result. The hooks on the key store and the
// database write down what is already cleared when each is reached, so a step moved earlier or
// later changes the recorded text.
TEST_F(AuthRepositoryTest, SignOutClearsEveryLocalTraceInOrder)
{
    const std::string uid = app.addUser("ada@example.com");
    // Registered before the sign-out, so that the provider is there to be told.
    auto google = std::make_shared<test::ScriptedGoogleProvider>();
    sl().registerSingleton<GoogleSignInProvider>(google);
    drive(app.clock, repo().listenToFirebaseUserChanges());
    signIn("ada@example.com");
    // Proves there is a push token to remove; without it the empty list at the end would show
    // nothing.
    ASSERT_EQ(app.userDocument(uid)->find("firebaseMessagingTokens")->asArray().size(), 1u);
    // A preference and a secret unrelated to the session, planted to show that sign-out clears
    // everything and not only its own keys.
    app.preferences->setValue(QStringLiteral("appTheme"), QStringLiteral("dark"));
    app.keyStore->entries[QStringLiteral("secret")] = QStringLiteral("s");
    SessionLog published(repo());

    std::vector<std::string> steps;
    // Runs inside the sign-out when the key store is emptied; by then the backend must be left and
    // the preferences cleared.
    app.keyStore->onDeleteAll = [&] {
        steps.push_back(std::string("key store; backend signed out: ")
                        + (app.inProcess->inProcessAuth.currentUser() ? "no" : "yes")
                        + "; preferences cleared: " + (app.preferences->allKeys().isEmpty() ? "yes" : "no"));
    };
    // The last wipe: the secrets must be gone, and the fresh-install flag must not be written yet.
    app.localDatabase->onWipe = [&] {
        steps.push_back(std::string("local database; key store empty: ") + (app.keyStore->entries.empty() ? "yes" : "no")
                        + "; fresh-install flag: " + (app.preferences->contains(kIsFreshInstall) ? "set" : "unset"));
    };

    // Not run through drive(), which would go on to the end: the test has to look in while the
    // sign-out is still waiting. The flag turns true only if signOut() finishes without throwing.
    auto outcome = std::make_shared<bool>(false);
    // Takes its inputs as parameters, not captures: the lambda object is destroyed at the end of
    // this statement, while a coroutine keeps its parameters in its frame across suspensions.
    auto signingOut = [](AuthRepository &repository, std::shared_ptr<bool> done) -> QCoro::Task<> {
        auto signOut = repository.signOut();
        co_await std::move(signOut);
        *done = true;
    }(repo(), outcome);
    test::flushEvents();
    // The empty session goes out first; the backend is left after one second.
    EXPECT_TRUE(published.last().isEmpty());
    // Brackets the one-second wait: at 990 ms the backend user is still there and no store has
    // been touched, and 20 ms later, at 1,010 ms, everything must be done.
    test::advance(app.clock, 990ms);
    EXPECT_TRUE(app.inProcess->inProcessAuth.currentUser().has_value());
    EXPECT_TRUE(steps.empty());
    test::advance(app.clock, 20ms);
    ASSERT_TRUE(*outcome);

    EXPECT_EQ(steps, (std::vector<std::string>{
                         "key store; backend signed out: yes; preferences cleared: yes",
                         "local database; key store empty: yes; fresh-install flag: unset",
                     }));
    // The flag was unset during the database wipe and is the only key now, so it is written after
    // all the clearing.
    EXPECT_EQ(app.preferences->allKeys(), QStringList{QString::fromLatin1(kIsFreshInstall)});
    EXPECT_EQ(app.preferences->value(kIsFreshInstall).toBool(), false);
    EXPECT_FALSE(app.storedSession(QString::fromStdString(uid)).has_value());
    EXPECT_FALSE(app.hasSessionFile());
    // This is the server's copy: signing out also takes the device's push token off the user
    // document.
    EXPECT_TRUE(app.userDocument(uid)->find("firebaseMessagingTokens")->asArray().empty());
    EXPECT_EQ(google->calls, (std::vector<std::string>{"signOut", "disconnect"}));
    // The backend's user stream reports nobody: analytics forgets the user.
    test::flushEvents();
    EXPECT_EQ(app.analyticsService->calls.back(), "reset");
}

// A sign-in does not depend on the didSignIn function: when the call fails, the error is logged
// and handed to the uncaught-error reporting, and the session is published all the same.
TEST_F(AuthRepositoryTest, AFailingDidSignInIsReportedAndTheSignInStands)
{
    app.addUser("ada@example.com");
    drive(app.clock, repo().listenToFirebaseUserChanges());
    app.inProcess->flakyFunctions.failing = {"didSignIn"};
    SessionLog published(repo());
    signIn("ada@example.com");
    EXPECT_EQ(published.last().state(), AuthStateType::authenticated);
    EXPECT_EQ(app.log.count(spdlog::level::err, "Failed to call didSignIn"), 1u);
    ASSERT_EQ(app.uncaught.size(), 1u);
    // rfind() with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(app.uncaught[0].rfind(std::string(async::kUncaughtContext) + ": ", 0), 0u) << app.uncaught[0];
}

// Follows one account through three writes: only the named field, then all fields, then all fields
// with one the user may not change. The e-mail address differs each time and shows which writes
// got through.
TEST_F(AuthRepositoryTest, UpdateUserMergesEveryFieldOrOnlyTheNamedOnes)
{
    const std::string uid = app.addUser("ada@example.com");
    // Nobody is signed in yet and the account is empty; the update must throw instead of writing.
    EXPECT_THROW(drive(app.clock, repo().updateUser(UserAccount{}, {})), VeltranaException);
    drive(app.clock, repo().listenToFirebaseUserChanges());
    signIn("ada@example.com");

    // A copy of the published account, so that it carries the backend-managed fields as they stand
    // in the document.
    UserAccount account = *repo().latestSession().user;
    ProfileCard card;
    card.bio = QStringLiteral("Pilot");
    account.profileCard = card;
    account.email = QStringLiteral("other@example.com");
    // The e-mail address was changed as well but is not named, so the document must keep the old
    // one.
    drive(app.clock, repo().updateUser(account, {backend::FieldPath("profileCard")}));
    auto document = app.userDocument(uid);
    EXPECT_EQ(*document->find("profileCard")->get("bio"), backend::Value("Pilot"));
    EXPECT_EQ(*document->find("email"), backend::Value("ada@example.com"));

    // Every field at once: the fields the backend manages (roles, push tokens, activity)
    // come back as they were, which changes none of them, and the rest is written.
    drive(app.clock, repo().updateUser(account, {}));
    document = app.userDocument(uid);
    EXPECT_EQ(*document->find("email"), backend::Value("other@example.com"));
    EXPECT_EQ(*document->find("profileCard")->get("bio"), backend::Value("Pilot"));

    // A field the backend manages, changed: the rules refuse it, and the document stays.
    account.roles.set(VeltranaUserRoleKey::superAdmin, VeltranaUserRole{});
    account.email = QStringLiteral("third@example.com");
    // A try block instead of EXPECT_THROW, because the error's code has to be checked too.
    try {
        drive(app.clock, repo().updateUser(account, {}));
        ADD_FAILURE() << "the backend took a write of its own fields";
    } catch (const backend::BackendError &e) {
        EXPECT_EQ(e.code(), backend::ErrorCode::PermissionDenied);
    }
    // The refusal covers the whole write: the address, which could be changed a moment ago, stays
    // at its second value because it came along with the roles.
    EXPECT_EQ(*app.userDocument(uid)->find("email"), backend::Value("other@example.com"));
}

// Like the fixture above, but with the harness built for the Google tests and the user listener
// already running when a test body starts.
class GoogleSignInTest : public ::testing::Test
{
protected:
    AuthRepository &repo() { return *app.repository; }

    // `app` is declared further down but is constructed before this body runs, so the repository
    // is ready to use.
    GoogleSignInTest() { drive(app.clock, app.repository->listenToFirebaseUserChanges()); }

    // The counterpart of failedSignIn(): hands back what the sign-in threw, or marks the test as
    // failed if it went through.
    std::exception_ptr failedGoogleSignIn()
    {
        try {
            drive(app.clock, app.repository->googleSignIn());
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the Google sign-in did not fail";
        return nullptr;
    }

    AuthHarness app{true};
};

// With no provider registered the sign-in must end in an error the user gets to read, so it must
// not pass for a cancellation.
TEST_F(GoogleSignInTest, WithoutAProviderGoogleSignInIsNotEnabled)
{
    const auto error = failedGoogleSignIn();
    EXPECT_EQ(describeSignInError(error), "Google sign-in is not enabled for Veltrana yet.");
    EXPECT_FALSE(isUserCancelledAuthException(error));
    EXPECT_EQ(app.log.count(spdlog::level::err,
                            "[GoogleSignIn] signInWithCredential FAILED → code=\"operation-not-allowed\""),
              1u);
}

TEST_F(GoogleSignInTest, ProviderFailuresAndCancellations)
{
    auto google = std::make_shared<test::ScriptedGoogleProvider>();
    sl().registerSingleton<GoogleSignInProvider>(google);

    // The last field is the identity token. An account without one cannot be presented to the
    // backend, so the attempt must fail even though the provider answered.
    google->account = {QStringLiteral("g1"), QStringLiteral("gina@example.com"), std::nullopt, std::nullopt,
                       std::nullopt};
    auto error = failedGoogleSignIn();
    EXPECT_EQ(describeSignInError(error), "Unable to sign in to Google due to missing id token");
    EXPECT_EQ(app.log.count(spdlog::level::warn, "[GoogleSignIn] idToken is NULL"), 1u);

    // From here the provider throws; the code "canceled" is what marks the failure as the user's
    // own choice.
    google->failure = std::make_exception_ptr(GoogleSignInError("canceled", "The dialogue was closed"));
    EXPECT_TRUE(isUserCancelledAuthException(failedGoogleSignIn()));
    // Two attempts were made on this provider, and only the first initialised it.
    EXPECT_EQ(google->initializations, 1); // once per process
    EXPECT_FALSE(app.inProcess->inProcessAuth.currentUser());
}

// The token is needed once, to sign in, and must not remain anywhere afterwards: not in the user
// document, the stored session, the session's text form or the log.
TEST_F(GoogleSignInTest, TheGoogleIdentityTokenIsNeverStored)
{
    auto google = std::make_shared<test::ScriptedGoogleProvider>();
    sl().registerSingleton<GoogleSignInProvider>(google);
    // The token contains the account's e-mail address, which may well be stored. The searches
    // below look for the whole string with its "google:" prefix, so the address alone does not
    // match.
    const QString token = QStringLiteral("google:gina@example.com");
    google->account = {QStringLiteral("g1"), QStringLiteral("gina@example.com"), QStringLiteral("Gina"),
                       QStringLiteral("https://images.example.com/gina.png"), token};
    SessionLog published(repo());
    drive(app.clock, app.repository->googleSignIn());
    test::advance(app.clock, 500ms);

    const AuthSession session = published.last();
    // Stops here if the sign-in did not go through, since the lines below dereference the
    // session's uid.
    ASSERT_EQ(session.state(), AuthStateType::authenticated);
    const std::string uid = session.uid->toStdString();
    const auto document = app.userDocument(uid);
    const backend::Value *credential = document->find("googleCredential");
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(*credential->get("email"), backend::Value("gina@example.com"));
    // The credential is there and has the address, so a null here means that the token alone was
    // left out.
    EXPECT_EQ(credential->get("idToken"), nullptr);
    EXPECT_NE(document->find("profileCard")->get("photo"), nullptr);

    const auto stored = app.storedSession(*session.uid);
    ASSERT_TRUE(stored.has_value());
    // Searches the record's whole JSON text, so the token would be found under any field name.
    EXPECT_EQ(backend::toJsonText(backend::Value(*stored)).find(token.toStdString()), std::string::npos);
    EXPECT_FALSE(records::toString(session).contains(token));
    for (const auto &line : app.log.lines())
        EXPECT_EQ(line.find(token.toStdString()), std::string::npos) << line;
}

} // namespace
} // namespace veltrana
