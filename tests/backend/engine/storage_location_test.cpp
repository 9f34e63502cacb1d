// The documents of a storage location carry the indexes their opener hands in, and no others:
// the engine declares no collection of the application's.

#include "backend/common/errors.h"
#include "backend/engine/storage/storage_location.h"
#include "backend/engine/triggers/application_indexes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

TEST(StorageLocationTest, TheDocumentsCarryTheIndexesTheirOpenerHandsIn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const StorageLocation location{dir.path().toStdString(), {}};
    const CallerContext caller = CallerContext::system();
    const Query byColour = Query::collection(CollectionPath::parse("things")).whereEqualTo("colour", "red");
    const Query ofMember = Query::collection(CollectionPath::parse("workspaces")).whereArrayContains("memberIds", "u1");
    {
        auto store = openDocumentStore(location, {IndexDefinition{"things", false, {{"colour", IndexField::Mode::Ascending}}}}, {});
        store->commit(caller, {Write::set(DocumentPath::parse("things/a"), Map{{"colour", "red"}})});
        EXPECT_EQ(store->run(caller, byColour).documents.size(), 1u);
        // A query only the application's indexes serve is refused.
        EXPECT_THROW(store->run(caller, ofMember), BackendError);
    }
    // Opened again with the application's: its queries are served, the other one no longer.
    auto store = openDocumentStore(location, applicationIndexes(), applicationTotalledCollections());
    EXPECT_TRUE(store->run(caller, ofMember).documents.empty());
    EXPECT_THROW(store->run(caller, byColour), BackendError);
}

} // namespace
} // namespace veltrana::backend
