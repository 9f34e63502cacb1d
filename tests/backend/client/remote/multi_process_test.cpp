// Two veltrana-backend processes on one PostgreSQL database and one shared data folder: a
// client of one process hears what a client of the other writes.

#include "backend/engine/accounts/account_store.h"
#include "backend/engine/accounts/data_folder.h"
#include "tests/backend/client/remote/backend_process.h"
#include "tests/backend/client/remote/client_harness.h"
#include "tests/backend/engine/postgres_test_database.h"
#include "tests/support/failure.h"

#include <gtest/gtest.h>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;
using veltrana::test::failureCode;

std::vector<std::string> noteTexts(const QuerySnapshot &snapshot)
{
    std::vector<std::string> out;
    for (const auto &doc : snapshot.docs)
        out.push_back(doc.get("text")->asString());
    return out;
}

TEST(MultiProcessTest, AClientOfOneProcessHearsWhatAClientOfAnotherWrites)
{
    if (!testPostgresUrl())
        GTEST_SKIP() << kNoPostgres;
    // The test server trusts every login, so this password is only there to be kept out of
    // the log.
    std::string database = freshPostgresSchema();
    database.insert(database.find("://") + 3 + std::string("veltrana").size(), ":not-for-the-log");
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const std::string uid = addUserBeforeStart(data, "ann@example.com", database);
    // Accounts and documents are in the database, not in the folder.
    EXPECT_FALSE(std::filesystem::exists(accountsDatabasePath(data.toStdString())));
    EXPECT_FALSE(std::filesystem::exists(documentsDatabasePath(data.toStdString())));

    const QStringList arguments{QStringLiteral("--database"), QString::fromStdString(database)};
    BackendProcess a(data, arguments);
    BackendProcess b(data, arguments);
    ASSERT_NE(a.port, 0) << a.output().toStdString();
    ASSERT_NE(b.port, 0) << b.output().toStdString();

    RemoteClient onA = connectRemote(a.url(), "ann@example.com");
    RemoteClient onB = connectRemote(b.url(), "ann@example.com");
    const std::string notes = "users/" + uid + "/workspacePrefs";
    std::vector<QuerySnapshot> heard;
    std::vector<std::string> endedOnA, endedOnB;
    auto subscription = onA.database->snapshots(onA.database->collection(notes).query())
                            .listen([&](const QuerySnapshot &s) { heard.push_back(s); },
                                    [&](std::exception_ptr e) { endedOnA.push_back(failureCode(e)); });
    auto onBSubscription = onB.database->snapshots(onB.database->collection(notes).query())
                               .listen([](const QuerySnapshot &) {},
                                       [&](std::exception_ptr e) { endedOnB.push_back(failureCode(e)); });
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 1; }));
    EXPECT_TRUE(heard[0].empty());

    // Written on B, heard on A: a batch as one snapshot, then an update and a delete in order.
    WriteBatch batch = onB.database->batch();
    batch.set(onB.database->doc(notes + "/n1"), Map{{"text", Value("one")}})
        .set(onB.database->doc(notes + "/n2"), Map{{"text", Value("two")}});
    await(batch.commit());
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(noteTexts(heard[1]), (std::vector<std::string>{"one", "two"}));
    await(onB.database->update(onB.database->doc(notes + "/n1"), {{FieldPath{"text"}, Value("uno")}}));
    await(onB.database->deleteDocument(onB.database->doc(notes + "/n2")));
    ASSERT_TRUE(waitUntil([&] { return !heard.empty() && noteTexts(heard.back()) == std::vector<std::string>{"uno"}; }));
    for (std::size_t i = 1; i < heard.size(); ++i)
        EXPECT_FALSE(heard[i].changes.empty()) << "snapshot " << i << " told nothing new";

    // And the other way round, with a read on B of what A wrote.
    await(onA.database->set(onA.database->doc(notes + "/n3"), Map{{"text", Value("three")}}));
    EXPECT_TRUE(await(onB.database->get(onB.database->doc(notes + "/n3"))).exists());
    EXPECT_TRUE(endedOnA.empty());
    EXPECT_TRUE(endedOnB.empty());

    // Disabled from outside both (as the admin tool does): each process ends her sessions.
    openPostgresAccountStore(database)->setDisabled(uid, true);
    ASSERT_TRUE(waitUntil([&] { return !endedOnA.empty() && !endedOnB.empty(); }));
    EXPECT_EQ(endedOnA, std::vector<std::string>{"permission-denied"});
    EXPECT_EQ(endedOnB, std::vector<std::string>{"permission-denied"});

    subscription = {};
    onBSubscription = {};
    onA.connection->close();
    onB.connection->close();
    for (auto *process : {&a, &b}) {
        EXPECT_EQ(process->output().indexOf("not-for-the-log"), -1) << process->output().toStdString();
        EXPECT_NE(process->output().indexOf("***"), -1) << "the log names the database without its password";
    }
}

} // namespace
} // namespace veltrana::backend::test
