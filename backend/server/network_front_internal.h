#pragma once

// What the network front's own sources share: the state behind NetworkFront, the HTTP answer
// and the coroutines each source defines for both kinds of stream (and instantiates for
// them). Only the front's sources include this header: it brings Asio and Beast, which stay
// out of every other file.

#include "backend/common/errors.h"
#include "backend/server/aside_worker.h"
#include "backend/server/body_budget.h"
#include "backend/server/connection_table.h"
#include "backend/server/engine_queue.h"
#include "backend/server/fork_join.h"
#include "backend/server/front_budget.h"
#include "backend/server/network_front.h"
#include "backend/server/send_ring.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace veltrana::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Millis = std::chrono::milliseconds;

// The two kinds of stream a connection is served on (a plain WebSocket goes on, after its
// upgrade, on the bare socket: network_front_websocket.cpp).
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

inline constexpr auto kWriteTimeout = std::chrono::seconds(30);

inline auto ec_token(error_code &ec)
{
    return asio::redirect_error(asio::use_awaitable, ec);
}

// Reads the next piece of a request body, waiting at most `window` for it; `ec` is
// beast::error::timeout when nothing came in time. The deadline is a timer of its own that
// cancels the read: the stream's own timeout would close the socket, and the client could
// not be told 408 after it.
template<class Stream, class Parser>
asio::awaitable<void> readBodyPieceWithin(Stream &stream, beast::flat_buffer &buffer, Parser &parser, Millis window,
                                          error_code &ec)
{
    auto &lowest = beast::get_lowest_layer(stream);
    lowest.expires_never();
    asio::steady_timer deadline(lowest.get_executor(), window);
    // The timer's handler may run after this frame is gone (a read that completed as the
    // deadline passed): it touches the socket only while the read is still waiting.
    auto waiting = std::make_shared<bool>(true);
    auto late = std::make_shared<bool>(false);
    deadline.async_wait([waiting, late, &lowest](const error_code &waited) {
        if (waited || !*waiting)
            return;
        *late = true;
        error_code ignored;
        lowest.socket().cancel(ignored);
    });
    co_await http::async_read_some(stream, buffer, parser, ec_token(ec));
    *waiting = false;
    deadline.cancel();
    if (*late)
        ec = beast::error::timeout;
}

// Writes `buffers` whole, each write within `window` of the one before: a slow reader gets
// it all, one that takes nothing for the window is ended (`ec` beast::error::timeout).
template<class Stream, class Buffers>
asio::awaitable<void> writeAllWithin(Stream &stream, const Buffers &buffers, Millis window, error_code &ec)
{
    ec = {};
    beast::buffers_suffix<Buffers> rest(buffers);
    while (beast::buffer_bytes(rest) > 0) {
        beast::get_lowest_layer(stream).expires_after(window);
        const std::size_t written = co_await stream.async_write_some(rest, ec_token(ec));
        if (ec)
            co_return;
        rest.consume(written);
    }
}

// Writes an HTTP message whole the same way.
template<class Stream, class Serializer>
asio::awaitable<void> writeMessageWithin(Stream &stream, Serializer &serializer, Millis window, error_code &ec)
{
    ec = {};
    while (!serializer.is_done()) {
        beast::get_lowest_layer(stream).expires_after(window);
        co_await http::async_write_some(stream, serializer, ec_token(ec));
        if (ec)
            co_return;
    }
}

// ---- engine round trips ---------------------------------------------------------------

