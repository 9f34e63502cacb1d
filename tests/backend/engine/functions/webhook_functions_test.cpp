/*
 * Exercises creating, listing, revoking and opening conversation webhooks against in-memory
 * stores. The fixture builds one workspace with a public and a private channel, and signs in
 * people of different standing, plus one account outside the workspace. Short helpers send each
 * request with a person's own token and return the error code, message and reply data. The tests
 * then settle who may do what, what is stored and shown of a webhook's token, and that refusals do
 * not reveal what exists.
 */
#include "backend/engine/accounts/account_service.h"
#include "backend/common/json_codec.h"
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/functions/webhook_functions.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace veltrana::backend {
namespace {

struct WebhookOutcome
{
    std::string code = "none"; // the error's code, or "none"
    std::string message;       // the error's message
    // Stays null when the call fails or the reply carries no data.
    Value data;

    // Code and message together, since a difference in the wording alone could already tell a
    // caller that something exists.
    std::pair<std::string, std::string> refusal() const { return {code, message}; }
};

// The token, name and payload are taken by value, so the coroutine owns them across its
// suspension. The registry is a reference and must outlive the task.
QCoro::Task<WebhookOutcome> webhookOutcomeOf(FunctionRegistry &registry, std::string token, std::string name, Value payload)
{
    WebhookOutcome outcome;
    try {
        const Value reply = co_await registry.call(std::move(token), std::move(name), std::move(payload));
        if (const Value *data = reply.get("data"))
            outcome.data = *data;
    } catch (const BackendError &error) {
        outcome.code = std::string(error.codeName());
        outcome.message = error.what();
    }
    co_return outcome;
}

// w1: an owner, an admin and two members. "general" is a public channel the owner made;
// "private" a private channel member made for member and member2.
class WebhookFunctionsTest : public ::testing::Test
{
protected:
    WebhookFunctionsTest()
        : accountStore(openSqliteAccountStore(":memory:"))
        , accounts(*accountStore, TokenSigner(SigningKey::generate()), clock, {PasswordHashParams::cheapest(), 3600, 8})
        , documents(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , registry(accounts)
    {
        // The base address ends in a slash, yet the addresses expected in the tests have a single
        // slash before the path, so the join must not double it.
        registerWebhookFunctions(registry, documents, clock, [] { return std::string("https://chat.example.com/"); });
        Map members;
        Array ids;
        for (const auto &[name, role] : std::vector<std::pair<std::string, std::string>>{
                 {"owner", "owner"}, {"admin", "admin"}, {"member", "member"}, {"member2", "member"}, {"outsider", ""}}) {
            NewUser user;
            user.email = name + "@example.com";
            user.password = "long enough password";
            uid[name] = accounts.createUser(user).uid;
            token[name] = accounts.signInWithPassword(user.email, user.password).idToken;
            // An empty role means an account and a token, but no place in the workspace.
            if (role.empty())
                continue;
            // Membership is recorded twice, as an id in the list and as an entry with the role in
            // the map; the two are filled together.
            ids.push_back(Value(uid[name]));
            members.set(uid[name], Value(Map{{"uid", Value(uid[name])}, {"role", Value(role)}}));
        }
        // Written as the system caller, so that the setup does not depend on any person's rights.
        documents.commit(
            CallerContext::system(),
            {Write::set(DocumentPath::parse("workspaces/w1"),
                        Map{{"id", Value("w1")}, {"ownerId", Value(uid["owner"])}, {"memberIds", Value(ids)},
                            {"members", Value(members)}}),
             Write::set(DocumentPath::parse("workspaces/w1/conversations/general"),
                        Map{{"id", Value("general")}, {"type", Value("channel")}, {"isPrivate", Value(false)},
                            {"createdBy", Value(uid["owner"])}, {"memberIds", Value(Array{})}}),
             Write::set(DocumentPath::parse("workspaces/w1/conversations/private"),
                        Map{{"id", Value("private")}, {"type", Value("channel")}, {"isPrivate", Value(true)},
                            {"createdBy", Value(uid["member"])},
                            {"memberIds", Value(Array{Value(uid["member"]), Value(uid["member2"])})}})});
    }

    WebhookOutcome call(const std::string &who, const std::string &name, Map payload)
    {
        // The lookup inserts an empty token for a name the fixture does not know, so a mistyped
        // person calls without a sign-in instead of stopping the test.
        return veltrana::test::await(webhookOutcomeOf(registry, token[who], name, Value(std::move(payload))));
    }
    WebhookOutcome create(const std::string &who, const std::string &conversation, const std::string &name = "CI")
    {
        return call(who, "createConversationWebhook",
                    Map{{"workspaceId", Value("w1")}, {"conversationId", Value(conversation)}, {"name", Value(name)}});
    }
    WebhookOutcome list(const std::string &who, const std::string &conversation, const std::string &workspace = "w1")
    {
        return call(who, "listConversationWebhooks",
                    Map{{"workspaceId", Value(workspace)}, {"conversationId", Value(conversation)}});
    }
    WebhookOutcome revoke(const std::string &who, const std::string &webhookId, const std::string &workspace = "w1")
    {
        return call(who, "revokeConversationWebhook",
                    Map{{"workspaceId", Value(workspace)}, {"webhookId", Value(webhookId)}});
    }
    // The key must be present and hold text, because the pointer is used unchecked.
    static std::string text(const Value &map, const char *key) { return map.get(key)->asString(); }

    // The clock and account store come before the service that is given them, as members are built
    // in order of declaration and destroyed in reverse.
    ManualClock clock;
    std::unique_ptr<AccountStore> accountStore;
    AccountService accounts;
    SqliteDocumentStore documents;
    FunctionRegistry registry;
    std::map<std::string, std::string> uid;
    std::map<std::string, std::string> token;
};

// One person's standing in one conversation, with the code expected from each kind of request.
struct AccessCase
{
    const char *caller;
    const char *conversation;
    const char *listCode;  // "none": allowed
    bool canManage;        // in the listing, when allowed
    const char *manageCode; // create and revoke
    // Revoking: a member who may not read the conversation hears of its webhooks what they
    // hear of missing ones.
    const char *revokeCode;
};

TEST_F(WebhookFunctionsTest, WhoListsAndWhoManages)
{
    // Workspace rank alone does not decide: an admin manages the public channel but is shut out of
    // the private one, which an ordinary member manages as its creator.
    const std::vector<AccessCase> cases{
        {"owner", "general", "none", true, "none", "none"},
        {"admin", "general", "none", true, "none", "none"},
        {"member", "general", "none", false, "permission-denied", "permission-denied"},
        {"outsider", "general", "permission-denied", false, "permission-denied", "permission-denied"},
        {"member", "private", "none", true, "none", "none"}, // its creator
        {"member2", "private", "none", false, "permission-denied", "permission-denied"},
        {"admin", "private", "permission-denied", false, "permission-denied", "not-found"}, // cannot read it
        {"owner", "private", "permission-denied", false, "permission-denied", "not-found"},
    };
    // A webhook of each conversation made by a manager, for the revocations.
    const std::map<std::string, std::string> existing{{"general", text(create("owner", "general").data, "id")},
                                                      {"private", text(create("member", "private").data, "id")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.caller) + " in " + c.conversation);
        const WebhookOutcome listed = list(c.caller, c.conversation);
        EXPECT_EQ(listed.code, c.listCode);
        // A refused listing has no canManage to read.
        if (listed.code == "none") {
            EXPECT_EQ(listed.data.get("canManage")->asBool(), c.canManage);
        }
        const WebhookOutcome created = create(c.caller, c.conversation);
        EXPECT_EQ(created.code, c.manageCode);
        // Someone who may create revokes the webhook they have just made, which leaves the shared
        // one standing for later rows. If the owner's row used up the one in general, the member's
        // row after it would hear not-found where permission-denied is expected. Those who may not
        // create try the shared one.
        const std::string victim = created.code == "none" ? text(created.data, "id") : existing.at(c.conversation);
        EXPECT_EQ(revoke(c.caller, victim).code, c.revokeCode);
    }
}

TEST_F(WebhookFunctionsTest, CreationShowsTheTokenOnceAndKeepsOnlyItsHash)
{
    // The spaces around the name are trimmed before it is stored: both the reply and the listing
    // give "Deploys".
    const WebhookOutcome created = create("owner", "general", "  Deploys  ");
    ASSERT_EQ(created.code, "none");
    const std::string id = text(created.data, "id");
    const std::string url = text(created.data, "url");
    const std::string prefix = "https://chat.example.com/v0/hooks/";
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // address begins with the prefix.
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    const std::string token = url.substr(prefix.size());
    // The token is the webhook's id, a dot, then the secret. The id finds the document and is no
    // secret; only the part after the dot must stay out of storage and listings.
    const std::string secret = token.substr(token.find('.') + 1);
    EXPECT_EQ(token.substr(0, token.find('.')), id);
    EXPECT_GE(crypto::base64UrlDecode(secret)->size(), 16u); // at least 128 random bits
    EXPECT_EQ(text(created.data, "name"), "Deploys");
    // The hint is a leading piece of the token, enough to recognise it by.
    EXPECT_EQ(token.rfind(text(created.data, "tokenHint"), 0), 0u);

    const Map stored = documents.get(CallerContext::system(), DocumentPath::parse(std::string(kWebhooksCollection) + "/" + id))
                           .document->data;
    // Searching the whole document as JSON text catches the secret under any key, not just an
    // expected one.
    EXPECT_EQ(toJsonText(Value(stored)).find(secret), std::string::npos);

    // Listed by a member who may read the channel but not manage its webhooks; even so, the entry
    // is complete apart from the secret.
    const WebhookOutcome listed = list("member", "general");
    EXPECT_EQ(text(listed.data, "baseUrl"), "https://chat.example.com/v0/hooks");
    const Array &webhooks = listed.data.get("webhooks")->asArray();
    ASSERT_EQ(webhooks.size(), 1u);
    const Value &entry = webhooks[0];
    EXPECT_EQ(text(entry, "id"), id);
    EXPECT_EQ(text(entry, "name"), "Deploys");
    EXPECT_EQ(text(entry, "createdBy"), uid["owner"]);
    // The manual clock has not moved since the start, and this text is 1,700,000,000 seconds after
    // the Unix epoch.
    EXPECT_EQ(text(entry, "createdAt"), "2023-11-14T22:13:20.000Z");
    EXPECT_TRUE(entry.get("lastUsedAt")->isNull());
    EXPECT_EQ(entry.get("messageCount")->asInteger(), 0);
    EXPECT_EQ(toJsonText(listed.data).find(secret), std::string::npos);

    // The token opens the webhook; any other does not.
    EXPECT_TRUE(openWebhook(documents, token).has_value());
    std::string wrong = token;
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    // Besides a changed secret, these are the id with no secret, the id with an empty one, a path
    // put before a valid token, and nothing at all. Each must simply give no webhook, without
    // throwing.
    for (const std::string &other : {wrong, id, id + ".", std::string("../") + token, std::string()})
        EXPECT_FALSE(openWebhook(documents, other).has_value()) << other;
}

TEST_F(WebhookFunctionsTest, BadArgumentsAndStrangers)
{
    // The name is judged after trimming, so three spaces count as empty.
    EXPECT_EQ(create("owner", "general", "   ").code, "invalid-argument");
    EXPECT_EQ(create("owner", "general", std::string(61, 'x')).code, "invalid-argument");
    // A missing channel answers as one the caller is outside of.
    EXPECT_EQ(create("owner", "nowhere").code, "permission-denied");
    // A slash would turn the id into a longer document path, so its form is refused before any
    // question of access.
    EXPECT_EQ(create("owner", "a/b").code, "invalid-argument");
    EXPECT_EQ(revoke("owner", "missing").code, "not-found");
    // A webhook named under a workspace the caller is no member of is refused as that.
    const std::string id = text(create("owner", "general").data, "id");
    // The id is real but the workspace is not the webhook's own. The webhook must survive this
    // attempt, which the successful revocation on the next line shows.
    EXPECT_EQ(revoke("owner", id, "w2").code, "permission-denied");
    EXPECT_EQ(revoke("owner", id).code, "none");
    // A repeated revocation is not quietly accepted: the webhook is gone, so it is not found.
    EXPECT_EQ(revoke("owner", id).code, "not-found");
    // An empty list also shows that none of the refused creations above left a webhook in the
    // channel.
    EXPECT_EQ(list("owner", "general").data.get("webhooks")->asArray().size(), 0u);
}

// A caller who may not read a conversation hears the same whether it, its workspace or its
// webhook exists or not.
TEST_F(WebhookFunctionsTest, RefusalsTellNothingOfWhatOneMayNotRead)
{
    const std::string generalHook = text(create("owner", "general").data, "id");
    const std::string privateHook = text(create("member", "private").data, "id");
    // The two uids go in sorted order, so the pair gives the same id whoever is named first. The
    // fixture stores no such conversation, and the admin is not one of the two.
    const std::string dmOfOthers = "dm_" + std::min(uid["member"], uid["member2"]) + "_" + std::max(uid["member"], uid["member2"]);
    // Two requests by the same caller, one naming something real and one something absent, that
    // must be answered alike.
    struct Pair
    {
        const char *what;
        std::function<WebhookOutcome()> existing;
        std::function<WebhookOutcome()> missing;
    };
    const std::vector<Pair> pairs{
        {"outsider lists", [&] { return list("outsider", "general"); }, [&] { return list("outsider", "general", "w9"); }},
        {"outsider lists a missing conversation", [&] { return list("outsider", "general"); }, [&] { return list("outsider", "nowhere"); }},
        {"outsider creates", [&] { return create("outsider", "general"); }, [&] { return create("outsider", "nowhere"); }},
        {"outsider revokes", [&] { return revoke("outsider", generalHook); }, [&] { return revoke("outsider", "missing"); }},
        {"outsider revokes in a missing workspace", [&] { return revoke("outsider", generalHook); }, [&] { return revoke("outsider", generalHook, "w9"); }},
        {"admin lists a private channel", [&] { return list("admin", "private"); }, [&] { return list("admin", dmOfOthers); }},
        {"admin revokes in a private channel", [&] { return revoke("admin", privateHook); }, [&] { return revoke("admin", "missing"); }},
        {"admin lists a private channel or a missing one", [&] { return list("admin", "private"); }, [&] { return list("admin", "nowhere"); }},
        {"admin creates in a private channel or a missing one", [&] { return create("admin", "private"); }, [&] { return create("admin", "nowhere"); }},
    };
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair.what);
        const WebhookOutcome existing = pair.existing();
        // Without this, two successful calls would also compare equal and the pair would prove
        // nothing.
        EXPECT_NE(existing.code, "none");
        EXPECT_EQ(existing.refusal(), pair.missing().refusal());
    }
}

} // namespace
} // namespace veltrana::backend
