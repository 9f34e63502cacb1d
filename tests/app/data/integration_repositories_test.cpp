// Webhooks and connected-app grants: their records as read from callable replies, the
// example request, and the two repositories. The webhook repository runs against the
// backend's own webhook functions; the grant repository against stand-in functions on the
// engine's function registry, which record what they were sent and answer what a test
// gives them.

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/core/services/platform_service.h"
#include "app/data/repositories/integrations_repository.h"
#include "app/data/repositories/mcp_repository.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

namespace veltrana {
namespace {

using backend::Array;
using backend::Map;
using backend::Value;
using test::await;

// Runs the task to its end and hands back whatever it threw, of any type. A task that succeeds is
// recorded as a test failure and gives a null pointer.
template<class T>
std::exception_ptr integrationFailureOf(QCoro::Task<T> task)
{
    try {
        await(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    ADD_FAILURE() << "no failure";
    return nullptr;
}

// Rethrows the stored exception so that the handlers can sort it by type, and returns a copy that
// the test can inspect. Another standard exception is recorded as a failure together with its
// text, and the caller gets a placeholder with the message "none".
VeltranaException veltranaFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const VeltranaException &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "not a VeltranaException: " << e.what();
    }
    return VeltranaException("none");
}

// ---- records -------------------------------------------------------------------------

TEST(IntegrationRecordsTest, WebhookRepliesTakeTheirDefaults)
{
    const auto empty = records::fromJson<ConversationWebhooksListing>(Map{});
    EXPECT_TRUE(empty.webhooks.isEmpty());
    EXPECT_EQ(empty.baseUrl, QString());
    EXPECT_FALSE(empty.canManage);
    // Only a real boolean grants the right to manage; the text "true" reads as false.
    EXPECT_FALSE(records::fromJson<ConversationWebhooksListing>(Map{{"canManage", Value("true")}}).canManage);
    EXPECT_TRUE(records::fromJson<ConversationWebhooksListing>(Map{{"canManage", Value(true)}}).canManage);
    // A map where the list is expected counts as no webhooks and is not an error.
    EXPECT_TRUE(records::fromJson<ConversationWebhooksListing>(Map{{"webhooks", Value(Map{})}}).webhooks.isEmpty());

    // A map and a number: one webhook, with every default.
    const auto listing = records::fromJson<ConversationWebhooksListing>(
        Map{{"webhooks", Value(Array{Value(Map{{"lastUsedAt", Value("yesterday")}}), Value(7)})},
            {"baseUrl", Value("https://chat.example.com/v0/hooks")}});
    // The number 7 is dropped as an entry that is no map, which leaves one webhook.
    ASSERT_EQ(listing.webhooks.size(), 1);
    const ConversationWebhook &webhook = listing.webhooks.front();
    // The unreadable "yesterday" becomes an empty lastUsedAt here, while a grant with an
    // unreadable date fails to decode. The absent name becomes "Webhook" and the absent count 0.
    EXPECT_EQ(webhook, (ConversationWebhook{QString(), QStringLiteral("Webhook"), QString(), QString(), std::nullopt, 0}));

    const auto used = records::fromJson<ConversationWebhook>(
        Map{{"id", Value("h1")}, {"lastUsedAt", Value("2024-03-01T10:00:00.000Z")}, {"messageCount", Value(3.9)}});
    EXPECT_EQ(used.lastUsedAt, QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
    // The fraction is cut off, not rounded: 3.9 gives 3.
    EXPECT_EQ(used.messageCount, 3);

    // A present value of the wrong type fails the whole reply.
    EXPECT_THROW(records::fromJson<ConversationWebhook>(Map{{"id", Value(5)}}), records::TypeError);
    // Leniency ends at the entry itself. A list entry that is no map is skipped, as the 7 above,
    // but a map with a boolean name is taken for a webhook and its error fails the listing.
    EXPECT_THROW(records::fromJson<ConversationWebhooksListing>(Map{{"webhooks", Value(Array{Value(Map{{"name", Value(true)}})})}}),
                 records::TypeError);
}

TEST(IntegrationRecordsTest, CurlExampleQuotesTheAddressSafely)
{
    // The address uses only characters that need no escaping, among them the dot, hyphen,
    // underscore and tilde, so it must appear in the command unchanged.
    CreatedConversationWebhook created{QStringLiteral("h1"), QStringLiteral("CI"),
                                       QStringLiteral("https://chat.example.com/v0/hooks/h1.a-b_c~d")};
    EXPECT_EQ(created.curlExample(),
              QStringLiteral("curl -X POST \"https://chat.example.com/v0/hooks/h1.a-b_c~d\" \\\n"
                             "  -H \"Content-Type: application/json\" \\\n"
                             "  -d '{\"text\": \"Deploy #42 succeeded on main\", \"author\": \"CI\"}'"));

    // Addresses made to leave their quotes: each one, run by a shell, must hand curl the
    // address as one argument and run nothing else.
    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("https://x/\"; touch pwned; echo \""), QStringLiteral("https://x/%22;%20touch%20pwned;%20echo%20%22")},
        {QStringLiteral("https://x/$(touch pwned)"), QStringLiteral("https://x/%24(touch%20pwned)")},
        {QStringLiteral("https://x/`touch pwned`"), QStringLiteral("https://x/%60touch%20pwned%60")},
        {QStringLiteral("https://x/a\\\"b"), QStringLiteral("https://x/a%5C%22b")},
        {QStringLiteral("https://x/a\nb!c"), QStringLiteral("https://x/a%0Ab%21c")},
        {QStringLiteral("https://x/é?q=1&r=2#f"), QStringLiteral("https://x/%C3%A9?q=1&r=2#f")},
    };
    // Within double quotes a shell still acts on quotes, dollar signs, backticks and backslashes,
    // so these must come out percent-encoded, as must spaces, line breaks and exclamation marks.
    // Parentheses, semicolons and the URL's own ?, =, & and # have no effect there and stay:
    // $(touch pwned) becomes %24(touch%20pwned). The é turns into its two UTF-8 bytes, %C3%A9.
    for (const auto &[url, expected] : cases) {
        SCOPED_TRACE(url.toStdString());
        created.url = url;
        const QString command = created.curlExample();
        EXPECT_EQ(command.split(QLatin1Char('\n')).front(), QStringLiteral("curl -X POST \"%1\" \\").arg(expected));
        // The shell's view: the quoted word comes back as the escaped address.
        const QString firstLine = command.split(QLatin1Char('\n')).front();
        // Cuts off the fixed start of the command and the last two characters, the space and the
        // line-continuation backslash. What remains is the address with its double quotes.
        const QString word = firstLine.mid(QStringLiteral("curl -X POST ").size()).chopped(2);
        QProcess shell;
        // If a command inside an address did run, its relative file name would end up in the
        // temporary directory and not where the tests were started.
        shell.setWorkingDirectory(QDir::tempPath());
        // The word is appended with the quotes it already has, so the shell parses it just as in
        // the real command. It is an argument and not part of the format, so printf prints its
        // percent signs literally, and '%s' adds no line break.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' ") + word});
        ASSERT_TRUE(shell.waitForFinished(5000));
        EXPECT_EQ(QString::fromUtf8(shell.readAllStandardOutput()), expected);
    }
}

TEST(IntegrationRecordsTest, GrantsDecodeStrictlyAndWriteIsoDates)
{
    // A complete grant from which the cases below are derived. Its null lastUsedAt must read as an
    // empty value.
    const Map full{{"id", Value("g1")},
                   {"clientId", Value("c1")},
                   {"clientName", Value("Assistant")},
                   {"scopes", Value(Array{Value("workspaces:read"), Value("projects:write")})},
                   {"workspaceIds", Value(Array{Value("w1")})},
                   {"createdAt", Value("2024-03-01T10:00:00.000Z")},
                   {"lastUsedAt", Value()}};
    const McpGrant grant = records::fromJson<McpGrant>(full);
    // One write scope among the two is enough.
    EXPECT_TRUE(grant.canWrite());
    EXPECT_FALSE(grant.lastUsedAt);
    EXPECT_EQ(records::toJsonMap(grant).find("createdAt")->asString(), "2024-03-01T10:00:00.000Z");
    // Writing and reading again must give an equal record, which includes the empty lastUsedAt.
    EXPECT_EQ(records::fromJson<McpGrant>(records::toJsonMap(grant)), grant);
    EXPECT_TRUE(McpScopes::isWrite(QStringLiteral("projects:write")));
    EXPECT_FALSE(McpScopes::isWrite(QStringLiteral("projects:read")));

    // Scopes are the part a grant can lack: the list is then empty and the grant cannot write.
    Map noScopes = full;
    noScopes.erase("scopes");
    EXPECT_FALSE(records::fromJson<McpGrant>(noScopes).canWrite());
    EXPECT_TRUE(records::fromJson<McpGrant>(noScopes).scopes.isEmpty());

    // Each entry spoils one key. For createdAt both unreadable text and a stored timestamp are
    // refused, because the date has to come as text. An optional lastUsedAt may be null, but
    // "soon" is still an error.
    const std::vector<std::pair<const char *, Value>> broken{
        {"id", Value()}, {"clientName", Value(3)}, {"createdAt", Value("not a date")},
        {"createdAt", Value(backend::Timestamp::fromMillis(0))}, {"lastUsedAt", Value("soon")},
    };
    for (const auto &[key, value] : broken) {
        SCOPED_TRACE(key);
        // A fresh copy for each case, so that one spoiled key does not carry over to the next.
        Map data = full;
        // A null in the table stands for removing the key, so the "id" case tests a missing id and
        // not one that is present and null.
        if (value.isNull())
            data.erase(key);
        else
            data.set(key, value);
        EXPECT_THROW(records::fromJson<McpGrant>(data), records::RecordError);
    }
}

TEST(IntegrationRecordsTest, AuthorizationRequestsSkipStrayEntries)
{
    const auto request = records::fromJson<McpAuthorizationRequest>(
        Map{{"clientId", Value("c1")},
            {"clientName", Value("Assistant")},
            {"redirectUri", Value("http://127.0.0.1:5000/cb")},
            {"scopes", Value(Array{Value("projects:read"), Value(4)})},
            {"workspaces", Value(Array{Value(Map{{"id", Value("w1")}}), Value("w2"),
                                       Value(Map{{"id", Value("w3")}, {"name", Value("Ops")}, {"memberCount", Value(4.7)}})})}});
    // The number 4 is dropped from the scopes without an error.
    EXPECT_EQ(request.scopes, QList<QString>{QStringLiteral("projects:read")});
    // The bare text "w2" is dropped, so w3 moves up to index 1. The entry for w1 has only an id
    // and gets the default name and a count of 0, while a count of 4.7 is cut to 4.
    ASSERT_EQ(request.workspaces.size(), 2);
    EXPECT_EQ(request.workspaces[0], (McpAuthorizationWorkspace{QStringLiteral("w1"), QStringLiteral("Untitled workspace"), 0}));
    EXPECT_EQ(request.workspaces[1], (McpAuthorizationWorkspace{QStringLiteral("w3"), QStringLiteral("Ops"), 4}));
    // This reply lacks the redirect address, the scopes and the workspaces. Missing scopes alone
    // would not throw: the reply in AuthorizationCallShapes has none and is read.
    EXPECT_THROW(records::fromJson<McpAuthorizationRequest>(Map{{"clientId", Value("c1")}, {"clientName", Value("A")}}),
                 records::TypeError);
}

// ---- repositories ------------------------------------------------------------------------

class IntegrationRepositoriesTest : public ::testing::Test
{
protected:
    // The member initializers have run before this body, so the backend, both clients and the
    // repositories already exist when the services are registered and the workspace is stored.
    IntegrationRepositoriesTest()
    {
        // The locator is reached through a free function and outlasts a single fixture, so it is
        // reset before this test registers its own services.
        sl().resetForTests();
        backend.useClient(owner);
        sl().registerSingleton<PlatformService>(std::make_shared<PlatformService>());
        // Goes to a separate capture from the one the repositories are given, so that the counts
        // taken from `log` do not include what is logged through the locator's logger.
        sl().registerSingleton<spdlog::logger>(callLog.logger);
        // Both users belong to the workspace and to the channel and differ only in their role.
        // That difference lets the owner create webhooks while the member is refused.
        const Value ids(Array{Value(owner.uid), Value(member.uid)});
        backend.serverStore().commit(
            backend::CallerContext::system(),
            {backend::Write::set(backend::DocumentPath::parse("workspaces/w1"),
                                 Map{{"id", Value("w1")}, {"ownerId", Value(owner.uid)}, {"memberIds", ids},
                                     {"members", Value(Map{{owner.uid, Value(Map{{"role", Value("owner")}})},
                                                           {member.uid, Value(Map{{"role", Value("member")}})}})}}),
             backend::Write::set(backend::DocumentPath::parse("workspaces/w1/conversations/general"),
                                 Map{{"id", Value("general")}, {"type", Value("channel")}, {"isPrivate", Value(false)},
                                     {"createdBy", Value(owner.uid)}, {"memberIds", ids}})});
    }
    // The destructor body runs before the members are destroyed, so the locator is reset while
    // callLog and its logger still exist.
    ~IntegrationRepositoriesTest() override { sl().resetForTests(); }