// Runs `work` where `post` sends it (the engine thread, a worker) and resumes the calling
// coroutine on its own executor with the result, or throws what the work threw.
template<class T, class Post, class F>
asio::awaitable<T> onThread(Post post, F work)
{
    auto executor = co_await asio::this_coro::executor;
    auto initiate = [post, executor](auto handler, F job) {
        using Handler = decltype(handler);
        auto shared = std::make_shared<Handler>(std::move(handler));
        post([shared, job = std::move(job), executor]() mutable {
            std::exception_ptr error;
            T result{};
            try {
                result = job();
            } catch (...) {
                error = std::current_exception();
            }
            asio::post(executor, [shared, error, result = std::move(result)]() mutable {
                (*shared)(error, std::move(result));
            });
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, T)>(
        initiate, asio::use_awaitable, std::move(work));
}

template<class T, class F>
asio::awaitable<T> onEngine(EngineQueue &engine, F work)
{
    return onThread<T>([&engine](std::function<void()> job) { engine.post(std::move(job)); }, std::move(work));
}

// The body of an error answer.
std::string errorJson(ErrorCode code, std::string_view message);

// The other end of a connection: its address, and its id in the connection table.
struct Peer
{
    std::string address;
    std::uint64_t id = 0;
};

struct HttpAnswer
{
    HttpAnswer() = default;
    HttpAnswer(http::status s, std::string b, std::uint64_t d = 0) : status(s), body(std::move(b)), drain(d) {}

    http::status status = http::status::ok;
    std::string body;
    std::uint64_t drain = 0; // body bytes the client may still be sending
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<HttpBodyPieces> pieces; // set: the body is made in pieces (see HttpReply)
    std::string account;                    // whose reply it is, for the budgets
};

// An account failure keeps its own status and message (an ended sign-in 401, a disabled account
// 403), as on the WebSocket.
HttpAnswer answerForError(std::exception_ptr error);

inline std::string_view toStd(beast::string_view view)
{
    return std::string_view(view.data(), view.size());
}

// Closes the sending side, then reads and drops what the peer still sends for a moment,
// so that a refused request's body does not turn our answer into a connection reset.
asio::awaitable<void> lingeringClose(PlainStream &stream, std::uint64_t drain);
asio::awaitable<void> lingeringClose(TlsStream &stream, std::uint64_t drain);

// Answers "100 Continue" when the request head asks for it before sending its body; false
// when that answer could not be written.
template<class Stream>
asio::awaitable<bool> continueIfAsked(Stream &stream, const http::request<http::empty_body> &head);

class WsConnectionBase;

// The budget of message bytes per second the limits give. A connection's, an address's and an
// account's bursts take the largest message allowed; the totals' take a quarter of a second's
// worth, whatever the largest message: the buckets go into debt, so a larger message is read
// at the total's rate, and a crowd of addresses gets no more past the total at once than that.
inline RateLimits inboundLimits(const ServerLimits &limits)
{
    const auto rate = [](std::int64_t perSecond, std::int64_t largest) {
        return RateLimit{double(perSecond), double(std::max(perSecond * 2, largest))};
    };
    const auto total = [](std::int64_t perSecond) { return RateLimit{double(perSecond), double(perSecond) / 4}; };
    const std::int64_t signedOutLargest = std::min(limits.maxSignedOutFrameBytes, limits.maxFrameBytes) + 4096;
    const std::int64_t largest = limits.maxFrameBytes * 2 + 4096;
    return RateLimits{rate(limits.signedOutBytesPerSecond, signedOutLargest),
                      rate(limits.bytesPerSecond, largest),
                      rate(limits.signedOutBytesPerSecondPerAddress, signedOutLargest),
                      rate(limits.bytesPerSecondPerAccount, largest),
                      total(limits.signedOutBytesPerSecondInAll),
                      rate(limits.bytesPerSecondPerAddress, largest),
                      total(limits.bytesPerSecondInAll)};
}

struct NetworkFront::Impl
{
    Impl(const ServerConfig &c, const Clock &k, EngineQueue &e, FrontHandler &h)
        : config(c), limits(c.limits), clock(k), engine(e), handler(h)
    {
    }

    ServerConfig config;
    ServerLimits limits;
    const Clock &clock;
    EngineQueue &engine;
    FrontHandler &handler;
    // One io_context per I/O thread: a connection lives on one of them, so its handlers
    // never run concurrently (no strands), and the engine hands over the frames of one
    // fan-out with one post per thread.
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    // Or the engine thread's own io_context (its event loop runs on an AsioEventDispatcher):
    // every connection is then served on the engine thread, with no I/O threads. stop()
    // cannot destroy that context, so it ends the connections (shutting their sockets
    // down) and runs it until their coroutines are done.
    asio::io_context *hosted = nullptr;
    std::atomic<bool> accepting{false}; // the accept loop runs (stop() waits for its end)
    std::thread::id hostedThread;
    // Writes large fan-outs beside the engine thread: the connections' writes are started
    // (and their bytes handed to the kernel) on a few threads while the engine is still
    // building the fan-out; the engine joins them before it serves a connection again.
    std::unique_ptr<ForkJoin> sendPool;
    // The batch whose frames the pool is writing (engine thread): until it is flushed,
    // every frame for a connection of the engine thread goes through it, so that no
    // connection is written by two threads and each one's frames keep their order.
    SendBatch::Impl *streaming = nullptr;
    // Without a pool: a fan-out's frames are handed to the kernel together, many writes in one
    // system call (none where the kernel offers no such ring: each is written on its own then).
    std::unique_ptr<SendRing> ring;
    // The batch whose frames wait in the ring (engine thread): only it adds more until it runs.
    SendBatch::Impl *ringBatch = nullptr;

    bool onHostedThread() const { return hosted && std::this_thread::get_id() == hostedThread; }
    // Starts the closing handshake of every WebSocket (going away).
    void closeWebSockets();
    bool noWebSockets() const;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::size_t nextContext = 0; // the accept loop's only
    std::optional<ssl::context> tls;
    std::optional<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    int cap = 0;

    ConnectionTable table;
    BodyBudget bodies{limits.maxHeldBodyBytesPerAddress, limits.maxHeldBodyBytes};
    // The bytes of WebSocket messages per second, the replies queued and the messages still
    // arriving in pieces (front_budget.h).
    RateBudget inbound{inboundLimits(limits), clock};
    Tally output{TallyLimits{limits.maxSignedOutQueuedBytes, limits.maxQueuedBytes, limits.maxQueuedBytesPerAddress,
                             limits.maxQueuedBytesPerAccount, limits.maxQueuedBytesInAll}};
    Tally unfinished{TallyLimits{limits.maxSignedOutFrameBytes, limits.maxFrameBytes * 2, limits.maxUnfinishedBytesPerAddress,
                                 limits.maxUnfinishedBytesPerAccount, limits.maxUnfinishedBytesInAll}};
    // Connections not read from for now, because of a budget (tests watch it).
    std::atomic<int> readsHeld{0};
    // Parses large frames, and makes the pieces of replies made in pieces, beside the
    // connections' threads (from start() to stop()).
    std::unique_ptr<AsideWorker> aside;
    // When the connections are served on the engine thread: parses the messages of connections
    // without an identity, so that none of theirs is parsed there.
    std::unique_ptr<AsideWorker> signedOutParser;

    mutable std::mutex mutex;
    // The socket of each connection being served, by its id in the table (shut down to end
    // it early: when evicted, or when a hosted front stops).
    std::unordered_map<std::uint64_t, int> serving;
    std::unordered_map<std::uint64_t, std::weak_ptr<WsConnectionBase>> webSockets;
    std::atomic<std::uint64_t> nextId{1};
    std::atomic<int> downloads{0};

    // Ends a connection from its own thread (the table evicted it): its reads and writes
    // end with an error, and it goes its usual way.
    void end(asio::any_io_executor executor, std::uint64_t id)
    {
        asio::post(executor, [this, id] {
            std::lock_guard lock(mutex);
            if (auto it = serving.find(id); it != serving.end())
                ::shutdown(it->second, SHUT_RDWR);
        });
    }

    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> serve(tcp::socket socket, Peer peer);
    template<class Stream>
    asio::awaitable<void> serveRequest(Stream stream, Peer peer);
    // A WebSocket upgrade: runs the connection to its end (network_front_websocket.cpp).
    template<class Stream>
    asio::awaitable<void> serveWebSocket(Stream stream, Peer peer, http::request<http::empty_body> upgrade);
    // A plain HTTP request, routed by its path (network_front_http.cpp).
    template<class Stream>
    asio::awaitable<void> serveHttp(Stream &stream, beast::flat_buffer &buffer,
                                    http::request_parser<http::empty_body> &parser, const Peer &peer);
    // Uploads, downloads and webhooks (network_front_transfer.cpp).
    template<class Stream>
    asio::awaitable<HttpAnswer> upload(Stream &stream, beast::flat_buffer &buffer,
                                       http::request_parser<http::empty_body> &parser, const Peer &peer);
    template<class Stream>
    asio::awaitable<HttpAnswer> webhook(Stream &stream, beast::flat_buffer &buffer,
                                        http::request_parser<http::empty_body> &parser, std::string token,
                                        const Peer &peer);
    template<class Stream>
    asio::awaitable<bool> download(Stream &stream, const http::request<http::empty_body> &request, const Peer &peer);
    // The small routes (isSmallRoute), and the reading of a body whole that they share with
    // the webhook (network_front_http.cpp).
    template<class Stream>
    asio::awaitable<HttpAnswer> smallRequest(Stream &stream, beast::flat_buffer &buffer,
                                             http::request_parser<http::empty_body> &parser, const Peer &peer);
    // Reads a body whole into memory, counted against the bytes held (body_budget.h);
    // an answer instead when refused, cut off or too slow.
    template<class Stream>
    asio::awaitable<std::variant<std::string, HttpAnswer>> readHeldBody(Stream &stream, beast::flat_buffer &buffer,
                                                                        http::request_parser<http::empty_body> &parser,
                                                                        const Peer &peer, std::uint64_t limit,
                                                                        BodyBudget::Hold &hold);
    template<class Stream>
    asio::awaitable<void> writeAnswer(Stream &stream, HttpAnswer answer, unsigned version);
    // An answer whose body is made in pieces, each written before the next is made
    // (network_front_http.cpp).
    template<class Stream>
    asio::awaitable<void> writePieces(Stream &stream, HttpAnswer answer, unsigned version, const Peer &peer);
};

} // namespace veltrana::backend
