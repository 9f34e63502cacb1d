#include "backend/engine/rules/access_rules.h"
#include "backend/engine/rules/rule_areas.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/postgres/postgres_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include "tests/backend/engine/postgres_test_database.h"
#include "tests/backend/engine/rules/rules_world.h"
#include "tests/support/failure.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

using test_values::user;
using test_values::doc;
using test_values::with;

using veltrana::test::codeOf;

const CallerContext kAnonymous{};

Map userDoc()
{
    return Map{{"email", Value("ada@example.com")},
               {"roles", Value(Map{{"admin", Value(Map{})}})},
               {"firebaseMessagingTokens", Value(Array{Value(Map{{"token", Value("t1")}})})},
               {"profileCard", Value(Map{{"displayName", Value("Ada")}})}};
}

Map without(Map data, const std::string &key)
{
    data.erase(key);
    return data;
}

struct AccessRuleRow
{
    const char *rule;
    std::function<RuleDecision()> check;
    bool allowed;
};

// A store with no documents: these rules read none.
struct NoDocuments final : RuleReader
{
    std::optional<Map> get(const DocumentPath &) const override { return std::nullopt; }
};

// No documents, inside a batch whose server timestamps are `time`.
struct BatchAt final : RuleReader
{
    Timestamp time;
    explicit BatchAt(Timestamp t) : time(t) {}
    std::optional<Map> get(const DocumentPath &) const override { return std::nullopt; }
    std::optional<Timestamp> requestTime() const override { return time; }
};

