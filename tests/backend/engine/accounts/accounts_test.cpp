/*
 * Runs the account service against an in-memory SQLite store and a hand-moved clock, from creating
 * users and signing in to verifying and refreshing tokens. A sign-in yields a signed ID token,
 * which is checked from its own contents, and a refresh token, which is looked up in the store;
 * many tests change the account in between and watch which of the two notices. Refusals are
 * compared by error code, since that is what callers act on. Further tests go below the service to
 * the token signer, the signing key's file and the password hasher, where malformed input,
 * concurrent starts and hash parameters can be set up directly.
 */
#include "backend/common/json_codec.h"
#include "backend/engine/accounts/account_service.h"
#include "backend/common/auth_error.h"
#include "backend/engine/accounts/crypto_util.h"

#include "tests/support/failure.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace veltrana::backend {
namespace {

using veltrana::test::codeOf;

constexpr const char *kPassword = "correct horse battery";

// Leaves everything but the e-mail and password at its default, so such a user has no roles.
NewUser newUser(std::string email, std::string password)
{
    NewUser user;
    user.email = std::move(email);
    user.password = std::move(password);
    return user;
}

// Accepts one fixed token and answers with one fixed identity, so Google sign-in runs without a
// network. Any other token throws invalid-credential, and the test expects that code to reach the
// caller of the service.
class FakeGoogle final : public GoogleIdentityProvider
{
public:
    GoogleIdentity verifyIdToken(std::string_view token) override
    {
        if (token != "google-ok")
            throw AuthError(auth_codes::kInvalidCredential, "rejected");
        return {"g-123", "gina@example.com", true, "Gina", "https://img/g.png"};
    }
};

// One complete service with a single user, Ada. Members are initialised in the order they are
// declared: the service's constructor dereferences the store and takes the clock, so both must
// stay above it. The reverse order of destruction also ends the service first.
struct Fixture
{
    // With no argument the provider is null, which is how a backend without Google sign-in looks
    // to the service. The password parameters are the cheapest because nearly every test hashes at
    // least once.
    explicit Fixture(std::unique_ptr<GoogleIdentityProvider> google = nullptr)
        : store(openSqliteAccountStore(":memory:"))
        , service(*store, TokenSigner(SigningKey::generate()), clock,
                  AccountServiceOptions{PasswordHashParams::cheapest(), 3600, 8},
                  std::move(google))
    {
        // Ada goes in through the service and not the store, so that her password is hashed and
        // her e-mail passes the same checks as anyone's.
        NewUser ada;
        ada.email = "Ada@Example.com";
        ada.password = kPassword;
        ada.claims.roles = std::vector<std::string>{"admin"};
        adaUid = service.createUser(ada).uid;
    }

