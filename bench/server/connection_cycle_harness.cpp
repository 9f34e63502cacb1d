// What connections leave behind in veltrana-backend: its resident memory while clients
// come and go.
//
// Starts veltrana-backend (a child process, on a free loopback port, over a temporary data
// folder with N users), then runs cycles: N clients connect, open their session with a
// refresh token, listen to their own conversation (its latest 20 messages), and once all
// have their first result, leave: half with the WebSocket closing handshake, half by
// dropping the socket. Prints the backend's resident memory before the first cycle, after
// the first and after every tenth, and its growth per cycle from the tenth cycle on (the
// first cycles fill the caches and pools that a running server keeps). Each reading is
// taken 3 s after the cycle, once the server has settled. The clients run on
// Asio threads of this process, so that they cost little next to the server. Each reading
// gives the most the server has been resident at once so far, too (the kernel's high-water
// mark).
//
// A cycle whose clients did not all get ready or leave, or a reading that could not be taken,
// fails the run: the harness says why and ends with 1.
//
// Bounded: at most 5000 clients, at most 200 cycles.

#include "bench/support/backend_process.h"
#include "bench/support/bench_accounts.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/harness_frames.h"
#include "bench/support/io_pool.h"
#include "bench/support/loopback_websocket.h"
#include "bench/support/process_usage.h"
#include "bench/support/verdict.h"
#include "tools/harness/event_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using CycleSteady = std::chrono::steady_clock;