TEST(AccessRulesTest, UserCollections)
{
    using namespace access_rules;
    const Timestamp now{1'800'000'000, 5000};
    const BatchAt batch(now);
    const NoDocuments none;
    const auto ada = user("ada");
    const auto bob = user("bob");
    const Map unread{{"id", Value("n1")}, {"recipientId", Value("ada")}, {"title", Value("Hi")}, {"readAt", Value()}};
    const Map readNow = with(unread, "readAt", Value(now));
    const Map readEarlier = with(unread, "readAt", Value(Timestamp{1'700'000'000, 0}));
    const Map registration{{"token", Value("tok1")}, {"platform", Value("linux")}, {"updatedAt", Value(now)}};
    const auto query = [](std::string_view path) { return Query::collection(CollectionPath::parse(path)); };
    const std::vector<AccessRuleRow> rows{
        {"own notification read", [&] { return canReadDocument(ada, doc("users/ada/notifications/n1"), none); }, true},
        {"own notifications listed", [&] { return canRunQuery(ada, query("users/ada/notifications").orderBy(FieldPath("createdAt"), Direction::Descending).limit(20), none); }, true},
        {"other's notifications listed", [&] { return canRunQuery(bob, query("users/ada/notifications"), none); }, false},
        {"notification marked read with server time", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n1"), unread, readNow, batch); }, true},
        {"notification marked read with own time", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n1"), unread, readEarlier, batch); }, false},
        {"notification marked read outside a batch", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n1"), unread, readNow, none); }, false},
        {"notification marked unread", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n1"), readNow, unread, batch); }, false},
        {"notification title changed", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n1"), unread, with(readNow, "title", Value("x")), batch); }, false},
        {"notification created by its user", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n2"), std::nullopt, readNow, batch); }, false},
        {"notification deleted by its user", [&] { return canWriteDocument(ada, doc("users/ada/notifications/n1"), unread, std::nullopt, batch); }, false},
        {"other's notification marked read", [&] { return canWriteDocument(bob, doc("users/ada/notifications/n1"), unread, readNow, batch); }, false},
        {"notification created by the server", [&] { return canWriteDocument(CallerContext::system(), doc("users/ada/notifications/n2"), std::nullopt, unread, none); }, true},
        {"push registration written", [&] { return canWriteDocument(ada, doc("users/ada/messagingTokens/tok1"), std::nullopt, registration, batch); }, true},
        {"push registration under another token", [&] { return canWriteDocument(ada, doc("users/ada/messagingTokens/tok2"), std::nullopt, registration, batch); }, false},
        {"push registration without token", [&] { return canWriteDocument(ada, doc("users/ada/messagingTokens/tok1"), std::nullopt, without(registration, "token"), batch); }, false},
        {"push registration deleted", [&] { return canWriteDocument(ada, doc("users/ada/messagingTokens/tok1"), registration, std::nullopt, batch); }, true},
        {"other's push registration", [&] { return canWriteDocument(bob, doc("users/ada/messagingTokens/tok1"), std::nullopt, registration, batch); }, false},
        {"workspace preferences written", [&] { return canWriteDocument(ada, doc("users/ada/workspacePrefs/w1"), std::nullopt, Map{}, none); }, true},
        {"read cursor written", [&] { return canWriteDocument(ada, doc("users/ada/conversationReads/c1"), std::nullopt, Map{}, none); }, true},
        {"notification settings written", [&] { return canWriteDocument(ada, doc("users/ada/preferences/notificationSettings"), std::nullopt, Map{}, none); }, true},
        {"unlisted collection written", [&] { return canWriteDocument(ada, doc("users/ada/anything/x"), std::nullopt, Map{}, none); }, false},
        {"unlisted collection read", [&] { return canReadDocument(ada, doc("users/ada/anything/x"), none); }, false},
        {"unlisted collection listed", [&] { return canRunQuery(ada, query("users/ada/anything"), none); }, false},
        {"nested collection written", [&] { return canWriteDocument(ada, doc("users/ada/preferences/general/more/x"), std::nullopt, Map{}, none); }, false},
        {"nested collection listed", [&] { return canRunQuery(ada, query("users/ada/preferences/general/more"), none); }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        const RuleDecision decision = row.check();
        EXPECT_EQ(decision.allowed, row.allowed);
        EXPECT_EQ(decision.reason.empty(), row.allowed);
    }
}

TEST(AccessRulesTest, RuleTable)
{
    using namespace access_rules;
    const NoDocuments none;
    const auto ada = user("ada");
    const auto bob = user("bob");
    const std::optional<Map> before = userDoc();
    // A user document as sign-in leaves it: no roles, no push tokens.
    const Map sparse{{"email", Value("ada@example.com")},
                     {"accountCreationTime", Value(Timestamp{1, 0})},
                     {"activityMetadata", Value(Map{{"lastSignInAt", Value(Timestamp{2, 0})}})}};
    const std::vector<AccessRuleRow> rows{
        // users/{uid} and below: only that user.
        {"own user document read", [&] { return canReadDocument(ada, doc("users/ada"), none); }, true},
        {"other user document read", [&] { return canReadDocument(bob, doc("users/ada"), none); }, false},
        {"own preferences read", [&] { return canReadDocument(ada, doc("users/ada/preferences/general"), none); }, true},
        {"anonymous preferences read", [&] { return canReadDocument(kAnonymous, doc("users/ada/preferences/general"), none); }, false},
        {"own preferences write", [&] { return canWriteDocument(ada, doc("users/ada/preferences/general"), std::nullopt, Map{{"soundEffectsEnabled", Value(true)}}, none); }, true},
        {"other preferences write", [&] { return canWriteDocument(bob, doc("users/ada/preferences/general"), std::nullopt, Map{}, none); }, false},
        {"own preferences delete", [&] { return canWriteDocument(ada, doc("users/ada/preferences/general"), Map{}, std::nullopt, none); }, true},
        {"own subcollection query", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("users/ada/preferences")), none); }, true},
        {"other subcollection query", [&] { return canRunQuery(bob, Query::collection(CollectionPath::parse("users/ada/preferences")), none); }, false},
        {"query of all users", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("users")), none); }, false},
        // The user document's fields.
        {"writable field changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "profileCard", Value(Map{})), none); }, true},
        {"user document created with writable fields", [&] { return canWriteDocument(ada, doc("users/ada"), std::nullopt, Map{{"email", Value("a@b.c")}, {"accountCreationTime", Value(Timestamp{1, 0})}, {"phoneNumber", Value()}, {"googleCredential", Value(Map{})}}, none); }, true},
        {"protected fields sent unchanged", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "email", Value("new@example.com")), none); }, true},
        {"roles changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "roles", Value(Map{{"superAdmin", Value(Map{})}})), none); }, false},
        {"roles added on create", [&] { return canWriteDocument(ada, doc("users/ada"), std::nullopt, Map{{"roles", Value(Map{{"admin", Value(Map{})}})}}, none); }, false},
        {"roles emptied", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "roles", Value(Map{})), none); }, false},
        // The whole account written back (every non-null field merged): its empty lists
        // where the document has none change nothing.
        {"account written back whole", [&] { return canWriteDocument(ada, doc("users/ada"), sparse, with(with(with(sparse, "roles", Value(Map{})), "firebaseMessagingTokens", Value(Array{})), "activityMetadata", *sparse.find("activityMetadata")), none); }, true},
        {"account written back with a role", [&] { return canWriteDocument(ada, doc("users/ada"), sparse, with(sparse, "roles", Value(Map{{"admin", Value(Map{})}})), none); }, false},
        {"deactivated changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "deactivated", Value(false)), none); }, false},
        {"token list changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "firebaseMessagingTokens", Value(Array{})), none); }, false},
        {"token list removed", [&] { return canWriteDocument(ada, doc("users/ada"), before, without(*before, "firebaseMessagingTokens"), none); }, false},
        {"user document deleted", [&] { return canWriteDocument(ada, doc("users/ada"), before, std::nullopt, none); }, false},
        {"other user's writable field", [&] { return canWriteDocument(bob, doc("users/ada"), before, with(*before, "profileCard", Value(Map{})), none); }, false},
        // Privacy policies.
        {"policy read signed out", [&] { return canReadDocument(kAnonymous, doc("privacyPolicies/p1"), none); }, true},
        {"policy query signed in", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("privacyPolicies")).orderBy(FieldPath("publishedAt"), Direction::Descending).limit(1), none); }, true},
        {"policy written by a client", [&] { return canWriteDocument(ada, doc("privacyPolicies/p1"), std::nullopt, Map{}, none); }, false},
        {"policy written by the server", [&] { return canWriteDocument(CallerContext::system(), doc("privacyPolicies/p1"), std::nullopt, Map{}, none); }, true},
        // Everything else.
        {"workspace read", [&] { return canReadDocument(ada, doc("workspaces/w1"), none); }, false},
        {"workspace write", [&] { return canWriteDocument(ada, doc("workspaces/w1"), std::nullopt, Map{}, none); }, false},
        {"collection group query", [&] { return canRunQuery(ada, Query::collectionGroup("preferences"), none); }, false},
        {"server reads anything", [&] { return canReadDocument(CallerContext::system(), doc("workspaces/w1"), none); }, true},
        // The connected-app state is the server's alone.
        {"own connected-app grant read", [&] { return canReadDocument(ada, doc("mcpGrants/g1"), none); }, false},
        {"connected-app grants listed", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("mcpGrants")).whereEqualTo(FieldPath("uid"), Value("ada")), none); }, false},
        {"token written", [&] { return canWriteDocument(ada, doc("mcpTokens/h1"), std::nullopt, Map{}, none); }, false},
        {"client registered", [&] { return canWriteDocument(ada, doc("mcpClients/c1"), std::nullopt, Map{}, none); }, false},
        {"grant written by the server", [&] { return canWriteDocument(CallerContext::system(), doc("mcpGrants/g1"), std::nullopt, Map{}, none); }, true},
        // Objects.
        {"own object upload", [&] { return canWriteObject(ada, ObjectPath::parse("users/ada/photos/me.png"), none); }, true},
        {"other's object upload", [&] { return canWriteObject(bob, ObjectPath::parse("users/ada/photos/me.png"), none); }, false},
        {"own object read", [&] { return canReadObject(ada, ObjectPath::parse("users/ada/photos/me.png"), none); }, true},
        {"anonymous object read", [&] { return canReadObject(kAnonymous, ObjectPath::parse("users/ada/photos/me.png"), none); }, false},
        {"workspace object upload", [&] { return canWriteObject(ada, ObjectPath::parse("workspaces/w1/conversations/c1/a.png"), none); }, false},
        {"server object upload", [&] { return canWriteObject(CallerContext::system(), ObjectPath::parse("workspaces/w1/a.png"), none); }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        const RuleDecision decision = row.check();
        EXPECT_EQ(decision.allowed, row.allowed);
        EXPECT_EQ(decision.reason.empty(), row.allowed);
    }
}

