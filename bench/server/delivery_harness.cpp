// Delivery latency and throughput of veltrana-backend under many listening clients.
//
// Starts veltrana-backend (a child process, on a free loopback port, over a temporary
// data folder), then for each N in the list: N users, each with a conversation
// (users/{uid}/conversationReads), a listening client (the latest 20 messages) and a sending
// client. With --processes P (and --database, a PostgreSQL database the backends share,
// with the data folder), P backends run and the clients are split over them: user i
// listens on backend i mod P and sends through the next one, so every message crosses
// from one process to another. Messages go out at a fixed total rate, round-robin over the conversations; the
// latency of a message is the time from just before its commit to its arrival as an added
// change at the listener. Prints p50, p99 and max latency, the delivered throughput and
// how many messages were lost; a round in which a client could not sign in or listen, a
// commit failed or a message was lost fails the run (the harness says why and ends with 1).
// Bounded: at most 2000 clients, at most 120 s of sending.
//
// The backends listen on loopback only and end with the harness however it ends; they and
// the clients share every core the harness may use unless --server-cores and
// --client-cores name theirs. See --help;
//   scripts/with-postgres sh -c 'bench_server_delivery --processes 2 --database "$VELTRANA_TEST_POSTGRES"' 

#include "backend/client/remote/remote_auth_session.h"
#include "backend/client/remote/remote_database.h"
#include "bench/support/backend_process.h"
#include "bench/support/bench_accounts.h"
#include "bench/support/percentile.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/verdict.h"
#include "tools/harness/event_pump.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unordered_map>
#include <vector>

using namespace veltrana::backend;
using veltrana::bench::percentile;
using veltrana::harness::pumpUntil;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kMaxClients = 2000;
constexpr int kMaxSeconds = 120;

constexpr const char *kDeliveryUsage =
    "Usage: bench_server_delivery [options]\n"
    "  Delivery latency and throughput of veltrana-backend under many listening clients.\n"
    "  --clients N,M         listening clients of each round (100,1000; at most 2000)\n"
    "  --rate R              messages per second (200)\n"
    "  --seconds S           sending time per round (10; at most 120)\n"
    "  --processes P         backends sharing one PostgreSQL database (1; needs --database)\n"
    "  --database URL        postgresql://... for several processes\n"
    "  --server-cores LIST   pin the backends to these cores, e.g. 2-3 (default: not pinned)\n"
    "  --client-cores LIST   pin the clients to these cores, e.g. 4-7 (default: not pinned)\n"
    "  --help                this text\n";


struct Client
{
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteAuthSession> auth;
    std::unique_ptr<RemoteDatabase> database;
    bool signedIn = false;
    bool failed = false;
};

// Sessions are opened with refresh tokens made by the harness: a password sign-in costs
// the server an Argon2id verification (and a rehash to its own parameters), which is
// not what this measures.
QCoro::Task<> signIn(Client *client, std::string refreshToken)
{
    try {
        auto wait = client->connection->waitConnected(std::chrono::seconds(30));
        co_await std::move(wait);
        auto signIn = client->auth->signInWithRefreshToken(refreshToken);
        if (!co_await std::move(signIn))
            throw std::runtime_error("refresh token refused");
        client->signedIn = true;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "sign-in failed: %s\n", error.what());
        client->failed = true;
    }
}

std::unique_ptr<Client> makeClient(const QString &url)
{
    auto client = std::make_unique<Client>();
    RemoteConnectionOptions options;
    options.url = QUrl(url);
    client->connection = std::make_unique<RemoteConnection>(options);
    client->auth = std::make_unique<RemoteAuthSession>(*client->connection);
    client->database = std::make_unique<RemoteDatabase>(*client->connection);
    client->connection->open();
    return client;
}

struct Stats
{
    std::vector<double> latenciesMs;
    int sent = 0;
    int failedCommits = 0;
    int failedListeners = 0;
};

QCoro::Task<> sendOne(Client *sender, DocumentReference ref, int id, std::unordered_map<int, SteadyClock::time_point> *sentAt,
                      Stats *stats)
{
    Map data;
    data.set("id", Value(id));
    data.set("text", Value("message " + std::to_string(id)));
    SetOptions options = SetOptions{}.withFieldValues({{FieldPath{"createdAt"}, FieldValue::serverTimestamp()}});
    (*sentAt)[id] = SteadyClock::now();
    ++stats->sent;
    try {
        auto set = sender->database->set(ref, std::move(data), std::move(options));
        co_await std::move(set);
    } catch (const std::exception &) {
        ++stats->failedCommits;
    }
}

