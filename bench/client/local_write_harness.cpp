// The remote client's local paths, against veltrana-backend (a child process on loopback).
//
// 1. A local write to the listener callback: a signed-in client with its local cache
//    listens to a query of its notes (--docs documents); each round sets one note and
//    measures the time from just before set() to the listener's snapshot showing it
//    (pending). Measured online (the backend answers meanwhile) and offline (the
//    connection closed), so that the network's part shows: there should be none.
// 2. A listener answered from the cache: offline, the time from listen() to the first
//    snapshot (from the cache) of the same query.
// Prints p50, p99 and max in microseconds. A write the listener never showed, a queue the
// backend did not drain, a cache that did not fill or answer fails the run: the harness says
// why and ends with 1.
//
// Usage: bench_client_local_write [--rounds 2000] [--docs 200]

#include "backend/client/remote/local_cache.h"
#include "backend/client/remote/remote_auth_session.h"
#include "backend/client/remote/remote_database.h"
#include "backend/common/errors.h"
#include "backend/server/backend_services.h"
#include "bench/support/backend_process.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/seeding_options.h"
#include "bench/support/verdict.h"
#include "lib/async/spawn.h"
#include "tools/harness/event_pump.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

using namespace veltrana::backend;
using veltrana::harness::pumpUntil;
using SteadyClock = std::chrono::steady_clock;

namespace {

void report(const char *what, std::vector<double> micros)
{
    if (micros.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))]; };
    std::printf("%-44s n=%zu  p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", what, micros.size(), at(0.50), at(0.99),
                micros.back());
}

struct Bench
{
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteAuthSession> auth;
    std::unique_ptr<RemoteDatabase> database;
};

// What the listener saw of the write awaited: its id, and when the callback showed it (the
// clock is read in the callback: the event loop may go on with other work before the
// harness looks again).
struct Shown
{
    int id = -1;
    SteadyClock::time_point at;

    void see(const QuerySnapshot &snapshot, int wanted)
    {
        for (const auto &change : snapshot.changes) {
            const Value *n = change.document.get(FieldPath{"n"});
            if (n && n->isInteger() && n->asInteger() == wanted && change.document.metadata.hasPendingWrites) {
                id = wanted;
                at = SteadyClock::now();
            }
        }
    }
};

// The writes the offline rounds drop on purpose: they start over with an empty cache now and
// then, which ends the writes it held as cancelled. Only there, and only that outcome, is
// expected: it is counted instead of reaching the error sink. Any other failure, and a write
// cancelled at any other time, still reaches it.
struct DroppedWrites
{
    bool expected = false; // while the offline rounds start over
    int count = 0;
};

QCoro::Task<> settledOrDropped(QCoro::Task<> write, DroppedWrites &dropped)
{
    try {
        co_await std::move(write);
    } catch (const BackendError &error) {
        if (error.code() != ErrorCode::Cancelled || !dropped.expected)
            throw;
        ++dropped.count;
    }
}