// The checks run inside the engine's commit: the same on every engine.
class RulesCheckedStoreTest : public ::testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        innerStore = test::openEngineStore(GetParam());
        if (!innerStore)
            GTEST_SKIP() << test::kNoPostgres;
        checkedStore = std::make_unique<RulesCheckedDocumentStore>(*innerStore);
        inner().commit(CallerContext::system(), {Write::set(doc("users/ada"), userDoc()),
                                                 Write::set(doc("users/bob"), userDoc())});
    }

    DocumentStore &inner() { return *innerStore; }
    DocumentStore &checked() { return *checkedStore; }

    std::unique_ptr<DocumentStore> innerStore;
    std::unique_ptr<RulesCheckedDocumentStore> checkedStore;
};

INSTANTIATE_TEST_SUITE_P(Engines, RulesCheckedStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto &info) { return info.param; });

TEST_P(RulesCheckedStoreTest, RefusedBatchWritesNothing)
{
    const auto ada = user("ada");
    const std::vector<Write> batch{
        Write::update(doc("users/ada"), {FieldChange::set(FieldPath("profileCard"), Value(Map{}))}),
        Write::update(doc("users/ada"), {FieldChange::arrayUnion(FieldPath("firebaseMessagingTokens"),
                                                                 Array{Value("forged")})}),
    };
    EXPECT_EQ(codeOf([&] { checked().commit(ada, batch); }), "permission-denied");
    EXPECT_EQ(inner().get(CallerContext::system(), doc("users/ada")).document->data, userDoc());

    // A later write of the batch is checked against what the earlier one left.
    const std::vector<Write> sneaky{
        Write::remove(doc("users/ada/preferences/general")),
        Write::set(doc("users/bob/preferences/general"), Map{}),
    };
    EXPECT_EQ(codeOf([&] { checked().commit(ada, sneaky); }), "permission-denied");

    EXPECT_EQ(codeOf([&] {
                  checked().commit(ada, {Write::mergeFieldsOnly(doc("users/ada"),
                                                              with(userDoc(), "email", Value("x@y.z")),
                                                              {FieldPath("email"), FieldPath("roles")})});
              }),
              "none");
    EXPECT_EQ(*inner().get(CallerContext::system(), doc("users/ada")).document->data.find("email"),
              Value("x@y.z"));
}

