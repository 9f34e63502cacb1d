/*
 * Checks the typed references to users, privacy policies and preferences against a real SQLite
 * store reached through an in-process database. Tests plant or inspect raw maps with put and
 * stored, and go through the typed references for the other half, which shows what the conversion
 * adds or leaves out. The main rule concerns ids: they are not written into the data, and reading
 * takes them from the document's name.
 */
#include "app/core/references/account_references.h"

#include "tests/support/test_support.h"

#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// Adds a descending index on publishedAt to the application's own, matching the order in which the
// newest policy is looked up below.
backend::SqliteDocumentStore::Options storeOptions()
{
    backend::SqliteDocumentStore::Options options;
    options.indexes = backend::applicationIndexes();
    options.indexes.push_back(backend::IndexDefinition{
        "privacyPolicies", false, {{backend::FieldPath("publishedAt"), backend::IndexField::Mode::Descending}}});
    return options;
}

class AccountReferencesTest : public ::testing::Test
{
protected:
    // The database is built from the store, and members are initialised in the order they are
    // declared, so the store has to come first.
    backend::SqliteDocumentStore store{storeOptions()};
    backend::InProcessDatabase db{store, backend::CallerContext::system()};

    void put(std::string_view path, backend::Map data) { await(db.set(db.doc(path), std::move(data))); }
    // The data is dereferenced without a check, so the document must exist.
    backend::Map stored(std::string_view path) { return *await(db.get(db.doc(path))).data; }
};

TEST_F(AccountReferencesTest, UserDocumentAlwaysTakesTheDocumentId)
{
    put("users/u1", backend::Map{{"id", "x"}, {"email", "a@example.com"}});
    const auto user = await(usersCollection(db).doc("u1").get());
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->id, "u1");
    EXPECT_EQ(user->email, "a@example.com");
    EXPECT_FALSE(await(usersCollection(db).doc("missing").get()).has_value());
}

TEST_F(AccountReferencesTest, PrivacyPolicyKeepsAnIdItsDataHas)
{
    const backend::Timestamp created{1700000000, 0};
    // Unlike a user, a policy keeps the id "x" found in its data; p2 has none and takes its
    // document's name.
    put("privacyPolicies/p1", backend::Map{{"id", "x"}, {"version", "1"}, {"content", "<p>a</p>"}, {"createdAt", created}});
    put("privacyPolicies/p2", backend::Map{{"version", "2"}, {"content", "<p>b</p>"}, {"createdAt", created}});
    EXPECT_EQ(await(privacyPoliciesCollection(db).doc("p1").get())->id, "x");
    EXPECT_EQ(await(privacyPoliciesCollection(db).doc("p2").get())->id, "p2");
}

TEST_F(AccountReferencesTest, WritesLeaveOutIdAndNullFields)
{
    // Unset optional fields must be absent from the stored map, not present as null, which the
    // loop checks for each remaining key.
    UserAccount user;
    user.id = "u1";
    user.email = "a@example.com";
    await(usersCollection(db).doc("u1").set(user));
    const backend::Map data = stored("users/u1");
    EXPECT_FALSE(data.contains("id"));
    EXPECT_FALSE(data.contains("deactivated"));
    for (const auto &[key, value] : data)
        EXPECT_FALSE(value.isNull()) << key;
    EXPECT_EQ(*data.find("email"), backend::Value("a@example.com"));

    PrivacyPolicy policy;
    policy.id = "p9";
    policy.version = "3";
    policy.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    await(privacyPoliciesCollection(db).doc("p9").set(policy));
    const backend::Map policyData = stored("privacyPolicies/p9");
    EXPECT_FALSE(policyData.contains("id"));
    EXPECT_FALSE(policyData.contains("publishedAt"));
    // Equality includes the id, which was not stored, so it holds only because reading fills in
    // "p9" from the document's name.
    EXPECT_EQ(await(privacyPoliciesCollection(db).doc("p9").get()), policy);

    const auto preferences = generalPreferencesDocument(db, "u1");
    EXPECT_EQ(preferences.reference().path().toString(), "users/u1/preferences/general");
    await(preferences.set(GeneralPreferences{}));
    EXPECT_FALSE(stored("users/u1/preferences/general").contains("id"));
    EXPECT_EQ(await(preferences.get()), GeneralPreferences{});
}

TEST_F(AccountReferencesTest, NewestPolicyComesFirstByPublicationTime)
{
    // Both policies share one createdAt, leaving the publication times, a day of 86400 seconds
    // apart, to decide which is newest.
    const auto at = [](std::int64_t seconds) { return backend::Timestamp{seconds, 0}; };
    put("privacyPolicies/old", backend::Map{{"version", "1"}, {"content", "a"}, {"createdAt", at(0)}, {"publishedAt", at(1000)}});
    put("privacyPolicies/new", backend::Map{{"version", "2"}, {"content", "b"}, {"createdAt", at(0)}, {"publishedAt", at(1000 + 86400)}});
    const auto latest = await(
        privacyPoliciesCollection(db).orderBy("publishedAt", backend::Direction::Descending).limit(1).get());
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].id, "new");
    EXPECT_EQ(latest[0].version, "2");
}

TEST_F(AccountReferencesTest, InvalidUidIsRefusedBeforeAnyRead)
{
    // The uid becomes one segment of the document path, so "a/b" would change its shape. The
    // exception comes from building the reference, before any get is called.
    for (const char *uid : {"", "a/b", "..", "."})
        EXPECT_THROW(generalPreferencesDocument(db, uid), backend::BackendError) << uid;
}

} // namespace
} // namespace veltrana
