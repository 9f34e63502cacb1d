// What every AccountStore does, on SQLite and on PostgreSQL alike.

#include "backend/engine/accounts/account_store.h"
#include "backend/common/auth_error.h"
#include "lib/sqlite/connection.h"
#include "tests/backend/engine/postgres_test_database.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <unistd.h>

namespace veltrana::backend {
namespace {

using veltrana::test::codeOf;

// Each test below runs once per engine named in the instantiation, and the parameter decides which
// store SetUp opens. The bodies speak to the AccountStore interface, so a rule that holds on one
// engine only shows up as a failure of the other's run.
class AccountStoreTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        // Without a PostgreSQL server the test is skipped here. A skip in SetUp also keeps the
        // test body from running, which matters because store is still null at this point.
        if (GetParam() == "postgres") {
            if (!test::testPostgresUrl())
                GTEST_SKIP() << test::kNoPostgres;
            store = openPostgresAccountStore(test::freshPostgresSchema());
        } else {
            // An in-memory SQLite database belongs to its one connection and goes away with it, so
            // no test sees another's rows.
            store = openSqliteAccountStore(":memory:");
        }
    }

    // Builds a record with only the fields an insert needs here; a test sets the rest itself. The
    // hash is plain text to the store: nothing in this suite checks a password against it.
    static UserRecord user(std::string uid, std::string email, std::int64_t createdAt)
    {
        UserRecord u;
        u.uid = std::move(uid);
        u.email = std::move(email);
        u.passwordHash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA";
        u.createdAtMillis = createdAt;
        return u;
    }

    std::unique_ptr<AccountStore> store;
};