    // Registers a stand-in for `name` on `stand-ins` that records its payload and answers
    // {"message", "data": reply}.
    void standIn(const std::string &name, Value reply)
    {
        // The reply is stored before the check for an existing function. Calling this again with
        // the same name therefore just changes the answer, because the registered function looks
        // its reply up on each call.
        replies[name] = std::move(reply);
        if (standIns.contains(name))
            return;
        // The name is captured by value, as the function is called long after this method has
        // returned and its parameter is gone.
        standIns.add(name, [this, name](const backend::FunctionCaller &, const Map &payload)
                               -> QCoro::Task<backend::FunctionReply> {
            // Holds the latest payload for each name; another call to the same function replaces
            // it.
            sent[name] = payload;
            co_return backend::FunctionReply{"ok", replies.at(name)};
        });
    }
    // The payload without the request-source envelope.
    Map sentTo(const std::string &name)
    {
        // Works on a copy, so the recorded payload stays complete. If the function was never
        // called, at() throws and the test fails.
        Map payload = sent.at(name);
        payload.erase("cloudFunctionsRequestSource");
        return payload;
    }

    test::LogCapture log;
    test::LogCapture callLog;
    test::InProcessBackend backend;
    test::InProcessBackend::Client &owner = backend.client("olga@example.com");
    test::InProcessBackend::Client &member = backend.client("max@example.com");
    IntegrationsRepository ownerWebhooks{*owner.functions, log.logger};
    IntegrationsRepository memberWebhooks{*member.functions, log.logger};
    backend::FunctionRegistry standIns{backend.accounts()};
    backend::InProcessFunctions standInFunctions{standIns, *owner.auth};
    McpRepository grants{standInFunctions, log.logger};
    IntegrationsRepository standInWebhooks{standInFunctions, log.logger};
    std::map<std::string, Map> sent;
    std::map<std::string, Value> replies;
};

TEST_F(IntegrationRepositoriesTest, CreatesListsAndRevokesWebhooks)
{
    const CreatedConversationWebhook created =
        await(ownerWebhooks.createWebhook(QStringLiteral("w1"), QStringLiteral("general"), QStringLiteral("Deploys")));
    EXPECT_EQ(created.name, QStringLiteral("Deploys"));
    // Listed as the member on purpose of the roles: a plain member can see the webhooks, but
    // canManage is false.
    const ConversationWebhooksListing listing = await(memberWebhooks.listWebhooks(QStringLiteral("w1"), QStringLiteral("general")));
    EXPECT_FALSE(listing.canManage);
    ASSERT_EQ(listing.webhooks.size(), 1);
    EXPECT_EQ(listing.webhooks.front().id, created.id);
    EXPECT_EQ(listing.webhooks.front().createdBy, QString::fromStdString(owner.uid));
    EXPECT_TRUE(created.url.startsWith(listing.baseUrl + QLatin1Char('/')));
    // The + 1 steps over the slash after the base address. The hint shown in listings has to be
    // the beginning of what follows it.
    EXPECT_TRUE(created.url.mid(listing.baseUrl.size() + 1).startsWith(listing.webhooks.front().tokenHint));
    EXPECT_TRUE(created.curlExample().contains(QLatin1Char('"') + created.url + QLatin1Char('"')));
    EXPECT_FALSE(records::toString(created).contains(created.url)); // the text form hides it

    // The secret address reaches no log line, at any level.
    const QString secret = created.url.mid(created.url.lastIndexOf(QLatin1Char('.')) + 1);
    for (const auto *capture : {&log, &callLog})
        for (const auto &line : capture->lines())
            EXPECT_EQ(line.find(secret.toStdString()), std::string::npos) << line;

    await(ownerWebhooks.revokeWebhook(QStringLiteral("w1"), created.id));
    EXPECT_TRUE(await(ownerWebhooks.listWebhooks(QStringLiteral("w1"), QStringLiteral("general"))).webhooks.isEmpty());
}

TEST_F(IntegrationRepositoriesTest, WebhookFailuresAreLoggedAndRaisedUnchanged)
{
    // The member's role does not allow creating webhooks. The backend's code and the name of the
    // called function must both survive the way through the repository.
    const VeltranaException refused = veltranaFailure(integrationFailureOf(
        memberWebhooks.createWebhook(QStringLiteral("w1"), QStringLiteral("general"), QStringLiteral("CI"))));
    EXPECT_EQ(refused.code(), "permission-denied");
    EXPECT_EQ(refused.cloudFunction(), "createConversationWebhook");
    EXPECT_EQ(log.count(spdlog::level::err, "IntegrationsRepository.create"), 1u);

    // The result is not needed: the two helpers themselves record a failure if the call succeeds
    // or throws some other standard exception.
    veltranaFailure(integrationFailureOf(memberWebhooks.revokeWebhook(QStringLiteral("w1"), QStringLiteral("nothing"))));
    EXPECT_EQ(log.count(spdlog::level::err, "IntegrationsRepository.revoke"), 1u);

    // A reply of the wrong shape fails with the reader's error, logged first.
    standIn("listConversationWebhooks", Value(Map{{"webhooks", Value(Array{Value(Map{{"id", Value(42)}})})}}));
    // Rethrown directly and not passed to veltranaFailure, which would report the reader's
    // TypeError as the wrong kind of exception.
    EXPECT_THROW(std::rethrow_exception(integrationFailureOf(standInWebhooks.listWebhooks(QStringLiteral("w1"), QStringLiteral("c")))),
                 records::TypeError);
    EXPECT_EQ(log.count(spdlog::level::err, "IntegrationsRepository.list"), 1u);
}

TEST_F(IntegrationRepositoriesTest, WebhookCallShapes)
{
    standIn("createConversationWebhook", Value(Map{{"id", Value("h1")}, {"url", Value("https://x/v0/hooks/h1.s")}}));
    standIn("revokeConversationWebhook", Value());
    standIn("listConversationWebhooks", Value());
    const auto created = await(standInWebhooks.createWebhook(QStringLiteral("w1"), QStringLiteral("c1"), QStringLiteral(" CI ")));
    // The reply contains no name, so the expected one is the name that was passed in, with its
    // spaces kept.
    EXPECT_EQ(created, (CreatedConversationWebhook{QStringLiteral("h1"), QStringLiteral(" CI "), QStringLiteral("https://x/v0/hooks/h1.s")}));
    EXPECT_EQ(sentTo("createConversationWebhook"),
              (Map{{"conversationId", Value("c1")}, {"name", Value(" CI ")}, {"workspaceId", Value("w1")}}));
    await(standInWebhooks.revokeWebhook(QStringLiteral("w1"), QStringLiteral("h1")));
    EXPECT_EQ(sentTo("revokeConversationWebhook"), (Map{{"webhookId", Value("h1")}, {"workspaceId", Value("w1")}}));
    // A reply without data is read as an empty listing, unlike a grant listing, where data that is
    // no map is a failure.
    EXPECT_EQ(await(standInWebhooks.listWebhooks(QStringLiteral("w1"), QStringLiteral("c1"))), ConversationWebhooksListing{});
}

TEST_F(IntegrationRepositoriesTest, GrantListingsAndRevocations)
{
    const Value grant(Map{{"id", Value("g1")}, {"clientId", Value("c1")}, {"clientName", Value("Assistant")},
                          {"createdAt", Value("2024-03-01T10:00:00Z")}});
    standIn("listMcpGrants", Value(Map{{"grants", Value(Array{grant, Value("stray")})}}));
    standIn("revokeMcpGrant", Value());
    const QList<McpGrant> listed = await(grants.listGrants());
    // The text "stray" is skipped, and the grant is accepted without scopes and with a date that
    // has no milliseconds.
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.front().clientName, QStringLiteral("Assistant"));
    EXPECT_FALSE(listed.front().canWrite());
    EXPECT_EQ(sentTo("listMcpGrants"), Map{});
    await(grants.revokeGrant(QStringLiteral("g1")));
    EXPECT_EQ(sentTo("revokeMcpGrant"), (Map{{"grantId", Value("g1")}}));
}

