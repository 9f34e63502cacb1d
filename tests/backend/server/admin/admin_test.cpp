/*
 * Runs the admin command-line tool as a separate process against a temporary data folder, and
 * checks its exit code, its output and what it leaves on disk. A test usually builds its state
 * through the tool and then opens the same databases in-process to confirm the effect. Passwords
 * go in on standard input, and the id of a new account, workspace or client comes back as the
 * first line of standard output for later steps to use. In these cases exit code 2 answers
 * unusable arguments or input, and 1 a request the tool turns down.
 */
#include "backend/engine/accounts/account_service.h"
#include "backend/common/auth_error.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/accounts/data_folder.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/support/file_modes.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <fstream>

namespace veltrana::backend {
namespace {

namespace fs = std::filesystem;

struct RunResult
{
    // Starts at -1 so that a result nobody filled in cannot pass for success.
    int exitCode = -1;
    std::string out;
    std::string err;
};

class AdminToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random suffix keeps runs at the same time, or leftovers of an earlier one, from
        // sharing a folder.
        dir = fs::temp_directory_path() / ("veltrana-admin-" + crypto::randomAlphanumeric(8));
        // Only the path is set here. The folder is left for the tool to create, so the permissions
        // checked later are the tool's own work.
        data = dir / "data";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool once to its end, with input as its whole standard input, and returns the exit
    // code and both output streams.
    RunResult admin(QStringList arguments, const std::string &input = {})
    {
        // Prepending the value first and the option second gives "--data <folder>" ahead of the
        // command.
        arguments.prepend(QString::fromStdString(data.string()));
        arguments.prepend("--data");
        QProcess process;
        process.start(VELTRANA_ADMIN_EXE, arguments);
        // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
        // function that returns a result.
        EXPECT_TRUE(process.waitForStarted());
        process.write(input.data(), qint64(input.size()));
        // Ends the tool's standard input, so a read for a password finishes instead of waiting.
        // With empty input it meets the end at once, which is how the "no password" case works.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    // Signs in through the account service, using the database and signing key in the tool's data
    // folder, and returns "ok" or the error code. The store is opened afresh on each call, so it
    // sees what the tool has just changed.
    std::string signInCode(const std::string &email, const std::string &password)
    {
        SystemClock clock;
        auto store = openSqliteAccountStore(accountsDatabasePath(data).string());
        AccountService service(*store, TokenSigner(SigningKey::loadOrCreate(signingKeyPath(data))),
                               clock);
        try {
            const auto result = service.signInWithPassword(email, password);
            // Set only on success; after a refused sign-in it still holds the claims of the last
            // one that worked.
            lastClaims = result.tokenClaims.claims;
            return "ok";
        } catch (const AuthError &error) {
            return error.authCode();
        }
    }

    fs::path dir;
    fs::path data;
    CustomClaims lastClaims;
};

TEST_F(AdminToolTest, CreateDisableEnableAndClaims)
{
    const std::string password = "a long admin-chosen password";
    // The address is given in mixed case and used in lower case from here on, so the test also
    // covers that case does not matter.
    const auto created = admin({"create-user", "--email", "Ops@Example.com", "--roles", "admin"},
                               password + "\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const std::string uid = created.out.substr(0, created.out.find('\n'));
    EXPECT_EQ(uid.size(), 28u);
    // The password must not be echoed on either stream, where a terminal or a log could keep it.
    EXPECT_EQ(created.out.find(password), std::string::npos);
    EXPECT_EQ(created.err.find(password), std::string::npos);

    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(::stat(signingKeyPath(data).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    // st_mode also carries the file type, so the mask leaves only the permission bits: 0700 is
    // full access for the owner and none for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    EXPECT_EQ(signInCode("ops@example.com", password), "ok");
    EXPECT_EQ(lastClaims.roles, std::vector<std::string>{"admin"});
    EXPECT_EQ(signInCode("ops@example.com", "wrong"), "invalid-credential");

    // The account is disabled by address and enabled by uid, which covers both ways of naming it.
    EXPECT_EQ(admin({"disable-user", "--email", "ops@example.com"}).exitCode, 0);
    EXPECT_EQ(signInCode("ops@example.com", password), "user-disabled");
    EXPECT_EQ(admin({"enable-user", "--uid", QString::fromStdString(uid)}).exitCode, 0);
    EXPECT_EQ(signInCode("ops@example.com", password), "ok");

    const auto claims = admin({"set-claims", "--uid", QString::fromStdString(uid), "--roles",
                               "owner,support", "--deactivated", "true"});
    ASSERT_EQ(claims.exitCode, 0) << claims.err;
    // The deactivated claim differs from a disabled account: sign-in still succeeds and the claim
    // travels in the token. The new roles replace "admin" and are not added to it.
    EXPECT_EQ(signInCode("ops@example.com", password), "ok");
    EXPECT_EQ(lastClaims.roles, (std::vector<std::string>{"owner", "support"}));
    EXPECT_EQ(lastClaims.deactivated, true);

    const auto listed = admin({"list-users"});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find(uid + "\tops@example.com\tno\t"), std::string::npos);
    // "argon2" is the text an encoded Argon2 hash starts its name with, so finding it would mean
    // the listing shows password hashes.
    EXPECT_EQ(listed.out.find("argon2"), std::string::npos);
}

TEST_F(AdminToolTest, EveryFileItCreatesIsPrivate)
{
    // The tool is started with the usual umask, which leaves files readable by everyone.
    const mode_t previous = ::umask(022);
    // The exit codes are only stored here and asserted after the umask is restored, since a
    // failing ASSERT returns at once and would skip the restore.
    const int created = admin({"create-user", "--email", "a@example.com"}, "first password\n").exitCode;
    const int listed = admin({"list-users"}).exitCode;
    ::umask(previous);
    ASSERT_EQ(created, 0);
    ASSERT_EQ(listed, 0);
    const auto modes = veltrana::test::fileModesUnder(data);
    // Makes sure the loop below has something to check; an empty map would pass it without proving
    // anything.
    EXPECT_TRUE(modes.contains("accounts.sqlite"));
    for (const auto &[name, mode] : modes) {
        // A folder needs the execute bit to be entered, so folders are expected at 0700 and files
        // at 0600.
        const bool folder = fs::is_directory(data / name);
        EXPECT_EQ(mode, folder ? 0700u : 0600u) << name;
    }
}

TEST_F(AdminToolTest, RefusesADataFolderOthersCanReadOrWrite)
{
    // Each permission is tried alone, giving the modes 0740, 0704 and 0702, so one open bit has to
    // be enough for a refusal.
    for (const fs::perms shared : {fs::perms::group_read, fs::perms::others_read, fs::perms::others_write}) {
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all | shared);
        const auto refused = admin({"create-user", "--email", "a@example.com"}, "first password\n");
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("is open to other users"), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("chmod 700"), std::string::npos) << refused.err;
        // The refusal must come before the tool creates any database or key in the folder.
        EXPECT_TRUE(fs::is_empty(data));
        fs::remove_all(data);
    }
}

TEST_F(AdminToolTest, RefusesASearchableDataFolderHoldingReadableDatabases)
{
    // Left by an older version: the folder 0711, the database 0644. Others cannot list the
    // folder, but they know the file's name.
    fs::create_directories(data);
    // The temporary stream creates an empty file and closes it at the end of the statement. SQLite
    // takes an empty file for a new database, so the last call of this test can open it.
    std::ofstream(accountsDatabasePath(data)) << "";
    fs::permissions(accountsDatabasePath(data), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                                    | fs::perms::others_read);
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const auto refused = admin({"list-users"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("chmod 700"), std::string::npos) << refused.err;
    // Closing the folder is enough: without the execute bit others cannot reach the file inside,
    // although its own mode is still 0644.
    fs::permissions(data, fs::perms::owner_all);
    EXPECT_EQ(admin({"list-users"}).exitCode, 0);
}

TEST_F(AdminToolTest, CreatedAddressesCountAsVerifiedUnlessTold)
{
    // Opens the database on each call to see what the tool process wrote. The looked-up account is
    // dereferenced, so it must exist, which the ASSERT before each call ensures.
    const auto verifiedOf = [&](const std::string &email) {
        auto store = openSqliteAccountStore(accountsDatabasePath(data).string());
        return store->userByEmail(email)->emailVerified;
    };
    ASSERT_EQ(admin({"create-user", "--email", "a@example.com"}, "long enough pw\n").exitCode, 0);
    EXPECT_TRUE(verifiedOf("a@example.com")); // invitations reach the address
    ASSERT_EQ(admin({"create-user", "--email", "b@example.com", "--email-verified"}, "long enough pw\n").exitCode, 0);
    EXPECT_TRUE(verifiedOf("b@example.com"));
    ASSERT_EQ(admin({"create-user", "--email", "c@example.com", "--email-unverified"}, "long enough pw\n").exitCode, 0);
    EXPECT_FALSE(verifiedOf("c@example.com"));
    // The two options contradict each other, so the command line is rejected and neither one wins.
    EXPECT_EQ(admin({"create-user", "--email", "d@example.com", "--email-verified", "--email-unverified"},
                    "long enough pw\n").exitCode,
              2);
}

TEST_F(AdminToolTest, DisablingAnAccountRevokesItsAssistantToolGrants)
{
    const auto created = admin({"create-user", "--email", "ann@example.com"}, "long enough pw\n");
    ASSERT_EQ(created.exitCode, 0) << created.err;
    const std::string uid = created.out.substr(0, created.out.find('\n'));
    // Returns a store the caller owns, so the first one can be closed at the end of its block,
    // before the tool opens the same file.
    const auto openStore = [&] {
        SqliteDocumentStore::Options options;
        options.indexes = applicationIndexes();
        options.path = documentsDatabasePath(data).string();
        return std::make_unique<SqliteDocumentStore>(options);
    };
    // A grant of an outside tool, with its access and refresh tokens, as the token endpoint
    // leaves them.
    const std::string access = "access-token-of-the-tool";
    const std::string refresh = "refresh-token-of-the-tool";
    // One hour ahead, 3,600,000 ms, so the tokens cannot expire during the test and a later
    // failure comes from the revocation.
    const Timestamp later = Timestamp::fromMillis(SystemClock().nowMillis() + 3'600'000);
    {
        const auto store = openStore();
        // Both tokens share the grant, user and client and differ only in kind, so the revocation
        // has to remove the two of them.
        const auto token = [&](const char *kind) {
            return Map{{"kind", Value(kind)}, {"grantId", Value("g1")}, {"uid", Value(uid)}, {"clientId", Value("mcp_x")},
                       {"scopes", Value(Array{Value("projects:read")})}, {"expiresAt", Value(later)}};
        };
        // A token's document is named by the token's hash, so the lookup works from the presented
        // token while the token itself is not stored.
        store->commit(CallerContext::system(),
                      {Write::set(DocumentPath::parse("mcpGrants/g1"),
                                  Map{{"id", Value("g1")}, {"uid", Value(uid)}, {"clientId", Value("mcp_x")},
                                      {"scopes", Value(Array{Value("projects:read")})},
                                      {"workspaceIds", Value(Array{Value("w1")})}, {"createdAt", Value(later)}}),
                       Write::set(DocumentPath::fromSegments({"mcpTokens", crypto::hashHex(access)}), token("access")),
                       Write::set(DocumentPath::fromSegments({"mcpTokens", crypto::hashHex(refresh)}), token("refresh"))});
        SystemClock clock;
        // Shows that the token works before the account is disabled; otherwise the failed check
        // further down would prove nothing.
        ASSERT_TRUE(McpAuthorizationServer(*store, clock, "http://x").verifyAccessToken(access));
    }

    ASSERT_EQ(admin({"disable-user", "--email", "ann@example.com"}).exitCode, 0);
    ASSERT_EQ(admin({"enable-user", "--email", "ann@example.com"}).exitCode, 0);

    // Gone for good: enabling the account again brings none of it back.
    const auto store = openStore();
    SystemClock clock;
    McpAuthorizationServer oauth(*store, clock, "http://x");
    EXPECT_FALSE(oauth.verifyAccessToken(access));
    EXPECT_FALSE(store->get(CallerContext::system(), DocumentPath::parse("mcpGrants/g1")).document);
    // The collection held just the access and the refresh token, so an empty result means both
    // documents were deleted, not merely marked.
    EXPECT_TRUE(store->run(CallerContext::system(), Query::collection(CollectionPath::parse("mcpTokens"))).documents.empty());
    // A try block is used because the error code matters too. If the refresh succeeds, ADD_FAILURE
    // reports it, as nothing would be thrown.
    try {
        oauth.token({{"grant_type", "refresh_token"}, {"refresh_token", refresh}, {"client_id", "mcp_x"}});
        ADD_FAILURE() << "a revoked grant refreshed";
    } catch (const OAuthError &error) {
        EXPECT_EQ(error.error, "invalid_grant");
    }
}

TEST_F(AdminToolTest, RefusalsChangeNothing)
{
    // The only account that should exist at the end. The cases below try to duplicate it, change
    // it or add others beside it.
    ASSERT_EQ(admin({"create-user", "--email", "a@example.com"}, "first password\n").exitCode, 0);
    struct Case
    {
        const char *name;
        QStringList arguments;
        std::string input;
        int exitCode;
    };
    const std::vector<Case> cases{
        {"duplicate e-mail", {"create-user", "--email", "A@example.com"}, "other password\n", 1},
        {"no password", {"create-user", "--email", "b@example.com"}, "", 2},
        {"short password", {"create-user", "--email", "b@example.com"}, "short\n", 1},
        {"password as argument", {"create-user", "--email", "b@example.com", "--password", "x"}, "long enough pw\n", 2},
        {"unknown role", {"create-user", "--email", "b@example.com", "--roles", "wizard"}, "long enough pw\n", 2},
        {"unknown user", {"disable-user", "--email", "nobody@example.com"}, "", 1},
        {"bad deactivated", {"set-claims", "--email", "a@example.com", "--deactivated", "maybe"}, "", 2},
        {"unknown command", {"drop-everything"}, "", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = admin(c.arguments, c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    }
    const auto listed = admin({"list-users"});
    // Two lines is the length of the listing with a single account, so none of the refused
    // commands added another. The {} in the next check shows that the refused set-claims left the
    // claims empty.
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 2);
    EXPECT_NE(listed.out.find("a@example.com\tno\t{}"), std::string::npos);
}

TEST_F(AdminToolTest, PublishesAPrivacyPolicy)
{
    // The policy file lies beside the data folder, so the test must create the parent itself; the
    // data folder is still left to the tool.
    fs::create_directories(dir);
    const auto file = dir / "policy.html";
    std::ofstream(file) << "<h1>Privacy</h1><p>We keep little.</p>";
    const auto result = admin({"publish-privacy-policy", "--version", "2.0", "--file",
                               QString::fromStdString(file.string()), "--id", "v2"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The output is the path of the stored document, built from the id given with --id.
    EXPECT_EQ(result.out, "privacyPolicies/v2\n");

    SqliteDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.path = documentsDatabasePath(data).string();
    SqliteDocumentStore store(options);
    const auto policy = store.get(CallerContext::system(), DocumentPath::parse("privacyPolicies/v2"));
    ASSERT_TRUE(policy.document);
    EXPECT_EQ(*policy.document->data.find("version"), Value("2.0"));
    EXPECT_EQ(*policy.document->data.find("content"), Value("<h1>Privacy</h1><p>We keep little.</p>"));
    EXPECT_TRUE(policy.document->data.find("publishedAt")->isTimestamp());
    EXPECT_TRUE(policy.document->data.find("createdAt")->isTimestamp());

    // A file that cannot be read counts as unusable input, hence 2. An id with a slash is turned
    // down with 1, since "a/b" would add a path segment instead of naming one document.
    EXPECT_EQ(admin({"publish-privacy-policy", "--version", "3", "--file", "/nonexistent.html"}).exitCode, 2);
    EXPECT_EQ(admin({"publish-privacy-policy", "--version", "3", "--file",
                     QString::fromStdString(file.string()), "--id", "a/b"}).exitCode, 1);
}

TEST_F(AdminToolTest, TheDisplayNameIsWhereTheProfileReadsIt)
{
    struct Case
    {
        std::string given;
        // nullopt means that no user document is expected at all, which differs from a card with
        // an empty surname.
        std::optional<std::pair<std::string, std::string>> card; // first name, surname
    };
    // The name is trimmed and split at the first space. The second case gives "Ana" and "Maria  de
    // la Cruz", with the inner double space kept; "Cher" still gets a surname field, which is
    // empty.
    const std::vector<Case> cases{
        {"Ann Reyes", std::pair{std::string("Ann"), std::string("Reyes")}},
        {"  Ana Maria  de la Cruz ", std::pair{std::string("Ana"), std::string("Maria  de la Cruz")}},
        {"Cher", std::pair{std::string("Cher"), std::string()}},
        {"   ", std::nullopt},
    };
    int n = 0;
    for (const Case &c : cases) {
        // The cases share one data folder, so each needs an address of its own: user1, user2 and
        // so on.
        const std::string email = "user" + std::to_string(++n) + "@example.com";
        const auto created = admin({"create-user", "--email", QString::fromStdString(email), "--display-name",
                                    QString::fromStdString(c.given)},
                                   "long enough pw\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
        const std::string uid = created.out.substr(0, created.out.find('\n'));

        SqliteDocumentStore::Options options;
        options.path = documentsDatabasePath(data).string();
        SqliteDocumentStore store(options);
        const auto user = store.get(CallerContext::system(), DocumentPath::parse("users/" + uid));
        // A blank display name must leave no user document behind, so there is no card to look at
        // and the loop moves on.
        if (!c.card) {
            EXPECT_FALSE(user.document) << c.given;
            continue;
        }
        ASSERT_TRUE(user.document) << c.given;
        EXPECT_EQ(*user.document->data.find("email"), Value(email));
        const Value *profile = user.document->data.find("profileCard");
        ASSERT_TRUE(profile && profile->isMap()) << c.given;
        const Value *card = profile->asMap().find("nameCard");
        ASSERT_TRUE(card && card->isMap()) << c.given;
        EXPECT_EQ(*card->asMap().find("type"), Value("person"));
        EXPECT_EQ(*card->asMap().find("firstName"), Value(c.card->first)) << c.given;
        EXPECT_EQ(*card->asMap().find("surName"), Value(c.card->second)) << c.given;
    }
}

TEST_F(AdminToolTest, CreatesAWorkspaceOfExistingUsers)
{
    // Maps each address to its uid. The command takes addresses, but the workspace document refers
    // to people by uid.
    std::map<std::string, std::string> uids;
    for (const char *email : {"owner@example.com", "one@example.com", "two@example.com"}) {
        const auto created = admin({"create-user", "--email", email, "--display-name", "Person"}, "long enough pw\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
        uids[email] = created.out.substr(0, created.out.find('\n'));
    }
    // The owner is written with a capital letter to check that the address still finds the account
    // created in lower case.
    const auto result = admin({"create-workspace", "--name", "Demo", "--owner", "Owner@example.com", "--members",
                               "one@example.com,two@example.com"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string id = result.out.substr(0, result.out.find('\n'));
    EXPECT_EQ(id.size(), 36u);

    SqliteDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.path = documentsDatabasePath(data).string();
    SqliteDocumentStore store(options);
    const auto workspace = store.get(CallerContext::system(), DocumentPath::parse("workspaces/" + id));
    ASSERT_TRUE(workspace.document);
    const Map &stored = workspace.document->data;
    EXPECT_EQ(*stored.find("id"), Value(id));
    EXPECT_EQ(*stored.find("name"), Value("Demo"));
    EXPECT_EQ(*stored.find("ownerId"), Value(uids["owner@example.com"]));
    // The owner is the first member although the command names only the other two under --members;
    // they follow in the order given.
    EXPECT_EQ(*stored.find("memberIds"), Value(Array{Value(uids["owner@example.com"]), Value(uids["one@example.com"]),
                                                     Value(uids["two@example.com"])}));
    // Looks two levels down, to the entry in "members" whose key is the owner's uid. Checking the
    // pointer first keeps the lines below from dereferencing null.
    const Value *owner = lookupField(stored, FieldPath{"members", uids["owner@example.com"]});
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(*owner->get("role"), Value("owner"));
    EXPECT_EQ(*owner->get("displayName"), Value("Person"));
    // The stored address is the account's own lower-case form, not the spelling used on the
    // command line.
    EXPECT_EQ(*owner->get("email"), Value("owner@example.com"));
    EXPECT_EQ(*lookupField(stored, FieldPath{"members", uids["two@example.com"], "role"}), Value("member"));
    EXPECT_TRUE(stored.find("createdAt")->isTimestamp());

    // An unknown address creates nothing.
    const auto refused = admin({"create-workspace", "--name", "X", "--owner", "owner@example.com", "--members",
                                "nobody@example.com"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("nobody@example.com"), std::string::npos);
    // Still only the first workspace. One unknown member refuses the whole command, although the
    // owner does exist.
    EXPECT_EQ(store.run(CallerContext::system(), Query::collection(CollectionPath::parse("workspaces"))).documents.size(), 1u);
    EXPECT_EQ(admin({"create-workspace", "--owner", "owner@example.com"}).exitCode, 2);
}

TEST_F(AdminToolTest, RegistersAnMcpClientWithItsExactRedirects)
{
    // --redirect-uri may be repeated. Both addresses are kept, in order and exactly as written.
    const auto result = admin({"register-mcp-client", "--name", "Helpful Tool", "--redirect-uri",
                               "http://127.0.0.1/callback", "--redirect-uri", "https://tool.example/cb"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string id = result.out.substr(0, result.out.find('\n'));
    SqliteDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.path = documentsDatabasePath(data).string();
    SqliteDocumentStore store(options);
    const auto client = store.get(CallerContext::system(), DocumentPath::fromSegments({"mcpClients", id}));
    ASSERT_TRUE(client.document);
    EXPECT_EQ(*client.document->data.find("name"), Value("Helpful Tool"));
    EXPECT_EQ(*client.document->data.find("redirectUris"),
              Value(Array{Value("http://127.0.0.1/callback"), Value("https://tool.example/cb")}));

    // Addresses an attacker could use to catch codes are refused, and nothing is stored.
    for (const char *uri : {"http://tool.example/cb", "https://tool.example/cb#frag", "javascript:alert(1)", "https:///cb"}) {
        // Names the address in a failure message, since the same line checks all four: plain http
        // to a host other than the local machine, a fragment, another scheme and an address
        // without a host.
        SCOPED_TRACE(uri);
        EXPECT_EQ(admin({"register-mcp-client", "--name", "X", "--redirect-uri", uri}).exitCode, 1);
    }
    // Leaving the address out altogether is an incomplete command line and gives 2, unlike the
    // refused addresses above.
    EXPECT_EQ(admin({"register-mcp-client", "--name", "X"}).exitCode, 2);
    // Only the client registered at the start is stored, so none of the refused calls left a
    // partial record.
    EXPECT_EQ(store.run(CallerContext::system(), Query::collection(CollectionPath::parse("mcpClients"))).documents.size(), 1u);
}

} // namespace
} // namespace veltrana::backend