namespace {

constexpr const char *kCycleUsage =
    "Usage: bench_server_connections [--clients 2000] [--cycles 50] [--threads 4]\n"
    "  Cycles N clients through veltrana-backend (connect, sign in, listen, leave) and prints\n"
    "  the server's resident memory after the first and every tenth cycle.\n"
    "  --clients N   clients per cycle (1..5000)\n"
    "  --cycles C    cycles (1..200)\n"
    "  --threads T   Asio threads of the clients (1..16)\n"
    "  --backend PATH        the veltrana-backend to measure (default: the one built with this harness)\n"
    "  --server-cores LIST   pin the backend to these cores, e.g. 2-3 (default: not pinned)\n"
    "  --client-cores LIST   pin the clients to these cores, e.g. 4-7 (default: not pinned)\n";

struct CycleClient
{
    explicit CycleClient(asio::io_context &ioc) : ws(asio::make_strand(ioc)) {}
    veltrana::bench::LoopbackWebSocket ws;
};

struct CycleCounts
{
    std::atomic<int> ready{0}, failed{0}, left{0};
};

// Connects, opens the session and listens; counts the client ready once the whole first
// result came.
asio::awaitable<void> cycleJoin(CycleClient &client, std::uint16_t port, std::string refreshFrame,
                                std::string listenFrame, CycleCounts &counts)
{
    error_code ec = co_await veltrana::bench::openLoopbackWebSocket(client.ws, port);
    if (!ec) {
        client.ws.text(true);
        const auto refreshBuffer = asio::buffer(refreshFrame);
        co_await client.ws.async_write(refreshBuffer, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) {
        const auto listenBuffer = asio::buffer(listenFrame);
        co_await client.ws.async_write(listenBuffer, asio::redirect_error(asio::use_awaitable, ec));
    }
    beast::flat_buffer buffer;
    bool refreshed = false, listening = false;
    while (!ec && !(refreshed && listening)) {
        co_await client.ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        const auto data = buffer.data();
        const std::string_view text(static_cast<const char *>(data.data()), data.size());
        if (text.find(R"("type":"error")") != std::string_view::npos)
            ec = asio::error::access_denied;
        else if (text.find(R"("id":1,)") != std::string_view::npos)
            refreshed = true;
        else if (text.find(R"("type":"listenResult")") != std::string_view::npos)
            listening = true;
        buffer.consume(buffer.size());
    }
    if (ec)
        ++counts.failed;
    else
        ++counts.ready;
}

// Leaves with the closing handshake, or by dropping the socket.
asio::awaitable<void> cycleLeave(CycleClient &client, bool handshake, CycleCounts &counts)
{
    error_code ec;
    if (handshake && client.ws.is_open())
        co_await client.ws.async_close(beast::websocket::close_code::normal,
                                       asio::redirect_error(asio::use_awaitable, ec));
    beast::get_lowest_layer(client.ws).socket().close(ec);
    ++counts.left;
}

// One cycle; false (after saying why) when clients failed, did not get ready or did not leave
// in time.
bool runCycle(std::uint16_t port, const veltrana::bench::BenchAccounts &accounts, int clients, int threads, int cycle,
              veltrana::bench::Verdict &verdict)
{
    veltrana::bench::IoPool pool(threads);
    CycleCounts counts;
    std::vector<std::unique_ptr<CycleClient>> connections;
    connections.reserve(std::size_t(clients));
    for (int i = 0; i < clients; ++i) {
        connections.push_back(std::make_unique<CycleClient>(pool.ioc));
        const auto &uid = accounts.uids[std::size_t(i)];
        asio::co_spawn(connections.back()->ws.get_executor(),
                       cycleJoin(*connections.back(), port,
                                 veltrana::bench::refreshFrameText(1, accounts.refreshTokens[std::size_t(i)]),
                                 veltrana::bench::listenFrameText(2, veltrana::bench::conversationQuery(uid)), counts),
                       asio::detached);
    }
    veltrana::harness::pumpUntil([&] { return counts.ready + counts.failed >= clients; }, 120'000);
    const int ready = counts.ready;
    for (int i = 0; i < clients; ++i)
        asio::co_spawn(connections[std::size_t(i)]->ws.get_executor(),
                       cycleLeave(*connections[std::size_t(i)], i % 2 == 0, counts), asio::detached);
    veltrana::harness::pumpUntil([&] { return counts.left >= clients; }, 30'000);
    const std::string which = "cycle " + std::to_string(cycle) + ": ";
    const bool joined = verdict.expect(ready == clients, which + std::to_string(ready) + " of "
                                                            + std::to_string(clients) + " clients ready");
    const bool left = verdict.expect(counts.left >= clients, which + std::to_string(int(counts.left)) + " of "
                                                                 + std::to_string(clients) + " left within 30 s");
    return joined && left;
}

} // namespace

int main(int argc, char **argv)
{
    int clients = 2000, cycles = 50, threads = 4;
    std::optional<cpu_set_t> serverCores, clientCores;
    QString backendProgram = QStringLiteral(VELTRANA_BACKEND_EXECUTABLE);
    veltrana::bench::HarnessCommandLine line("bench_server_connections", kCycleUsage);
    line.option("--backend", [&](const std::string &v) { backendProgram = QString::fromStdString(v); });
    line.option("--clients", [&](const std::string &v) { clients = std::clamp(std::stoi(v), 1, 5000); });
    line.option("--cycles", [&](const std::string &v) { cycles = std::clamp(std::stoi(v), 1, 200); });
    line.option("--threads", [&](const std::string &v) { threads = std::clamp(std::stoi(v), 1, 16); });
    line.cores("--server-cores", serverCores);
    line.cores("--client-cores", clientCores);
    if (const auto ended = line.parse(argc, argv))
        return *ended;
    if (!line.pin(clientCores, "clients"))
        return 1;
    QCoreApplication app(argc, argv);

    // A descriptor per client here and one in the server, which inherits the limit.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(clients + 256)) {
        std::fprintf(stderr, "the open-file limit (%lu) is too low for %d clients; raise ulimit -n\n",
                     static_cast<unsigned long>(limit.rlim_cur), clients);
        return 1;
    }

    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const auto accounts = veltrana::bench::makeBenchAccounts(data.toStdString(), clients);
    veltrana::bench::BenchBackend backend(
        backendProgram, data,
        {QStringLiteral("--max-connections-per-address"), QStringLiteral("100000"),
         QStringLiteral("--max-listeners-per-user"), QStringLiteral("100000"),
         QStringLiteral("--sign-in-deadline-seconds"), QStringLiteral("3600")},
        serverCores);
    veltrana::bench::Verdict verdict("bench_server_connections");
    if (backend.port == 0) {
        verdict.fail("veltrana-backend did not start");
        return verdict.exitCode();
    }
    const auto pid = pid_t(backend.processId());

    std::printf("%d clients per cycle, %d cycles; veltrana-backend resident memory:\n", clients, cycles);
    const auto idle = veltrana::bench::usageOf(pid);
    std::printf("  before the first cycle  %7.1f MiB   (anonymous %.1f MiB; peak so far %.1f MiB)\n", idle.rssMb,
                idle.rssAnonMb, idle.peakRssMb);
    std::fflush(stdout);
    double atTenth = 0;
    int tenth = 0;
    const auto started = CycleSteady::now();
    double settling = 0; // seconds spent waiting before the readings
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        runCycle(backend.port, accounts, clients, threads, cycle, verdict);
        if (cycle != 1 && cycle % 10 != 0 && cycle != cycles)
            continue;
        // The server hears of the last leaving clients a moment after they went, and
        // settles a moment after that: it hands memory back once a wave of departures
        // has passed.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        settling += 3;
        const auto usage = veltrana::bench::usageOf(pid);
        const double rss = usage.rssMb;
        if (!verdict.expect(rss > 0, "after cycle " + std::to_string(cycle)
                                         + ": the backend's memory could not be read (did it end?)"))
            break;
        const double seconds = std::chrono::duration<double>(CycleSteady::now() - started).count() - settling;
        std::printf("  after cycle %3d         %7.1f MiB   (anonymous %.1f MiB; peak so far %.1f MiB; %.1f s per cycle)\n",
                    cycle, rss, usage.rssAnonMb, usage.peakRssMb, seconds / cycle);
        std::fflush(stdout);
        if (cycle == 10) {
            atTenth = rss;
            tenth = cycle;
        } else if (tenth && cycle > tenth) {
            std::printf("                          growth since cycle %d: %.3f MiB per cycle\n", tenth,
                        (rss - atTenth) / double(cycle - tenth));
        }
    }
    return verdict.exitCode();
}