TEST_F(IntegrationRepositoriesTest, AGrantListingFailsWhole)
{
    Map undated = Map{{"id", Value("g2")}, {"clientId", Value("c1")}, {"clientName", Value("Other")},
                      {"createdAt", Value("last week")}};
    // Hides the fixture's member of the same name within this test; standIn still stores its reply
    // in the member.
    const std::vector<std::pair<const char *, Value>> replies{
        {"one undecodable grant", Value(Map{{"grants", Value(Array{Value(undated)})}})},
        {"data that is no map", Value(Array{})},
    };
    for (const auto &[what, reply] : replies) {
        SCOPED_TRACE(what);
        // The second turn only swaps the reply, as the function is registered already.
        standIn("listMcpGrants", reply);
        // A grant that is a map but cannot be decoded fails the whole listing instead of being
        // skipped like stray text. The reader's error arrives wrapped, with its text in the
        // details.
        const VeltranaException failure = veltranaFailure(integrationFailureOf(grants.listGrants()));
        EXPECT_EQ(failure.message(), "Failed to load connected apps");
        EXPECT_TRUE(failure.details().get("error")->isString());
        EXPECT_EQ(*failure.source().text(), "McpRepository");
    }
    // One entry for each turn of the loop.
    EXPECT_EQ(log.count(spdlog::level::err, "McpRepository.listGrants error"), 2u);
}

