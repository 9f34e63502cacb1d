// What a signed-in crowd costs everyone else in veltrana-backend.
//
// Starts veltrana-backend (a child process, on a free loopback port, over a temporary data
// folder, with the server's own request rate per connection) and runs its phases, the first
// three measured by bystanders (bystanders.h: a member reading one of their own documents,
// /health and a newcomer's password sign-in, each from a loopback address of its own):
//   quiet    nothing else, for 3 s;
//   crowd    A accounts x S signed-in sockets, spread over D client addresses (127.0.0.2 and
//            on), each sending reads of K KB (a "get" of the account's own document, padded),
//            W at a time and the next as soon as one is answered, for T seconds;
//   batches  B accounts (one socket each, an address each) committing batches of M MB to
//            their own preferences back to back, for T2 seconds;
//   looping  L addresses (127.0.10.1 and on) looping one account's correct password, one
//            connection each, while another member signs in once a second for T3 seconds,
//            each time from an address he has not used (127.0.20.x);
//   failing  F addresses (127.0.30.1 and on) looping a wrong password for an account while its
//            owner signs in in the same way (127.0.40.x).
// The accounts of the last two keep the server's own password hash, so that their checks cost
// what real ones do.
// Prints the bystanders' latencies in each phase, the bytes per second the server took from
// the crowd (in all and second by second), the server's CPU (percent of one core) and its
// resident memory (before, the peak in each phase, and the given seconds after the crowd has
// gone); in the sign-in phases, how many of the member's sign-ins got in, how many within 2 s,
// and how long they took. --without-crowd-bounds starts the server with its byte rates per
// address and in all for signed-in connections out of reach (1 TiB/s), as before it had them.
//
// Fails (exit 1, verdict.h) when a crowd socket or a batch account could not sign in or lost
// its connection before the end, a bystander's request or a member's sign-in went unanswered, no
// batch was answered, or the server's memory could not be read. Bounded: at most 200 accounts x
// 10 sockets, 50 addresses, reads of 1000 KB, 250 looping and 1000 failing addresses, 120 s a
// phase; the backend listens on loopback only and ends with the harness however it ends.

#include "backend/server/backend_services.h"
#include "bench/support/backend_process.h"
#include "bench/support/bench_accounts.h"
#include "bench/support/bystanders.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/io_pool.h"
#include "bench/support/loopback_websocket.h"
#include "bench/support/process_usage.h"
#include "bench/support/seeding_options.h"
#include "bench/support/verdict.h"
#include "tools/harness/event_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using CrowdSteady = std::chrono::steady_clock;
using namespace veltrana::backend;
using veltrana::bench::Latencies;
using veltrana::bench::LoopbackWebSocket;
using veltrana::bench::Phase;

