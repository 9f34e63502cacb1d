/*
 * Checks that database calls are judged by the rules for the caller that auth supplies. Two views
 * of one store are used: the plain store seeds and inspects documents as the system caller, while
 * InProcessDatabase goes through the rules layer wrapped around it. The caller is handed over when
 * a database is built, so the test builds one while signed out and another after signing in.
 */
#include "backend/client/in_process/in_process_database.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"

#include "client_fixture.h"

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

using namespace test_client;

// The App's database path: the Database speaks to the rules layer with the caller the
// signed-in user's verified token names.
TEST(RulesWiringTest, DatabaseCallsAreCheckedForTheSignedInUser)
{
    Backend backend;
    const std::string ada = backend.addUser("ada@example.com");
    const std::string bob = backend.addUser("bob@example.com");
    SqliteDocumentStore store(SqliteDocumentStore::Options::inMemory(applicationIndexes()));
    RulesCheckedDocumentStore checked(store);
    // Seeded below the rules layer. Ada gets an account but no user document, so her first write
    // further down creates it.
    store.commit(CallerContext::system(),
                 {Write::set(DocumentPath::parse("users/" + bob), Map{{"email", Value("bob@example.com")}}),
                  Write::set(DocumentPath::parse("privacyPolicies/p1"),
                             Map{{"version", Value("1")}, {"content", Value("<p>x</p>")}})});

    InProcessAuth auth(backend.service, {});
    // Signed out: the privacy policy is readable, user documents are not.
    {
        InProcessDatabase database(checked, test::await(auth.callerContext()));
        EXPECT_TRUE(test::await(database.get(DocumentReference(DocumentPath::parse("privacyPolicies/p1")))).exists());
        EXPECT_EQ(codeOf(database.get(DocumentReference(DocumentPath::parse("users/" + bob)))), "permission-denied");
    }

    test::await(auth.signInWithEmailAndPassword("ada@example.com", kPassword));
    InProcessDatabase database(checked, test::await(auth.callerContext()));
    const DocumentReference own(DocumentPath::parse("users/" + ada));
    // Ada may fill in these two fields of her own document. The code "none" means that the call
    // did not fail.
    EXPECT_EQ(codeOf(database.set(own, Map{{"email", Value("ada@example.com")},
                                           {"accountCreationTime", Value(Timestamp{1, 0})}},
                                  SetOptions::mergeOnly({FieldPath("email"), FieldPath("accountCreationTime")}))),
              "none");
    // Owning the document is not enough: the same user on the same path is refused once the write
    // touches roles.
    EXPECT_EQ(codeOf(database.set(own, Map{{"roles", Value(Map{{"superAdmin", Value(Map{})}})}},
                                  SetOptions::mergeAll())),
              "permission-denied");
    // Here the field is one she may set on her own document, so the refusal comes from whose
    // document it is.
    EXPECT_EQ(codeOf(database.update(DocumentReference(DocumentPath::parse("users/" + bob)),
                                     {{FieldPath("email"), FieldValue(Value("x@y.z"))}})),
              "permission-denied");
    // The policies that anyone can read are still closed to writing, even for a signed-in user.
    EXPECT_EQ(codeOf(database.set(DocumentReference(DocumentPath::parse("privacyPolicies/p2")), Map{})),
              "permission-denied");

    // Read from the plain store, past the rules, to see what was really kept: the accepted email
    // is there, and the refused writes left neither roles on Ada's document nor a new email on
    // Bob's.
    const Map stored = store.get(CallerContext::system(), own.path()).document->data;
    EXPECT_EQ(stored.find("roles"), nullptr);
    EXPECT_EQ(*stored.find("email"), Value("ada@example.com"));
    EXPECT_EQ(*store.get(CallerContext::system(), DocumentPath::parse("users/" + bob)).document->data.find("email"),
              Value("bob@example.com"));
}

} // namespace
} // namespace veltrana::backend
