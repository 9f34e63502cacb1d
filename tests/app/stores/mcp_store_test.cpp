// The connected-apps store against the in-process backend: grants the user approved are
// listed, revoking one takes it off the list at once and its access token stops working,
// and the backend refuses what is not the caller's. The consent steps hand their answer, or
// the backend's refusal as raised, to the caller and keep nothing.

#include "app/stores/mcp_store.h"

#include "app/core/errors/cloud_function_error.h"
#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/data/repositories/mcp_repository.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "tests/app/stores/store_fixture.h"
#include "tests/app/stores/store_test_support.h"

#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// RFC 7636 appendix B.
constexpr const char *kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The S256 challenge of kVerifier. An approval sends this value and the later token exchange sends
// the verifier, so the two constants must change together or the exchange no longer matches its
// approval.
constexpr const char *kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Carries a port although the applications register the same loopback address without one. The
// successful approvals below rely on the backend ignoring the port of a loopback address.
constexpr const char *kRedirect = "http://127.0.0.1:53124/callback";

// Joins the general store fixture to the MCP repository. A test connects applications as Ann,
// opens stores as whoever actAs named last, and checks tokens against the backend itself.
class McpStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    // The workspace has to exist first because connect() grants access to it. Tests then begin as
    // Ann without calling actAs themselves.
    McpStoreTest()
    {
        workspace = createWorkspace(ann, "Studio");
        actAs(ann);
    }
    ~McpStoreTest() override
    {
        // Disposal is asynchronous, so each opened store is awaited here, while the backend and
        // the clients of the fixture still exist.
        for (auto &store : _stores)
            await(store->dispose());
    }

    // The stores opened from now on act as this person (through these functions, or the
    // person's own).
    void actAs(test::Person &person, backend::Functions *functions = nullptr)
    {
        // The base switches the person first. The repository registered afterwards must belong to
        // the same person, or a store would call the backend under the previous identity.
        StoreFixture::actAs(person);
        // Without an argument the person's own callable functions are used. Passing others lets a
        // test put scripted replies behind the real repository, as the duplicate-grant test does.
        sl().registerSingleton<McpRepository>(
            std::make_shared<McpRepository>(functions ? *functions : *person.client.functions, log.logger));
    }

    std::shared_ptr<McpStore> open()
    {
        auto store = McpStore::create();
        // Kept so that the destructor can dispose of the store even when a failed ASSERT leaves
        // the test early.
        _stores.push_back(store);
        return store;
    }

    // Ann connects a new application to her workspace: its access token.
    std::string connect(const std::string &appName)
    {
        // Moves the backend clock on by a minute per connection, so that successive grants get
        // different times. The expected order Third, Second, First depends on it.
        backend.clock().advanceMillis(60'000);
        const auto client =
            backend::registerMcpClient(backend.serverStore(), backend.clock(), appName, {"http://127.0.0.1/callback"});
        // Built directly on Ann's functions instead of taken from the locator, so the approval is
        // Ann's whoever actAs named last.
        McpRepository repository(*ann.client.functions, log.logger);
        // The approval answers with the address the browser would be sent to. No state is passed
        // here, and the code is read from that address's query.
        const QString redirectTo = await(repository.approveAuthorization(
            QString::fromStdString(client.id), kRedirect, kChallenge, {QStringLiteral("projects:read")}, {workspace.id},
            std::nullopt));
        // Fully decoded, because the exchange needs the code as issued and not in its
        // percent-encoded form.
        const QString code = QUrlQuery(QUrl(redirectTo)).queryItemValue("code", QUrl::FullyDecoded);
        // The exchange repeats the redirect address and client id of the approval and adds the
        // verifier behind kChallenge. This step turns the approval into a grant with an access
        // token.
        const backend::Value tokens = backend.mcpAuthorization().token({{"grant_type", "authorization_code"},
                                                                        {"code", code.toStdString()},
                                                                        {"redirect_uri", kRedirect},
                                                                        {"client_id", client.id},
                                                                        {"code_verifier", kVerifier}});
        return tokens.asMap().find("access_token")->asString();
    }

    static QStringList grantNames(const McpStore &store)
    {
        // Reads the list with peek(), which takes the current value without subscribing. The names
        // come in list order, so comparisons also check the sorting.
        return test::textsOf(store.grants.peek(), &McpGrant::clientName);
    }

    bool accepted(const std::string &accessToken)
    {
        // Asks the backend and not a store, so a test can tell a grant that merely left the list
        // from one that was really revoked.
        return backend.mcpAuthorization().verifyAccessToken(accessToken).has_value();
    }

    Workspace workspace;

private:
    std::vector<std::shared_ptr<McpStore>> _stores;
};