// Sets a note and waits for the listener to show it; the latency in microseconds, or -1.
double localWrite(Bench &bench, const std::string &notes, int id, const Shown &shown, int &wanted,
                  DroppedWrites &dropped)
{
    wanted = id;
    Map data;
    data.set("n", Value(std::int64_t(id)));
    const auto ref = bench.database->doc(notes + "/w" + std::to_string(id % 50));
    const auto start = SteadyClock::now();
    veltrana::async::spawn(settledOrDropped(bench.database->set(ref, std::move(data)), dropped), "bench write");
    if (!pumpUntil([&] { return shown.id == id; }, 5000))
        return -1;
    return std::chrono::duration<double, std::micro>(shown.at - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 2000, docs = 200;
    veltrana::bench::HarnessCommandLine commandLine(
        "bench_client_local_write",
        "usage: bench_client_local_write [--rounds N] [--docs N]\n"
        "  Against veltrana-backend on loopback: N rounds (2,000) of a local write to the listener's\n"
        "  snapshot over a query of N notes (200), online and offline, and a listener answered from\n"
        "  the local cache.\n");
    commandLine.option("--rounds", [&](const std::string &value) { rounds = std::clamp(std::stoi(value), 10, 100000); });
    commandLine.option("--docs", [&](const std::string &value) { docs = std::clamp(std::stoi(value), 0, 100000); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QCoreApplication app(argc, argv);
    veltrana::bench::Verdict verdict("bench_client_local_write");

    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    std::string uid, refreshToken;
    {
        const BackendServicesOptions options = veltrana::bench::seedingOptions(data.toStdString());
        BackendServices services(options);
        NewUser user;
        user.email = "bench@example.com";
        user.password = "bench password";
        uid = services.accounts().createUser(user).uid;
        refreshToken = services.accounts().signInWithPassword(user.email, user.password).refreshToken;
        std::vector<Write> writes;
        for (int i = 0; i < docs; ++i) {
            writes.push_back(Write::set(DocumentPath::parse("users/" + uid + "/workspacePrefs/d" + std::to_string(i)),
                                        Map{{"n", Value(std::int64_t(-1 - i))}}));
            if (writes.size() == 400 || i + 1 == docs) {
                services.documents().commit(CallerContext::system(), writes);
                writes.clear();
            }
        }
    }

    veltrana::bench::BenchBackend backend(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data);
    if (backend.port == 0) {
        verdict.fail("veltrana-backend did not start");
        return verdict.exitCode();
    }

    DroppedWrites dropped; // outlives the database, whose end settles the writes still waiting
    Bench bench;
    RemoteConnectionOptions options;
    options.url = QUrl(backend.url());
    bench.connection = std::make_unique<RemoteConnection>(options);
    bench.connection->open();
    bench.auth = std::make_unique<RemoteAuthSession>(*bench.connection);
    bench.database = std::make_unique<RemoteDatabase>(*bench.connection);
    const auto cacheFile = std::filesystem::path(dir.path().toStdString()) / "cache.sqlite";
    bench.database->setCache(std::make_unique<LocalCache>(cacheFile, uid));
    bool signedIn = false;
    veltrana::async::spawn([](Bench *b, std::string token, bool *done) -> QCoro::Task<> {
        auto wait = b->connection->waitConnected(std::chrono::seconds(10));
        co_await std::move(wait);
        auto signIn = b->auth->signInWithRefreshToken(token);
        *done = co_await std::move(signIn);
    }(&bench, refreshToken, &signedIn));
    if (!pumpUntil([&] { return signedIn; }, 10'000)) {
        verdict.fail("could not sign in");
        return verdict.exitCode();
    }

    const std::string notes = "users/" + uid + "/workspacePrefs";
    const Query query = bench.database->collection(notes).query();
    Shown shown;
    int wanted = -1;
    bool synced = false;
    auto subscription = bench.database->snapshots(query).listen([&](const QuerySnapshot &snapshot) {
        synced = synced || !snapshot.metadata.fromCache;
        shown.see(snapshot, wanted);
    });
    if (!pumpUntil([&] { return synced; }, 10'000)) {
        verdict.fail("the listener had no first result from the backend within 10 s");
        return verdict.exitCode();
    }

    std::vector<double> online, offline, fromCache;
    int id = 0;
    for (int i = 0; i < rounds; ++i) {
        const double micros = localWrite(bench, notes, ++id, shown, wanted, dropped);
        if (micros >= 0)
            online.push_back(micros);
        if (i % 100 == 99) // let the queue drain now and then, as a user's writes would
            pumpUntil([&] { return bench.database->pendingWriteCount() == 0; }, 10'000);
    }
    verdict.expect(pumpUntil([&] { return bench.database->pendingWriteCount() == 0; }, 10'000),
                   std::to_string(bench.database->pendingWriteCount())
                       + " writes made online were still unacknowledged after 10 s");

    bench.connection->close();
    dropped.expected = true;
    for (int i = 0; i < rounds; ++i) {
        const double micros = localWrite(bench, notes, ++id, shown, wanted, dropped);
        if (micros >= 0)
            offline.push_back(micros);
        if (i % 100 == 99) {
            // A user offline writes a little, not thousands of unsent batches: start over.
            subscription.cancel();
            bench.database->setCache(nullptr);
            LocalCache::remove(cacheFile);
            bench.database->setCache(std::make_unique<LocalCache>(cacheFile, uid));
            subscription = bench.database->snapshots(query).listen(
                [&](const QuerySnapshot &snapshot) { shown.see(snapshot, wanted); });
            pumpUntil([] { return false; }, 5);
        }
    }
    subscription.cancel();

    // The cache: reconnect once so it holds the query's result, then listen offline.
    bench.database->setCache(nullptr);
    LocalCache::remove(cacheFile);
    bench.database->setCache(std::make_unique<LocalCache>(cacheFile, uid));
    dropped.expected = false;
    std::size_t cachedSize = 0;
    {
        bench.connection->open();
        bool resynced = false;
        auto fill = bench.database->snapshots(query).listen([&](const QuerySnapshot &s) {
            resynced = resynced || !s.metadata.fromCache;
            cachedSize = s.size();
        });
        verdict.expect(pumpUntil([&] { return resynced; }, 10'000),
                       "reconnected, the listener had no result from the backend within 10 s");
    }
    bench.connection->close();
    for (int i = 0; i < std::min(rounds, 500); ++i) {
        bool first = false;
        SteadyClock::time_point firstAt;
        const auto start = SteadyClock::now();
        auto sub = bench.database->snapshots(query).listen([&](const QuerySnapshot &s) {
            if (!first && s.metadata.fromCache) {
                first = true;
                firstAt = SteadyClock::now();
            }
        });
        if (pumpUntil([&] { return first; }, 5000))
            fromCache.push_back(std::chrono::duration<double, std::micro>(firstAt - start).count());
    }

    std::printf("local write to listener callback (query of %d documents)\n", docs);
    report("  online (backend answering meanwhile)", online);
    report("  offline (connection closed)", offline);
    std::printf("  %d offline writes dropped on purpose, unsent when the cache started over\n", dropped.count);
    std::printf("listener answered from the local cache (%zu documents)\n", cachedSize);
    report("  listen() to first snapshot, offline", fromCache);
    verdict.expectNoneLost("local writes shown online", rounds - std::int64_t(online.size()), rounds);
    verdict.expectNoneLost("local writes shown offline", rounds - std::int64_t(offline.size()), rounds);
    const int cacheListens = std::min(rounds, 500);
    verdict.expectNoneLost("listeners answered from the cache", cacheListens - std::int64_t(fromCache.size()),
                           cacheListens);
    verdict.expect(cachedSize > 0, "the cache held no documents of the query");
    return verdict.exitCode();
}