    ManualClock clock;
    std::unique_ptr<AccountStore> store;
    AccountService service;
    std::string adaUid;
};

TEST(AccountsTest, PasswordSignInIssuesTokensCarryingTheAccount)
{
    Fixture f;
    const auto result = f.service.signInWithPassword("ada@example.COM", kPassword);
    EXPECT_EQ(result.user.uid, f.adaUid);
    EXPECT_FALSE(result.refreshToken.empty());
    const auto claims = f.service.verifyIdToken(result.idToken);
    EXPECT_EQ(claims.uid, f.adaUid);
    EXPECT_EQ(claims.email, "ada@example.com");
    EXPECT_FALSE(claims.emailVerified);
    EXPECT_EQ(claims.claims.roles, std::vector<std::string>{"admin"});
    EXPECT_EQ(claims.claims.deactivated, std::nullopt);
    // The clock moves only when a test advances it, so the times can be compared exactly. It
    // counts milliseconds while tokens count whole seconds, hence the division.
    EXPECT_EQ(claims.issuedAtSeconds, f.clock.nowMillis() / 1000);
    EXPECT_EQ(claims.expiresAtSeconds, claims.issuedAtSeconds + 3600);
}

TEST(AccountsTest, TheTokenPayloadIsTheClaimsMap)
{
    Fixture f;
    const auto result = f.service.signInWithPassword("ada@example.com", kPassword);
    const std::string &token = result.idToken;
    // A token is three parts joined by dots, so the payload lies between the first and the last.
    // In "aa.bbb.cc" the dots are at 2 and 6, and 6 - 2 - 1 gives the payload's 3 characters.
    const auto first = token.find('.'), last = token.rfind('.');
    const auto payload = crypto::base64UrlDecode(std::string_view(token).substr(first + 1, last - first - 1));
    ASSERT_TRUE(payload);
    // The whole map is compared, so an extra key fails as much as a missing one. The uid appears
    // under both "sub" and "uid", and the unset deactivated claim is left out, not written as
    // null.
    const Map expected{{"sub", f.adaUid},
                       {"uid", f.adaUid},
                       {"email", "ada@example.com"},
                       {"email_verified", false},
                       {"iat", result.tokenClaims.issuedAtSeconds},
                       {"exp", result.tokenClaims.issuedAtSeconds + 3600},
                       {"roles", Array{"admin"}}};
    EXPECT_EQ(tokenClaimsToMap(result.tokenClaims), expected);
    // The bytes inside the token must decode to the same map as the claims returned beside it;
    // otherwise a client reading the token and one reading the result would disagree.
    EXPECT_EQ(fromJsonText(std::string(payload->begin(), payload->end())), Value(expected));
}

TEST(AccountsTest, PasswordSignInFailuresCarryTheirCodes)
{
    struct Case
    {
        const char *name;
        std::string email;
        std::string password;
        bool disable;
        const char *code;
    };
    // An unknown or malformed address gets the same code as a wrong password, so the code does not
    // tell which addresses have accounts. That an account is disabled is told only to someone with
    // the right password; with a wrong one the answer stays invalid-credential.
    const std::vector<Case> cases{
        {"wrong password", "ada@example.com", "wrong password", false, "invalid-credential"},
        {"unknown e-mail", "bob@example.com", kPassword, false, "invalid-credential"},
        {"malformed e-mail", "not an address", kPassword, false, "invalid-credential"},
        {"empty password", "ada@example.com", "", false, "invalid-credential"},
        {"disabled, right password", "ada@example.com", kPassword, true, "user-disabled"},
        {"disabled, wrong password", "ada@example.com", "nope nope", true, "invalid-credential"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps a disabled account from spilling over into the next
        // one.
        Fixture f;
        if (c.disable)
            f.store->setDisabled(f.adaUid, true);
        EXPECT_EQ(codeOf([&] { f.service.signInWithPassword(c.email, c.password); }),
                  c.code);
    }
}

TEST(AccountsTest, ErrorTextsNeverQuoteSecrets)
{
    Fixture f;
    const std::string secret = "Sup3rSecretPassw0rd";
    try {
        f.service.signInWithPassword("ada@example.com", secret);
        // FAIL leaves the test here. Without it a sign-in that wrongly succeeded would skip the
        // catch block and its check unnoticed.
        FAIL();
    } catch (const AuthError &error) {
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos);
    }
    const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
    // Two hours is past the one-hour lifetime, so the first token below is refused although its
    // signature is right, and the second is also altered at its end. Neither message may repeat
    // the token.
    f.clock.advanceMillis(2 * 3600 * 1000);
    for (const std::string &token : {session.idToken, session.idToken + "x"}) {
        try {
            f.service.verifyIdToken(token);
            FAIL();
        } catch (const AuthError &error) {
            EXPECT_EQ(std::string(error.what()).find(token), std::string::npos);
        }
    }
}

TEST(AccountsTest, GoogleSignInWithoutProviderIsNotAllowed)
{
    Fixture f;
    EXPECT_EQ(codeOf([&] { f.service.signInWithGoogle("anything"); }),
              "operation-not-allowed");
}

TEST(AccountsTest, GoogleSignInCreatesThenReusesTheLinkedUser)
{
    Fixture f(std::make_unique<FakeGoogle>());
    EXPECT_EQ(codeOf([&] { f.service.signInWithGoogle("forged"); }), "invalid-credential");
    const auto first = f.service.signInWithGoogle("google-ok");
    EXPECT_EQ(first.user.email, "gina@example.com");
    EXPECT_EQ(first.user.photoUrl, "https://img/g.png");
    // The second sign-in must find the account through its provider link. Creating another one
    // would clash with the e-mail the first sign-in stored.
    const auto second = f.service.signInWithGoogle("google-ok");
    EXPECT_EQ(second.user.uid, first.user.uid);
    // A provider-only account cannot be entered with any password.
    EXPECT_EQ(codeOf([&] { f.service.signInWithPassword("gina@example.com", ""); }),
              "invalid-credential");
}

TEST(AccountsTest, IdTokenExpiresAfterOneHourAndRefreshIssuesANewOne)
{
    Fixture f;
    const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
    // The limit itself is tested: one second before the hour the token still holds, and at exactly
    // 3600 seconds it is already expired.
    f.clock.advanceMillis(3599 * 1000);
    EXPECT_NO_THROW(f.service.verifyIdToken(session.idToken));
    f.clock.advanceMillis(1000);
    EXPECT_EQ(codeOf([&] { f.service.verifyIdToken(session.idToken); }),
              "user-token-expired");

    // The refresh token outlives the ID token. The new lifetime counts from the moment of the
    // refresh, not from the sign-in.
    const auto refreshed = f.service.refresh(session.refreshToken);
    EXPECT_EQ(f.service.verifyIdToken(refreshed.idToken).uid, f.adaUid);
    EXPECT_EQ(refreshed.tokenClaims.expiresAtSeconds, f.clock.nowMillis() / 1000 + 3600);
}

TEST(AccountsTest, ForcedRefreshPicksUpNewClaims)
{
    Fixture f;
    const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
    // The claims change in the store while the session is open. The old token goes on showing
    // "admin", because verifyIdToken answers from the token's own contents; a refresh reads the
    // account again and picks up the new claims.
    f.store->setClaims(f.adaUid, CustomClaims{std::vector<std::string>{"owner", "support"}, true});
    EXPECT_EQ(f.service.verifyIdToken(session.idToken).claims.roles,
              std::vector<std::string>{"admin"});
    const auto refreshed = f.service.refresh(session.refreshToken);
    const auto claims = f.service.verifyIdToken(refreshed.idToken).claims;
    EXPECT_EQ(claims.roles, (std::vector<std::string>{"owner", "support"}));
    EXPECT_EQ(claims.deactivated, true);
}

TEST(AccountsTest, RefreshRefusals)
{
    struct Case
    {
        const char *name;
        // Puts the account or session into the state under test and returns the token to refresh
        // with, which is the session's own except in the "unknown" case.
        std::function<std::string(Fixture &, const SignInResult &)> prepare;
        const char *code;
    };
    // A token signed out, revoked or never issued gives one and the same code, so a client has a
    // single case to treat as a lost session. Only a disabled account is told apart.
    const std::vector<Case> cases{
        {"signed out", [](Fixture &f, const SignInResult &s) {
             f.service.signOut(s.refreshToken);
             return s.refreshToken;
         }, "user-token-expired"},
        {"unknown", [](Fixture &, const SignInResult &) { return std::string("made-up"); },
         "user-token-expired"},
        {"all revoked", [](Fixture &f, const SignInResult &s) {
             f.store->revokeRefreshTokensOf(f.adaUid, 1);
             return s.refreshToken;
         }, "user-token-expired"},
        {"user disabled", [](Fixture &f, const SignInResult &s) {
             f.store->setDisabled(f.adaUid, true);
             return s.refreshToken;
         }, "user-disabled"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
        const std::string token = c.prepare(f, session);
        EXPECT_EQ(codeOf([&] { f.service.refresh(token); }), c.code);
    }
}

TEST(AccountsTest, RefreshTokensAreStoredOnlyAsHashes)
{
    Fixture f;
    const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
    // Both lookups are needed: the first alone would also pass if nothing had been stored. The
    // hash has to be the same each time for the same token, since it is the key by which refresh
    // finds the row.
    EXPECT_FALSE(f.store->refreshToken(session.refreshToken));
    EXPECT_TRUE(f.store->refreshToken(crypto::hashHex(session.refreshToken)));
}

TEST(AccountsTest, TamperedOrMalformedTokensAreRefused)
{
    Fixture f;
    const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
    const std::string token = session.idToken;
    const auto dot1 = token.find('.');
    const auto dot2 = token.rfind('.');

    // A payload claiming another user, re-encoded but with the old signature.
    auto payload = nlohmann::json::parse(
        [&] {
            // The same cut between the dots as for any token; the result is dereferenced unchecked
            // because the service has just issued this token.
            auto bytes = *crypto::base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
            return std::string(bytes.begin(), bytes.end());
        }());
    payload["uid"] = "someone-else";
    payload["roles"] = {"superAdmin"};
    // The pieces keep their dots: the first ends with the one after the header, and the last
    // begins with the one before the signature. The forgery is well formed, and only the signature
    // check can catch it.
    const std::string forged = token.substr(0, dot1 + 1) + crypto::base64UrlEncode(payload.dump())
        + token.substr(dot2);

    std::string flipped = token;
    // A character well inside the signature is changed, not the last one: the final base64
    // character can hold unused bits, so changing it might leave the decoded bytes as they were.
    // Choosing 'B' where there is already an 'A' makes sure that something changes.
    flipped[dot2 + 5] = flipped[dot2 + 5] == 'A' ? 'B' : 'A';

    // This fixture generates its own signing key, so its token matches in e-mail and password and
    // is valid in its own service, but not in the first.
    Fixture other;
    const auto foreign = other.service.signInWithPassword("ada@example.com", kPassword).idToken;

    // Every refusal carries the same code, whether the shape, the encoding or the signature is
    // wrong. The added padding matters because a lenient decoder would drop it and accept a second
    // spelling of the same token.
    const std::vector<std::pair<const char *, std::string>> cases{
        {"empty", ""},
        {"one part", "abc"},
        {"four parts", token + ".xyz"},
        {"forged payload", forged},
        {"flipped signature", flipped},
        {"signature cut", token.substr(0, token.size() - 2)},
        {"signed by another key", foreign},
        {"padding added", token + "="},
        {"no signature", token.substr(0, dot2 + 1)},
    };
    for (const auto &[name, candidate] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(codeOf([&] { f.service.verifyIdToken(candidate); }),
                  "invalid-user-token");
    }
}

TEST(AccountsTest, SignedTokensWithBadHeadersOrPayloadsAreRefused)
{
    TokenSigner signer(SigningKey::generate());
    // Signs whatever header and payload it is given with the signer's real key. The signature is
    // therefore right in each case below, and a refusal has to come from the checks on the
    // contents.
    const auto signedToken = [&](const nlohmann::json &header, const nlohmann::json &payload) {
        const std::string input =
            crypto::base64UrlEncode(header.dump()) + "." + crypto::base64UrlEncode(payload.dump());
        return input + "." + signer.key().sign(input);
    };
    const nlohmann::json goodHeader{{"alg", "EdDSA"}, {"kid", signer.key().keyId()}};
    const nlohmann::json goodPayload{{"uid", "u1"}, {"email", "u@example.com"},
                                     {"email_verified", false}, {"iat", 100}, {"exp", 200}};
    // The unchanged pair must pass first, at 150, between its issue at 100 and its expiry at 200.
    // Otherwise the cases below could be refused for some reason they all share.
    EXPECT_EQ(signer.verify(signedToken(goodHeader, goodPayload), 150).uid, "u1");
    // Each case departs from the good pair in one respect: an algorithm of the wrong type or
    // value, another key's id, a payload that is no object, a flag given as text, an empty uid, an
    // unknown role. The last is not expired at 150 but claims to have been issued at 900, in the
    // future.
    const std::vector<std::pair<nlohmann::json, nlohmann::json>> cases{
        {{{"alg", 5}, {"kid", signer.key().keyId()}}, goodPayload},
        {{{"alg", "none"}, {"kid", signer.key().keyId()}}, goodPayload},
        {{{"alg", "EdDSA"}, {"kid", "other"}}, goodPayload},
        {goodHeader, nlohmann::json::array()},
        {goodHeader, {{"uid", "u1"}, {"email", "u@example.com"}, {"email_verified", "yes"}, {"iat", 100}, {"exp", 200}}},
        {goodHeader, {{"uid", ""}, {"email", "u@example.com"}, {"email_verified", false}, {"iat", 100}, {"exp", 200}}},
        {goodHeader, {{"uid", "u1"}, {"email", "u@example.com"}, {"email_verified", false}, {"iat", 100}, {"exp", 200}, {"roles", {"wizard"}}}},
        {goodHeader, {{"uid", "u1"}, {"email", "u@example.com"}, {"email_verified", false}, {"iat", 900}, {"exp", 1000}}},
    };
    for (const auto &[header, payload] : cases) {
        SCOPED_TRACE(header.dump() + " " + payload.dump());
        // Only AuthError is caught. A JSON type error escaping from verify, say for the numeric
        // algorithm, would fail the test, so the signer has to turn it into its own refusal.
        try {
            signer.verify(signedToken(header, payload), 150);
            ADD_FAILURE() << "accepted";
        } catch (const AuthError &error) {
            EXPECT_EQ(error.authCode(), "invalid-user-token");
        }
    }
}

TEST(AccountsTest, VerifyWithAccountRefusesDisabledAndDeletedUsers)
{
    Fixture f;
    const auto session = f.service.signInWithPassword("ada@example.com", kPassword);
    EXPECT_EQ(f.service.verifyIdTokenAndAccount(session.idToken).uid, f.adaUid);
    // The token itself has not changed and has not expired. It is refused now because this call
    // also reads the account, which verifyIdToken alone does not do.
    f.store->setDisabled(f.adaUid, true);
    EXPECT_EQ(codeOf([&] { f.service.verifyIdTokenAndAccount(session.idToken); }),
              "user-disabled");
}

TEST(AccountsTest, CreateUserValidatesItsInput)
{
    Fixture f;
    struct Case
    {
        std::string email;
        std::string password;
        const char *code;
    };
    // The first address is taken by the fixture's Ada in another case. The last password is long
    // enough and is refused for its line break.
    const std::vector<Case> cases{
        {"ADA@example.com", kPassword, "email-already-exists"},
        {"no-at-sign", kPassword, "invalid-email"},
        {"two@@example.com", kPassword, "invalid-email"},
        {"space in@example.com", kPassword, "invalid-email"},
        {"short@example.com", "short", "weak-password"},
        {"newline@example.com", "long enough\npassword", "weak-password"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(codeOf([&] { f.service.createUser(newUser(c.email, c.password)); }), c.code);
    }
    // Only Ada is left: a refused createUser must not leave a row behind.
    EXPECT_EQ(f.store->listUsers().size(), 1u);
}

TEST(AccountsTest, ClaimsRejectUnknownRoles)
{
    // Bad claims throw std::invalid_argument here, not an AuthError, so a caller working for a
    // client has to translate it. Absent keys are no error and leave the claims unset.
    EXPECT_THROW(claimsFromJson({{"roles", {"wizard"}}}), std::invalid_argument);
    EXPECT_THROW(claimsFromJson({{"deactivated", "yes"}}), std::invalid_argument);
    EXPECT_EQ(claimsFromJson(nlohmann::json::object()), CustomClaims{});
}

TEST(AccountsTest, SigningKeyIsCreatedOnceWithOwnerOnlyMode)
{
    const auto dir = std::filesystem::temp_directory_path()
        / ("veltrana-key-" + crypto::randomAlphanumeric(8));
    std::filesystem::create_directories(dir);
    const auto file = dir / "key";
    const auto first = SigningKey::loadOrCreate(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file-type bits that stat puts in the same field. What remains must be
    // read and write for the owner and nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Loading again must return the stored key. A new key at each start would invalidate every ID
    // token already issued.
    const auto second = SigningKey::loadOrCreate(file);
    EXPECT_EQ(first.publicKey(), second.publicKey());
    TokenSigner signer(SigningKey::loadOrCreate(file));
    // Signer and verifier load the file separately, so this also shows that the private half came
    // back intact, which comparing public keys does not.
    const std::string token = signer.issue({"u1", "u@example.com", true, {}, 100, 200});
    EXPECT_EQ(TokenSigner(SigningKey::loadOrCreate(file)).verify(token, 150).uid, "u1");

    // A file one byte too long must be an error. Quietly replacing it with a new key would make
    // the tokens signed with the old one fail.
    std::ofstream(file, std::ios::app) << "x";
    EXPECT_THROW(SigningKey::loadOrCreate(file), std::runtime_error);
    std::filesystem::remove_all(dir);
}

TEST(AccountsTest, ProcessesStartingTogetherEndWithOneSigningKey)
{
    // Backends sharing a data folder may start at once: each reads one complete key.
    const auto dir = std::filesystem::temp_directory_path() / ("veltrana-key-" + crypto::randomAlphanumeric(8));
    std::filesystem::create_directories(dir);
    // Whether the threads collide is a matter of timing, so the race is run twenty times, each on
    // a file that does not exist yet.
    for (int round = 0; round < 20; ++round) {
        const auto file = dir / ("key" + std::to_string(round));
        // The vector has its full size before any thread starts. Each thread writes only its own
        // element, and the references they hold stay valid because nothing is added later.
        std::vector<std::vector<std::uint8_t>> keys(4);
        std::vector<std::thread> starters;
        for (auto &key : keys)
            starters.emplace_back([&file, &key] { key = SigningKey::loadOrCreate(file).publicKey(); });
        // All threads must have finished before the keys are read; joining also ends their use of
        // the loop's local file path.
        for (auto &t : starters)
            t.join();
        for (const auto &key : keys)
            EXPECT_EQ(key, keys.front()) << "round " << round;
    }
    // One key file per round makes 20 entries, so a temporary file left by a starter that lost the
    // race would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 20)
        << "no temporary file is left";
    std::filesystem::remove_all(dir);
}

// An unknown e-mail's password is checked against a stand-in hash, which must cost what a real
// one costs: a string libsodium takes for a hash with the hasher's own parameters (a malformed
// one would be refused at once, and a sign-in with an unknown e-mail would end sooner).
TEST(AccountsTest, TheStandInHashIsAWellFormedHashWithTheHashersParameters)
{
    for (const PasswordHashParams params : {PasswordHashParams::cheapest(), PasswordHashParams{3, 16u * 1024u}}) {
        const PasswordHasher hasher(params);
        const std::string &dummy = hasher.dummyHash();
        const std::string real = hasher.hash(kPassword);
        // The same parameters, read the way libsodium reads them, and the same layout.
        EXPECT_FALSE(hasher.needsRehash(dummy)) << dummy;
        // Cuts both strings before their second-last '$', which drops the salt and the hash. From
        // "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA" there remains "$argon2id$v=19$m=8,t=1,p=1",
        // the part that decides what a check costs.
        EXPECT_EQ(dummy.substr(0, dummy.rfind('$', dummy.rfind('$') - 1)), real.substr(0, real.rfind('$', real.rfind('$') - 1)));
        EXPECT_EQ(dummy.size(), real.size());
        EXPECT_FALSE(hasher.verify(dummy, kPassword));
        EXPECT_NE(PasswordHasher(params).dummyHash(), dummy) << "the salt is random";
    }
}

TEST(AccountsTest, PasswordHashesAreUpgradedOnSignIn)
{
    ManualClock clock;
    auto store = openSqliteAccountStore(":memory:");
    // Both services work on one store and differ in their hashing parameters, like a backend
    // restarted with stronger settings. Their signing keys differ too, which does not matter
    // because no token passes between them.
    AccountService cheap(*store, TokenSigner(SigningKey::generate()), clock,
                         {PasswordHashParams::cheapest(), 3600, 8});
    const auto uid = cheap.createUser(newUser("x@example.com", kPassword)).uid;
    const auto oldHash = store->userByUid(uid)->passwordHash;
    PasswordHashParams stronger{2, 16u * 1024u};
    AccountService upgraded(*store, TokenSigner(SigningKey::generate()), clock,
                            {stronger, 3600, 8});
    // Only a sign-in has the password in plain text, so it is the moment when an outdated hash can
    // be replaced. The new hash is read back from the store to show that it was saved.
    upgraded.signInWithPassword("x@example.com", kPassword);
    const auto newHash = store->userByUid(uid)->passwordHash;
    EXPECT_NE(newHash, oldHash);
    EXPECT_FALSE(PasswordHasher(stronger).needsRehash(newHash));
    // Signing in once more checks the password against the replaced hash; an upgrade that stored a
    // wrong one would lock the user out from here on.
    EXPECT_NO_THROW(upgraded.signInWithPassword("x@example.com", kPassword));
}

} // namespace
} // namespace veltrana::backend
