// The webhooks store of one conversation against the in-process backend: a new webhook's
// address goes to the caller alone (never into the store's list nor a log line), revoking
// takes the webhook away, a refusal comes back with the backend's message, and of
// overlapping loads only the newest answer is kept, whichever arrives last.

#include "app/stores/integrations_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/locator/sl.h"
#include "app/data/repositories/integrations_repository.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/app/stores/store_fixture.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// Workspace "w1" of Ann (owner) and Bob, and Ann's public channel "releases" in it.
class IntegrationsStoreTest : public ::testing::Test, public test::StoreFixture
{
protected:
    IntegrationsStoreTest() : StoreFixture({.acme = true})
    {
        releases = channel(QStringLiteral("releases"), false, {&ann, &bob});
        useWebhooksAs(ann);
    }
    ~IntegrationsStoreTest() override
    {
        for (auto &store : _stores)
            await(store->dispose());
    }

    // The stores opened from now on act as this person, through these functions (or the
    // person's own).
    void useWebhooksAs(test::Person &person, backend::Functions *functions = nullptr)
    {
        actAs(person);
        sl().registerSingleton<IntegrationsRepository>(
            std::make_shared<IntegrationsRepository>(functions ? *functions : *person.client.functions, log.logger));
    }
    // Ann's functions, with the answers of the calls the test names held back.
    test::FlakyFunctions &heldFunctionsOfAnn()
    {
        _held.push_back(std::make_unique<test::FlakyFunctions>(*ann.client.functions));
        useWebhooksAs(ann, _held.back().get());
        return *_held.back();
    }

    std::shared_ptr<IntegrationsStore> open()
    {
        auto store = IntegrationsStore::create(QStringLiteral("w1"), releases.id);
        _stores.push_back(store);
        return store;
    }

    std::size_t logLinesContaining(const QString &text) const
    {
        std::size_t found = std::size_t(log.printedCount(text.toStdString()));
        for (const std::string &line : log.lines())
            found += line.find(text.toStdString()) != std::string::npos;
        return found;
    }

    Conversation releases;
    // Ann's own webhooks, made and revoked beside the store.
    IntegrationsRepository annWebhooks{*ann.client.functions, log.logger};

private:
    std::vector<std::unique_ptr<test::FlakyFunctions>> _held;
    std::vector<std::shared_ptr<IntegrationsStore>> _stores;
};

TEST_F(IntegrationsStoreTest, ANewWebhooksAddressGoesToTheCallerAlone)
{
    auto store = open();
    await(store->load());
    ASSERT_TRUE(store->listing.peek()) << store->toString();
    EXPECT_TRUE(store->listing.peek()->canManage);
    EXPECT_TRUE(store->listing.peek()->webhooks.isEmpty());

    const StoreOutcome<CreatedConversationWebhook> created = await(store->createWebhook(QStringLiteral("Deploys")));
    ASSERT_TRUE(created.succeeded()) << test::failureMessage(created.failure);
    EXPECT_EQ(created.failure, nullptr);
    EXPECT_FALSE(store->busy.peek());
    const QString url = created.value->url;
    const QString baseUrl = store->listing.peek()->baseUrl;
    ASSERT_TRUE(url.startsWith(baseUrl + QLatin1Char('/'))) << url.toStdString();
    EXPECT_TRUE(store->listing.peek()->webhooks.isEmpty()) << "creating does not load the list";

    await(store->load());
    ASSERT_EQ(store->listing.peek()->webhooks.size(), 1);
    const ConversationWebhook listed = store->listing.peek()->webhooks.front();
    EXPECT_EQ(listed.id, created.value->id);
    EXPECT_EQ(listed.name, QStringLiteral("Deploys"));
    EXPECT_EQ(listed.createdBy, ann.uid());
    EXPECT_TRUE(url.mid(baseUrl.size() + 1).startsWith(listed.tokenHint));

    // The token's secret part is nowhere in the store's state nor in a log line.
    const QString secret = url.mid(url.lastIndexOf(QLatin1Char('.')) + 1);
    ASSERT_GT(secret.size(), listed.tokenHint.size());
    EXPECT_FALSE(records::toString(*store->listing.peek()).contains(secret));
    EXPECT_EQ(store->toString().find(secret.toStdString()), std::string::npos);
    EXPECT_EQ(logLinesContaining(secret), 0u);

    EXPECT_TRUE(await(store->revokeWebhook(listed.id)));
    EXPECT_FALSE(store->busy.peek());
    await(store->load());
    EXPECT_TRUE(store->listing.peek()->webhooks.isEmpty());
    EXPECT_EQ(log.errorCount(), 0u);
}