// Uses three grants and revokes the middle one, so that both a wrong index and a revoke that
// reaches too far would show up in the neighbours.
TEST_F(McpStoreTest, RevokingTakesTheGrantOffTheListAndItsTokenStopsWorking)
{
    const std::string first = connect("First Tool");
    const std::string second = connect("Second Tool");
    const std::string third = connect("Third Tool");

    auto store = open();
    await(store->load());
    EXPECT_FALSE(store->loading.peek());
    EXPECT_TRUE(store->loaded.peek());
    // Newest first, the reverse of the order of connecting. This is an ASSERT because the lines
    // below index into the list and take position 1 to be Second Tool.
    ASSERT_EQ(grantNames(*store), (QStringList{"Third Tool", "Second Tool", "First Tool"}));
    EXPECT_EQ(store->grants.peek()[0].workspaceIds, QList<QString>{workspace.id});

    // Checked before the revoke as well, since the refusal afterwards proves nothing unless the
    // token worked until then.
    ASSERT_TRUE(accepted(second));
    EXPECT_TRUE(await(store->revoke(store->grants.peek()[1])));
    EXPECT_EQ(grantNames(*store), (QStringList{"Third Tool", "First Tool"})) << "no new load needed";
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(store->exception.peek(), nullptr);
    EXPECT_FALSE(accepted(second)) << "the backend refuses the revoked grant's token";
    EXPECT_TRUE(accepted(first));
    EXPECT_TRUE(accepted(third));

    // A fresh load agrees with the list.
    auto again = open();
    await(again->load());
    EXPECT_EQ(grantNames(*again), (QStringList{"Third Tool", "First Tool"}));
}

TEST_F(McpStoreTest, AFailedRevokeKeepsTheGrantAndTheNextLoadClearsTheFailure)
{
    const std::string token = connect("Only Tool");
    auto store = open();
    await(store->load());
    // A copy, so it can be handed to Bob's store, whose own list never contains it, and altered
    // later for the missing-id case.
    const McpGrant grant = store->grants.peek().at(0);

    // Bob may not revoke Ann's grant: the backend answers as if it did not exist.
    actAs(bob);
    auto bobs = open();
    await(bobs->load());
    EXPECT_TRUE(bobs->grants.peek().empty()) << "Bob sees none of Ann's grants";
    EXPECT_FALSE(await(bobs->revoke(grant)));
    EXPECT_NE(bobs->exception.peek(), nullptr);
    // The refusal must also have had no effect: Ann's token still works after Bob's attempt.
    EXPECT_TRUE(accepted(token));

    // Ann's own revoke of a grant that is gone already fails and keeps her list.
    actAs(ann);
    // Differs from the real grant in its id alone. The failure therefore shows that the id decides
    // what is revoked, although the name still matches a listed grant.
    McpGrant gone = grant;
    gone.id = QStringLiteral("no-such-grant");
    EXPECT_FALSE(await(store->revoke(gone)));
    EXPECT_EQ(grantNames(*store), QStringList{"Only Tool"});
    EXPECT_NE(store->exception.peek(), nullptr);
    EXPECT_FALSE(store->busy.peek());
    // Both stores write to the same log: one line is from Bob's refused revoke and one from Ann's.
    EXPECT_EQ(log.count(spdlog::level::err, "McpStore.revoke error"), 2u);

    // A successful load resets the failure that the revoke left in the store.
    await(store->load());
    EXPECT_EQ(store->exception.peek(), nullptr);
}

TEST_F(McpStoreTest, AFailedLoadKeepsWhatAnEarlierLoadShowed)
{
    connect("Only Tool");
    auto store = open();
    await(store->load());
    ASSERT_EQ(store->grants.peek().size(), 1u);

    // Signed out, the backend refuses the listing.
    await(ann.client.auth->signOut());
    await(store->load());
    // The flag means that some load has succeeded, not that the latest one did, so a later failure
    // leaves it set along with the old list.
    EXPECT_TRUE(store->loaded.peek());
    EXPECT_EQ(grantNames(*store), QStringList{"Only Tool"});
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "Failed to load connected apps");
    EXPECT_FALSE(store->loading.peek());
    // Counted before the second store loads, because that load is refused too and would add a line
    // of its own.
    EXPECT_EQ(log.count(spdlog::level::err, "McpStore.load error"), 1u);

    // A store that never loaded stays unloaded.
    auto fresh = open();
    // Ann is still signed out, so this first load fails and there is no earlier result to keep.
    await(fresh->load());
    EXPECT_FALSE(fresh->loaded.peek());
    EXPECT_TRUE(fresh->grants.peek().empty());
}