namespace {

constexpr const char *kCrowdUsage =
    "Usage: bench_server_crowds [options]\n"
    "  What a signed-in crowd costs everyone else in veltrana-backend: another member's reads,\n"
    "  /health, a newcomer's sign-in, the server's CPU and memory, while many signed-in sockets\n"
    "  from a few addresses send large reads, and while a few accounts commit large batches.\n"
    "  --accounts A          the crowd's accounts (1..200, default 40)\n"
    "  --sockets S           signed-in sockets of each (1..10, default 10)\n"
    "  --addresses D         the crowd's client addresses, 127.0.0.2 and on (1..50, default 4)\n"
    "  --read-kb K           the size of each read the crowd sends (1..1000, default 60)\n"
    "  --window W            reads a crowd socket keeps unanswered (1..16, default 2)\n"
    "  --seconds T           the crowd's length (1..120, default 10)\n"
    "  --settle T            seconds after the crowd before its memory is read again (0..120, default 5)\n"
    "  --batch-accounts B    accounts committing batches (0..10, default 2)\n"
    "  --batch-mb M          the size of a batch in MB (1..15, default 15)\n"
    "  --batch-seconds T2    how long they commit (1..120, default 10)\n"
    "  --looping-addresses L  addresses looping one account's correct password while another member\n"
    "                        signs in once a second, each time from an address he has not used\n"
    "                        (0..250, default 0: no such phase; 24 makes a crowd of one account)\n"
    "  --failing-addresses F  addresses looping a wrong password for an account while its owner signs\n"
    "                        in the same way (0..1000, default 0: no such phase; 300 makes a crowd)\n"
    "  --sign-in-seconds T3   how long the member and the owner sign in (1..120, default 20)\n"
    "  --sign-in-pause-ms P   the pause of a looping address after each answer (0..1000, default 100)\n"
    "  --without-crowd-bounds  start the server with --bytes-per-second-per-address and\n"
    "                        --bytes-per-second-in-all at 1 TiB (no bound), to compare\n"
    "  --total-mib-per-second N  start the server with --bytes-per-second-in-all at N MiB/s\n"
    "                        (1..1024; default: the server's own), to see the total hold below\n"
    "                        what the server could take\n"
    "  --backend PATH        the veltrana-backend to measure (default: the one built with this harness)\n"
    "  --server-cores LIST   pin the backend to these cores, e.g. 0-2 (default: not pinned)\n"
    "  --client-cores LIST   pin the clients to these cores, e.g. 3-5 (default: not pinned)\n";

// What the crowd's sockets did.
struct CrowdCounts
{
    std::atomic<int> ready{0}, failed{0}, broken{0}, running{0};
    std::atomic<long long> answered{0}, refused{0};
    std::atomic<bool> over{false};
};

struct LeavingCrowd
{
    CrowdCounts &counts;
    ~LeavingCrowd() { --counts.running; }
};

// A read of the account's own document padded to `bytes` (the server reads and parses it
// whole, then ignores the padding).
std::string paddedReadText(const std::string &path, std::size_t bytes)
{
    const std::size_t frame = wire::encodeFrame(wire::Frame{2, "get", Map{{"path", Value(path)}, {"pad", Value("")}}}).size();
    return wire::encodeFrame(
        wire::Frame{2, "get", Map{{"path", Value(path)}, {"pad", Value(std::string(bytes - std::min(bytes, frame), 'p'))}}});
}

// A batch of `megabytes` documents of 1 MB each into `collection`.
std::string batchText(const std::string &collection, int megabytes)
{
    std::vector<Write> writes;
    const std::string text(1'000'000 - 64, 'b');
    for (int i = 0; i < megabytes; ++i)
        writes.push_back(Write::set(DocumentPath::parse(collection + "/batch" + std::to_string(i)), Map{{"text", Value(text)}}));
    return wire::encodeFrame(wire::Frame{2, "commit", Map{{"writes", wire::encodeWrites(writes)}}});
}

bool isError(const beast::flat_buffer &buffer)
{
    const auto data = buffer.data();
    const std::string_view text(static_cast<const char *>(data.data()), data.size());
    return text.find("\"type\":\"error\"") != std::string_view::npos;
}

// One socket of the crowd (or a batch account): signs in, sends `window` requests, then one
// more each time one is answered, until the phase is over and the socket is closed.
asio::awaitable<void> keepSending(LoopbackWebSocket &ws, std::uint16_t port, std::string refreshToken, std::string from,
                                  const std::string &request, int window, CrowdCounts &counts)
{
    const LeavingCrowd leaving{counts};
    if (co_await veltrana::bench::openSession(ws, port, refreshToken, from)) {
        ++counts.failed;
        co_return;
    }
    ++counts.ready;
    error_code ec;
    for (int i = 0; i < window && !ec; ++i)
        ec = co_await veltrana::bench::sendText(ws, request);
    beast::flat_buffer buffer;
    while (!ec && !counts.over) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        ++(isError(buffer) ? counts.refused : counts.answered);
        buffer.consume(buffer.size());
        ec = co_await veltrana::bench::sendText(ws, request);
    }
    if (ec && !counts.over)
        ++counts.broken;
}

