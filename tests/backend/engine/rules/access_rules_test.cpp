#include "backend/engine/rules/access_rules.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

CallerContext user(const std::string &uid)
{
    return CallerContext{uid, {}, false};
}
const CallerContext kAnonymous{};

DocumentPath doc(std::string_view path)
{
    return DocumentPath::parse(path);
}

Map userDoc()
{
    return Map{{"email", Value("ada@example.com")},
               {"roles", Value(Map{{"admin", Value(Map{})}})},
               {"firebaseMessagingTokens", Value(Array{Value(Map{{"token", Value("t1")}})})},
               {"profileCard", Value(Map{{"displayName", Value("Ada")}})}};
}

Map with(Map data, const std::string &key, Value value)
{
    data.set(key, std::move(value));
    return data;
}

Map without(Map data, const std::string &key)
{
    data.erase(key);
    return data;
}

struct Row
{
    const char *rule;
    std::function<RuleDecision()> check;
    bool allowed;
};

TEST(AccessRulesTest, RuleTable)
{
    using namespace access_rules;
    const auto ada = user("ada");
    const auto bob = user("bob");
    const std::optional<Map> before = userDoc();
    const std::vector<Row> rows{
        // users/{uid} and below: only that user.
        {"own user document read", [&] { return canReadDocument(ada, doc("users/ada")); }, true},
        {"other user document read", [&] { return canReadDocument(bob, doc("users/ada")); }, false},
        {"own preferences read", [&] { return canReadDocument(ada, doc("users/ada/preferences/general")); }, true},
        {"anonymous preferences read", [&] { return canReadDocument(kAnonymous, doc("users/ada/preferences/general")); }, false},
        {"own preferences write", [&] { return canWriteDocument(ada, doc("users/ada/preferences/general"), std::nullopt, Map{{"soundEffectsEnabled", Value(true)}}); }, true},
        {"other preferences write", [&] { return canWriteDocument(bob, doc("users/ada/preferences/general"), std::nullopt, Map{}); }, false},
        {"own preferences delete", [&] { return canWriteDocument(ada, doc("users/ada/preferences/general"), Map{}, std::nullopt); }, true},
        {"own subcollection query", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("users/ada/preferences"))); }, true},
        {"other subcollection query", [&] { return canRunQuery(bob, Query::collection(CollectionPath::parse("users/ada/preferences"))); }, false},
        {"query of all users", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("users"))); }, false},
        // The user document's fields.
        {"writable field changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "profileCard", Value(Map{}))); }, true},
        {"user document created with writable fields", [&] { return canWriteDocument(ada, doc("users/ada"), std::nullopt, Map{{"email", Value("a@b.c")}, {"accountCreationTime", Value(Timestamp{1, 0})}, {"phoneNumber", Value()}, {"googleCredential", Value(Map{})}}); }, true},
        {"protected fields sent unchanged", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "email", Value("new@example.com"))); }, true},
        {"roles changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "roles", Value(Map{{"superAdmin", Value(Map{})}}))); }, false},
        {"roles added on create", [&] { return canWriteDocument(ada, doc("users/ada"), std::nullopt, Map{{"roles", Value(Map{})}}); }, false},
        {"deactivated changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "deactivated", Value(false))); }, false},
        {"token list changed", [&] { return canWriteDocument(ada, doc("users/ada"), before, with(*before, "firebaseMessagingTokens", Value(Array{}))); }, false},
        {"token list removed", [&] { return canWriteDocument(ada, doc("users/ada"), before, without(*before, "firebaseMessagingTokens")); }, false},
        {"user document deleted", [&] { return canWriteDocument(ada, doc("users/ada"), before, std::nullopt); }, false},
        {"other user's writable field", [&] { return canWriteDocument(bob, doc("users/ada"), before, with(*before, "profileCard", Value(Map{}))); }, false},
        // Privacy policies.
        {"policy read signed out", [&] { return canReadDocument(kAnonymous, doc("privacyPolicies/p1")); }, true},
        {"policy query signed in", [&] { return canRunQuery(ada, Query::collection(CollectionPath::parse("privacyPolicies")).orderBy(FieldPath("publishedAt"), Direction::Descending).limit(1)); }, true},
        {"policy written by a client", [&] { return canWriteDocument(ada, doc("privacyPolicies/p1"), std::nullopt, Map{}); }, false},
        {"policy written by the server", [&] { return canWriteDocument(CallerContext::system(), doc("privacyPolicies/p1"), std::nullopt, Map{}); }, true},
        // Everything else.
        {"workspace read", [&] { return canReadDocument(ada, doc("workspaces/w1")); }, false},
        {"workspace write", [&] { return canWriteDocument(ada, doc("workspaces/w1"), std::nullopt, Map{}); }, false},
        {"collection group query", [&] { return canRunQuery(ada, Query::collectionGroup("preferences")); }, false},
        {"server reads anything", [&] { return canReadDocument(CallerContext::system(), doc("workspaces/w1")); }, true},
        // Objects.
        {"own object upload", [&] { return canWriteObject(ada, ObjectPath::parse("users/ada/photos/me.png")); }, true},
        {"other's object upload", [&] { return canWriteObject(bob, ObjectPath::parse("users/ada/photos/me.png")); }, false},
        {"own object read", [&] { return canReadObject(ada, ObjectPath::parse("users/ada/photos/me.png")); }, true},
        {"anonymous object read", [&] { return canReadObject(kAnonymous, ObjectPath::parse("users/ada/photos/me.png")); }, false},
        {"workspace object upload", [&] { return canWriteObject(ada, ObjectPath::parse("workspaces/w1/conversations/c1/a.png")); }, false},
        {"server object upload", [&] { return canWriteObject(CallerContext::system(), ObjectPath::parse("workspaces/w1/a.png")); }, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.rule);
        const RuleDecision decision = row.check();
        EXPECT_EQ(decision.allowed, row.allowed);
        EXPECT_EQ(decision.reason.empty(), row.allowed);
    }
}