TEST_F(McpStoreTest, OneRevokeRemovesEveryListedCopyOfTheGrant)
{
    // A backend listing one grant twice.
    backend::FunctionRegistry standIns{backend.accounts()};
    // Scripted reply in place of the real listing. It needs no state, so the lambdas capture
    // nothing and the coroutine has no captures to outlive.
    standIns.add("listMcpGrants", [](const backend::FunctionCaller &, const backend::Map &)
                                      -> QCoro::Task<backend::FunctionReply> {
        const auto grant = [](const char *id, const char *name) {
            return backend::Value(backend::Map{{"id", id}, {"clientId", "c"}, {"clientName", name},
                                               {"createdAt", "2026-01-02T03:04:05.000Z"}});
        };
        // The ids are g1, g2, g1, g3, with different names on the two g1 entries, so the names
        // show which copies remain.
        co_return backend::FunctionReply{
            "ok", backend::Value(backend::Map{{"grants", backend::Array{grant("g1", "One"), grant("g2", "Two"),
                                                                        grant("g1", "One again"), grant("g3", "Three")}}})};
    });
    standIns.add("revokeMcpGrant", [](const backend::FunctionCaller &, const backend::Map &)
                                       -> QCoro::Task<backend::FunctionReply> {
        // Answers success for whatever id is sent, so the outcome depends on how the store edits
        // its own list.
        co_return backend::FunctionReply{"ok", backend::Value()};
    });
    backend::InProcessFunctions functions{standIns, *ann.client.auth};
    actAs(ann, &functions);

    auto store = open();
    await(store->load());
    ASSERT_EQ(grantNames(*store), (QStringList{"One", "Two", "One again", "Three"}));
    // Revokes the entry at position 0, whose id is g1. The entry at position 2 has the same id and
    // must go as well, leaving g2 and g3.
    EXPECT_TRUE(await(store->revoke(store->grants.peek()[0])));
    EXPECT_EQ(grantNames(*store), (QStringList{"Two", "Three"}));
}

// The code a refusal carries, or "" for a failure of another kind.
std::string refusalCodeOf(std::exception_ptr failure)
{
    // Rethrowing is the way to look at the type behind an exception_ptr. The pointer must not be
    // null, as std::rethrow_exception requires.
    try {
        std::rethrow_exception(failure);
    } catch (const VeltranaException &refusal) {
        // A refusal without a code also gives "", the same as a failure of another type.
        return refusal.code().value_or("");
    } catch (...) {
    }
    return "";
}

TEST_F(McpStoreTest, DescribingHandsTheRequestOrTheRefusalAsRaised)
{
    const auto client = backend::registerMcpClient(backend.serverStore(), backend.clock(), "Desk Tool",
                                                   {"http://127.0.0.1/callback"});
    const QString clientId = QString::fromStdString(client.id);
    auto store = open();

    // The scopes travel as one space-separated string and come back as a list of two, in the order
    // asked for.
    auto described = await(store->describeAuthorization(clientId, kRedirect, QStringLiteral("workspaces:read projects:read"),
                                                        QStringLiteral("S256")));
    ASSERT_TRUE(described.succeeded()) << test::failureMessage(described.failure);
    EXPECT_EQ(described.failure, nullptr);
    EXPECT_EQ(described.value->clientName, QStringLiteral("Desk Tool"));
    EXPECT_EQ(described.value->redirectUri, QString::fromLatin1(kRedirect));
    EXPECT_EQ(described.value->scopes, (QList<QString>{"workspaces:read", "projects:read"}));
    ASSERT_EQ(described.value->workspaces.size(), 1);
    EXPECT_EQ(described.value->workspaces.front().id, workspace.id);

    // Each refusal comes back as the backend raised it: its kind and code tell them apart.
    const struct
    {
        const char *name;
        QString clientId;
        QString redirect;
        QString scope;
        CloudFunctionErrorKind kind;
        std::string code;
    } rows[] = {
        {"unknown application", QStringLiteral("mcp_nobodyRegisteredThis"), kRedirect, QStringLiteral("projects:read"),
         CloudFunctionErrorKind::functional, "not-found"},
        {"unregistered return address", clientId, QStringLiteral("https://evil.example/callback"),
         QStringLiteral("projects:read"), CloudFunctionErrorKind::permissionDenied, "permission-denied"},
        {"unknown scope", clientId, kRedirect, QStringLiteral("messages:read"), CloudFunctionErrorKind::functional,
         "invalid-argument"},
    };
    for (const auto &row : rows) {
        // Each row spoils one argument of the request that succeeded above, so the kind and code
        // can be traced to that argument.
        auto refused = await(store->describeAuthorization(row.clientId, row.redirect, row.scope, QStringLiteral("S256")));
        EXPECT_FALSE(refused.succeeded()) << row.name;
        // Must stop the test on null, because the next lines examine the failure and refusalCodeOf
        // rethrows it.
        ASSERT_NE(refused.failure, nullptr) << row.name;
        EXPECT_EQ(classifyCloudFunctionError(refused.failure), row.kind) << row.name;
        EXPECT_EQ(refusalCodeOf(refused.failure), row.code) << row.name;
    }
    // One line per refused row, three in all, so the successful description before them logged no
    // error.
    EXPECT_EQ(log.count(spdlog::level::err, "McpStore.describeAuthorization error"), std::size(rows));
    // Nothing is kept in the store.
    EXPECT_EQ(store->exception.peek(), nullptr);
    EXPECT_FALSE(store->busy.peek());
    EXPECT_FALSE(store->loading.peek());
    EXPECT_TRUE(store->grants.peek().empty());
}

