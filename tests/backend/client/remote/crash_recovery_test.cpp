// The real veltrana-backend killed with SIGKILL during a load of commits loses none that
// it acknowledged.

#include "tests/backend/client/remote/backend_process.h"
#include "tests/backend/client/remote/client_harness.h"
#include "lib/async/spawn.h"

#include <gtest/gtest.h>

#include <set>

namespace veltrana::backend::test {
namespace {

using veltrana::test::await;

// Runs one commit and notes its outcome through pointers to the test's locals, which therefore
// have to live until every commit has finished.
QCoro::Task<> commitOne(Database &db, DocumentReference ref, int n, std::set<int> *acknowledged, int *finished)
{
    try {
        Map data;
        data.set("n", Value(n));
        auto set = db.set(ref, std::move(data));
        co_await std::move(set);
        // Reached once the commit has been acknowledged; a refused or cut-off one throws past it.
        // The count below goes up in both cases.
        acknowledged->insert(n);
    } catch (const BackendError &) {
    }
    ++*finished;
}

TEST(CrashRecoveryTest, AKilledBackendKeepsEveryAcknowledgedCommit)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const std::string uid = addUserBeforeStart(data, "ann@example.com");

    std::set<int> acknowledged;
    int finished = 0;
    constexpr int kCommits = 2000;
    {
        BackendProcess backend(data);
        ASSERT_NE(backend.port, 0) << backend.output().toStdString();
        RemoteClient client = connectRemote(backend.url(), "ann@example.com");
        auto notes = client.database->collection("users/" + uid + "/workspacePrefs");
        // Starts all 2000 commits without waiting for any, so that many are still under way when
        // the process is killed.
        for (int n = 0; n < kCommits; ++n)
            async::spawn(commitOne(*client.database, notes.doc("n" + std::to_string(n)), n, &acknowledged, &finished));
        // Kills after at least 50 acknowledgements, so the check at the end has something to
        // prove.
        ASSERT_TRUE(waitUntil([&] { return acknowledged.size() >= 50; }, 20000));
        backend.killHard();
        // Each commit cut off by the kill must end with a BackendError, or the count stays short
        // of 2000. Waiting here also keeps the client alive until no commit uses it.
        ASSERT_TRUE(waitUntil([&] { return finished == kCommits; }, 20000));
        client.connection->close();
    }
    ASSERT_GE(acknowledged.size(), 50u);
    RecordProperty("acknowledged", int(acknowledged.size()));

    // Started on the same data folder, so it has to recover from what the killed process left
    // there.
    BackendProcess restarted(data);
    ASSERT_NE(restarted.port, 0) << restarted.output().toStdString();
    RemoteClient client = connectRemote(restarted.url(), "ann@example.com");
    const auto stored = await(client.database->get(client.database->collection("users/" + uid + "/workspacePrefs").query()));
    std::set<int> present;
    for (const auto &doc : stored.docs)
        present.insert(int(doc.get("n")->asInteger()));
    // Checked in one direction: a commit may be stored although its acknowledgement never arrived,
    // so extra documents are no failure.
    for (int n : acknowledged)
        EXPECT_TRUE(present.contains(n)) << "acknowledged commit " << n << " was lost";
}

TEST(CrashRecoveryTest, SigtermStopsCleanlyAndKeepsTheData)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const std::string uid = addUserBeforeStart(data, "ann@example.com");
    {
        BackendProcess backend(data);
        ASSERT_NE(backend.port, 0) << backend.output().toStdString();
        RemoteClient client = connectRemote(backend.url(), "ann@example.com");
        await(client.database->set(client.database->doc("users/" + uid + "/workspacePrefs/kept"), Map{{"v", Value(1)}}));
        // The commit was awaited before this, so it counts as acknowledged when the process is
        // told to stop.
        EXPECT_EQ(backend.terminate(), 0);
        EXPECT_TRUE(backend.output().contains("stopped")) << backend.output().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !client.connection->isConnected(); }));
        client.connection->close();
    }
    BackendProcess restarted(data);
    RemoteClient client = connectRemote(restarted.url(), "ann@example.com");
    EXPECT_TRUE(await(client.database->get(client.database->doc("users/" + uid + "/workspacePrefs/kept"))).exists());
}

} // namespace
} // namespace veltrana::backend::test