class RulesCheckedStoreTest : public ::testing::Test
{
protected:
    RulesCheckedStoreTest()
        : inner(SqliteDocumentStore::Options{})
        , checked(inner)
    {
        inner.commit(CallerContext::system(), {Write::set(doc("users/ada"), userDoc()),
                                               Write::set(doc("users/bob"), userDoc())});
    }

    static std::string codeOf(const std::function<void()> &action)
    {
        try {
            action();
        } catch (const BackendError &error) {
            return std::string(error.codeName());
        }
        return "none";
    }

    SqliteDocumentStore inner;
    RulesCheckedDocumentStore checked;
};

TEST_F(RulesCheckedStoreTest, RefusedBatchWritesNothing)
{
    const auto ada = user("ada");
    const std::vector<Write> batch{
        Write::update(doc("users/ada"), {FieldChange::set(FieldPath("profileCard"), Value(Map{}))}),
        Write::update(doc("users/ada"), {FieldChange::arrayUnion(FieldPath("firebaseMessagingTokens"),
                                                                 Array{Value("forged")})}),
    };
    EXPECT_EQ(codeOf([&] { checked.commit(ada, batch); }), "permission-denied");
    EXPECT_EQ(inner.get(CallerContext::system(), doc("users/ada")).document->data, userDoc());

    // A later write of the batch is checked against what the earlier one left.
    const std::vector<Write> sneaky{
        Write::remove(doc("users/ada/preferences/general")),
        Write::set(doc("users/bob/preferences/general"), Map{}),
    };
    EXPECT_EQ(codeOf([&] { checked.commit(ada, sneaky); }), "permission-denied");

    EXPECT_EQ(codeOf([&] {
                  checked.commit(ada, {Write::mergeFieldsOnly(doc("users/ada"),
                                                              with(userDoc(), "email", Value("x@y.z")),
                                                              {FieldPath("email"), FieldPath("roles")})});
              }),
              "none");
    EXPECT_EQ(*inner.get(CallerContext::system(), doc("users/ada")).document->data.find("email"),
              Value("x@y.z"));
}

TEST_F(RulesCheckedStoreTest, ReadsQueriesAndListensAreChecked)
{
    EXPECT_EQ(codeOf([&] { checked.get(user("bob"), doc("users/ada")); }), "permission-denied");
    EXPECT_EQ(codeOf([&] { checked.get(user("ada"), doc("users/ada")); }), "none");
    EXPECT_EQ(codeOf([&] { checked.run(user("ada"), Query::collection(CollectionPath::parse("users"))); }),
              "permission-denied");
    EXPECT_EQ(codeOf([&] { checked.listen(kAnonymous, doc("users/ada"), {}); }), "permission-denied");
    EXPECT_EQ(codeOf([&] {
                  checked.listen(kAnonymous, Query::collection(CollectionPath::parse("users")), {});
              }),
              "permission-denied");
    EXPECT_EQ(codeOf([&] { checked.run(kAnonymous, Query::collection(CollectionPath::parse("privacyPolicies"))); }),
              "none");
}

} // namespace
} // namespace veltrana::backend
