/*
 * Checks how the latest published privacy policy is found and how the store reports the outcome.
 * Policy documents go into an in-memory database that is registered in sl together with the
 * repository; the store fetches through them, and the tests read its observable state and the
 * captured log. The cases run from picking among several policies, through none being published,
 * to a failure before and after a success. The database has to be registered before a repository
 * is used.
 */
#include "app/stores/privacy_policies_store.h"

#include "app/core/repositories/privacy_policy_repository.h"
#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/app/stores/store_test_support.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// A published policy document as the backend writes it; days counts from a fixed date.
backend::Map policyData(const std::string &version, std::optional<int> publishedDay)
{
    // The content is derived from the version, so policies with different versions differ in both.
    // createdAt is the same for all of them and cannot decide which is the latest.
    backend::Map data{{"version", version},
                      {"content", "<p>" + version + "</p>"},
                      {"createdAt", backend::Timestamp{1700000000, 0}}};
    // An unpublished policy lacks the field altogether. Day 1 gives 1700000000 + 86400 =
    // 1700086400.
    if (publishedDay)
        data.set("publishedAt", backend::Timestamp{1700000000 + std::int64_t(*publishedDay) * 86400, 0});
    return data;
}

class PrivacyPoliciesStoreTest : public ::testing::Test
{
protected:
    test::RegisteredLogCapture log; // registers the logger first and resets sl when the test ends
    // Comes before db, which is built from it; members are initialised in the order of
    // declaration.
    backend::SqliteDocumentStore store{backend::SqliteDocumentStore::Options::inMemory(backend::applicationIndexes())};
    std::shared_ptr<backend::InProcessDatabase> db =
        std::make_shared<backend::InProcessDatabase>(store, backend::CallerContext::system());

    PrivacyPoliciesStoreTest()
    {
        sl().registerSingleton<backend::Database>(db);
        // Built on first request, not here, so a test can still publish documents before the
        // repository exists.
        sl().registerLazySingleton<PrivacyPolicyRepository>([] { return std::make_shared<PrivacyPolicyRepository>(); });
    }

    void publish(const std::string &id, const std::string &version, std::optional<int> publishedDay)
    {
        await(db->set(db->doc("privacyPolicies/" + id), policyData(version, publishedDay)));
    }
};

TEST_F(PrivacyPoliciesStoreTest, RepositoryPicksTheLatestPublishedPolicy)
{
    publish("a", "1", 0);
    publish("b", "2", 1);
    // It has the highest version of the three, so choosing b shows that the publication date
    // decides and not the version.
    publish("draft", "3", std::nullopt); // never published: never chosen
    const PrivacyPolicy policy = await(PrivacyPolicyRepository().fetchLatestPrivacyPolicy());
    EXPECT_EQ(policy.id, QStringLiteral("b"));
    EXPECT_EQ(policy.version, QStringLiteral("2"));
}

TEST_F(PrivacyPoliciesStoreTest, EmptyCollectionLeavesNoPolicyAndLogsTheMissingPolicy)
{
    // The collection does hold a document here; a draft alone counts as no policy.
    publish("draft", "1", std::nullopt);
    auto policies = PrivacyPoliciesStore::create();
    await(policies->init());
    EXPECT_FALSE(policies->busy.get());
    EXPECT_FALSE(policies->latestPrivacyPolicy.get().has_value());
    // Having no published policy is reported through nonePublished, while error holds false.
    EXPECT_EQ(policies->error.get(), std::optional<bool>(false));
    EXPECT_TRUE(policies->nonePublished.get()); // the screen says so rather than blame the connection
    EXPECT_EQ(log.printedCount("Error fetching privacy policies"), 1);
    EXPECT_EQ(log.printedCount("Missing Privacy Policy"), 1);

    publish("a", "2", 0);
    // A fetch that finds a policy clears the flag again, so the same store recovers without being
    // recreated.
    await(policies->fetchLatestPrivacyPolicy());
    EXPECT_FALSE(policies->nonePublished.get());
}

TEST_F(PrivacyPoliciesStoreTest, RetryAfterFailureSetsThePolicyAndALaterFailureKeepsIt)
{
    auto policies = PrivacyPoliciesStore::create();
    await(policies->fetchLatestPrivacyPolicy());
    EXPECT_FALSE(policies->latestPrivacyPolicy.get().has_value());

    publish("a", "1", 0);
    await(policies->fetchLatestPrivacyPolicy());
    ASSERT_TRUE(policies->latestPrivacyPolicy.get().has_value());
    EXPECT_EQ(policies->latestPrivacyPolicy.get()->version, QStringLiteral("1"));

    // Takes away the one policy so that the next fetch fails; the store must go on offering the
    // policy it already has.
    await(db->deleteDocument(db->doc("privacyPolicies/a")));
    await(policies->fetchLatestPrivacyPolicy());
    ASSERT_TRUE(policies->latestPrivacyPolicy.get().has_value());
    EXPECT_EQ(policies->latestPrivacyPolicy.get()->id, QStringLiteral("a"));
    EXPECT_FALSE(policies->busy.get());
    // The first and the last fetch failed, and the successful one between them logged nothing.
    EXPECT_EQ(log.printedCount("Error fetching privacy policies"), 2);
}

TEST_F(PrivacyPoliciesStoreTest, BusyDuringTheFetchAndTextFormInFieldOrder)
{
    publish("a", "1", 0);
    auto policies = PrivacyPoliciesStore::create();
    std::vector<bool> busySeen;
    rx::Disposer watch = rx::autorun("test.busy", [&] { busySeen.push_back(policies->busy.get()); });
    await(policies->fetchLatestPrivacyPolicy());
    // The first false comes from the autorun's immediate run, before the fetch starts. The extra
    // parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(busySeen, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(policies->error.get(), std::optional<bool>(false));

    const std::string text = policies->toString();
    const auto busyAt = text.find("busy: false");
    const auto policyAt = text.find("latestPrivacyPolicy: PrivacyPolicy(");
    const auto errorAt = text.find("error: false");
    // These checks must come before the comparisons: npos is the largest value, so a missing
    // "error: false" would pass as coming last.
    ASSERT_NE(busyAt, std::string::npos);
    ASSERT_NE(policyAt, std::string::npos);
    ASSERT_NE(errorAt, std::string::npos);
    EXPECT_LT(busyAt, policyAt);
    EXPECT_LT(policyAt, errorAt);
}

} // namespace
} // namespace veltrana