TEST_F(IntegrationsStoreTest, RefusalsComeBackWithTheBackendsMessage)
{
    // Bob neither made the channel nor administers the workspace.
    useWebhooksAs(bob);
    auto store = open();
    await(store->load());
    EXPECT_FALSE(store->listing.peek()->canManage);

    const StoreOutcome<CreatedConversationWebhook> refused = await(store->createWebhook(QStringLiteral("CI")));
    EXPECT_FALSE(refused.succeeded());
    ASSERT_NE(refused.failure, nullptr);
    try {
        std::rethrow_exception(refused.failure);
    } catch (const VeltranaException &failure) {
        EXPECT_EQ(failure.code(), std::optional<std::string>("permission-denied"));
        EXPECT_EQ(failure.message(),
                  "Only the conversation's creator and the workspace's owner and admins manage its webhooks.");
    } catch (...) {
        ADD_FAILURE() << "not the backend's refusal: " << test::failureMessage(refused.failure);
    }
    EXPECT_FALSE(store->busy.peek());
    EXPECT_EQ(store->exception.peek(), nullptr) << "a refused change is the caller's to show";
    EXPECT_EQ(log.count(spdlog::level::err, "IntegrationsStore.createWebhook error"), 1u);

    const CreatedConversationWebhook annsOwn =
        await(annWebhooks.createWebhook(QStringLiteral("w1"), releases.id, QStringLiteral("Deploys")));
    EXPECT_FALSE(await(store->revokeWebhook(annsOwn.id)));
    EXPECT_EQ(log.count(spdlog::level::err, "IntegrationsStore.revokeWebhook error"), 1u);
    await(store->load());
    EXPECT_EQ(store->listing.peek()->webhooks.size(), 1) << "the webhook stays";

    // A conversation that does not exist: the load fails and keeps nothing of another's.
    auto nowhere = IntegrationsStore::create(QStringLiteral("w1"), QStringLiteral("no-such-conversation"));
    await(nowhere->load());
    EXPECT_NE(nowhere->exception.peek(), nullptr);
    EXPECT_FALSE(nowhere->listing.peek());
    EXPECT_FALSE(nowhere->loading.peek());
    await(nowhere->dispose());

    // Without the repository every operation fails the same way, and none throws.
    sl().resetForTests();
    sl().registerSingleton<spdlog::logger>(log.logger);
    await(store->load());
    EXPECT_EQ(test::failureMessage(store->exception.peek()), "The webhooks are not available");
    EXPECT_EQ(store->listing.peek()->webhooks.size(), 1) << "a failed load keeps the earlier list";
    EXPECT_EQ(test::failureMessage(await(store->createWebhook(QStringLiteral("CI"))).failure),
              "The webhooks are not available");
    EXPECT_FALSE(await(store->revokeWebhook(annsOwn.id)));
}

// Two loads overlap; between them the webhook was revoked, so the older answer still lists
// it. Whichever answer arrives last, the store keeps the newer load's, and the older answer
// does not end `loading`.
TEST_F(IntegrationsStoreTest, OverlappingLoadsKeepTheNewestAnswer)
{
    for (const bool newerAnswersFirst : {true, false}) {
        SCOPED_TRACE(newerAnswersFirst ? "the newer answer first" : "the older answer first");
        test::FlakyFunctions &functions = heldFunctionsOfAnn();
        const CreatedConversationWebhook created =
            await(annWebhooks.createWebhook(QStringLiteral("w1"), releases.id, QStringLiteral("Deploys")));
        functions.holding = {"listConversationWebhooks"};
        auto store = open();
        QCoro::Task<> older = store->load();
        ASSERT_TRUE(test::waitUntil([&] { return functions.heldCalls() == 1; }, 30000));
        await(annWebhooks.revokeWebhook(QStringLiteral("w1"), created.id));
        QCoro::Task<> newer = store->load();
        ASSERT_TRUE(test::waitUntil([&] { return functions.heldCalls() == 2; }, 30000));

        functions.release(newerAnswersFirst ? 2 : 1);
        ASSERT_TRUE(test::waitUntil([&] { return functions.answeredCalls() == 1; }, 30000));
        await(std::move(newerAnswersFirst ? newer : older));
        EXPECT_EQ(store->loading.peek(), !newerAnswersFirst);
        EXPECT_EQ(bool(store->listing.peek()), newerAnswersFirst);

        functions.release(newerAnswersFirst ? 1 : 2);
        await(std::move(newerAnswersFirst ? older : newer));
        EXPECT_FALSE(store->loading.peek());
        ASSERT_TRUE(store->listing.peek());
        EXPECT_TRUE(store->listing.peek()->webhooks.isEmpty());
        EXPECT_EQ(store->exception.peek(), nullptr);
    }
}

} // namespace
} // namespace veltrana