INSTANTIATE_TEST_SUITE_P(Engines, AccountStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

TEST_P(AccountStoreTest, UsersRoundTripAndE_mailsAreUniqueWhateverTheirCase)
{
    // Ada and u-0 share the creation time 20 on purpose, so that the listing below has a tie to
    // break.
    UserRecord ada = user("u-ada", "Ada@Example.com", 20);
    ada.emailVerified = true;
    ada.claims.roles = std::vector<std::string>{"admin"};
    ada.phoneNumber = "+44 20 7946 0000";
    // The length takes the zero byte in; built from the literal alone, the string would end after
    // its first five bytes.
    ada.displayName = std::string("Ada \xff\0 L", 7); // any bytes, as given
    store->insertUser(ada);
    store->insertUser(user("u-bob", "bob@example.com", 10));
    store->insertUser(user("u-0", "zed@example.com", 20));

    const auto found = store->userByEmail("ADA@example.COM");
    ASSERT_TRUE(found);
    // The record must come back equal in every compared field except the e-mail, which the store
    // hands out in lower case whatever case was inserted.
    UserRecord expected = ada;
    expected.email = "ada@example.com";
    EXPECT_EQ(*found, expected);
    EXPECT_EQ(store->userByUid("u-ada"), expected);
    EXPECT_FALSE(store->userByUid("u-nobody"));
    EXPECT_FALSE(store->userByEmail("nobody@example.com"));

    // Two different clashes give the same code: an e-mail that differs only in case, and a uid
    // already taken even though its e-mail is new.
    EXPECT_EQ(codeOf([&] { store->insertUser(user("u-other", "ada@EXAMPLE.com", 1)); }), auth_codes::kEmailAlreadyExists);
    EXPECT_EQ(codeOf([&] { store->insertUser(user("u-bob", "new@example.com", 1)); }), auth_codes::kEmailAlreadyExists);

    std::vector<std::string> order;
    for (const auto &u : store->listUsers())
        order.push_back(u.uid);
    // Bob was created at 10 and comes first; the two at 20 follow by uid, where '0' sorts before
    // 'a'. Insertion order was different, and a row left by a refused insert would lead the list
    // with its time of 1.
    EXPECT_EQ(order, (std::vector<std::string>{"u-bob", "u-0", "u-ada"})); // creation time, then uid
}

TEST_P(AccountStoreTest, ChangesNeedAnExistingUser)
{
    store->insertUser(user("u1", "a@example.com", 1));
    store->setDisabled("u1", true);
    CustomClaims claims;
    claims.roles = std::vector<std::string>{"support"};
    store->setClaims("u1", claims);
    store->setPasswordHash("u1", "new-hash");
    // The profile call carries name and photo together; the photo given as nullopt reads back as
    // nullopt.
    store->setProfile("u1", std::string("Ada"), std::nullopt);
    const auto u = store->userByUid("u1");
    EXPECT_TRUE(u->disabled);
    EXPECT_EQ(u->claims, claims);
    EXPECT_EQ(u->passwordHash, "new-hash");
    EXPECT_EQ(u->displayName, std::optional<std::string>("Ada"));
    EXPECT_EQ(u->photoUrl, std::nullopt);

    // An update of an absent uid touches no row, which a database does not treat as an error. Each
    // setter must therefore notice it and throw instead of returning as if it had worked.
    const std::vector<std::pair<std::string, std::function<void()>>> missing{
        {"disable", [&] { store->setDisabled("u9", true); }},
        {"claims", [&] { store->setClaims("u9", claims); }},
        {"password", [&] { store->setPasswordHash("u9", "x"); }},
        {"profile", [&] { store->setProfile("u9", std::nullopt, std::nullopt); }},
    };
    for (const auto &[name, action] : missing)
        EXPECT_EQ(codeOf(action), auth_codes::kUserNotFound) << name;
}

TEST_P(AccountStoreTest, ProviderLinksAndRefreshTokens)
{
    store->insertUser(user("u1", "a@example.com", 1));
    store->insertUser(user("u2", "b@example.com", 2));
    store->linkProvider("google.com", "g-1", "u1");
    EXPECT_EQ(store->uidForProvider("google.com", "g-1"), std::optional<std::string>("u1"));
    store->linkProvider("google.com", "g-1", "u2"); // linked again: the later link holds
    EXPECT_EQ(store->uidForProvider("google.com", "g-1"), std::optional<std::string>("u2"));
    EXPECT_FALSE(store->uidForProvider("google.com", "g-2"));

    store->insertRefreshToken({"h1", "u1", 10, std::nullopt});
    store->insertRefreshToken({"h2", "u1", 11, std::nullopt});
    // h3 is stored already revoked, at 5, so that the count for u2 further down has a revoked
    // token to pass over.
    store->insertRefreshToken({"h3", "u2", 12, 5});
    EXPECT_EQ(store->refreshToken("h3")->revokedAtMillis, std::optional<std::int64_t>(5));
    // The result tells whether this very call did the revoking. A repeat returns false and keeps
    // the first time, so h1 still reads 20 and not 21.
    EXPECT_TRUE(store->revokeRefreshToken("h1", 20));
    EXPECT_FALSE(store->revokeRefreshToken("h1", 21)) << "already revoked";
    EXPECT_FALSE(store->revokeRefreshToken("unknown", 21));
    EXPECT_EQ(store->refreshToken("h1")->revokedAtMillis, std::optional<std::int64_t>(20));
    // Only tokens still live are counted and stamped: u1 owns h1 and h2, but h1 was revoked
    // before, which leaves 1. The only token of u2 was inserted revoked, which leaves 0.
    EXPECT_EQ(store->revokeRefreshTokensOf("u1", 30), 1);
    EXPECT_EQ(store->revokeRefreshTokensOf("u2", 30), 0);
    const auto h2 = store->refreshToken("h2");
    ASSERT_TRUE(h2);
    EXPECT_EQ(h2->uid, "u1");
    EXPECT_EQ(h2->createdAtMillis, 11);
    EXPECT_EQ(h2->revokedAtMillis, std::optional<std::int64_t>(30));
    EXPECT_FALSE(store->refreshToken("h9"));
}

// The database failing under a store, or not opening at all, reaches the caller as the store's
// own "internal" failure, whose text names nothing of the database (no table, no path, no
// server).
TEST_P(AccountStoreTest, ADatabaseFailureIsTheStoresInternalFailure)
{
    std::unique_ptr<AccountStore> broken;
    std::function<void()> openingFails;
    // A real file is needed because a second connection has to reach the same database. The
    // process id keeps test processes running at once from sharing it.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("account-store-failure-" + std::to_string(::getpid()) + ".sqlite");
    if (GetParam() == "postgres") {
        const std::string schema = test::freshPostgresSchema();
        broken = openPostgresAccountStore(schema);
        // The value from freshPostgresSchema is a connection string with the schema's name after
        // its last "%3D", an encoded equals sign. Adding 3 steps over those characters, so an
        // ending of "%3Dabc" yields "abc".
        test::postgresAdmin().execute("DROP TABLE " + schema.substr(schema.rfind("%3D") + 3) + ".auth_provider_links");
        // Nothing is expected to listen on port 1 of the local machine, and the timeout bounds the
        // wait if the attempt is not refused at once.
        openingFails = [] { openPostgresAccountStore("postgresql://127.0.0.1:1/nowhere?connect_timeout=5"); };
    } else {
        broken = openSqliteAccountStore(file.string());
        sqlite::Connection(file.string()).execute("DROP TABLE auth_provider_links");
        // SQLite creates a missing file but not a missing folder, so this open fails.
        openingFails = [] { openSqliteAccountStore("/nonexistent-folder/accounts.sqlite"); };
    }
    // Turns the outcome into a pair of code and text, so one comparison checks both. An exception
    // of another kind keeps its text under "other", which puts any leaked database wording into
    // the failure message.
    const auto failureOf = [](const std::function<void()> &action) -> std::pair<std::string, std::string> {
        try {
            action();
        } catch (const BackendError &error) {
            return {std::string(error.codeName()), error.what()};
        } catch (const std::exception &error) {
            return {"other", error.what()};
        }
        return {"none", {}};
    };
    const std::pair<std::string, std::string> expected{"internal", "The account store failed"};
    EXPECT_EQ(failureOf([&] { broken->uidForProvider("google.com", "g-1"); }), expected);
    EXPECT_EQ(failureOf([&] { broken->linkProvider("google.com", "g-1", "u1"); }), expected);
    EXPECT_EQ(failureOf(openingFails), expected);
    // What the database still holds is served as before.
    broken->insertUser(user("u1", "a@example.com", 1));
    EXPECT_TRUE(broken->userByUid("u1"));
    // The store is closed before its files go. The two suffixed files exist only in some SQLite
    // journal modes, and removing an absent file is not an error.
    broken.reset();
    for (const char *suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(file.string() + suffix);
}

// Accounts disabled, enabled or removed by another process (or by hand) move the stamp a
// backend polls before checking its signed-in sessions; other changes leave it.
TEST(PostgresAccountStoreTest, TheAccessStampMovesWhenAnyProcessChangesAccess)
{
    if (!test::testPostgresUrl())
        GTEST_SKIP() << test::kNoPostgres;
    const std::string schema = test::freshPostgresSchema();
    // Two stores on one schema play two backend processes: one makes the changes, the other polls
    // the stamp.
    const auto here = openPostgresAccountStore(schema);
    const auto elsewhere = openPostgresAccountStore(schema);
    UserRecord ann;
    ann.uid = "u-ann";
    ann.email = "ann@example.com";
    ann.passwordHash = "h";
    here->insertUser(ann);
    const auto start = here->accessChangeStamp();
    ASSERT_TRUE(start);

    elsewhere->setClaims("u-ann", CustomClaims{});
    elsewhere->setProfile("u-ann", "Ann", std::nullopt);
    EXPECT_EQ(here->accessChangeStamp(), start);

    // Each stamp is compared with the one just before it, not with the start. Enabling after
    // disabling restores the account's old state, yet it must still give a new stamp.
    std::optional<std::string> last = start;
    // The last change goes past the store with plain SQL, so the stamp has to follow the
    // database's rows and not merely calls to setDisabled.
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"disabled", [&] { elsewhere->setDisabled("u-ann", true); }},
        {"enabled", [&] { elsewhere->setDisabled("u-ann", false); }},
        {"removed by hand", [&] { test::postgresAdmin().execute("DELETE FROM " + schema.substr(schema.rfind("%3D") + 3) + ".auth_users"); }},
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        const auto now = here->accessChangeStamp();
        EXPECT_NE(now, last);
        last = now;
    }
    EXPECT_FALSE(openSqliteAccountStore(":memory:")->accessChangeStamp()) << "SQLite's files are watched instead";
}

} // namespace
} // namespace veltrana::backend
