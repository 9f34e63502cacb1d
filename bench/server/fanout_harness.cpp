// Message delivery of veltrana-backend beside redis-server, in one run, with load generators
// on Asio (so that the clients are cheap next to what they measure).
//
// Two references, each a redis-server of its own: "redis pub/sub" publishes each message from
// memory (PUBLISH, nothing kept), and "redis durable" keeps each message as it publishes it
// (MULTI; SET; PUBLISH; EXEC, its append-only file flushed every second: appendonly yes,
// appendfsync everysec, about as durable as SQLite's WAL with synchronous=NORMAL). The backend
// pays a durable commit per message; the second reference pays redis's.
//
// Rounds, each against the backend and then against each reference:
//   clients   N conversations, one listening and one sending connection each; messages at a
//             fixed total rate, round-robin. Each conversation is a channel of its user's own
//             workspace, and each message an ordinary one, written where the desktop program
//             writes it and judged by the same access rules (bench_conversations.h); the
//             listener follows the channel's latest 20 messages. Redis: a subscriber and a
//             publisher per channel.
//   shared    one conversation with L listening connections and one sender, at each of
//             the given rates. Redis: L subscribers of one channel.
//   idle      the clients round with A active conversations, alone and then beside I idle
//             connections (signed in, each listening to a silent conversation of its own):
//             backend CPU per message in both (backend only).
// Latency is from just before a message is sent to its arrival at a listener, over every
// listener; "sent" is taken once the frame or command is made, just before it is handed to its
// connection. The arrival is taken alike for both servers: as the socket read that completed the
// message returns, before the generator looks at its bytes. Both servers' listeners are read
// the same way, once signed in or subscribed: by one thread of their own with epoll and plain
// recv() (listener_poll.h, none of Asio's executors, strands and coroutine resumptions per
// read), and each whole message found in place (a WebSocket frame's few header bytes, a RESP
// line's end) with its number (a search for the key before it), with no parsing of the JSON, no
// copy of a frame and no allocation per frame; whether it was sent is a look at a table without
// a lock. The senders and the connections' set-up stay on Asio. With a thousand listeners on
// one generator core, what the generator spends on each frame adds up along a burst: the k-th
// listener read gets its time after the k-1 before it, so a reader that cost more for one
// server's frames would charge that server a later arrival. Each round therefore prints the
// generator's processor time per delivery (its threads' CPU over the deliveries, sending
// included): for the shared round, compare it between the servers before comparing their
// latencies. Even read this way a delivery costs one generator core about as much as it costs
// a server to write one (mostly the kernel's receiving), so a shared round's spread (p50 less
// the first arrival) shows the generator's reading as much as the server's writing. The p50 of
// each message's first arrival (at whichever listener read it first) is the server's own time
// from a message to its first delivery, apart from the reading along the fan-out.
// Each round prints p50/p99/max, what was lost, the server's CPU seconds, its RSS at the end
// and how much of it came after the first message,
// the generator's own CPU use, the mean size of a frame bringing one message to a listener,
// the server's page faults per message and the kernel's share of its processor time (where a
// server's cost swings between rounds of the same work), and the backend-to-reference ratios. Redis's subscribers get payloads as large as the
// backend's frames of the same round, so that both servers move as many bytes.
//
// On a shared machine the same server's processor time for the same round can vary twofold
// from one round to the next (the machine's speed drifts over minutes). --repeat runs the
// clients round as several pairs, the backend and the references back to back, every other
// pair the references first (a side that always ran first or last would carry what the
// machine did before or after it); it prints the load before each pair and each pair's
// ratios, then both servers' totals over all pairs, and the medians with their lowest and
// highest pair, also by order. Short rounds (--seconds 3) in turn cancel the drift best.
//
// The servers listen on loopback only, and end with the harness however it ends
// (server_process.h). Cores: by default the servers and the generator share every core
// the harness may use; --server-cores and --generator-cores keep them apart (sharing, the
// scheduler moves a woken client onto the core of the server that woke it and preempts
// the server there, so the server's cost depends on where the generator's threads run).
//
// The shared round is one account's: a user of its own (in no other round) signs in on L
// listening connections and one sending connection, each listener following the latest 20
// documents of that user's users/{uid}/conversationReads, where the sender writes each
// message (the fan-out path is the one a workspace channel's messages take). One account
// takes more connections than the backend allows by default (10), so when the shared round
// is run the backend starts with --max-connections-per-account max(10, L + 1), said in the
// header of the results. Every round's backend also starts with the bounds per address and
// of listeners per user raised (all connections come from 127.0.0.1) and an hour to sign in.
//
// A round whose connections were not all ready, or that lost a delivery, fails the run: the
// harness says why on stderr and ends with 1 (as it does when a server does not start, or
// when its processor time or memory cannot be read), so a row of figures over lost work is
// never taken for a result.
//
// redis-server must be on the PATH for the references (scripts/bench-delivery installs it);
// --skip-reference runs without them.

#include "backend/common/wire/frame.h"
#include "bench/support/backend_process.h"
#include "bench/support/bench_accounts.h"
#include "bench/support/bench_conversations.h"
#include "bench/support/frame_text.h"
#include "bench/support/harness_frames.h"
#include "bench/support/io_pool.h"
#include "bench/support/listener_poll.h"
#include "bench/support/machine_gauge.h"
#include "bench/support/loopback_websocket.h"
#include "bench/support/percentile.h"
#include "bench/support/process_usage.h"
#include "bench/support/server_frames.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/verdict.h"
#include "tools/harness/event_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/read.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <numeric>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace veltrana::backend;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Steady = std::chrono::steady_clock;
using veltrana::bench::forEachNumberAfter;
using veltrana::bench::IoPool;
using veltrana::bench::ownCpuSeconds;
using veltrana::bench::percentile;
using veltrana::bench::Usage;
using veltrana::bench::usageOf;