TEST_P(RulesCheckedStoreTest, ARefusalTellsNothingOfADocumentTheCallerMayNotRead)
{
    inner().commit(CallerContext::system(),
                   {Write::set(doc("users/ada/preferences/big"), Map{{"text", Value(std::string(700'000, 'a'))}})});
    struct Case
    {
        const char *what;
        Write write;
        std::string ownersCode; // what the owner, who may read it, is told
    };
    const std::vector<Case> cases{
        {"update of a missing document", Write::update(doc("users/ada/preferences/none"), {FieldChange::set(FieldPath("x"), Value(1))}), "not-found"},
        {"creation of an existing document", Write::create(doc("users/ada"), userDoc()), "already-exists"},
        {"merge past the size limit", Write::merge(doc("users/ada/preferences/big"), Map{{"more", Value(std::string(700'000, 'b'))}}), "invalid-argument"},
    };
    const auto failure = [&](const CallerContext &caller, const Write &write) -> std::pair<std::string, std::string> {
        try {
            checked().commit(caller, {write});
        } catch (const BackendError &error) {
            return {std::string(error.codeName()), error.what()};
        }
        return {"none", {}};
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto [code, message] = failure(user("bob"), c.write);
        EXPECT_EQ(code, "permission-denied");
        EXPECT_EQ(message.find("bytes"), std::string::npos) << message;
        EXPECT_EQ(failure(user("ada"), c.write).first, c.ownersCode);
    }
}

TEST_P(RulesCheckedStoreTest, NotificationIsMarkedReadOnlyWithTheServerTime)
{
    const auto path = doc("users/ada/notifications/n1");
    inner().commit(CallerContext::system(), {Write::set(path, Map{{"title", Value("Hi")}, {"readAt", Value()}})});
    EXPECT_EQ(codeOf([&] {
                  checked().commit(user("ada"), {Write::update(path, {FieldChange::set(FieldPath("readAt"),
                                                                                     Value(Timestamp{1, 0}))})});
              }),
              "permission-denied");
    EXPECT_EQ(codeOf([&] {
                  checked().commit(user("bob"), {Write::update(path, {FieldChange::serverTimestamp(FieldPath("readAt"))})});
              }),
              "permission-denied");
    Timestamp committed;
    EXPECT_EQ(codeOf([&] {
                  committed = checked().commit(user("ada"),
                                               {Write::update(path, {FieldChange::serverTimestamp(FieldPath("readAt"))})});
              }),
              "none");
    EXPECT_EQ(*inner().get(CallerContext::system(), path).document->data.find("readAt"), Value(committed));
}

TEST_P(RulesCheckedStoreTest, ReadsQueriesAndListensAreChecked)
{
    EXPECT_EQ(codeOf([&] { checked().get(user("bob"), doc("users/ada")); }), "permission-denied");
    EXPECT_EQ(codeOf([&] { checked().get(user("ada"), doc("users/ada")); }), "none");
    EXPECT_EQ(codeOf([&] { checked().run(user("ada"), Query::collection(CollectionPath::parse("users"))); }),
              "permission-denied");
    EXPECT_EQ(codeOf([&] { checked().listen(kAnonymous, doc("users/ada"), {}); }), "permission-denied");
    EXPECT_EQ(codeOf([&] {
                  checked().listen(kAnonymous, Query::collection(CollectionPath::parse("users")), {});
              }),
              "permission-denied");
    EXPECT_EQ(codeOf([&] { checked().run(kAnonymous, Query::collection(CollectionPath::parse("privacyPolicies"))); }),
              "none");
}

} // namespace
} // namespace veltrana::backend

namespace veltrana::backend {
namespace {

struct OneWorkspace final : RuleReader
{
    Map data;
    std::optional<Map> get(const DocumentPath &path) const override
    {
        return path.toString() == "workspaces/w1" ? std::optional<Map>(data) : std::nullopt;
    }
};

TEST(AccessRulesTest, WorkspaceAccessReadsMembershipAndRole)
{
    using access_rules::WorkspaceRole;
    OneWorkspace reader;
    reader.data = Map{{"ownerId", Value("olga")},
                      {"memberIds", Value(Array{Value("olga"), Value("ann"), Value("max")})},
                      {"members", Value(Map{{"ann", Value(Map{{"role", Value("admin")}})},
                                            {"max", Value(Map{{"role", Value("wizard")}})},
                                            {"zoe", Value(Map{{"role", Value("member")}})}})}};
    struct Case
    {
        const char *uid;
        bool member;
        WorkspaceRole role;
    };
    for (const Case &c : {Case{"olga", true, WorkspaceRole::owner}, // owner without a member entry
                          Case{"ann", true, WorkspaceRole::admin},
                          Case{"max", true, WorkspaceRole::member}, // an unknown role counts as member
                          Case{"zoe", true, WorkspaceRole::member}, // listed in the map only
                          Case{"eve", false, WorkspaceRole::member},
                          Case{"", false, WorkspaceRole::member}}) {
        SCOPED_TRACE(c.uid);
        const auto access = access_rules::workspaceAccess(reader, "w1", c.uid);
        EXPECT_EQ(access.member, c.member);
        EXPECT_EQ(access.role, c.role);
    }
    EXPECT_TRUE(access_rules::workspaceAccess(reader, "w1", "ann").canAdminister());
    EXPECT_FALSE(access_rules::workspaceAccess(reader, "w1", "max").canAdminister());
    EXPECT_FALSE(access_rules::workspaceAccess(reader, "w2", "ann").exists);
}

} // namespace
} // namespace veltrana::backend
