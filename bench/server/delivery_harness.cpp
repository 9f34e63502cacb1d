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
// how many messages were lost. Bounded: at most 2000 clients, at most 120 s of sending.
//
// Usage: bench_server_delivery [--clients 100,1000] [--rate 200] [--seconds 10]
//                              [--processes 2 --database postgresql://...]
//   scripts/with-postgres sh -c 'bench_server_delivery --processes 2 --database "$VELTRANA_TEST_POSTGRES"' 

#include "backend/client/remote/remote_auth_session.h"
#include "backend/client/remote/remote_database.h"
#include "backend/server/backend_services.h"
#include "tools/harness/backend_process.h"
#include "tools/harness/event_pump.h"
#include "bench/support/percentile.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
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

void pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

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

bool runRound(const std::vector<QString> &urls, const std::vector<std::string> &uids,
              const std::vector<std::string> &refreshTokens, int clients, int rate, int seconds)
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
            pump(1); // let the handshakes progress instead of piling them all up
    }
    auto allSignedIn = [&] {
        int done = 0;
        for (auto *set : {&listeners, &senders})
            for (const auto &c : *set)
                done += (c->signedIn || c->failed) ? 1 : 0;
        return done == 2 * clients;
    };
    if (!pumpUntil(allSignedIn, 120'000)) {
        std::printf("  could not sign %d clients in within 120 s\n", clients);
        return false;
    }
    int failed = 0;
    for (auto *set : {&listeners, &senders})
        for (const auto &c : *set)
            failed += c->failed ? 1 : 0;
    if (failed) {
        std::printf("  %d clients failed to sign in\n", failed);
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
            [](std::exception_ptr) { std::fprintf(stderr, "a listener failed\n"); }));
    }
    if (!pumpUntil([&] { return firstResults == clients; }, 60'000)) {
        std::printf("  listeners did not start within 60 s\n");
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
    subscriptions.clear();
    for (auto *set : {&listeners, &senders})
        for (const auto &c : *set)
            c->connection->close();
    pump(200);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> rounds{100, 1000};
    int rate = 200;
    int seconds = 10;
    int processes = 1;
    std::string database;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--clients")) {
            rounds.clear();
            for (const auto &n : args[i + 1].split(QLatin1Char(',')))
                rounds.push_back(std::clamp(n.toInt(), 1, kMaxClients));
        } else if (args[i] == QLatin1String("--rate")) {
            rate = std::clamp(args[i + 1].toInt(), 1, 10'000);
        } else if (args[i] == QLatin1String("--seconds")) {
            seconds = std::clamp(args[i + 1].toInt(), 1, kMaxSeconds);
        } else if (args[i] == QLatin1String("--processes")) {
            processes = std::clamp(args[i + 1].toInt(), 1, 8);
        } else if (args[i] == QLatin1String("--database")) {
            database = args[i + 1].toStdString();
        }
    }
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
    std::vector<std::string> uids, refreshTokens;
    {
        BackendServicesOptions options;
        options.dataFolder = data.toStdString();
        options.database = database;
        options.publicUrl = "http://127.0.0.1:1";
        options.accounts.passwordHash = PasswordHashParams::cheapest();
        BackendServices services(options);
        for (int i = 0; i < most; ++i) {
            NewUser user;
            user.email = "bench" + std::to_string(i) + "@example.com";
            user.password = "bench password";
            uids.push_back(services.accounts().createUser(user).uid);
            refreshTokens.push_back(services.accounts().signInWithPassword(user.email, user.password).refreshToken);
        }
    }

    std::vector<std::unique_ptr<veltrana::harness::BackendProcess>> backends;
    std::vector<QString> urls;
    for (int p = 0; p < processes; ++p) {
        // Every client comes from loopback: lift the limits per address and per user.
        QStringList arguments{QStringLiteral("--requests-per-second"), QStringLiteral("100000"),
                              QStringLiteral("--max-connections-per-address"), QStringLiteral("100000"),
                              QStringLiteral("--max-listeners-per-user"), QStringLiteral("100000"),
                              QStringLiteral("--sign-in-deadline-seconds"), QStringLiteral("3600")};
        if (!database.empty())
            arguments << QStringLiteral("--database") << QString::fromStdString(database);
        backends.push_back(std::make_unique<veltrana::harness::BackendProcess>(data, arguments));
        if (backends.back()->port == 0) {
            std::fprintf(stderr, "veltrana-backend did not start:\n%s\n", backends.back()->output().constData());
            return 1;
        }
        urls.push_back(backends.back()->url());
    }
    bool ok = true;
    for (int n : rounds)
        ok = runRound(urls, uids, refreshTokens, n, rate, seconds) && ok;
    return ok ? 0 : 1;
}
