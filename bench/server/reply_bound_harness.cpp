// What one member's large replies cost everyone else in veltrana-backend.
//
// Starts veltrana-backend (a child process, on a free loopback port, over a temporary data
// folder) whose attacker account holds N documents of S KB in its own preferences (stored
// before the backend starts, as a store filled before any bound on what an account keeps
// would hold them), and three other accounts. First the attacker tries to write W more such
// documents through the client, as any member may try (how many the server takes is
// printed). Then R sockets of the attacker "run" the whole collection and L sockets
// "listen" to it, none of them reading what comes back, for the given seconds; meanwhile
// another member reads one of its own documents again and again, /health is asked, and a
// newcomer signs in with a password once a second. Prints the backend's resident memory
// (before, at its peak during the attack, and the given seconds after the attacking sockets
// are gone), and the latency of the member's reads, of /health and of the sign-ins, before
// and during the attack.
//
// The query may take only the first documents (--limit, as the App listens to the newest of a
// channel). Before the quiet phase one client asks for the attack's query once, as a run or a
// listen (--probe), and reads the whole reply: printed are what came back (the documents, or
// the error that refused it) and how far the server's resident memory rose meanwhile. With
// --groups G the attack is instead one socket of the attacker that listens to G distinct
// queries over the collection (each its own listen group) and reads their results; printed is
// how many listen whole and how many were refused, and why.
// With --tool-comments N the attack is the assistant tools' instead: the attacker's workspace
// holds a task with N comments of --tool-comment-kb KB, and --tool-readers MCP clients holding
// the attacker's grant read the task whole with get_task again and again (the times to the
// first byte and to the last are printed) while --tool-idle more connections on the same
// token ask for it and read nothing.
//
// Fails (exit 1) when the member's reads, /health or a sign-in go unanswered, or the attack
// sockets could not send their requests. Bounded: at most 2000 documents of 1000 KB, 50
// sockets of each kind, 120 s of attack and 120 s of settling; the backend listens on
// loopback only and ends with the harness however it ends.

#include "backend/common/json_codec.h"
#include "backend/engine/mcp/mcp_authorization.h"
#include "backend/engine/workspace_documents.h"
#include "backend/server/backend_services.h"
#include "bench/support/backend_process.h"
#include "bench/support/bench_accounts.h"
#include "bench/support/bystanders.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/harness_frames.h"
#include "bench/support/io_pool.h"
#include "bench/support/loopback_websocket.h"
#include "bench/support/percentile.h"
#include "bench/support/process_usage.h"
#include "bench/support/seeding_options.h"
#include "tools/harness/event_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using ReplySteady = std::chrono::steady_clock;
using namespace veltrana::backend;
using veltrana::bench::Latencies;
using veltrana::bench::openSession;
using veltrana::bench::Phase;
using veltrana::bench::printLatencies;
using veltrana::bench::sendText;