namespace {

constexpr const char *kFanoutUsage =
    "Usage: bench_server_fanout [options]\n"
    "  Delivery of veltrana-backend beside redis-server publishing from memory and redis-server\n"
    "  keeping every message (append-only file flushed every second), one run; ends with 1 when\n"
    "  a connection was not ready, a delivery was lost or a figure could not be taken.\n"
    "  --clients N          conversations of the clients round (1000)\n"
    "  --rate R             messages per second of the clients and idle rounds (200)\n"
    "  --listeners L        listeners of the shared conversation (1000)\n"
    "  --shared-rates A,B   messages per second of the shared rounds (1,10,50)\n"
    "  --active A           active conversations of the idle round (100)\n"
    "  --idle I             idle connections of the idle round (2000)\n"
    "  --seconds S          sending time per round (10)\n"
    "  --threads T          the generator's Asio threads (4)\n"
    "  --rounds LIST        of clients,shared,idle (all)\n"
    "  --repeat N           the clients round N times, backend and references in turn, every other\n"
    "                       pair the references first; the load before each pair, each pair's\n"
    "                       ratios, then the totals and the medians with their spread (1); before\n"
    "                       each pair, how fast the servers' core is at the moment (machine_gauge.h)\n"
    "  --warm-up S          with --repeat, each server's one round of S seconds before the pairs,\n"
    "                       shown but not counted (5; 0: none)\n"
    "  --io-threads N       the backend's network threads (its own choice)\n"
    "  --server-cores LIST  pin the servers to these cores, e.g. 2-3 (default: not pinned); each round\n"
    "                       then also shows how fast the first of them was while it ran\n"
    "  --generator-cores LIST  pin this process to these cores, e.g. 4-7 (default: not pinned)\n"
    "  --skip-reference     no redis rounds (neither reference)\n"
    "  --backend PATH       the veltrana-backend to measure (default: this build's)\n"
    "  --help               this text\n";

// ---- processes ---------------------------------------------------------------------------

using veltrana::bench::ServerProcess;

// The cores of the servers, when the user named them (--server-cores).
std::optional<cpu_set_t> g_serverCores;

std::uint16_t freePort()
{
    asio::io_context ioc;
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// ---- measuring ---------------------------------------------------------------------------

// Every message of the run, in every round and to every server, has a number of its own: a
// round that used its predecessor's numbers again would rewrite the documents (and redis's keys)
// the last round made, and measure an edit instead of a new message.
std::int64_t g_nextMessageNumber = 0;

// The first number of a round of `messages` messages.
std::int64_t takeMessageNumbers(std::int64_t messages)
{
    const std::int64_t first = g_nextMessageNumber;
    g_nextMessageNumber += messages;
    return first;
}

struct Recorder
{
    std::mutex mutex;
    const std::int64_t firstNumber;
    // By message id (the round's own count from 0; a message's number less the round's first,
    // see id()): when it was sent (0: not yet). Read without the lock by every reader.
    const std::unique_ptr<std::atomic<std::int64_t>[]> sentNs;
    // By message id: its earliest arrival at any listener (0: none yet), so the server's own
    // time to its first delivery shows apart from the generator's reading along a fan-out.
    const std::unique_ptr<std::atomic<std::int64_t>[]> firstArrivalNs;
    const std::size_t sentCount;
    std::vector<double> latenciesMs;
    std::vector<double> firstHalf, secondHalf;
    std::int64_t half = 0;
    std::atomic<std::int64_t> receipts{0};
    // Messages a listener never got on their own because a later whole result had already
    // moved past them (a listener that fell behind gets the latest result, not a queue):
    // not lost, and without a latency.
    std::atomic<std::int64_t> superseded{0};
    // The listener updates that carried messages: how many, and their bytes (to size the
    // reference's payloads like the backend's frames).
    std::atomic<std::int64_t> updates{0}, updateBytes{0};

    // For a round of `messages` messages, numbered from `firstNumber`.
    Recorder(std::int64_t messages, std::int64_t firstNumber)
        : firstNumber(firstNumber)
        , sentNs(std::make_unique<std::atomic<std::int64_t>[]>(std::size_t(messages)))
        , firstArrivalNs(std::make_unique<std::atomic<std::int64_t>[]>(std::size_t(messages)))
        , sentCount(std::size_t(messages))
    {
        reset();
    }
    // Before the round's first message: none sent, none received.
    void reset()
    {
        std::lock_guard lock(mutex);
        updates = 0;
        updateBytes = 0;
        for (std::size_t i = 0; i < sentCount; ++i) {
            sentNs[i].store(0, std::memory_order_relaxed);
            firstArrivalNs[i].store(0, std::memory_order_relaxed);
        }
        latenciesMs.clear();
        firstHalf.clear();
        secondHalf.clear();
        half = std::int64_t(sentCount) / 2;
        receipts = 0;
        superseded = 0;
    }
    void sent(std::int64_t id)
    {
        sentNs[std::size_t(id)].store(Steady::now().time_since_epoch().count(), std::memory_order_release);
    }
    // Message `id` arrived at `arrivedNs` (taken as the read that completed it returned).
    void received(std::int64_t id, std::int64_t arrivedNs)
    {
        const std::int64_t sentAt = sentAtNs(id);
        if (sentAt == 0)
            return;
        const double ms = double(arrivedNs - sentAt) / 1e6;
        std::atomic<std::int64_t> &first = firstArrivalNs[std::size_t(id)];
        for (std::int64_t seen = first.load(std::memory_order_relaxed); seen == 0 || arrivedNs < seen;)
            if (first.compare_exchange_weak(seen, arrivedNs, std::memory_order_relaxed))
                break;
        std::lock_guard lock(mutex);
        latenciesMs.push_back(ms);
        (id < half ? firstHalf : secondHalf).push_back(ms);
        ++receipts;
    }
    // From each message's sending to its first arrival, in milliseconds (messages that arrived).
    std::vector<double> firstArrivalsMs() const
    {
        std::vector<double> out;
        for (std::size_t i = 0; i < sentCount; ++i) {
            const std::int64_t sentAt = sentNs[i].load(std::memory_order_acquire);
            const std::int64_t first = firstArrivalNs[i].load(std::memory_order_relaxed);
            if (sentAt != 0 && first != 0)
                out.push_back(double(first - sentAt) / 1e6);
        }
        return out;
    }
    // Whether `id` is one of this round's messages, already sent.
    bool wasSent(std::int64_t id) const { return sentAtNs(id) != 0; }
    // The id of the message numbered `number` (outside the round's ids when an earlier round
    // sent it).
    std::int64_t id(std::int64_t number) const { return number - firstNumber; }
    std::int64_t number(std::int64_t id) const { return firstNumber + id; }

private:
    std::int64_t sentAtNs(std::int64_t id) const
    {
        return id >= 0 && std::size_t(id) < sentCount ? sentNs[std::size_t(id)].load(std::memory_order_acquire) : 0;
    }
};

// The time a reader takes as a read returns, before it looks at the bytes.
std::int64_t arrivalNs()
{
    return Steady::now().time_since_epoch().count();
}

// Which of the round's messages a listener's conversation gets: every `stride`-th, from `first`.
struct MessageShare
{
    std::int64_t stride = 1;
    std::int64_t first = 0;
};

// What one listener has had of the round's messages. Each message counts once, whether it came
// in a change or again in a whole result. A listener holds the latest `window` messages of its
// conversation: once it has had message Y, an earlier one it never had that lies `window` or
// more of its messages before Y had left its result before it could be sent (a listener that
// falls behind gets the latest result, not a queue) and counts as superseded; one closer to Y
// is lost.
class ListenerReceipts
{
public:
    ListenerReceipts(Recorder &recorder, std::int64_t window, MessageShare share)
        : _recorder(recorder)
        , _window(window)
        , _share(share)
        , _passed(share.first)
    {
    }

    // Returns how many of the round's messages the frame carried.
    int frame(std::string_view text, std::string_view idKey, std::int64_t arrivedNs)
    {
        // A whole result's changes list the documents it dropped, with their data: only its
        // documents are what the listener holds.
        if (text.find(R"("incremental":true)") == std::string_view::npos)
            text = text.substr(0, text.find(R"(],"changes":[)"));
        int messages = 0;
        forEachNumberAfter(text, idKey, [&](std::int64_t number) {
            const std::int64_t id = _recorder.id(number);
            if (!_recorder.wasSent(id))
                return; // an earlier round's message still in the result
            ++messages;
            _newest = std::max(_newest, id);
            if (_firstSight(id))
                _recorder.received(id, arrivedNs);
        });
        for (; _passed <= _newest - _window * _share.stride; _passed += _share.stride)
            if (_firstSight(_passed))
                ++_recorder.superseded;
        return messages;
    }

private:
    bool _firstSight(std::int64_t id)
    {
        if (std::size_t(id) >= _seen.size())
            _seen.resize(std::size_t(id) + 1, false);
        if (_seen[std::size_t(id)])
            return false;
        _seen[std::size_t(id)] = true;
        return true;
    }

    Recorder &_recorder;
    const std::int64_t _window;
    const MessageShare _share;
    std::int64_t _newest = -1; // the latest message had
    std::int64_t _passed;      // this listener's messages before this one are had or superseded
    std::vector<bool> _seen;
};

// ---- backend clients ---------------------------------------------------------------------

struct WsClient
{
    explicit WsClient(asio::io_context &ioc) : ws(asio::make_strand(ioc)) {}
    websocket::stream<beast::tcp_stream> ws;
    std::deque<std::string> queue;
    bool writing = false;
    std::int64_t nextId = 1;

    void send(std::string text)
    {
        asio::post(ws.get_executor(), [this, text = std::move(text)]() mutable {
            queue.push_back(std::move(text));
            if (!writing)
                writeNext();
        });
    }
    // Answers the server's ping (its connections that send nothing are pinged now and then).
    void pong(std::string payload)
    {
        asio::post(ws.get_executor(), [this, payload = std::move(payload)] {
            ws.async_pong(websocket::ping_data(payload.substr(0, websocket::ping_data::max_size_n)),
                          [](error_code) {});
        });
    }
    void writeNext()
    {
        if (queue.empty()) {
            writing = false;
            return;
        }
        writing = true;
        ws.text(true);
        ws.async_write(asio::buffer(queue.front()), [this](error_code ec, std::size_t) {
            queue.pop_front();
            if (!ec)
                writeNext();
        });
    }
};

struct Backend
{
    std::unique_ptr<veltrana::bench::BenchBackend> process;
    std::uint16_t port = 0;
    std::vector<std::string> uids, refreshTokens;

    pid_t pid() const { return pid_t(process->processId()); }
};

// A pong for `payload`, as a client sends it (masked).
std::string maskedPongFrame(std::string_view payload)
{
    const std::size_t size = std::min<std::size_t>(payload.size(), 125);
    const unsigned char mask[4] = {0x5a, 0xc3, 0x96, 0x3c};
    std::string frame{char(0x8A), char(0x80 | size), char(mask[0]), char(mask[1]), char(mask[2]), char(mask[3])};
    for (std::size_t i = 0; i < size; ++i)
        frame.push_back(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// What a backend connection of the generator makes of the bytes it reads: whether it is signed
// in and has its first result (ready), and the messages of later results (to the recorder).
struct WsReading
{
    std::optional<Query> query;
    std::string_view idKey;
    Recorder *recorder = nullptr;
    std::atomic<int> &ready;
    std::atomic<int> &failed;
    MessageShare share;
    bool counted = false; // a listener's first result came; true for a sender (ready once the refresh is answered)
    bool refreshed = false;
    std::optional<ListenerReceipts> receipts;
    veltrana::bench::ServerFrameReader reader;

    // False once the connection ends (the server closed it, or sent what cannot be read);
    // `pong(payload)` answers a ping.
    template<class Pong>
    bool bytes(const char *data, std::size_t size, std::int64_t arrived, const Pong &pong)
    {
        using Kind = veltrana::bench::ServerFrameReader::Kind;
        bool ended = false;
        reader.append(data, size);
        reader.forEachFrame([&](Kind kind, std::string_view text) {
            if (kind == Kind::Ping) {
                pong(text);
                return;
            }
            if (kind != Kind::Message) {
                ended = true;
                if (kind == Kind::Malformed)
                    std::fprintf(stderr, "bench_server_fanout: a frame the generator cannot read; the connection ends\n");
                return;
            }
            if (!refreshed && text.find(R"("id":1,)") != std::string_view::npos) {
                refreshed = true;
                if (text.find(R"("type":"error")") != std::string_view::npos)
                    ++failed;
                else if (!query)
                    ++ready;
            } else if (text.starts_with(wire::kListenResultLead)) {
                if (!counted) {
                    counted = true; // the whole first result
                    ++ready;
                } else if (recorder) {
                    if (!receipts)
                        receipts.emplace(*recorder, query->limitCount().value_or(std::int64_t{1} << 40), share);
                    if (receipts->frame(text, idKey, arrived) == 1) {
                        ++recorder->updates;
                        recorder->updateBytes += std::int64_t(text.size());
                    }
                }
            }
        });
        return !ended;
    }
};

// Opens, signs in (with a refresh token) and, when `query` is given, listens. Message
// numbers in later results, each found after `idKey`, go to the recorder. A listener is read by
// `poll` (listener_poll.h) once its requests are written; a sender by Asio.
asio::awaitable<void> runWsClient(WsClient &client, std::uint16_t port, std::string refreshToken,
                                  std::optional<Query> query, std::string_view idKey, Recorder *recorder,
                                  std::atomic<int> &ready, std::atomic<int> &failed, MessageShare share = {},
                                  veltrana::bench::ListenerPoll *poll = nullptr)
{
    error_code ec = co_await veltrana::bench::openLoopbackWebSocket(client.ws, port);
    if (ec) {
        ++failed;
        co_return;
    }
    auto reading = std::make_shared<WsReading>(
        WsReading{query, idKey, recorder, ready, failed, share, !query, false, std::nullopt, {}});
    auto &socket = beast::get_lowest_layer(client.ws).socket();
    if (query && poll) {
        // Its two requests written here, then the poll alone uses the socket.
        client.ws.text(true);
        for (const std::string &text : {veltrana::bench::refreshFrameText(client.nextId++, refreshToken),
                                        veltrana::bench::listenFrameText(client.nextId++, *query)}) {
            co_await client.ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                ++failed;
                co_return;
            }
        }
        const int fd = socket.release(ec);
        if (ec || !poll->add(fd, [reading, fd](const char *data, std::size_t size, std::int64_t arrived) {
                return reading->bytes(data, size, arrived, [fd](std::string_view payload) {
                    const std::string pong = maskedPongFrame(payload);
                    [[maybe_unused]] const auto sent = ::send(fd, pong.data(), pong.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                });
            }))
            ++failed;
        co_return;
    }
    client.send(veltrana::bench::refreshFrameText(client.nextId++, refreshToken));
    if (query)
        client.send(veltrana::bench::listenFrameText(client.nextId++, *query));
    // Read from the socket as the poll reads: the arrival time as the read returns, then each
    // whole frame found in place.
    char chunk[16384];
    for (bool open = true; open;) {
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        const std::int64_t arrived = arrivalNs();
        if (ec)
            break;
        open = reading->bytes(chunk, n, arrived, [&client](std::string_view payload) { client.pong(std::string(payload)); });
    }
}

// Where a listener of the shared conversation finds a message's number.
constexpr std::string_view kSharedIdKey = R"("data":{"id":)";

std::string commitText(std::int64_t requestId, const std::string &uid, std::int64_t messageId)
{
    const auto path = DocumentPath::parse("users/" + uid + "/conversationReads/m" + std::to_string(messageId));
    return wire::encodeFrame(wire::Frame{
        requestId, "commit",
        Map{{"writes", wire::encodeWrites({Write::set(path,
                                                      Map{{"id", Value(messageId)},
                                                          {"text", Value("message " + std::to_string(messageId))}},
                                                      {FieldChange::serverTimestamp("createdAt")})})}}});
}

// Message `number` of user `user`'s own channel, as the desktop program sends it.
std::string messageCommitText(std::int64_t requestId, std::size_t user, const std::string &uid, std::int64_t number)
{
    return wire::encodeFrame(wire::Frame{
        requestId, "commit",
        Map{{"writes", wire::encodeWrites({veltrana::bench::benchMessageWrite(user, uid, number, Timestamp::now())})}}});
}

// ---- redis clients -------------------------------------------------------------------------

std::string resp(const std::vector<std::string> &parts)
{
    std::string out = "*" + std::to_string(parts.size()) + "\r\n";
    for (const auto &p : parts)
        out += "$" + std::to_string(p.size()) + "\r\n" + p + "\r\n";
    return out;
}

// What a redis subscriber of the generator makes of the bytes it reads.
struct RedisReading
{
    Recorder &recorder;
    std::atomic<int> &ready;
    std::string pending;
    bool subscribed = false;

    void bytes(const char *data, std::size_t size, std::int64_t arrived)
    {
        pending.append(data, size);
        if (!subscribed && pending.find("subscribe") != std::string::npos) {
            subscribed = true;
            ++ready;
        }
        // Payloads carry {"id":N,...}; a message is complete when its last line ended.
        const auto end = pending.rfind("}\r\n");
        if (end == std::string::npos)
            return;
        forEachNumberAfter(std::string_view(pending).substr(0, end), R"({"id":)",
                           [&](std::int64_t number) { recorder.received(recorder.id(number), arrived); });
        pending.erase(0, end + 3);
    }
};

// Connects and subscribes; from then on `poll` reads the subscriber, as it reads the backend's
// listeners.
asio::awaitable<void> runRedisSubscriber(tcp::socket &socket, std::uint16_t port, std::string channel,
                                         Recorder *recorder, std::atomic<int> &ready, std::atomic<int> &failed,
                                         veltrana::bench::ListenerPoll &poll)
{
    error_code ec;
    co_await socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        ++failed;
        co_return;
    }
    socket.set_option(tcp::no_delay(true));
    const std::string subscribe = resp({"SUBSCRIBE", channel});
    co_await asio::async_write(socket, asio::buffer(subscribe), asio::redirect_error(asio::use_awaitable, ec));
    const int fd = ec ? -1 : socket.release(ec);
    if (ec) {
        ++failed;
        co_return;
    }
    auto reading = std::make_shared<RedisReading>(RedisReading{*recorder, ready, {}, false});
    if (!poll.add(fd, [reading](const char *data, std::size_t size, std::int64_t arrived) {
            reading->bytes(data, size, arrived);
            return true;
        }))
        ++failed;
}

// ---- rounds --------------------------------------------------------------------------------

struct RoundResult
{
    std::string name;
    double p50 = 0, p99 = 0, max = 0, p99First = 0, p99Second = 0;
    double firstP50 = 0; // of each message's first arrival at any listener
    std::int64_t expected = 0, received = 0;
    std::int64_t superseded = 0; // went past by a whole result (Recorder::superseded)
    double serverCpu = 0, serverRss = 0, ownCpuShare = 0, seconds = 0;
    double generatorUsPerDelivery = 0; // the generator's own processor time per delivery, sending included
    double serverRssGrowth = 0; // MiB, from the first message to the end of the round
    std::int64_t messages = 0;
    std::int64_t readCalls = 0, writeCalls = 0; // the server's (process_usage.h)
    std::int64_t minorFaults = 0, majorFaults = 0; // the server's page faults in the round
    double serverUserTicks = 0, serverSystemTicks = 0; // processor time in 10 ms ticks (process_usage.h)
    int frameBytes = 0; // the mean size of a frame carrying one message to a listener
    int connections = 0, ready = 0; // the round's connections, and those that got ready
    int refused = 0;                 // commands a reference answered with an error
    veltrana::bench::CoreWatch::Summary core; // the servers' core's memory miss during the round
};

// Watches the servers' core from a round's first message to its end (none when the servers
// are not pinned).
std::unique_ptr<veltrana::bench::CoreWatch> watchServersCore()
{
    return g_serverCores ? std::make_unique<veltrana::bench::CoreWatch>(*g_serverCores) : nullptr;
}

void endWatch(RoundResult &r, std::unique_ptr<veltrana::bench::CoreWatch> &watch)
{
    if (watch)
        r.core = watch->stop();
}

// Fails the run when the round lost work: connections that never got ready, deliveries that
// never came, the server's processor time and memory that could not be read.
void judge(veltrana::bench::Verdict &verdict, const RoundResult &r)
{
    verdict.expect(r.ready == r.connections, r.name + ": " + std::to_string(r.ready) + " of "
                                                 + std::to_string(r.connections) + " connections ready");
    verdict.expectNoneLost(r.name + ": deliveries", r.expected - r.received - r.superseded, r.expected);
    verdict.expect(r.refused == 0, r.name + ": the server refused " + std::to_string(r.refused) + " commands");
    verdict.expect(r.serverRss > 0, r.name + ": the server's memory could not be read (did it end?)");
    verdict.expect(r.serverCpu > 0, r.name + ": the server's processor time could not be read (did it end?)");
}

void print(const RoundResult &r)
{
    std::printf("  %-34s p50 %7.2f ms  p99 %7.2f ms  max %8.2f ms  first arrival p50 %6.2f ms  lost %lld/%lld  server CPU %6.2f s (%.3f ms/msg)  RSS %6.1f MiB (%+.1f in the round)"
                "  generator CPU %3.0f%% (%.1f us a delivery)  p99 1st/2nd half %.2f/%.2f ms  frame %d B  read()/write() calls per msg %.1f/%.1f (sendmsg/recvmsg not counted)"
                "  page faults per msg %.2f (%lld from files)  kernel %.0f%% of server CPU ticks\n",
                r.name.c_str(), r.p50, r.p99, r.max, r.firstP50, static_cast<long long>(r.expected - r.received - r.superseded),
                static_cast<long long>(r.expected), r.serverCpu,
                r.messages ? r.serverCpu * 1000.0 / double(r.messages) : 0.0, r.serverRss, r.serverRssGrowth,
                r.ownCpuShare * 100, r.generatorUsPerDelivery,
                r.p99First, r.p99Second, r.frameBytes,
                r.messages ? double(r.readCalls) / double(r.messages) : 0.0,
                r.messages ? double(r.writeCalls) / double(r.messages) : 0.0,
                r.messages ? double(r.minorFaults + r.majorFaults) / double(r.messages) : 0.0,
                static_cast<long long>(r.majorFaults), r.serverUserTicks + r.serverSystemTicks > 0 ? r.serverSystemTicks * 100 / (r.serverUserTicks + r.serverSystemTicks) : 0.0);
    if (r.core.samples > 0)
        std::printf("    the servers' core during the round: a step of a short walk %.0f ns (median of %d, highest %.0f)\n",
                    r.core.medianMissNs, r.core.samples, r.core.highestMissNs);
    if (r.superseded > 0)
        std::printf("    %lld deliveries passed over: their listeners had fallen behind and got a later result that no longer held them\n",
                    static_cast<long long>(r.superseded));
    std::fflush(stdout);
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return veltrana::harness::pumpUntil(done, timeoutMs, 10);
}

// Sends `total` messages at `rate` per second through `send(i)`.
void pace(std::int64_t total, double rate, const std::function<void(std::int64_t)> &send)
{
    const auto start = Steady::now();
    for (std::int64_t i = 0; i < total; ++i) {
        const auto due = start + std::chrono::nanoseconds(std::int64_t(double(i) * 1e9 / rate));
        std::this_thread::sleep_until(due);
        send(i);
    }
}

RoundResult finish(const std::string &name, Recorder &recorder, std::int64_t expected, std::int64_t messages,
                   pid_t server, const Usage &before, double ownBefore, Steady::time_point started, int threads)
{
    waitFor([&] { return recorder.receipts + recorder.superseded >= expected; }, 15'000);
    const Usage after = usageOf(server);
    RoundResult r;
    r.name = name;
    r.seconds = std::chrono::duration<double>(Steady::now() - started).count();
    std::lock_guard lock(recorder.mutex);
    r.p50 = percentile(recorder.latenciesMs, 0.5);
    r.p99 = percentile(recorder.latenciesMs, 0.99);
    r.max = percentile(recorder.latenciesMs, 1.0);
    r.p99First = percentile(recorder.firstHalf, 0.99);
    r.p99Second = percentile(recorder.secondHalf, 0.99);
    r.firstP50 = percentile(recorder.firstArrivalsMs(), 0.5);
    r.expected = expected;
    r.received = std::int64_t(recorder.latenciesMs.size());
    r.superseded = recorder.superseded;
    r.serverCpu = after.cpuSeconds - before.cpuSeconds;
    r.serverRss = after.rssMb;
    r.serverRssGrowth = after.rssMb - before.rssMb;
    r.messages = messages;
    r.readCalls = after.readCalls - before.readCalls;
    r.writeCalls = after.writeCalls - before.writeCalls;
    r.minorFaults = after.minorFaults - before.minorFaults;
    r.majorFaults = after.majorFaults - before.majorFaults;
    r.serverUserTicks = after.userSeconds - before.userSeconds;
    r.serverSystemTicks = after.systemSeconds - before.systemSeconds;
    const double ownCpu = ownCpuSeconds() - ownBefore;
    r.ownCpuShare = ownCpu / (r.seconds * threads);
    r.generatorUsPerDelivery = r.received > 0 ? ownCpu * 1e6 / double(r.received) : 0;
    if (recorder.updates > 0)
        r.frameBytes = int(recorder.updateBytes / recorder.updates);
    return r;
}

// N conversations with a listener and a sender each; `idle` more connections that only listen
// to their own silent conversation.
RoundResult backendClients(Backend &backend, int conversations, int idle, double rate, int seconds, int threads,
                           const std::string &name)
{
    IoPool pool(threads);
    const std::int64_t total = std::int64_t(rate * seconds);
    Recorder recorder(total, takeMessageNumbers(total));
    std::atomic<int> ready{0}, failed{0};
    veltrana::bench::ListenerPoll poll; // reads the listeners
    std::vector<std::unique_ptr<WsClient>> listeners, senders, idlers;
    for (int i = 0; i < conversations + idle; ++i) {
        auto &set = i < conversations ? listeners : idlers;
        set.push_back(std::make_unique<WsClient>(pool.ioc));
        asio::co_spawn(set.back()->ws.get_executor(),
                       runWsClient(*set.back(), backend.port, backend.refreshTokens[std::size_t(i)],
                                   veltrana::bench::benchMessagesQuery(std::size_t(i)),
                                   veltrana::bench::kBenchMessageIdKey, &recorder, ready, failed,
                                   MessageShare{conversations, i}, &poll),
                       asio::detached);
    }
    for (int i = 0; i < conversations; ++i) {
        senders.push_back(std::make_unique<WsClient>(pool.ioc));
        asio::co_spawn(senders.back()->ws.get_executor(),
                       runWsClient(*senders.back(), backend.port, backend.refreshTokens[std::size_t(i)], std::nullopt,
                                   {}, nullptr, ready, failed),
                       asio::detached);
    }
    const int wanted = 2 * conversations + idle;
    if (!waitFor([&] { return ready + failed >= wanted; }, 120'000) || failed > 0)
        std::printf("  %s: %d of %d connections ready, %d failed\n", name.c_str(), int(ready), wanted, int(failed));
    const int readyBeforeSending = ready;
    recorder.reset();
    const Usage before = usageOf(backend.pid());
    auto watch = watchServersCore();
    const double own = ownCpuSeconds();
    const auto started = Steady::now();
    pace(total, rate, [&](std::int64_t i) {
        const int c = int(i % conversations);
        std::string text =
            messageCommitText(1000 + i, std::size_t(c), backend.uids[std::size_t(c)], recorder.number(i));
        recorder.sent(i); // once the frame is made, as for the references' commands
        senders[std::size_t(c)]->send(std::move(text));
    });
    auto result = finish(name, recorder, total, total, backend.pid(), before, own, started, pool.threads());
    endWatch(result, watch);
    result.connections = wanted;
    result.ready = readyBeforeSending;
    poll.stop(); // closes the listeners
    for (auto *set : {&listeners, &senders, &idlers})
        for (auto &c : *set)
            asio::post(c->ws.get_executor(), [&c] { beast::get_lowest_layer(c->ws).close(); });
    waitFor([] { return false; }, 500);
    return result;
}

RoundResult backendShared(Backend &backend, int listenerCount, double rate, int seconds, int threads)
{
    IoPool pool(threads);
    const std::int64_t total = std::int64_t(rate * seconds);
    Recorder recorder(total, takeMessageNumbers(total));
    std::atomic<int> ready{0}, failed{0};
    veltrana::bench::ListenerPoll poll; // reads the listeners
    const std::string owner = backend.uids.back(); // a user of its own, not in the other rounds
    const std::string token = backend.refreshTokens.back();
    std::vector<std::unique_ptr<WsClient>> listeners;
    for (int i = 0; i < listenerCount; ++i) {
        listeners.push_back(std::make_unique<WsClient>(pool.ioc));
        asio::co_spawn(listeners.back()->ws.get_executor(),
                       runWsClient(*listeners.back(), backend.port, token, veltrana::bench::conversationQuery(owner),
                                   kSharedIdKey, &recorder, ready, failed, {}, &poll),
                       asio::detached);
    }
    WsClient sender(pool.ioc);
    asio::co_spawn(sender.ws.get_executor(), runWsClient(sender, backend.port, token, std::nullopt, {}, nullptr, ready, failed),
                   asio::detached);
    if (!waitFor([&] { return ready + failed >= listenerCount + 1; }, 120'000) || failed > 0)
        std::printf("  shared: %d of %d connections ready, %d failed\n", int(ready), listenerCount + 1, int(failed));
    const int readyBeforeSending = ready;
    recorder.reset();
    const Usage before = usageOf(backend.pid());
    auto watch = watchServersCore();
    const double own = ownCpuSeconds();
    const auto started = Steady::now();
    pace(total, rate, [&](std::int64_t i) {
        std::string text = commitText(1000 + i, owner, recorder.number(i));
        recorder.sent(i);
        sender.send(std::move(text));
    });
    char name[64];
    std::snprintf(name, sizeof name, "shared %d listeners %g msg/s", listenerCount, rate);
    auto result = finish(name, recorder, total * listenerCount, total, backend.pid(), before, own, started,
                         pool.threads());
    endWatch(result, watch);
    result.connections = listenerCount + 1;
    result.ready = readyBeforeSending;
    poll.stop(); // closes the listeners
    for (auto &c : listeners)
        asio::post(c->ws.get_executor(), [&c] { beast::get_lowest_layer(c->ws).close(); });
    asio::post(sender.ws.get_executor(), [&sender] { beast::get_lowest_layer(sender.ws).close(); });
    waitFor([] { return false; }, 500);
    return result;
}

// The message as the reference's subscribers get it, `bytes` long (the size of the backend's
// frames carrying the same message; the text is padded), so that both move as many bytes.
std::string redisPayload(std::int64_t id, int bytes)
{
    std::string head = R"({"id":)" + std::to_string(id) + R"(,"text":"message )" + std::to_string(id);
    const std::string tail = R"(","createdAt":{"seconds":1700000000,"nanos":0}})";
    if (int(head.size() + tail.size()) < bytes)
        head.append(std::size_t(bytes) - head.size() - tail.size(), '.');
    return head + tail;
}

// A reference server: redis publishing from memory, or keeping every message it publishes.
struct Reference
{
    Reference(std::string name, bool durable) : name(std::move(name)), durable(durable) {}

    std::string name;
    bool durable = false;
    ServerProcess process;
    std::uint16_t port = 0;
};

// What a publisher sends for message `id` on `channel`: PUBLISH alone, or, durable, the
// message kept under a key of its own and published in one transaction.
std::string publishCommand(bool durable, const std::string &channel, std::int64_t id, int payloadBytes)
{
    const std::string payload = redisPayload(id, payloadBytes);
    if (!durable)
        return resp({"PUBLISH", channel, payload});
    return resp({"MULTI"}) + resp({"SET", "message:" + std::to_string(id), payload}) + resp({"PUBLISH", channel, payload})
        + resp({"EXEC"});
}

// Reads a publisher's answers (subscriber counts, QUEUED, the transactions' results) and
// counts the errors among them (the lines starting with '-').
asio::awaitable<void> drainRedisAnswers(tcp::socket &socket, std::atomic<int> &refused)
{
    char chunk[4096];
    bool lineStart = true;
    error_code ec;
    for (;;) {
        const std::size_t n =
            co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            co_return;
        for (std::size_t i = 0; i < n; ++i) {
            if (lineStart && chunk[i] == '-')
                ++refused;
            lineStart = chunk[i] == '\n';
        }
    }
}

RoundResult redisRound(const Reference &reference, int channels, int subscribersPerChannel, double rate, int seconds,
                       int threads, int payloadBytes, const std::string &name)
{
    const std::uint16_t port = reference.port;
    const pid_t pid = reference.process.pid();
    IoPool pool(threads);
    const std::int64_t total = std::int64_t(rate * seconds);
    Recorder recorder(total, takeMessageNumbers(total));
    std::atomic<int> ready{0}, failed{0}, refused{0};
    veltrana::bench::ListenerPoll poll; // reads the subscribers
    std::vector<std::unique_ptr<tcp::socket>> subscribers, publishers;
    for (int c = 0; c < channels; ++c)
        for (int s = 0; s < subscribersPerChannel; ++s) {
            subscribers.push_back(std::make_unique<tcp::socket>(asio::make_strand(pool.ioc)));
            asio::co_spawn(subscribers.back()->get_executor(),
                           runRedisSubscriber(*subscribers.back(), port, "conv" + std::to_string(c), &recorder, ready,
                                              failed, poll),
                           asio::detached);
        }
    std::vector<std::unique_ptr<std::mutex>> locks;
    int connectedPublishers = 0;
    for (int c = 0; c < channels; ++c) {
        publishers.push_back(std::make_unique<tcp::socket>(asio::make_strand(pool.ioc)));
        error_code ec;
        publishers.back()->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec) {
            ++connectedPublishers;
            publishers.back()->set_option(tcp::no_delay(true), ec);
        }
        asio::co_spawn(publishers.back()->get_executor(), drainRedisAnswers(*publishers.back(), refused),
                       asio::detached);
        locks.push_back(std::make_unique<std::mutex>());
    }
    const int wanted = channels * subscribersPerChannel;
    if (!waitFor([&] { return ready + failed >= wanted; }, 120'000) || failed > 0)
        std::printf("  %s: %d of %d subscribers ready, %d failed\n", name.c_str(), int(ready), wanted, int(failed));
    const int readyBeforeSending = ready + connectedPublishers;
    recorder.reset();
    const Usage before = usageOf(pid);
    auto watch = watchServersCore();
    const double own = ownCpuSeconds();
    const auto started = Steady::now();
    pace(total, rate, [&](std::int64_t i) {
        const int c = int(i % channels);
        const std::string command =
            publishCommand(reference.durable, "conv" + std::to_string(c), recorder.number(i), payloadBytes);
        recorder.sent(i); // once the command is made, as for the backend's frames
        std::lock_guard lock(*locks[std::size_t(c)]);
        error_code ec;
        asio::write(*publishers[std::size_t(c)], asio::buffer(command), ec);
    });
    auto result = finish(name, recorder, total * subscribersPerChannel, total, pid, before, own, started,
                         pool.threads());
    endWatch(result, watch);
    result.frameBytes = int(redisPayload(0, payloadBytes).size());
    result.connections = wanted + channels;
    result.ready = readyBeforeSending;
    result.refused = refused;
    poll.stop(); // closes the subscribers
    for (auto *set : {&subscribers, &publishers})
        for (auto &s : *set)
            asio::post(s->get_executor(), [&s] {
                error_code ec;
                s->close(ec);
            });
    waitFor([] { return false; }, 300);
    return result;
}

void ratio(const char *what, double backend, double reference)
{
    std::printf("    %-28s backend %8.3f  reference %8.3f  ratio %6.2f\n", what, backend, reference,
                reference > 0 ? backend / reference : 0.0);
}

std::vector<double> numbers(const std::string &text)
{
    std::vector<double> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        out.push_back(std::stod(part));
    return out;
}

// Starts a reference on a free loopback port: nothing saved, or (durable) every write appended
// to a file in `folder` that is flushed every second. False, after saying why, when it did not
// start.
bool startReference(Reference &reference, const std::string &folder)
{
    reference.port = freePort();
    std::vector<std::string> argv{"redis-server", "--bind", "127.0.0.1", "--port", std::to_string(reference.port),
                                  "--save", "", "--maxclients", "20000", "--loglevel", "warning", "--dir", folder};
    if (reference.durable)
        argv.insert(argv.end(), {"--appendonly", "yes", "--appendfsync", "everysec"});
    else
        argv.insert(argv.end(), {"--appendonly", "no"});
    reference.process = ServerProcess(argv, g_serverCores);
    const bool started = reference.process.running() && waitFor(
        [&] {
            asio::io_context ioc;
            tcp::socket s(ioc);
            error_code ec;
            s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), reference.port), ec);
            return !ec;
        },
        10'000);
    if (!started) {
        std::fprintf(stderr, "%s: redis-server did not start (install it with scripts/bench-delivery, or run with "
                             "--skip-reference)\n",
                     reference.name.c_str());
        reference.process.stop();
        return false;
    }
    reference.process.readUntil({}, 0); // from here on its output goes to stderr
    return true;
}

// The machine's load averages and runnable tasks, as /proc/loadavg has them.
std::string loadAverage()
{
    std::ifstream load("/proc/loadavg");
    std::string line;
    std::getline(load, line);
    return line;
}

// The backend's figures against a reference's.
void compare(const RoundResult &mine, const RoundResult &theirs)
{
    std::printf("    against %s:\n", theirs.name.c_str());
    ratio("p50 (ms)", mine.p50, theirs.p50);
    ratio("p99 (ms)", mine.p99, theirs.p99);
    ratio("server CPU (s)", mine.serverCpu, theirs.serverCpu);
}

} // namespace

// The frame size a reference round's payload takes when no backend round measured one.
constexpr int kDefaultFrameBytes = 330;

int main(int argc, char **argv)
{
    int clients = 1000, listenerCount = 1000, active = 100, idle = 2000, seconds = 10, threads = 4, repeat = 1;
    int warmUpSeconds = 5;
    double rate = 200;
    std::vector<double> sharedRates{1, 10, 50};
    bool reference = true;
    std::string rounds = "clients,shared,idle";
    std::string ioThreads;
    std::string backendExecutable = VELTRANA_BACKEND_EXECUTABLE;
    std::optional<cpu_set_t> generatorCores;
    veltrana::bench::HarnessCommandLine line("bench_server_fanout", kFanoutUsage);
    veltrana::bench::Verdict verdict("bench_server_fanout");
    line.option("--clients", [&](const std::string &v) { clients = std::clamp(std::stoi(v), 1, 5000); });
    line.option("--rate", [&](const std::string &v) { rate = std::clamp(std::stod(v), 1.0, 10'000.0); });
    line.option("--listeners", [&](const std::string &v) { listenerCount = std::clamp(std::stoi(v), 1, 5000); });
    line.option("--shared-rates", [&](const std::string &v) { sharedRates = numbers(v); });
    line.option("--active", [&](const std::string &v) { active = std::clamp(std::stoi(v), 1, 5000); });
    line.option("--idle", [&](const std::string &v) { idle = std::clamp(std::stoi(v), 0, 10000); });
    line.option("--seconds", [&](const std::string &v) { seconds = std::clamp(std::stoi(v), 1, 120); });
    line.option("--threads", [&](const std::string &v) { threads = std::clamp(std::stoi(v), 1, 16); });
    line.option("--rounds", [&](const std::string &v) { rounds = v; });
    line.option("--repeat", [&](const std::string &v) { repeat = std::clamp(std::stoi(v), 1, 50); });
    line.option("--warm-up", [&](const std::string &v) { warmUpSeconds = std::clamp(std::stoi(v), 0, 120); });
    line.option("--io-threads", [&](const std::string &v) { ioThreads = std::to_string(std::clamp(std::stoi(v), 1, 64)); });
    line.cores("--server-cores", g_serverCores);
    line.cores("--generator-cores", generatorCores);
    line.flag("--skip-reference", [&] { reference = false; });
    line.option("--backend", [&](const std::string &v) { backendExecutable = v; });
    if (const auto ended = line.parse(argc, argv))
        return *ended;
    for (const double r : sharedRates)
        if (!(r >= 0.1 && r <= 10'000)) {
            std::fprintf(stderr, "bench_server_fanout: each shared rate lies in 0.1..10000\n%s", kFanoutUsage);
            return 2;
        }
    QCoreApplication app(argc, argv);

    // This process's threads (all started from here on) on the generator's cores when named.
    std::string placement = "servers and generator share the cores";
    if (!line.pin(generatorCores, "generator"))
        return 1;
    if (g_serverCores || generatorCores)
        placement = "servers on cores " + (g_serverCores ? veltrana::bench::coreListText(*g_serverCores) : "(any)")
            + ", generator on cores " + (generatorCores ? veltrana::bench::coreListText(*generatorCores) : "(any)");

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    // Users and refresh tokens, made before the backend starts.
    const auto wanted = [&](const char *round) {
        return ("," + rounds + ",").find(std::string(",") + round + ",") != std::string::npos;
    };
    const int users = std::max(clients, active + idle) + 1;
    QTemporaryDir dir;
    const std::string data = (dir.path() + QStringLiteral("/data")).toStdString();
    Backend backend;
    {
        auto accounts = veltrana::bench::makeBenchAccounts(data, users);
        backend.uids = std::move(accounts.uids);
        backend.refreshTokens = std::move(accounts.refreshTokens);
    }
    // A channel for each user but the last (the shared round's).
    veltrana::bench::seedBenchConversations(
        data, std::vector<std::string>(backend.uids.begin(), backend.uids.end() - 1));
    // On loopback, on a port the system picks. The shared conversation's listeners and its
    // sender are one account's connections: the bound per account lets them all in.
    const int perAccount = wanted("shared") ? std::max(10, listenerCount + 1) : 0;
    QStringList backendArguments{QStringLiteral("--max-connections-per-address"), QStringLiteral("100000"),
                                 QStringLiteral("--max-listeners-per-user"), QStringLiteral("100000"),
                                 QStringLiteral("--sign-in-deadline-seconds"), QStringLiteral("3600")};
    if (perAccount > 0)
        backendArguments << QStringLiteral("--max-connections-per-account") << QString::number(perAccount);
    if (!ioThreads.empty())
        backendArguments << QStringLiteral("--io-threads") << QString::fromStdString(ioThreads);
    backend.process = std::make_unique<veltrana::bench::BenchBackend>(QString::fromStdString(backendExecutable),
                                                                      QString::fromStdString(data), backendArguments,
                                                                      g_serverCores);
    if (backend.process->port == 0) {
        verdict.fail("veltrana-backend did not start");
        return verdict.exitCode();
    }
    backend.port = backend.process->port;

    // The references, each on its own redis-server, the durable one appending to a file here.
    Reference inMemory("redis pub/sub", false), durable("redis durable", true);
    if (reference) {
        const std::string folder = dir.path().toStdString();
        if (!startReference(inMemory, folder) || !startReference(durable, folder)) {
            verdict.fail("no reference to measure against");
            return verdict.exitCode();
        }
    }
    const std::vector<const Reference *> references =
        reference ? std::vector<const Reference *>{&inMemory, &durable} : std::vector<const Reference *>{};

    std::printf("machine: %u cores, load average %s\n", std::thread::hardware_concurrency(), loadAverage().c_str());
    std::printf("generator: %d Asio threads; %s\n", threads, placement.c_str());
    std::printf("backend: %s", backendExecutable.c_str());
    if (perAccount > 0)
        std::printf(" with --max-connections-per-account %d (the shared round's connections are one account's)",
                    perAccount);
    std::printf("\n");
    if (reference)
        std::printf("references: %s (nothing kept); %s (MULTI; SET; PUBLISH; EXEC, appendonly yes, appendfsync "
                    "everysec)\n",
                    inMemory.name.c_str(), durable.name.c_str());
    std::printf("\n");

    // Both servers' figures, each round judged: lost work fails the run.
    const auto show = [&](const RoundResult &r) {
        print(r);
        judge(verdict, r);
    };
    if (wanted("clients")) {
        std::printf("clients: %d conversations, %g messages/s, %d s\n", clients, rate, seconds);
        // Both servers' processor time varies from one round to the next on a shared machine,
        // so a verdict rests on several pairs, each run back to back, every other one in the
        // other order (the reference first), with the load before each pair.
        struct Series
        {
            std::vector<double> cpu, p99, cpuRatios, p99Ratios;
            std::vector<double> cpuRatiosByOrder[2];
        };
        Series backendSeries;
        std::vector<Series> referenceSeries(references.size());
        std::vector<double> computeNs, memoryNs, systemCallUs;
        int payload = kDefaultFrameBytes;
        if (repeat > 1 && warmUpSeconds > 0) {
            // A server's first round in its process touches memory for the first time (the
            // connections' buffers, its caches) and pays a page fault for each page of it: about
            // one a message here, where a fault costs ~13 us, and cold caches beside. A server
            // that runs for days pays that once. Each server therefore runs one round first,
            // shown and judged (nothing may be lost) but not counted in the pairs.
            std::printf("  warm-up, %d s a server, not counted; load before: %s\n", warmUpSeconds,
                        loadAverage().c_str());
            const auto warm = backendClients(backend, clients, 0, rate, warmUpSeconds, threads, "backend (warm-up)");
            show(warm);
            if (warm.frameBytes)
                payload = warm.frameBytes;
            for (const Reference *r : references)
                show(redisRound(*r, clients, 1, rate, warmUpSeconds, threads, payload, r->name + " (warm-up)"));
        }
        for (int pass = 0; pass < repeat; ++pass) {
            const bool backendFirst = pass % 2 == 0;
            if (repeat > 1) {
                const auto gauge = veltrana::bench::gaugeMachine(g_serverCores);
                computeNs.push_back(gauge.computeNs);
                memoryNs.push_back(gauge.memoryNs);
                systemCallUs.push_back(gauge.systemCallUs);
                std::printf("  pair %d of %d, %s first; load before: %s; the servers' core before: a compute step "
                            "%.2f ns, a memory miss %.0f ns, a system call %.2f us\n",
                            pass + 1, repeat, backendFirst ? "backend" : "references", loadAverage().c_str(),
                            gauge.computeNs, gauge.memoryNs, gauge.systemCallUs);
            }
            std::vector<RoundResult> theirs(references.size());
            const auto runReferences = [&] {
                // In the other order the references also go in reverse, so each pair's two
                // sides are as far apart as in the first order.
                for (std::size_t i = 0; i < references.size(); ++i) {
                    const std::size_t k = backendFirst ? i : references.size() - 1 - i;
                    theirs[k] = redisRound(*references[k], clients, 1, rate, seconds, threads, payload,
                                           references[k]->name);
                    show(theirs[k]);
                }
            };
            if (!backendFirst)
                runReferences();
            const auto mine = backendClients(backend, clients, 0, rate, seconds, threads, "backend");
            show(mine);
            if (mine.frameBytes)
                payload = mine.frameBytes; // the references' next payloads; this pass's when it ran first
            if (backendFirst)
                runReferences();
            backendSeries.cpu.push_back(mine.serverCpu);
            backendSeries.p99.push_back(mine.p99);
            for (std::size_t k = 0; k < references.size(); ++k) {
                compare(mine, theirs[k]);
                Series &series = referenceSeries[k];
                series.cpu.push_back(theirs[k].serverCpu);
                series.p99.push_back(theirs[k].p99);
                const double cpuRatio = theirs[k].serverCpu > 0 ? mine.serverCpu / theirs[k].serverCpu : 0;
                const double p99Ratio = theirs[k].p99 > 0 ? mine.p99 / theirs[k].p99 : 0;
                if (theirs[k].serverCpu > 0) {
                    series.cpuRatios.push_back(cpuRatio);
                    series.cpuRatiosByOrder[backendFirst ? 0 : 1].push_back(cpuRatio);
                }
                if (theirs[k].p99 > 0)
                    series.p99Ratios.push_back(p99Ratio);
                if (repeat > 1) {
                    std::printf("    pair %d against %-14s CPU per message %.3f / %.3f ms, ratio %.2f; p99 ratio %.2f",
                                pass + 1, references[k]->name.c_str(),
                                mine.messages ? mine.serverCpu * 1000 / double(mine.messages) : 0.0,
                                theirs[k].messages ? theirs[k].serverCpu * 1000 / double(theirs[k].messages) : 0.0,
                                cpuRatio, p99Ratio);
                    // A pair whose two sides met the core at different speeds says less.
                    if (mine.core.samples > 0 && theirs[k].core.samples > 0)
                        std::printf("; a short walk's step on the servers' core during the two rounds %.0f / %.0f ns",
                                    mine.core.medianMissNs, theirs[k].core.medianMissNs);
                    std::printf("\n");
                }
            }
        }
        if (repeat > 1) {
            // The machine's speed drifts over minutes: pairs in turn, summed, cancel most of it.
            const auto sum = [](const std::vector<double> &v) { return std::accumulate(v.begin(), v.end(), 0.0); };
            std::printf("  %d pairs, alternating which side runs first; load after: %s\n", repeat,
                        loadAverage().c_str());
            for (std::size_t k = 0; k < references.size(); ++k) {
                std::printf("    against %s:\n", references[k]->name.c_str());
                ratio("server CPU in all (s)", sum(backendSeries.cpu), sum(referenceSeries[k].cpu));
            }
            std::printf("  medians (spread: lowest to highest pair):\n");
            const auto spread = [](const std::vector<double> &v) {
                char text[64];
                std::snprintf(text, sizeof text, "%.3f (%.3f to %.3f)", percentile(v, 0.5), percentile(v, 0.0),
                              percentile(v, 1.0));
                return std::string(text);
            };
            std::printf("    %-28s compute step %s ns; memory miss %s ns; system call %s us\n",
                        "the servers' core before", spread(computeNs).c_str(), spread(memoryNs).c_str(),
                        spread(systemCallUs).c_str());
            std::printf("    %-28s backend %s\n", "server CPU (s)", spread(backendSeries.cpu).c_str());
            std::printf("    %-28s backend %s\n", "p99 (ms)", spread(backendSeries.p99).c_str());
            for (std::size_t k = 0; k < references.size(); ++k) {
                const Series &series = referenceSeries[k];
                const char *name = references[k]->name.c_str();
                std::printf("    %-28s %s %s\n", "server CPU (s)", name, spread(series.cpu).c_str());
                std::printf("    %-28s %s %s\n", "p99 (ms)", name, spread(series.p99).c_str());
                std::printf("    %-28s %s\n", "ratio of pairs, CPU", spread(series.cpuRatios).c_str());
                std::printf("    %-28s %s\n", "ratio of pairs, p99", spread(series.p99Ratios).c_str());
                std::printf("    %-28s backend first %s; reference first %s\n", "ratio of pairs, CPU, by order",
                            spread(series.cpuRatiosByOrder[0]).c_str(), spread(series.cpuRatiosByOrder[1]).c_str());
            }
        }
    }

    if (wanted("shared")) {
        std::printf("\nshared conversation: %d listeners, one sender, %d s per rate\n", listenerCount, seconds);
        for (const double r : sharedRates) {
            const auto mineShared = backendShared(backend, listenerCount, r, seconds, threads);
            show(mineShared);
            const int payload = mineShared.frameBytes ? mineShared.frameBytes : kDefaultFrameBytes;
            for (const Reference *ref : references) {
                char name[96];
                std::snprintf(name, sizeof name, "%s %d subscribers %g msg/s", ref->name.c_str(), listenerCount, r);
                const auto theirs = redisRound(*ref, 1, listenerCount, r, seconds, threads, payload, name);
                show(theirs);
                compare(mineShared, theirs);
            }
        }
    }

    if (wanted("idle")) {
        std::printf("\nidle connections: %d active conversations at %g messages/s, alone and beside %d idle\n", active,
                    rate, idle);
        const auto alone = backendClients(backend, active, 0, rate, seconds, threads, "active alone");
        show(alone);
        const auto beside = backendClients(backend, active, idle, rate, seconds, threads, "active beside idle");
        show(beside);
        ratio("CPU per message (ms)", beside.serverCpu * 1000 / double(beside.messages),
              alone.serverCpu * 1000 / double(alone.messages));
    }

    backend.process.reset();
    inMemory.process.stop();
    durable.process.stop();
    return verdict.exitCode();
}
