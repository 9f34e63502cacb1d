/*
 * Checks what the function registry itself guarantees, whatever function it runs: who the caller
 * is, and how refusals look from outside. The fixture registers four small functions: one echoes
 * the caller, and three fail in different ways. A call takes a token, a name and a payload, and
 * the outcome is either a result or the code, message and details of the error. The tests then
 * vary one input at a time, or move the clock and disable the account.
 */
#include "backend/engine/accounts/account_service.h"
#include "backend/engine/functions/function_registry.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

// Either the result is set, or the three error fields are; a successful call leaves the code
// empty.
struct CallOutcome
{
    std::optional<Value> result;
    std::string code;
    std::string message;
    Value details;
};

class FunctionRegistryTest : public ::testing::Test
{
protected:
    FunctionRegistryTest()
        : store(openSqliteAccountStore(":memory:"))
        , accounts(*store, TokenSigner(SigningKey::generate()), clock,
                   {PasswordHashParams::cheapest(), 3600, 8})
        , registry(accounts)
    {
        // The account must exist before the sign-in that yields the token, and the token's
        // lifetime counts from the clock's time at this point.
        NewUser user;
        user.email = "ada@example.com";
        user.password = "long enough password";
        uid = accounts.createUser(user).uid;
        token = accounts.signInWithPassword(user.email, user.password).idToken;

        registry.add("whoAmI", [](const FunctionCaller &caller, const Map &payload)
                                   -> QCoro::Task<FunctionReply> {
            // Echoing the payload's size shows that the function received the payload whole, even
            // though its identity fields have no say in who the caller is.
            Map data{{"uid", Value(caller.uid)}, {"email", Value(caller.email)},
                     {"payloadKeys", Value(std::int64_t(payload.size()))}};
            co_return FunctionReply{"ok", Value(std::move(data))};
        });
        registry.add("refuses", [](const FunctionCaller &, const Map &) -> QCoro::Task<FunctionReply> {
            throw functionError(ErrorCode::FailedPrecondition, "Workspace is full",
                                "workspace-full");
            // Never reached, but the co_return makes this lambda a coroutine. The exception is
            // therefore held in the task and comes out where the task is awaited, as with a real
            // asynchronous function.
            co_return FunctionReply{};
        });
        registry.add("crashes", [](const FunctionCaller &, const Map &) -> QCoro::Task<FunctionReply> {
            // A plain exception with a recognisable text, which the refusal test searches for in
            // the message the caller gets.
            throw std::runtime_error("secret internals");
            co_return FunctionReply{};
        });
        // An account lookup inside the function fails: no verdict on the caller's sign-in.
        registry.add("looksUpNobody", [this](const FunctionCaller &, const Map &) -> QCoro::Task<FunctionReply> {
            store->setDisabled("no-such-uid", true);
            co_return FunctionReply{};
        });
    }

    CallOutcome call(std::string idToken, std::string name, Value payload)
    {
        CallOutcome outcome;
        try {
            // Only BackendError is caught below. Any other exception type leaving the registry
            // would escape this helper and fail the test, so the registry has to translate the
            // crash above itself.
            outcome.result = veltrana::test::await(registry.call(std::move(idToken), std::move(name), std::move(payload)));
        } catch (const BackendError &error) {
            outcome.code = std::string(error.codeName());
            outcome.message = error.what();
            outcome.details = error.details();
        }
        return outcome;
    }

    ManualClock clock;
    std::unique_ptr<AccountStore> store;
    AccountService accounts;
    FunctionRegistry registry;
    std::string uid;
    std::string token;
};

TEST_F(FunctionRegistryTest, CallerComesFromTheTokenNotThePayload)
{
    // Two places in the payload claim another identity; the reply must still carry the uid and
    // email of the token's owner.
    const Value payload(Map{
        {"cloudFunctionsRequestSource", Value(Map{{"requesterId", Value("someone-else")}})},
        {"uid", Value("someone-else")}});
    const auto outcome = call(token, "whoAmI", payload);
    ASSERT_TRUE(outcome.result) << outcome.code;
    EXPECT_EQ(*outcome.result->get("message"), Value("ok"));
    const Value *data = outcome.result->get("data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data->get("uid"), Value(uid));
    EXPECT_EQ(*data->get("email"), Value("ada@example.com"));
    EXPECT_EQ(*data->get("payloadKeys"), Value(std::int64_t(2)));
}

TEST_F(FunctionRegistryTest, RefusalsCarryTheCodeInDetails)
{
    // One character of the signature changed (its last ones may carry only the zero bits of an
    // Ed25519 signature's top byte, so that a change there can spell the same signature).
    std::string tampered = token;
    char &changed = tampered[tampered.size() - 20];
    // Writing A, or B where an A already stands, ensures that the character really differs.
    changed = changed == 'A' ? 'B' : 'A';
    struct Case
    {
        const char *name;
        // Held as a function so that the call runs inside the loop, under the trace that names its
        // case.
        std::function<CallOutcome()> run;
        const char *code;
    };
    const std::vector<Case> cases{
        {"no token", [&] { return call("", "whoAmI", Value(Map{})); }, "unauthenticated"},
        {"garbage token", [&] { return call("abc.def", "whoAmI", Value(Map{})); }, "unauthenticated"},
        {"tampered token", [&] { return call(tampered, "whoAmI", Value(Map{})); }, "unauthenticated"},
        {"unknown function", [&] { return call(token, "nope", Value(Map{})); }, "not-found"},
        {"list payload", [&] { return call(token, "whoAmI", Value(Array{Value(1)})); }, "invalid-argument"},
        {"text payload", [&] { return call(token, "whoAmI", Value("x")); }, "invalid-argument"},
        {"null payload", [&] { return call(token, "whoAmI", Value()); }, "invalid-argument"},
        {"function refuses", [&] { return call(token, "refuses", Value(Map{})); }, "failed-precondition"},
        {"function crashes", [&] { return call(token, "crashes", Value(Map{})); }, "internal"},
        {"account lookup fails", [&] { return call(token, "looksUpNobody", Value(Map{})); }, "internal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = c.run();
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.code, c.code);
        // Holds for crashes too: a client can read a text errorCode from the details of each
        // refusal listed here.
        ASSERT_TRUE(outcome.details.isMap());
        EXPECT_TRUE(outcome.details.get("errorCode")->isString());
        EXPECT_EQ(outcome.message.find("secret internals"), std::string::npos);
        EXPECT_EQ(outcome.message.find(token), std::string::npos);
    }
    // A function may give a finer reason than the general code: the code is failed-precondition,
    // while errorCode says workspace-full.
    EXPECT_EQ(*call(token, "refuses", Value(Map{})).details.get("errorCode"), Value("workspace-full"));
}

TEST_F(FunctionRegistryTest, ExpiredTokenAndDisabledUserAreUnauthenticated)
{
    // The service is set up with a lifetime of 3600 seconds, and the token is already refused at
    // exactly that age. One second earlier, at 3599, it still works.
    clock.advanceMillis(3600 * 1000);
    EXPECT_EQ(call(token, "whoAmI", Value(Map{})).code, "unauthenticated");

    clock.advanceMillis(-1000);
    EXPECT_TRUE(call(token, "whoAmI", Value(Map{})).result);
    // The token is unexpired and worked a moment ago, so this refusal can only come from the
    // account's state being looked at during the call, not just at sign-in.
    store->setDisabled(uid, true);
    EXPECT_EQ(call(token, "whoAmI", Value(Map{})).code, "unauthenticated");
}

} // namespace
} // namespace veltrana::backend