// Sockets that keep sending, on a pool of their own, and their ending.
class Sender
{
public:
    explicit Sender(int threads) : _pool(std::make_unique<veltrana::bench::IoPool>(threads)) {}

    void start(std::uint16_t port, const std::string &refreshToken, const std::string &from, const std::string &request,
               int window)
    {
        _sockets.push_back(std::make_unique<LoopbackWebSocket>(asio::make_strand(_pool->ioc)));
        ++counts.running;
        asio::co_spawn(_sockets.back()->get_executor(),
                       keepSending(*_sockets.back(), port, refreshToken, from, request, window, counts), asio::detached);
    }
    int started() const { return int(_sockets.size()); }
    // Closes every socket and waits (up to 30 s) until their coroutines are done; false when
    // they were not.
    bool end()
    {
        counts.over = true;
        for (auto &socket : _sockets)
            asio::post(socket->get_executor(), [ws = socket.get()] { beast::get_lowest_layer(*ws).close(); });
        const bool ended = veltrana::harness::pumpUntil([this] { return counts.running == 0; }, 30'000);
        if (!ended)
            _pool->ioc.stop(); // what is left of the coroutines goes with the pool
        _sockets.clear();      // before the io_context their sockets belong to
        _pool.reset();
        return ended;
    }

    CrowdCounts counts;

private:
    std::unique_ptr<veltrana::bench::IoPool> _pool;
    std::vector<std::unique_ptr<LoopbackWebSocket>> _sockets;
};

std::string loopbackAddress(int third, int fourth)
{
    return "127.0." + std::to_string(third) + "." + std::to_string(fourth);
}

// A crowd of addresses signing one account in with a password, each on one connection of its
// own: again as soon as it is answered (and a pause after), on a new connection when the server
// closed the last, until the crowd is ended.
class SignInCrowd
{
public:
    SignInCrowd() : _pool(std::make_unique<veltrana::bench::IoPool>(2)) {}
    ~SignInCrowd() { end(); }