TEST_F(IntegrationRepositoriesTest, AuthorizationCallShapes)
{
    standIn("describeMcpAuthorization",
            Value(Map{{"clientId", Value("c1")}, {"clientName", Value("Assistant")}, {"redirectUri", Value("http://127.0.0.1:9/cb")},
                      {"workspaces", Value(Array{Value(Map{{"id", Value("w1")}})})}}));
    const McpAuthorizationRequest request = await(grants.describeAuthorization(
        QStringLiteral("c1"), QStringLiteral("http://127.0.0.1:9/cb"), QStringLiteral("projects:read"), std::nullopt));
    EXPECT_EQ(request.workspaces.front().name, QStringLiteral("Untitled workspace"));
    // The challenge method was not given, yet its key is sent with a null value. Leaving the key
    // out would make the maps differ.
    EXPECT_EQ(sentTo("describeMcpAuthorization"),
              (Map{{"clientId", Value("c1")}, {"codeChallengeMethod", Value()}, {"redirectUri", Value("http://127.0.0.1:9/cb")},
                   {"scope", Value("projects:read")}}));

    standIn("approveMcpAuthorization", Value(Map{{"redirectTo", Value("http://127.0.0.1:9/cb?code=abc&state=s")}}));
    const QString redirect = await(grants.approveAuthorization(
        QStringLiteral("c1"), QStringLiteral("http://127.0.0.1:9/cb"), QStringLiteral("challenge"),
        {QStringLiteral("workspaces:read"), QStringLiteral("projects:write")}, {QStringLiteral("w1")}, QStringLiteral("s")));
    EXPECT_EQ(redirect, QStringLiteral("http://127.0.0.1:9/cb?code=abc&state=s"));
    // The repository adds the method "S256" itself and joins the scopes with a space into one
    // text, while the workspace ids stay a list.
    EXPECT_EQ(sentTo("approveMcpAuthorization"),
              (Map{{"clientId", Value("c1")}, {"codeChallenge", Value("challenge")}, {"codeChallengeMethod", Value("S256")},
                   {"redirectUri", Value("http://127.0.0.1:9/cb")}, {"scope", Value("workspaces:read projects:write")},
                   {"state", Value("s")}, {"workspaceIds", Value(Array{Value("w1")})}}));
    // The code in the address reaches no log line.
    for (const auto *capture : {&log, &callLog})
        for (const auto &line : capture->lines())
            EXPECT_EQ(line.find("code=abc"), std::string::npos) << line;

    // A reply without a text "redirectTo" is malformed; other failures pass unchanged.
    standIn("approveMcpAuthorization", Value(Map{{"redirectTo", Value(42)}}));
    const VeltranaException malformed = veltranaFailure(integrationFailureOf(grants.approveAuthorization(
        QStringLiteral("c1"), QStringLiteral("u"), QStringLiteral("x"), {}, {}, std::nullopt)));
    EXPECT_EQ(malformed.message(), "Malformed approval response");
    EXPECT_EQ(*malformed.source().text(), "McpRepository");
    // The payload was recorded before the malformed reply came back, so it can still be checked: a
    // state that was not given is sent as null.
    EXPECT_EQ(sentTo("approveMcpAuthorization").find("state")->isNull(), true);
    const VeltranaException unknown = veltranaFailure(integrationFailureOf(grants.revokeGrant(QStringLiteral("g1"))));
    EXPECT_EQ(unknown.code(), "not-found"); // no such function here: the backend's error, unchanged
    // Neither the malformed approval nor the failed revocation is logged as an error by the
    // repository, in contrast to a failed grant listing.
    EXPECT_EQ(log.errorCount(), 0u);
}

} // namespace
} // namespace veltrana
