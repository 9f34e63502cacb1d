/*
 * Drives the sign-in and messaging-token functions through a real function registry, backed by
 * in-memory SQLite stores for accounts and documents. The fixture signs up two users and keeps
 * their ids and tokens. A test calls a function by name as one of them, gets back just the error
 * code, then reads that user's document straight from the store to see what was written. Time
 * comes from a manual clock, so stored timestamps can be compared exactly.
 */
#include "backend/engine/accounts/account_service.h"
#include "backend/engine/functions/account_functions.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include "tests/support/failure.h"

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

using veltrana::test::codeOf;

class AccountFunctionsTest : public ::testing::Test
{
protected:
    // Members are built in the order they are declared, so the clock and the account store must
    // stay declared above the account service, which is handed both, and the service above the
    // registry.
    AccountFunctionsTest()
        : accountStore(openSqliteAccountStore(":memory:"))
        , accounts(*accountStore, TokenSigner(SigningKey::generate()), clock,
                   {PasswordHashParams::cheapest(), 3600, 8})
        , documents(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , registry(accounts)
    {
        registerAccountFunctions(registry, documents, clock);
        // Both vectors grow together, so one index picks a user's id and token: 0 is the first
        // email, 1 the second.
        for (const char *email : {"ada@example.com", "bob@example.com"}) {
            NewUser user;
            user.email = email;
            user.password = "long enough password";
            const auto created = accounts.createUser(user);
            uids.push_back(created.uid);
            tokens.push_back(accounts.signInWithPassword(email, user.password).idToken);
        }
    }

    // Gives "none" when the call succeeds, otherwise the error's code.
    std::string call(int who, const std::string &name, Map payload)
    {
        return codeOf(registry.call(tokens[std::size_t(who)], name, Value(std::move(payload))));
    }

    // An absent document reads as an empty map, so an empty result can stand for "nothing was
    // written for this user".
    Map userData(int who)
    {
        const auto result = documents.get(CallerContext::system(),
                                          DocumentPath::parse("users/" + uids[std::size_t(who)]));
        return result.document ? result.document->data : Map{};
    }

    std::vector<std::string> tokenTexts(int who)
    {
        std::vector<std::string> out;
        // The copy must outlive the loop, because the list pointer points into it.
        const Map data = userData(who);
        const Value *list = data.find("firebaseMessagingTokens");
        if (list)
            for (const auto &entry : list->asArray())
                out.push_back(entry.get("token")->asString());
        return out;
    }

    ManualClock clock;
    std::unique_ptr<AccountStore> accountStore;
    AccountService accounts;
    SqliteDocumentStore documents;
    FunctionRegistry registry;
    std::vector<std::string> uids;
    std::vector<std::string> tokens;
};

TEST_F(AccountFunctionsTest, DidSignInRecordsTheSignInAndTheToken)
{
    ASSERT_EQ(call(0, "didSignIn", Map{{"firebaseMessagingToken", Value("device-1")},
                                      {"apnsToken", Value()}}),
              "none");
    const Map data = userData(0);
    const Value *signedInAt = data.find("activityMetadata")->get("lastSignInAt");
    ASSERT_NE(signedInAt, nullptr);
    EXPECT_EQ(signedInAt->asTimestamp(), Timestamp::fromMillis(clock.nowMillis()));
    EXPECT_EQ(tokenTexts(0), std::vector<std::string>{"device-1"});
    const Value &entry = data.find("firebaseMessagingTokens")->asArray()[0];
    EXPECT_EQ(*entry.get("debug"), Value(false));
    // The null sent for this key is dropped, not stored as a null field.
    EXPECT_EQ(entry.get("apnsToken"), nullptr);

    EXPECT_EQ(call(1, "didSignIn", Map{}), "none");
    EXPECT_TRUE(tokenTexts(1).empty());
}

TEST_F(AccountFunctionsTest, TokensAreKeptPerCallerWithoutDuplicates)
{
    // The payload cannot redirect the write to another user.
    const Map payload{{"firebaseMessagingToken", Value("device-1")},
                      {"platform", Value("macOS")},
                      {"uid", Value(uids[1])},
                      {"cloudFunctionsRequestSource", Value(Map{{"requesterId", Value(uids[1])}})}};
    // The same token arrives twice, a second apart, then a second token: three calls leave two
    // entries, with the repeated one still first.
    EXPECT_EQ(call(0, "updateFirebaseMessagingTokens", payload), "none");
    clock.advanceMillis(1000);
    EXPECT_EQ(call(0, "updateFirebaseMessagingTokens", payload), "none");
    EXPECT_EQ(call(0, "updateFirebaseMessagingTokens", Map{{"firebaseMessagingToken", Value("device-2")}}), "none");
    EXPECT_EQ(tokenTexts(0), (std::vector<std::string>{"device-1", "device-2"}));
    const Map data = userData(0);
    EXPECT_EQ(*data.find("firebaseMessagingTokens")->asArray()[0].get("platform"), Value("macOS"));
    EXPECT_TRUE(userData(1).empty());

    // Removing a token that only another user holds succeeds but touches nothing: user 0 still has
    // two.
    EXPECT_EQ(call(1, "removeFirebaseMessagingToken", Map{{"firebaseMessagingToken", Value("device-1")}}), "none");
    EXPECT_EQ(tokenTexts(0).size(), 2u);
    EXPECT_EQ(call(0, "removeFirebaseMessagingToken", Map{{"firebaseMessagingToken", Value("device-1")}}), "none");
    EXPECT_EQ(tokenTexts(0), std::vector<std::string>{"device-2"});
}

TEST_F(AccountFunctionsTest, OnlyTheNewestTokensAreKept)
{
    // Tokens device-0, device-1 and device-2 are the three over the limit, so device-3 becomes the
    // oldest one kept. The clock stands still here, leaving the order of arrival to tell old from
    // new.
    for (int i = 0; i < int(kMaxMessagingTokensPerUser) + 3; ++i)
        ASSERT_EQ(call(0, "updateFirebaseMessagingTokens",
                       Map{{"firebaseMessagingToken", Value("device-" + std::to_string(i))}}),
                  "none");
    const auto texts = tokenTexts(0);
    ASSERT_EQ(texts.size(), kMaxMessagingTokensPerUser);
    EXPECT_EQ(texts.front(), "device-3");
}

TEST_F(AccountFunctionsTest, BadPayloadsChangeNothing)
{
    // With a token already stored, a refused call that cleared or replaced the list would show up
    // in the comparison.
    ASSERT_EQ(call(0, "updateFirebaseMessagingTokens", Map{{"firebaseMessagingToken", Value("keep")}}), "none");
    const Map before = userData(0);
    const std::vector<std::pair<std::string, Map>> cases{
        {"updateFirebaseMessagingTokens", Map{}},
        {"updateFirebaseMessagingTokens", Map{{"firebaseMessagingToken", Value(42)}}},
        {"updateFirebaseMessagingTokens", Map{{"firebaseMessagingToken", Value("")}}},
        {"updateFirebaseMessagingTokens", Map{{"firebaseMessagingToken", Value("t")}, {"platform", Value(Array{})}}},
        {"removeFirebaseMessagingToken", Map{{"firebaseMessagingToken", Value()}}},
        {"didSignIn", Map{{"firebaseMessagingToken", Value(Map{})}}},
    };
    for (const auto &[name, payload] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(0, name, payload), "invalid-argument");
        // Comparing the whole document also covers the sign-in metadata, which a refused didSignIn
        // must not leave behind.
        EXPECT_EQ(userData(0), before);
    }
}

} // namespace
} // namespace veltrana::backend