    void start(std::uint16_t port, const std::string &from, const std::string &email, const std::string &password,
               int pauseMs)
    {
        _slots.push_back(std::make_unique<Slot>(asio::make_strand(_pool->ioc)));
        ++_running;
        asio::co_spawn(_slots.back()->strand, _keepSigningIn(*_slots.back(), port, from, email, password, pauseMs),
                       asio::detached);
    }
    // Closes every connection and waits (up to 30 s) until the crowd is done; false when it was not.
    bool end()
    {
        if (!_pool)
            return true;
        _over = true;
        for (auto &slot : _slots)
            asio::post(slot->strand, [ws = &slot->ws] {
                if (*ws)
                    beast::get_lowest_layer(**ws).close();
            });
        const bool ended = veltrana::harness::pumpUntil([this] { return _running == 0; }, 30'000);
        if (!ended)
            _pool->ioc.stop();
        _slots.clear();
        _pool.reset();
        return ended;
    }
    long long signedIn() const { return _signedIn; }
    long long refused() const { return _refused; }

private:
    struct Slot
    {
        explicit Slot(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
        asio::strand<asio::io_context::executor_type> strand;
        std::unique_ptr<LoopbackWebSocket> ws; // the connection now, on the strand
    };

    asio::awaitable<void> _keepSigningIn(Slot &slot, std::uint16_t port, std::string from, std::string email,
                                         std::string password, int pauseMs)
    {
        struct Leaving
        {
            std::atomic<int> &running;
            ~Leaving() { --running; }
        } leaving{_running};
        const std::string request = veltrana::bench::signInFrameText(email, password);
        asio::steady_timer pause(slot.strand);
        while (!_over) {
            slot.ws = std::make_unique<LoopbackWebSocket>(slot.strand);
            error_code ec = co_await veltrana::bench::openLoopbackWebSocket(*slot.ws, port, from);
            if (!ec)
                slot.ws->text(true);
            beast::flat_buffer buffer;
            while (!ec && !_over) {
                ec = co_await veltrana::bench::sendText(*slot.ws, request);
                if (ec)
                    break;
                co_await slot.ws->async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
                if (ec)
                    break;
                const auto data = buffer.data();
                const std::string_view text(static_cast<const char *>(data.data()), data.size());
                ++(text.find("\"idToken\"") != std::string_view::npos ? _signedIn : _refused);
                buffer.consume(buffer.size());
                pause.expires_after(std::chrono::milliseconds(pauseMs));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            beast::get_lowest_layer(*slot.ws).close();
            slot.ws.reset();
            if (!_over) { // the server closed it: a moment, then a new one
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
        }
    }

    std::unique_ptr<veltrana::bench::IoPool> _pool;
    std::vector<std::unique_ptr<Slot>> _slots;
    std::atomic<int> _running{0};
    std::atomic<bool> _over{false};
    std::atomic<long long> _signedIn{0}, _refused{0};
};

// What a member's first sign-ins met: each from an address the member has not used.
struct FirstSignIns
{
    std::mutex lock;
    std::vector<double> signedInMs; // how long each successful one took
    int attempts = 0, signedIn = 0, refused = 0, unanswered = 0, withinLimit = 0;
    std::map<std::string, int> refusals; // by message
    std::atomic<int> running{0};
};

asio::awaitable<void> firstSignIn(std::uint16_t port, std::string email, std::string password, std::string from,
                                  double limitMs, FirstSignIns &out)
{
    const veltrana::bench::SignInAnswer answer = co_await veltrana::bench::signInOnce(port, email, password, from);
    const double took = veltrana::bench::millisSince(answer.started);
    std::lock_guard guard(out.lock);
    ++out.attempts;
    switch (answer.outcome) {
    case veltrana::bench::SignInOutcome::signedIn:
        ++out.signedIn;
        out.signedInMs.push_back(took);
        out.withinLimit += took <= limitMs ? 1 : 0;
        break;
    case veltrana::bench::SignInOutcome::refused:
        ++out.refused;
        ++out.refusals[answer.refusal];
        break;
    case veltrana::bench::SignInOutcome::unanswered:
        ++out.unanswered;
        break;
    }
    --out.running;
}

} // namespace

int main(int argc, char **argv)
{
    int crowdAccounts = 40, socketsEach = 10, addresses = 4, readKb = 60, window = 2, seconds = 10;
    int batchAccounts = 2, batchMb = 15, batchSeconds = 10, settle = 5;
    int loopingAddresses = 0, failingAddresses = 0, signInSeconds = 20, signInPauseMs = 100;
    bool unbounded = false;
    int totalMib = 0; // 0: the server's own
    QString backendProgram = QStringLiteral(VELTRANA_BACKEND_EXECUTABLE);
    std::optional<cpu_set_t> serverCores, clientCores;
    veltrana::bench::HarnessCommandLine line("bench_server_crowds", kCrowdUsage);
    line.option("--accounts", [&](const std::string &v) { crowdAccounts = std::clamp(std::stoi(v), 1, 200); });
    line.option("--sockets", [&](const std::string &v) { socketsEach = std::clamp(std::stoi(v), 1, 10); });
    line.option("--addresses", [&](const std::string &v) { addresses = std::clamp(std::stoi(v), 1, 50); });
    line.option("--read-kb", [&](const std::string &v) { readKb = std::clamp(std::stoi(v), 1, 1000); });
    line.option("--window", [&](const std::string &v) { window = std::clamp(std::stoi(v), 1, 16); });
    line.option("--seconds", [&](const std::string &v) { seconds = std::clamp(std::stoi(v), 1, 120); });
    line.option("--settle", [&](const std::string &v) { settle = std::clamp(std::stoi(v), 0, 120); });
    line.option("--batch-accounts", [&](const std::string &v) { batchAccounts = std::clamp(std::stoi(v), 0, 10); });
    line.option("--batch-mb", [&](const std::string &v) { batchMb = std::clamp(std::stoi(v), 1, 15); });
    line.option("--batch-seconds", [&](const std::string &v) { batchSeconds = std::clamp(std::stoi(v), 1, 120); });
    line.option("--looping-addresses", [&](const std::string &v) { loopingAddresses = std::clamp(std::stoi(v), 0, 250); });
    line.option("--failing-addresses", [&](const std::string &v) { failingAddresses = std::clamp(std::stoi(v), 0, 1000); });
    line.option("--sign-in-seconds", [&](const std::string &v) { signInSeconds = std::clamp(std::stoi(v), 1, 120); });
    line.option("--sign-in-pause-ms", [&](const std::string &v) { signInPauseMs = std::clamp(std::stoi(v), 0, 1000); });
    line.flag("--without-crowd-bounds", [&] { unbounded = true; });
    line.option("--total-mib-per-second", [&](const std::string &v) { totalMib = std::clamp(std::stoi(v), 1, 1024); });
    line.option("--backend", [&](const std::string &v) { backendProgram = QString::fromStdString(v); });
    line.cores("--server-cores", serverCores);
    line.cores("--client-cores", clientCores);
    if (const auto ended = line.parse(argc, argv))
        return *ended;
    veltrana::bench::Verdict verdict("bench_server_crowds");
    if (!line.pin(clientCores, "clients"))
        return 1;
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    // The crowd, then the member, then the batch accounts, then newcomers (a few for the quiet
    // phase, one a second for the others).
    const int member = crowdAccounts, firstBatch = member + 1, firstNewcomer = firstBatch + batchAccounts;
    const int quietNewcomers = 5, newcomers = quietNewcomers + seconds + batchSeconds + 10;
    const auto accounts = veltrana::bench::makeBenchAccounts(data.toStdString(), firstNewcomer + newcomers);
    const auto ownDocument = [&](int account) { return "users/" + accounts.uids[std::size_t(account)] + "/preferences/general"; };
    {
        const BackendServicesOptions options = veltrana::bench::seedingOptions(data.toStdString());
        BackendServices services(options);
        services.serverDocuments().commit(CallerContext::system(),
                                          {Write::set(DocumentPath::parse(ownDocument(member)), Map{{"theme", Value("dark")}})});
    }
    // The accounts of the sign-in phases keep the server's own password hash: a check of theirs
    // costs what a real one does.
    const std::string signInPassword = "bench password";
    const std::string looped = "looped@example.com", signingMember = "member@example.com", owner = "owner@example.com";
    {
        BackendServicesOptions options = veltrana::bench::seedingOptions(data.toStdString());
        options.accounts.passwordHash = PasswordHashParams{};
        BackendServices services(options);
        for (const auto &email : {looped, signingMember, owner}) {
            NewUser user;
            user.email = email;
            user.password = signInPassword;
            services.accounts().createUser(user);
        }
    }

    // The server as deployed (--requests-per-second at its default: BenchBackend raises it),
    // with room for the crowd's sockets on each of its addresses.
    const int perAddress = (crowdAccounts * socketsEach + addresses - 1) / addresses;
    QStringList arguments{QStringLiteral("--requests-per-second"), QStringLiteral("200"),
                          QStringLiteral("--max-connections-per-address"), QString::number(std::max(256, perAddress + 16))};
    if (unbounded)
        arguments << QStringLiteral("--bytes-per-second-per-address") << QString::number(1ll << 40)
                  << QStringLiteral("--bytes-per-second-in-all") << QString::number(1ll << 40);
    else if (totalMib > 0)
        arguments << QStringLiteral("--bytes-per-second-in-all") << QString::number(std::int64_t(totalMib) << 20);
    veltrana::bench::BenchBackend backend(backendProgram, data, arguments, serverCores);
    if (backend.port == 0) {
        verdict.fail("veltrana-backend did not start");
        return verdict.exitCode();
    }
    const auto pid = pid_t(backend.processId());
    const std::uint16_t port = backend.port;
    std::printf("crowd: %d accounts x %d sockets from %d addresses, reads of %d KB, %d at a time, %d s; "
                "batches: %d accounts x %d MB, %d s; per-address and in-all byte bounds %s\n",
                crowdAccounts, socketsEach, addresses, readKb, window, seconds, batchAccounts, batchMb, batchSeconds,
                unbounded ? "at 1 TiB/s (off)" : totalMib > 0 ? "per address at its default, in all as given" : "at their defaults");

    Latencies reads, health, signIn;
    std::vector<std::unique_ptr<Phase>> phases;
    // After what its clients use: it ends (and joins them) first.
    veltrana::bench::IoPool bystanderPool(2);
    double peak = 0;
    // Called once a second while a phase samples, when set.
    std::function<void()> everySecond;
    const auto sampleFor = [&](int ms) {
        const auto start = CrowdSteady::now();
        const auto until = start + std::chrono::milliseconds(ms);
        auto nextSecond = start + std::chrono::seconds(1);
        while (CrowdSteady::now() < until) {
            veltrana::harness::pumpUntil([] { return false; }, 100);
            peak = std::max(peak, veltrana::bench::usageOf(pid).rssMb);
            if (CrowdSteady::now() >= nextSecond) {
                nextSecond += std::chrono::seconds(1);
                if (everySecond)
                    everySecond();
            }
        }
    };
    std::vector<std::string> newcomerEmails;
    for (int i = firstNewcomer; i < firstNewcomer + newcomers; ++i)
        newcomerEmails.push_back("bench" + std::to_string(i) + "@example.com");
    std::size_t nextNewcomer = 0;
    // Runs the bystanders for `ms`, and reports what they measured and the server's CPU.
    const auto measure = [&](const char *name, int ms) {
        // Kept to the end: a client that does not end in time still counts itself out there.
        Phase &phase = *phases.emplace_back(std::make_unique<Phase>());
        phase.running = 3;
        const auto executor = [&] { return asio::make_strand(bystanderPool.ioc); };
        asio::co_spawn(executor(),
                       veltrana::bench::memberReads(port, accounts.refreshTokens[std::size_t(member)], ownDocument(member),
                                                    loopbackAddress(1, 1), phase, reads),
                       asio::detached);
        asio::co_spawn(executor(), veltrana::bench::healthChecks(port, loopbackAddress(1, 2), phase, health), asio::detached);
        const std::size_t take = nextNewcomer == 0 ? quietNewcomers : std::size_t(ms / 1000 + 2);
        std::vector<std::string> emails(newcomerEmails.begin() + std::ptrdiff_t(std::min(nextNewcomer, newcomerEmails.size())),
                                        newcomerEmails.begin() + std::ptrdiff_t(std::min(nextNewcomer + take, newcomerEmails.size())));
        nextNewcomer += take;
        asio::co_spawn(executor(),
                       veltrana::bench::signIns(port, std::move(emails), "bench password", loopbackAddress(1, 3), phase, signIn),
                       asio::detached);
        const double cpuBefore = veltrana::bench::usageOf(pid).cpuSeconds;
        const auto started = CrowdSteady::now();
        peak = 0;
        sampleFor(ms);
        const double cpu = 100 * (veltrana::bench::usageOf(pid).cpuSeconds - cpuBefore) / (veltrana::bench::millisSince(started) / 1000);
        phase.over = true;
        verdict.expect(veltrana::harness::pumpUntil([&] { return phase.running == 0; }, 60'000),
                       std::string(name) + ": the measuring clients did not end within 60 s");
        std::printf("  %s: server CPU %.0f %% of a core, resident memory at the peak %.1f MiB\n", name, cpu, peak);
        const std::string what(name);
        veltrana::bench::printLatencies((what + ": member's read").c_str(), reads.taken());
        veltrana::bench::printLatencies((what + ": /health").c_str(), health.taken());
        veltrana::bench::printLatencies((what + ": newcomer's sign-in").c_str(), signIn.taken());
        for (auto [kind, lost] : {std::pair{"the member's reads", reads.lost.exchange(0)},
                                  std::pair{"/health", health.lost.exchange(0)},
                                  std::pair{"newcomers' sign-ins", signIn.lost.exchange(0)}})
            verdict.expect(lost == 0, what + ": " + kind + ": " + std::to_string(lost) + " unanswered");
    };
    // Starts `sender`'s sockets and waits (up to 120 s) until each has signed in or failed.
    const auto ready = [&](Sender &sender, const char *who) {
        const int all = sender.started();
        veltrana::harness::pumpUntil([&] { return sender.counts.ready + sender.counts.failed >= all; }, 120'000);
        return verdict.expect(sender.counts.ready == all, std::string(who) + ": " + std::to_string(int(sender.counts.ready))
                                                              + " of " + std::to_string(all) + " sockets signed in");
    };

    const double rssBefore = veltrana::bench::usageOf(pid).rssMb;
    verdict.expect(rssBefore > 0, "the server's memory could not be read");
    std::printf("  resident memory before %.1f MiB\n", rssBefore);
    measure("quiet", 3000);

    {
        Sender crowd(2);
        std::vector<std::string> requests;
        for (int a = 0; a < crowdAccounts; ++a)
            requests.push_back(paddedReadText(ownDocument(a), std::size_t(readKb) * 1000));
        for (int a = 0; a < crowdAccounts; ++a)
            for (int s = 0; s < socketsEach; ++s)
                crowd.start(port, accounts.refreshTokens[std::size_t(a)], loopbackAddress(0, 2 + (a * socketsEach + s) % addresses),
                            requests[std::size_t(a)], window);
        if (ready(crowd, "the crowd")) {
            const auto takenNow = [&] { return crowd.counts.answered + crowd.counts.refused; };
            const auto mibOf = [&](long long reads) { return double(reads) * readKb * 1000 / (1024.0 * 1024); };
            const long long before = takenNow();
            // What the crowd took in each second, and in the phase's own seconds (the measuring
            // clients' ending after it does not count).
            std::string bySecond;
            long long lastSecond = before, inPhase = 0;
            everySecond = [&] {
                const long long now = takenNow();
                char piece[32];
                std::snprintf(piece, sizeof piece, " %.1f", mibOf(now - lastSecond));
                bySecond += piece;
                lastSecond = now;
                inPhase = now - before;
            };
            measure("crowd", seconds * 1000);
            everySecond = {};
            std::printf("  crowd: %lld reads taken (%lld refused), %.1f MiB/s from the crowd; MiB in each second:%s\n",
                        inPhase, static_cast<long long>(crowd.counts.refused), mibOf(inPhase) / seconds,
                        bySecond.c_str());
        }
        verdict.expect(crowd.end(), "the crowd's sockets did not end within 30 s");
        verdict.expect(crowd.counts.broken == 0,
                       "the crowd: " + std::to_string(int(crowd.counts.broken)) + " sockets lost their connection");
        sampleFor(settle * 1000);
        std::printf("  resident memory %d s after the crowd %.1f MiB\n", settle, veltrana::bench::usageOf(pid).rssMb);
    }

    if (batchAccounts > 0) {
        Sender batches(1);
        std::vector<std::string> requests;
        requests.reserve(std::size_t(batchAccounts)); // each socket keeps a reference to its own
        for (int b = 0; b < batchAccounts; ++b) {
            const int account = firstBatch + b;
            requests.push_back(batchText("users/" + accounts.uids[std::size_t(account)] + "/preferences", batchMb));
            batches.start(port, accounts.refreshTokens[std::size_t(account)], loopbackAddress(2, 1 + b), requests.back(), 1);
        }
        if (ready(batches, "the batches")) {
            measure("batches", batchSeconds * 1000);
            std::printf("  batches: %lld answered (%lld refused)\n",
                        static_cast<long long>(batches.counts.answered + batches.counts.refused),
                        static_cast<long long>(batches.counts.refused));
            verdict.expect(batches.counts.answered + batches.counts.refused > 0, "the batches: none was answered");
        }
        verdict.expect(batches.end(), "the batch sockets did not end within 30 s");
        verdict.expect(batches.counts.broken == 0,
                       "the batches: " + std::to_string(int(batches.counts.broken)) + " sockets lost their connection");
    }
    // Sign-ins: a crowd of addresses loops on an account while a member signs in once a second,
    // each time from an address he has not used; what counts is how many got in, and how many
    // within 2 s.
    const auto signInPhase = [&](const char *name, const std::string &crowdEmail, const std::string &crowdPassword,
                                 int crowdAddresses, int crowdThird, const std::string &memberEmail, int memberThird) {
        constexpr double kWithinMs = 2000;
        SignInCrowd crowd;
        for (int a = 0; a < crowdAddresses; ++a)
            crowd.start(port, loopbackAddress(crowdThird + a / 250, 1 + a % 250), crowdEmail, crowdPassword, signInPauseMs);
        sampleFor(2000); // the crowd takes the queue first
        const long long crowdBefore = crowd.signedIn() + crowd.refused();
        FirstSignIns member;
        peak = 0;
        const double cpuBefore = veltrana::bench::usageOf(pid).cpuSeconds;
        const auto started = CrowdSteady::now();
        for (int turn = 0; turn < signInSeconds; ++turn) {
            ++member.running;
            asio::co_spawn(asio::make_strand(bystanderPool.ioc),
                           firstSignIn(port, memberEmail, signInPassword, loopbackAddress(memberThird, 1 + turn % 250),
                                       kWithinMs, member),
                           asio::detached);
            sampleFor(1000);
        }
        const double cpu = 100 * (veltrana::bench::usageOf(pid).cpuSeconds - cpuBefore) / (veltrana::bench::millisSince(started) / 1000);
        const long long crowdAnswered = crowd.signedIn() + crowd.refused() - crowdBefore;
        verdict.expect(veltrana::harness::pumpUntil([&] { return member.running == 0; }, 120'000),
                       std::string(name) + ": the member's sign-ins were not answered within 120 s");
        verdict.expect(crowd.end(), std::string(name) + ": the crowd's sockets did not end within 30 s");
        std::lock_guard guard(member.lock);
        std::printf("  %s: %d addresses, each on one connection, %d ms between tries: %lld sign-ins answered in %d s "
                    "(%lld signed in in all); server CPU %.0f %% of a core, resident memory at the peak %.1f MiB\n",
                    name, crowdAddresses, signInPauseMs, crowdAnswered, signInSeconds, crowd.signedIn(), cpu, peak);
        std::printf("  %s: a member's first sign-ins: %d of %d signed in, %d within %.0f ms, %d refused\n", name,
                    member.signedIn, member.attempts, member.withinLimit, kWithinMs, member.refused);
        for (const auto &[message, count] : member.refusals)
            std::printf("  %s:   %d refused with \"%s\"\n", name, count, message.c_str());
        veltrana::bench::printLatencies((std::string(name) + ": first sign-in").c_str(), member.signedInMs);
        verdict.expect(member.unanswered == 0, std::string(name) + ": " + std::to_string(member.unanswered)
                                                   + " of the member's sign-ins went unanswered");
    };
    if (loopingAddresses > 0)
        signInPhase("looping", looped, signInPassword, loopingAddresses, 10, signingMember, 20);
    if (failingAddresses > 0)
        signInPhase("failing", owner, "not the password", failingAddresses, 30, owner, 40);
    return verdict.exitCode();
}