namespace {

constexpr const char *kReplyUsage =
    "Usage: bench_server_replies [options]\n"
    "  What one member's large replies cost everyone else in veltrana-backend: resident memory,\n"
    "  another member's reads, /health and a newcomer's sign-in, before and during an attack of\n"
    "  sockets that run and listen to a large collection without reading.\n"
    "  --documents N     the attacker's stored documents (1..2000, default 200)\n"
    "  --document-kb S   their size in KB (1..1000, default 900)\n"
    "  --writes W        documents of that size the attacker then tries to add as a client (default 20)\n"
    "  --runs R          sockets that run the collection (0..50, default 5)\n"
    "  --listens L       sockets that listen to it (0..50, default 5)\n"
    "  --seconds T       the attack's length (1..120, default 10)\n"
    "  --settle T        seconds after the attack before the last reading (0..120, default 40)\n"
    "  --limit N         the query takes the first N documents (0: all, the default)\n"
    "  --probe KIND      how the one whole reply is asked for: run (default) or listen\n"
    "  --groups G        the attack is one socket listening to G distinct queries instead (0..1000,\n"
    "                    default 0: the running and listening sockets above)\n"
    "  --tool-comments N the assistant tools' attack instead: get_task of a task with N comments\n"
    "                    (0..1000, default 0: the run and listen attack)\n"
    "  --tool-comment-kb S   their size in KB (1..250, default 100)\n"
    "  --tool-idle I     connections that ask for the task and read nothing (0..50, default 8)\n"
    "  --tool-readers N  clients that read it whole again and again (0..8, default 1)\n"
    "  --backend PATH    the veltrana-backend to measure (default: the one built with this harness)\n"
    "  --server-cores LIST   pin the backend to these cores, e.g. 2-3 (default: not pinned)\n"
    "  --client-cores LIST   pin the clients to these cores, e.g. 4-7 (default: not pinned)\n";

std::string frameText(std::int64_t id, const char *type, Map body)
{
    return wire::encodeFrame(wire::Frame{id, type, std::move(body)});
}

// Made outside the coroutines (g++ 12 cannot keep a braced list of pairs of a text and a
// value in a coroutine's frame).
std::string addFrameText(std::int64_t id, const std::string &path, const std::string &text)
{
    return frameText(id, "commit",
                     Map{{"writes", wire::encodeWrites({Write::set(DocumentPath::parse(path), Map{{"text", Value(text)}})})}});
}

// An attacking socket: opens its session, sends its request and never reads again.
asio::awaitable<void> attack(veltrana::bench::LoopbackWebSocket &ws, std::uint16_t port, std::string refreshToken,
                             std::string request, std::atomic<int> &sent, std::atomic<int> &failed)
{
    error_code ec = co_await openSession(ws, port, refreshToken);
    if (!ec)
        ec = co_await sendText(ws, request);
    if (ec)
        ++failed;
    else
        ++sent;
}

// The attacker, as a client, tries to add `count` documents of `bytes` to its preferences.
asio::awaitable<void> clientWrites(std::uint16_t port, std::string refreshToken, std::string collection, int count,
                                   int bytes, std::atomic<int> &accepted, std::atomic<int> &answered)
{
    veltrana::bench::LoopbackWebSocket ws(co_await asio::this_coro::executor);
    if (co_await openSession(ws, port, refreshToken))
        co_return;
    const std::string text(std::size_t(bytes), 'w');
    for (int i = 0; i < count; ++i) {
        const std::int64_t id = 2 + i;
        const std::string request = addFrameText(id, collection + "/added" + std::to_string(i), text);
        if (co_await sendText(ws, request))
            co_return;
        beast::flat_buffer buffer;
        error_code ec;
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        const auto data = buffer.data();
        const std::string_view reply(static_cast<const char *>(data.data()), data.size());
        ++answered;
        if (reply.find("\"type\":\"error\"") == std::string_view::npos)
            ++accepted;
    }
}

// What came back for one request or listen: documents (as the pieces of the result came),
// bytes of its frames, whether the last piece came, or why it was refused.
struct ResultOutcome
{
    long long documents = 0;
    long long bytes = 0;
    bool whole = false;
    std::string refused; // "<code>: <message>"
};

// Notes one frame of the server in `outcomes` (keyed by request id, or listen id).
void noteResultFrame(std::string_view text, std::map<std::int64_t, ResultOutcome> &outcomes)
{
    const wire::Frame frame = wire::decodeFrame(text, std::numeric_limits<std::size_t>::max());
    const bool listenFrame = frame.type == wire::frame_types::kListenResult || frame.type == wire::frame_types::kListenError;
    const std::int64_t id = listenFrame ? frame.integerField("listen") : frame.id;
    auto found = outcomes.find(id);
    if (found == outcomes.end() || found->second.whole || !found->second.refused.empty())
        return;
    ResultOutcome &outcome = found->second;
    if (frame.type == wire::frame_types::kError || frame.type == wire::frame_types::kListenError) {
        outcome.refused = frame.stringField("code") + ": " + frame.stringField("message");
        return;
    }
    const Value *result = frame.body.find("result");
    if (!result || !result->isMap())
        return; // a listen's own reply, before its first result
    outcome.bytes += std::int64_t(text.size());
    if (const Value *documents = result->asMap().find("documents"))
        outcome.documents += std::int64_t(documents->asArray().size());
    outcome.whole = !wire::hasMorePieces(frame);
}

bool settled(const std::map<std::int64_t, ResultOutcome> &outcomes)
{
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const auto &entry) { return entry.second.whole || !entry.second.refused.empty(); });
}

// What a reader of results found: `outcomes` may be read once `done` holds (`failed`: the
// socket ended first); `ended` once its coroutine is over.
struct ResultReader
{
    std::map<std::int64_t, ResultOutcome> outcomes;
    std::atomic<bool> done{false}, failed{false}, ended{false};
};