TEST_F(McpStoreTest, ApprovingHandsTheCodeToTheCallerAloneAndARefusalAsRaised)
{
    const auto client = backend::registerMcpClient(backend.serverStore(), backend.clock(), "Desk Tool",
                                                   {"http://127.0.0.1/callback"});
    const QString clientId = QString::fromStdString(client.id);
    const QString state = QStringLiteral("st4te-of-the-request");
    auto store = open();

    auto approved = await(store->approveAuthorization(clientId, kRedirect, kChallenge, {QStringLiteral("projects:read")},
                                                      {workspace.id}, state));
    ASSERT_TRUE(approved.succeeded()) << test::failureMessage(approved.failure);
    const QUrl back(*approved.value);
    // With the query removed, the address must equal the requested one including its port. The
    // answer is added as query parameters and nothing else changes.
    EXPECT_EQ(back.adjusted(QUrl::RemoveQuery), QUrl(QString::fromLatin1(kRedirect)));
    EXPECT_EQ(QUrlQuery(back).queryItemValue("state"), state);
    const QString code = QUrlQuery(back).queryItemValue("code", QUrl::FullyDecoded);
    // An empty code would be found in every log line by the search at the end, so the test stops
    // here first.
    ASSERT_FALSE(code.isEmpty());
    // The application redeems the code for a grant of the chosen workspace.
    backend.mcpAuthorization().token({{"grant_type", "authorization_code"},
                                      {"code", code.toStdString()},
                                      {"redirect_uri", kRedirect},
                                      {"client_id", client.id},
                                      {"code_verifier", kVerifier}});
    // The list was empty until now because approving does not touch it. The grant appears once the
    // code is redeemed and the store loads.
    await(store->load());
    ASSERT_EQ(grantNames(*store), QStringList{"Desk Tool"});
    EXPECT_EQ(store->grants.peek()[0].workspaceIds, QList<QString>{workspace.id});

    // The operator removes the application: the approval's refusal comes back as raised.
    serverCommit({backend::Write::remove(backend::DocumentPath::fromSegments({"mcpClients", client.id}))});
    // Same arguments as the approval that succeeded, so the removed registration is what makes the
    // difference.
    auto refused = await(store->approveAuthorization(clientId, kRedirect, kChallenge, {QStringLiteral("projects:read")},
                                                     {workspace.id}, state));
    EXPECT_FALSE(refused.succeeded());
    EXPECT_EQ(refusalCodeOf(refused.failure), "not-found");
    EXPECT_EQ(log.count(spdlog::level::err, "McpStore.approveAuthorization error"), 1u);
    EXPECT_EQ(store->exception.peek(), nullptr);
    EXPECT_FALSE(store->busy.peek());

    // Neither the code nor the state reaches a log line.
    for (const std::string &line : log.lines()) {
        EXPECT_EQ(line.find(code.toStdString()), std::string::npos) << line;
        EXPECT_EQ(line.find(state.toStdString()), std::string::npos) << line;
    }
    EXPECT_EQ(log.printedCount(code.toStdString()), 0);
    EXPECT_EQ(log.printedCount(state.toStdString()), 0);
}

} // namespace
} // namespace veltrana