// One round; false (after saying why) when it lost work.
bool runRound(const std::vector<QString> &urls, const std::vector<std::string> &uids,
              const std::vector<std::string> &refreshTokens, int clients, int rate, int seconds,
              veltrana::bench::Verdict &verdict)
{
    const auto processes = urls.size();
    std::printf("N = %d clients listening (on %zu backend process%s), %d messages/s for %d s\n", clients, processes,
                processes == 1 ? "" : "es", rate, seconds);
    std::fflush(stdout);
    std::vector<std::unique_ptr<Client>> listeners, senders;
    QElapsedTimer setup;
    setup.start();
    for (int i = 0; i < clients; ++i) {
        listeners.push_back(makeClient(urls[std::size_t(i) % processes]));
        senders.push_back(makeClient(urls[std::size_t(i + 1) % processes]));
        veltrana::async::spawn(signIn(listeners.back().get(), refreshTokens[i]));
        veltrana::async::spawn(signIn(senders.back().get(), refreshTokens[i]));
        if (i % 50 == 49)
            pumpUntil([] { return false; }, 1, 1); // let the handshakes progress instead of piling them all up
    }
    auto allSignedIn = [&] {
        int done = 0;
        for (auto *set : {&listeners, &senders})
            for (const auto &c : *set)
                done += (c->signedIn || c->failed) ? 1 : 0;
        return done == 2 * clients;
    };
    if (!pumpUntil(allSignedIn, 120'000)) {
        verdict.fail("could not sign " + std::to_string(clients) + " clients in within 120 s");
        return false;
    }
    int failed = 0;
    for (auto *set : {&listeners, &senders})
        for (const auto &c : *set)
            failed += c->failed ? 1 : 0;
    if (failed) {
        verdict.fail(std::to_string(failed) + " of " + std::to_string(2 * clients) + " clients failed to sign in");
        return false;
    }
    std::printf("  %d connections open and signed in after %.1f s\n", 2 * clients, double(setup.elapsed()) / 1000.0);

    Stats stats;
    std::unordered_map<int, SteadyClock::time_point> sentAt;
    std::vector<veltrana::async::Subscription> subscriptions;
    int firstResults = 0;
    for (int i = 0; i < clients; ++i) {
        const auto query = listeners[i]->database->collection("users/" + uids[i] + "/conversationReads")
                               .orderBy("createdAt", Direction::Descending)
                               .limit(20);
        bool first = true;
        subscriptions.push_back(listeners[i]->database->snapshots(query).listen(
            [&, first](const QuerySnapshot &snapshot) mutable {
                const auto now = SteadyClock::now();
                if (first) {
                    first = false;
                    ++firstResults;
                }
                for (const auto &change : snapshot.changes) {
                    if (change.type != DocumentChange::Type::Added)
                        continue;
                    const Value *id = change.document.get("id");
                    if (!id || !id->isInteger())
                        continue;
                    auto it = sentAt.find(int(id->asInteger()));
                    if (it == sentAt.end())
                        continue;
                    stats.latenciesMs.push_back(
                        std::chrono::duration<double, std::milli>(now - it->second).count());
                    sentAt.erase(it);
                }
            },
            [&stats](std::exception_ptr) { ++stats.failedListeners; }));
    }
    if (!pumpUntil([&] { return firstResults == clients; }, 60'000)) {
        verdict.fail(std::to_string(clients - firstResults) + " of " + std::to_string(clients)
                     + " listeners did not start within 60 s");
        return false;
    }

    // Send at the rate, spread over the round's duration.
    const int total = rate * seconds;
    static int firstId = 0; // message ids stay unique across rounds
    const int base = firstId;
    firstId += total;
    int next = 0;
    QElapsedTimer clock;
    clock.start();
    while (next < total) {
        const qint64 due = qint64(double(next) * 1000.0 / double(rate));
        if (clock.elapsed() >= due) {
            const int conversation = next % clients;
            const auto ref = senders[conversation]->database->collection("users/" + uids[conversation] + "/conversationReads")
                                 .doc("m" + std::to_string(base + next));
            veltrana::async::spawn(sendOne(senders[conversation].get(), ref, base + next, &sentAt, &stats));
            ++next;
            continue;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double sendSeconds = double(clock.elapsed()) / 1000.0;
    pumpUntil([&] { return int(stats.latenciesMs.size()) + stats.failedCommits >= total; }, 10'000);
    const double allSeconds = double(clock.elapsed()) / 1000.0;

    std::printf("  sent %d messages in %.2f s (%d commits failed)\n", stats.sent, sendSeconds, stats.failedCommits);
    std::printf("  delivered %zu (%zu not delivered), throughput %.1f messages/s\n", stats.latenciesMs.size(),
                std::size_t(total) - stats.latenciesMs.size(), double(stats.latenciesMs.size()) / allSeconds);
    std::printf("  delivery latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(stats.latenciesMs, 0.50),
                percentile(stats.latenciesMs, 0.99), percentile(stats.latenciesMs, 1.0));
    std::fflush(stdout);
    bool whole = verdict.expect(stats.failedCommits == 0, std::to_string(stats.failedCommits) + " of "
                                                              + std::to_string(total) + " commits failed");
    whole = verdict.expect(stats.failedListeners == 0, std::to_string(stats.failedListeners) + " listeners failed")
            && whole;
    whole = verdict.expectNoneLost("N = " + std::to_string(clients) + ": messages",
                                   std::int64_t(total) - std::int64_t(stats.latenciesMs.size()), total)
            && whole;
    subscriptions.clear();
    for (auto *set : {&listeners, &senders})
        for (const auto &c : *set)
            c->connection->close();
    pumpUntil([] { return false; }, 200);
    return whole;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<int> rounds{100, 1000};
    int rate = 200;
    int seconds = 10;
    int processes = 1;
    std::string database;
    std::optional<cpu_set_t> serverCores, clientCores;
    veltrana::bench::HarnessCommandLine line("bench_server_delivery", kDeliveryUsage);
    line.option("--clients", [&](const std::string &v) {
        rounds.clear();
        for (const auto &n : QString::fromStdString(v).split(QLatin1Char(',')))
            rounds.push_back(std::clamp(n.toInt(), 1, kMaxClients));
    });
    line.option("--rate", [&](const std::string &v) { rate = std::clamp(std::stoi(v), 1, 10'000); });
    line.option("--seconds", [&](const std::string &v) { seconds = std::clamp(std::stoi(v), 1, kMaxSeconds); });
    line.option("--processes", [&](const std::string &v) { processes = std::clamp(std::stoi(v), 1, 8); });
    line.option("--database", [&](const std::string &v) { database = v; });
    line.cores("--server-cores", serverCores);
    line.cores("--client-cores", clientCores);
    if (const auto ended = line.parse(argc, argv))
        return *ended;
    // The clients run on this thread (and the threads Qt starts from it).
    if (!line.pin(clientCores, "clients"))
        return 1;
    QCoreApplication app(argc, argv);
    if (processes > 1 && database.empty()) {
        std::fprintf(stderr, "several processes share a PostgreSQL database: give --database postgresql://...\n");
        return 2;
    }
    const int most = *std::max_element(rounds.begin(), rounds.end());

    // Two client sockets and two server sockets per user, plus files of the server.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = rlim_t(4 * most + 256);
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit); // the child process inherits it
    }
    if (limit.rlim_cur < wanted) {
        std::fprintf(stderr, "the open-file limit (%lu) is too low for %d clients; raise ulimit -n\n",
                     static_cast<unsigned long>(limit.rlim_cur), most);
        return 1;
    }

    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const auto accounts = veltrana::bench::makeBenchAccounts(data.toStdString(), most, database);
    const std::vector<std::string> &uids = accounts.uids;
    const std::vector<std::string> &refreshTokens = accounts.refreshTokens;

    std::vector<std::unique_ptr<veltrana::bench::BenchBackend>> backends;
    std::vector<QString> urls;
    for (int p = 0; p < processes; ++p) {
        // Every client comes from loopback: lift the limits per address and per user.
        QStringList arguments{QStringLiteral("--max-connections-per-address"), QStringLiteral("100000"),
                              QStringLiteral("--max-listeners-per-user"), QStringLiteral("100000"),
                              QStringLiteral("--sign-in-deadline-seconds"), QStringLiteral("3600")};
        if (!database.empty())
            arguments << QStringLiteral("--database") << QString::fromStdString(database);
        backends.push_back(std::make_unique<veltrana::bench::BenchBackend>(
            QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data, arguments, serverCores));
        if (backends.back()->port == 0) {
            std::fprintf(stderr, "bench_server_delivery: veltrana-backend did not start\n");
            return 1;
        }
        urls.push_back(backends.back()->url());
    }
    veltrana::bench::Verdict verdict("bench_server_delivery");
    for (int n : rounds)
        runRound(urls, uids, refreshTokens, n, rate, seconds, verdict);
    return verdict.exitCode();
}