// Sends `requests` (each with its id) on a session of `refreshToken` and reads until every
// one has its whole result or its refusal, then keeps reading (and dropping) what else comes
// until the socket closes.

asio::awaitable<void> readResults(veltrana::bench::LoopbackWebSocket &ws, std::uint16_t port, std::string refreshToken,
                                  std::vector<std::pair<std::int64_t, std::string>> requests, ResultReader &reader)
{
    auto &outcomes = reader.outcomes;
    auto &done = reader.done;
    ws.read_message_max(std::uint64_t(1) << 31);
    error_code ec = co_await openSession(ws, port, refreshToken);
    for (std::size_t i = 0; i < requests.size() && !ec; ++i)
        ec = co_await sendText(ws, requests[i].second);
    beast::flat_buffer buffer;
    while (!ec) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        if (!done) {
            const auto data = buffer.data();
            noteResultFrame(std::string_view(static_cast<const char *>(data.data()), data.size()), outcomes);
            if (settled(outcomes))
                done = true;
        }
        buffer.consume(buffer.size());
    }
    if (!done) {
        reader.failed = true;
        done = true;
    }
    reader.ended = true;
}

// Closes a reader's socket and waits (up to 10 s) for its coroutine to end.
bool endReader(veltrana::bench::LoopbackWebSocket &ws, const ResultReader &reader)
{
    asio::post(ws.get_executor(), [&ws] { beast::get_lowest_layer(ws).close(); });
    return veltrana::harness::pumpUntil([&] { return bool(reader.ended); }, 10'000);
}

// The attacker's grant to the assistant tools, made in the store before the backend starts:
// its access token.
std::string grantToolAccess(BackendServices &services, const std::string &uid)
{
    // RFC 7636 appendix B.
    const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
    const std::string redirect = "http://127.0.0.1/callback";
    const auto client = registerMcpClient(services.serverDocuments(), services.clock(), "Bench Tool", {redirect});
    const Map approved = services.mcpAuthorization().approve(
        uid, Map{{"clientId", Value(client.id)}, {"redirectUri", Value(redirect)},
                 {"codeChallenge", Value("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")},
                 {"codeChallengeMethod", Value("S256")}, {"scope", Value("projects:read")},
                 {"workspaceIds", Value(Array{Value("wsb")})}, {"state", Value("s")}});
    const std::string to = approved.find("redirectTo")->asString();
    const auto at = to.find("code=") + 5;
    const std::string code = to.substr(at, to.find('&', at) - at);
    const Value tokens = services.mcpAuthorization().token({{"grant_type", "authorization_code"},
                                                            {"code", code},
                                                            {"redirect_uri", redirect},
                                                            {"client_id", client.id},
                                                            {"code_verifier", verifier}});
    return tokens.asMap().find("access_token")->asString();
}

// The attacker's workspace "wsb" with the project "pb" and its task "tb" of `comments`
// comments of `bytes` each.
void seedToolTask(BackendServices &services, const std::string &uid, int comments, int bytes)
{
    DocumentStore &store = services.serverDocuments();
    const Timestamp now = Timestamp::fromMillis(1'700'000'000'000);
    const std::vector<std::string> project{"workspaces", "wsb", "projects", "pb"};
    std::vector<std::string> task = project;
    task.insert(task.end(), {"tasks", "tb"});
    store.commit(CallerContext::system(),
                 {Write::set(workspaceDocumentPath("wsb"),
                             newWorkspaceDocument("wsb", "Bench", {uid, "owner", std::string("Bench"), std::nullopt, std::nullopt},
                                                  {}, now)),
                  Write::set(DocumentPath::fromSegments(project),
                             Map{{"id", Value("pb")}, {"workspaceId", Value("wsb")}, {"name", Value("Logs")},
                                 {"columns", Value(Array{Value(Map{{"id", Value("todo")}, {"title", Value("To do")}})})},
                                 {"createdBy", Value(uid)}, {"createdAt", Value(now)}}),
                  Write::set(DocumentPath::fromSegments(task),
                             Map{{"id", Value("tb")}, {"projectId", Value("pb")}, {"workspaceId", Value("wsb")},
                                 {"title", Value("Logs")}, {"columnId", Value("todo")}, {"order", Value(1024.0)},
                                 {"createdBy", Value(uid)}, {"createdAt", Value(now)}})});
    const std::string text(std::size_t(bytes), 'l');
    for (int first = 0; first < comments; first += 10) {
        std::vector<Write> batch;
        for (int i = first; i < std::min(comments, first + 10); ++i) {
            std::vector<std::string> path = task;
            path.insert(path.end(), {"comments", "c" + std::to_string(i)});
            batch.push_back(Write::set(DocumentPath::fromSegments(path),
                                       Map{{"id", Value("c" + std::to_string(i))}, {"taskId", Value("tb")},
                                           {"workspaceId", Value("wsb")}, {"authorId", Value(uid)},
                                           {"text", Value(text)}, {"createdAt", Value(now)}}));
        }
        store.commit(CallerContext::system(), batch);
    }
}

std::string toolCallText(const std::string &accessToken)
{
    const std::string body = toJsonText(Value(Map{
        {"jsonrpc", Value("2.0")}, {"id", Value(1)}, {"method", Value("tools/call")},
        {"params", Value(Map{{"name", Value("get_task")},
                             {"arguments", Value(Map{{"workspaceId", Value("wsb")}, {"projectId", Value("pb")},
                                                     {"taskId", Value("tb")}})}})}}));
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " + accessToken
           + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Asks for the task; with `read`, reads the reply to its end (the times to its first byte and
// to its last into `first` and `whole`, its size into `bytes`); without, holds the connection
// and reads nothing until the phase is over.
asio::awaitable<void> toolCall(std::uint16_t port, std::string request, bool read, veltrana::bench::Phase &phase,
                               Latencies &first, Latencies &whole, std::atomic<std::int64_t> &bytes)
{
    const veltrana::bench::LeavingPhase leaving{phase};
    asio::steady_timer pause(co_await asio::this_coro::executor);
    do {
        const auto started = ReplySteady::now();
        beast::tcp_stream stream(co_await asio::this_coro::executor);
        error_code ec = co_await veltrana::bench::connectLoopback(stream, port, {});
        if (!ec)
            co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            ++first.lost;
            co_return;
        }
        if (!read) {
            while (!phase.over) {
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            co_return;
        }
        std::vector<char> sink(256 * 1024);
        std::int64_t got = 0;
        for (;;) {
            const std::size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
            if (got == 0 && n > 0)
                first.add(started);
            got += std::int64_t(n);
            if (ec)
                break;
        }
        if (got == 0)
            ++first.lost;
        else
            whole.add(started);
        bytes = got;
    } while (!phase.over);
}

} // namespace

int main(int argc, char **argv)
{
    int documents = 200, documentKb = 900, writes = 20, runs = 5, listens = 5, seconds = 10, settle = 40;
    int limit = 0, groups = 0;
    bool probeListens = false;
    int toolComments = 0, toolCommentKb = 100, toolIdle = 8, toolReaders = 1;
    QString backendProgram = QStringLiteral(VELTRANA_BACKEND_EXECUTABLE);
    std::optional<cpu_set_t> serverCores, clientCores;
    veltrana::bench::HarnessCommandLine line("bench_server_replies", kReplyUsage);
    line.option("--documents", [&](const std::string &v) { documents = std::clamp(std::stoi(v), 1, 2000); });
    line.option("--document-kb", [&](const std::string &v) { documentKb = std::clamp(std::stoi(v), 1, 1000); });
    line.option("--writes", [&](const std::string &v) { writes = std::clamp(std::stoi(v), 0, 2000); });
    line.option("--runs", [&](const std::string &v) { runs = std::clamp(std::stoi(v), 0, 50); });
    line.option("--listens", [&](const std::string &v) { listens = std::clamp(std::stoi(v), 0, 50); });
    line.option("--seconds", [&](const std::string &v) { seconds = std::clamp(std::stoi(v), 1, 120); });
    line.option("--settle", [&](const std::string &v) { settle = std::clamp(std::stoi(v), 0, 120); });
    line.option("--limit", [&](const std::string &v) { limit = std::clamp(std::stoi(v), 0, 100000); });
    line.option("--groups", [&](const std::string &v) { groups = std::clamp(std::stoi(v), 0, 1000); });
    line.option("--probe", [&](const std::string &v) {
        if (v != "run" && v != "listen")
            throw std::invalid_argument("run or listen");
        probeListens = v == "listen";
    });
    line.option("--tool-comments", [&](const std::string &v) { toolComments = std::clamp(std::stoi(v), 0, 1000); });
    line.option("--tool-comment-kb", [&](const std::string &v) { toolCommentKb = std::clamp(std::stoi(v), 1, 250); });
    line.option("--tool-idle", [&](const std::string &v) { toolIdle = std::clamp(std::stoi(v), 0, 50); });
    line.option("--tool-readers", [&](const std::string &v) { toolReaders = std::clamp(std::stoi(v), 0, 8); });
    line.option("--backend", [&](const std::string &v) { backendProgram = QString::fromStdString(v); });
    line.cores("--server-cores", serverCores);
    line.cores("--client-cores", clientCores);
    if (const auto ended = line.parse(argc, argv))
        return *ended;
    if (!line.pin(clientCores, "clients"))
        return 1;
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    // 0: the attacker, 1: the member, 2 and on: newcomers.
    const int newcomers = 2 * (seconds + 10);
    const auto accounts = veltrana::bench::makeBenchAccounts(data.toStdString(), 2 + newcomers);
    std::vector<std::string> newcomerEmails;
    for (int i = 0; i < newcomers; ++i)
        newcomerEmails.push_back("bench" + std::to_string(2 + i) + "@example.com");
    const std::string preferences = "users/" + accounts.uids[0] + "/preferences";
    const std::string memberDocument = "users/" + accounts.uids[1] + "/preferences/general";
    std::string toolToken;
    {
        const BackendServicesOptions options = veltrana::bench::seedingOptions(data.toStdString());
        BackendServices services(options);
        const std::string text(std::size_t(documentKb) * 1000, 'x');
        for (int first = 0; first < documents; first += 10) {
            std::vector<Write> batch;
            for (int i = first; i < std::min(documents, first + 10); ++i)
                batch.push_back(Write::set(DocumentPath::parse(preferences + "/d" + std::to_string(i)), Map{{"text", Value(text)}}));
            services.serverDocuments().commit(CallerContext::system(), batch);
        }
        services.serverDocuments().commit(CallerContext::system(),
                                          {Write::set(DocumentPath::parse(memberDocument), Map{{"theme", Value("dark")}})});
        if (toolComments > 0) {
            seedToolTask(services, accounts.uids[0], toolComments, toolCommentKb * 1000);
            toolToken = grantToolAccess(services, accounts.uids[0]);
        }
    }
    veltrana::bench::BenchBackend backend(
        backendProgram, data,
        {QStringLiteral("--max-connections-per-account"), QStringLiteral("200"), QStringLiteral("--max-connections-per-address"),
         QStringLiteral("100000")},
        serverCores);
    if (backend.port == 0)
        return 1;
    const auto pid = pid_t(backend.processId());
    const std::uint16_t port = backend.port;
    if (groups > 0)
        std::printf("%d documents of %d KB stored; one socket listening to %d distinct queries for %d s\n", documents,
                    documentKb, groups, seconds);
    else
        std::printf("%d documents of %d KB stored; %d running and %d listening sockets for %d s\n", documents, documentKb,
                    runs, listens, seconds);
    // The attack's query; a group's listen takes a limit of its own (each at least the documents
    // the query would take), so that every group holds the same result.
    Query query = Query::collection(CollectionPath::parse(preferences));
    if (limit > 0)
        query = query.limit(limit);
    const int groupLimit = limit > 0 ? limit : documents + writes;

    veltrana::bench::IoPool pool(2);
    std::atomic<int> accepted{0}, answered{0};
    asio::co_spawn(asio::make_strand(pool.ioc),
                   clientWrites(port, accounts.refreshTokens[0], preferences, writes, documentKb * 1000, accepted, answered),
                   asio::detached);
    veltrana::harness::pumpUntil([&] { return answered >= writes; }, 120'000);
    std::printf("  the attacker's writes as a client: %d of %d taken\n", int(accepted), writes);

    Latencies reads, health, signIn;
    double peak = 0;
    const auto sampleFor = [&](int ms) {
        const auto until = ReplySteady::now() + std::chrono::milliseconds(ms);
        while (ReplySteady::now() < until) {
            veltrana::harness::pumpUntil([] { return false; }, 100);
            peak = std::max(peak, veltrana::bench::usageOf(pid).rssMb);
        }
    };
    Phase quiet, attacked;
    std::size_t newcomer = 0;
    const auto measure = [&](Phase &phase) {
        phase.running = 3;
        asio::co_spawn(asio::make_strand(pool.ioc),
                       veltrana::bench::memberReads(port, accounts.refreshTokens[1], memberDocument, {}, phase, reads), asio::detached);
        asio::co_spawn(asio::make_strand(pool.ioc), veltrana::bench::healthChecks(port, {}, phase, health), asio::detached);
        // Each phase its own newcomers.
        std::vector<std::string> emails(newcomerEmails.begin() + std::ptrdiff_t(newcomer), newcomerEmails.end());
        newcomer = newcomerEmails.size() / 2;
        asio::co_spawn(asio::make_strand(pool.ioc), veltrana::bench::signIns(port, std::move(emails), "bench password", {}, phase, signIn), asio::detached);
    };
    // Ends a phase once its clients have had their last answers.
    const auto end = [&](Phase &phase) {
        phase.over = true;
        const auto until = ReplySteady::now() + std::chrono::seconds(60);
        while (phase.running > 0 && ReplySteady::now() < until)
            sampleFor(100);
        if (phase.running > 0) {
            std::printf("  the measuring clients did not end within 60 s\n");
            return false;
        }
        return true;
    };

    bool ok = true;
    // The one whole reply, read by a client that takes it as fast as it comes.
    {
        const double start = veltrana::bench::usageOf(pid).rssMb;
        veltrana::bench::IoPool pool(1);
        auto ws = std::make_unique<veltrana::bench::LoopbackWebSocket>(asio::make_strand(pool.ioc));
        ResultReader reader;
        reader.outcomes[2] = {};
        const std::string request = frameText(2, probeListens ? "listen" : "run", Map{{"query", wire::encodeQuery(query)}});
        asio::co_spawn(ws->get_executor(), readResults(*ws, port, accounts.refreshTokens[0], {{2, request}}, reader),
                       asio::detached);
        peak = start;
        const auto until = ReplySteady::now() + std::chrono::seconds(120);
        while (!reader.done && ReplySteady::now() < until)
            sampleFor(20);
        const bool came = reader.done;
        ok = endReader(*ws, reader) && ok;
        const ResultOutcome &outcome = reader.outcomes[2];
        if (!came || reader.failed) {
            std::printf("  the largest reply (%s): %s\n", probeListens ? "listen" : "run",
                        reader.failed ? "the connection ended before it came" : "not whole within 120 s");
            ok = false;
        } else if (!outcome.refused.empty()) {
            std::printf("  the largest reply (%s): refused, %s\n", probeListens ? "listen" : "run", outcome.refused.c_str());
        } else {
            std::printf("  the largest reply (%s): %lld documents, %.1f MiB\n", probeListens ? "listen" : "run",
                        outcome.documents, double(outcome.bytes) / (1024 * 1024));
        }
        std::printf("  resident memory during the largest reply  %.1f -> %.1f MiB at its peak\n", start, peak);
        ws.reset(); // before the pool its socket belongs to
    }

    const auto before = veltrana::bench::usageOf(pid);
    std::printf("  resident memory before      %8.1f MiB\n", before.rssMb);
    measure(quiet);
    sampleFor(3000);
    ok = end(quiet) && ok;
    printLatencies("member's read, quiet", reads.taken());
    printLatencies("/health, quiet", health.taken());
    printLatencies("newcomer's sign-in, quiet", signIn.taken());

    ok = ok && reads.lost == 0 && health.lost == 0 && signIn.lost == 0;
    if (toolComments > 0) {
        std::printf("  the tool attack: get_task of %d comments of %d KB, read whole again and again by %d, and %d "
                    "connections that read nothing\n",
                    toolComments, toolCommentKb, toolReaders, toolIdle);
        auto attackers = std::make_unique<veltrana::bench::IoPool>(2);
        Phase tools;
        Latencies first, whole, unusedFirst, unusedWhole;
        std::atomic<std::int64_t> bytes{0};
        const std::string request = toolCallText(toolToken);
        tools.running = toolReaders + toolIdle;
        for (int i = 0; i < toolReaders; ++i)
            asio::co_spawn(asio::make_strand(attackers->ioc), toolCall(port, request, true, tools, first, whole, bytes),
                           asio::detached);
        for (int i = 0; i < toolIdle; ++i)
            asio::co_spawn(asio::make_strand(attackers->ioc),
                           toolCall(port, request, false, tools, unusedFirst, unusedWhole, bytes), asio::detached);
        peak = 0;
        measure(attacked);
        sampleFor(seconds * 1000);
        tools.over = true;
        ok = end(attacked) && ok;
        ok = end(tools) && ok;
        attackers.reset();
        std::printf("  resident memory at the peak %8.1f MiB\n", peak);
        std::printf("  the tool's reply            %8.1f MB\n", double(bytes) / 1e6);
        printLatencies("tool reply, first byte", first.taken());
        printLatencies("tool reply, whole", whole.taken());
        printLatencies("member's read, attacked", reads.taken());
        printLatencies("/health, attacked", health.taken());
        printLatencies("newcomer's sign-in, attacked", signIn.taken());
        if (first.lost) {
            std::printf("  %d tool calls got nothing\n", int(first.lost));
            ok = false;
        }
        sampleFor(settle * 1000);
        std::printf("  resident memory %3d s after the attack  %8.1f MiB\n", settle, veltrana::bench::usageOf(pid).rssMb);
        return ok && reads.lost == 0 && health.lost == 0 && signIn.lost == 0 ? 0 : 1;
    }
    {
        auto attackers = std::make_unique<veltrana::bench::IoPool>(2);
        std::vector<std::unique_ptr<veltrana::bench::LoopbackWebSocket>> sockets;
        std::atomic<int> sent{0}, failed{0};
        const auto whole = wire::encodeQuery(query);
        ResultReader groupReader;
        if (groups > 0) {
            std::vector<std::pair<std::int64_t, std::string>> requests;
            for (int i = 0; i < groups; ++i) {
                const std::int64_t id = 2 + i;
                groupReader.outcomes[id] = {};
                requests.emplace_back(id, frameText(id, "listen",
                                                    Map{{"query", wire::encodeQuery(query.limit(groupLimit + i))}}));
            }
            sockets.push_back(std::make_unique<veltrana::bench::LoopbackWebSocket>(asio::make_strand(attackers->ioc)));
            asio::co_spawn(sockets.back()->get_executor(),
                           readResults(*sockets.back(), port, accounts.refreshTokens[0], std::move(requests), groupReader),
                           asio::detached);
        }
        for (int i = 0; groups == 0 && i < runs + listens; ++i) {
            sockets.push_back(std::make_unique<veltrana::bench::LoopbackWebSocket>(asio::make_strand(attackers->ioc)));
            asio::co_spawn(sockets.back()->get_executor(),
                           attack(*sockets.back(), port, accounts.refreshTokens[0],
                                  frameText(2, i < runs ? "run" : "listen", Map{{"query", whole}}), sent, failed),
                           asio::detached);
        }
        peak = 0;
        measure(attacked);
        sampleFor(seconds * 1000);
        ok = end(attacked) && ok;
        if (groups > 0 && !veltrana::harness::pumpUntil([&] { return bool(groupReader.done); }, 60'000)) {
            std::printf("  listen groups: not all whole or refused 60 s after the attack\n");
            ok = false;
        } else if (groups > 0) {
            int listening = 0, refused = 0;
            std::string why;
            for (const auto &[id, outcome] : groupReader.outcomes) {
                listening += outcome.whole ? 1 : 0;
                refused += outcome.refused.empty() ? 0 : 1;
                if (why.empty())
                    why = outcome.refused;
            }
            std::printf("  listen groups: %d of %d whole, %d refused%s%s\n", listening, groups, refused,
                        why.empty() ? "" : ", first: ", why.c_str());
            if (groupReader.failed) {
                std::printf("  the listening socket's connection ended\n");
                ok = false;
            }
        } else if (sent + failed < runs + listens || failed > 0) {
            std::printf("  %d of %d attacking sockets sent their request\n", int(sent), runs + listens);
            ok = false;
        }
        if (groups > 0)
            ok = endReader(*sockets.front(), groupReader) && ok;
        attackers->ioc.stop();
        sockets.clear(); // dropped without a word
        attackers.reset();
    }
    std::printf("  resident memory at the peak %8.1f MiB\n", peak);
    printLatencies("member's read, attacked", reads.taken());
    printLatencies("/health, attacked", health.taken());
    printLatencies("newcomer's sign-in, attacked", signIn.taken());
    sampleFor(settle * 1000);
    std::printf("  resident memory %3d s after the attack  %8.1f MiB\n", settle, veltrana::bench::usageOf(pid).rssMb);
    if (reads.lost || health.lost || signIn.lost) {
        std::printf("  LOST: %d reads, %d /health, %d sign-ins unanswered\n", int(reads.lost), int(health.lost),
                    int(signIn.lost));
        ok = false;
    }
    return ok ? 0 : 1;
}
