#include "backend/server/network_front.h"

#include "backend/common/errors.h"
#include "backend/common/json_codec.h"
#include "backend/common/url_query.h"
#include "backend/engine/accounts/clock.h"
#include "backend/engine/functions/webhook_functions.h"
#include "backend/server/aside_worker.h"
#include "backend/server/asio_event_dispatcher.h"
#include "backend/server/body_budget.h"
#include "backend/server/client_failures.h"
#include "backend/server/connection_table.h"
#include "backend/server/engine_queue.h"
#include "backend/server/fork_join.h"
#include "backend/server/rate_limiter.h"

#include <QCoreApplication>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <spdlog/spdlog.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace veltrana::backend {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Millis = std::chrono::milliseconds;

namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kBodyChunkBytes = 64 * 1024;
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// Sockets and files the process needs besides client connections: databases, uploads,
// downloads, the engine's own.
constexpr std::int64_t kReservedFiles = 256;
constexpr int kDefaultMaxIoThreads = 4;

// The cores this process may run on (its affinity), at least one.
int coresThisProcessMayUse()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

auto ec_token(error_code &ec)
{
    return asio::redirect_error(asio::use_awaitable, ec);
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

// ---- HTTP helpers ---------------------------------------------------------------------

std::string errorJson(ErrorCode code, std::string_view message)
{
    std::string out = R"({"error":{"code":")";
    out += errorCodeName(code);
    out += R"(","message":)";
    appendJsonString(out, message);
    out += "}}";
    return out;
}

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
};

// An account failure keeps its own status and message (an ended sign-in 401, a disabled account
// 403), as on the WebSocket.
HttpAnswer answerForError(std::exception_ptr error)
{
    const BackendError failure = clientFailure(std::move(error), "HTTP request", "Internal error");
    return {http::status(httpStatusFor(failure.code())), errorJson(failure.code(), failure.what())};
}

std::string_view toStd(beast::string_view view)
{
    return std::string_view(view.data(), view.size());
}

// Closes the sending side, then reads and drops what the peer still sends for a moment,
// so that a refused request's body does not turn our answer into a connection reset.
// A refused upload's body up to this size is read and dropped, so that the client, still
// sending, gets to read the answer.
constexpr std::uint64_t kMaxDrainBytes = 8 * 1024 * 1024;

asio::awaitable<void> lingeringClose(beast::tcp_stream &stream, std::uint64_t drain)
{
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        co_return;
    std::vector<char> sink(16 * 1024);
    std::uint64_t dropped = 0;
    const std::uint64_t limit = 256 * 1024 + std::min(drain, kMaxDrainBytes);
    while (dropped < limit) {
        stream.expires_after(std::chrono::seconds(2));
        const std::size_t n = co_await stream.async_read_some(asio::buffer(sink), ec_token(ec));
        if (ec)
            break;
        dropped += n;
    }
    stream.close();
}

asio::awaitable<void> lingeringClose(beast::ssl_stream<beast::tcp_stream> &stream, std::uint64_t)
{
    error_code ec;
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(ec_token(ec));
    beast::get_lowest_layer(stream).close();
}

} // namespace

// ---- shared state -----------------------------------------------------------------------

class WsConnectionBase;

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
    // Parses large frames beside the connections' threads (from start() to stop()).
    std::unique_ptr<AsideWorker> aside;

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
    template<class Stream>
    asio::awaitable<void> serveHttp(Stream &stream, beast::flat_buffer &buffer,
                                    http::request_parser<http::empty_body> &parser, const Peer &peer);
    template<class Stream>
    asio::awaitable<HttpAnswer> upload(Stream &stream, beast::flat_buffer &buffer,
                                       http::request_parser<http::empty_body> &parser, const Peer &peer);
    template<class Stream>
    asio::awaitable<HttpAnswer> webhook(Stream &stream, beast::flat_buffer &buffer,
                                        http::request_parser<http::empty_body> &parser, std::string token,
                                        const Peer &peer);
    template<class Stream>
    asio::awaitable<bool> download(Stream &stream, const http::request<http::empty_body> &request, const Peer &peer);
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

};

namespace {

// Holds a connection's place in the table, and its socket in `serving`, for as long as it
// is served. Made before the streams: the socket is closed before it leaves `serving`,
// on the connection's own thread, so an eviction never reaches a socket reusing its number.
class ServingMark
{
public:
    ServingMark(NetworkFront::Impl &front, std::uint64_t id, int fd) : _front(front), _id(id)
    {
        std::lock_guard lock(_front.mutex);
        _front.serving.emplace(_id, fd);
    }
    ServingMark(const ServingMark &) = delete;
    ServingMark &operator=(const ServingMark &) = delete;
    ~ServingMark()
    {
        {
            std::lock_guard lock(_front.mutex);
            _front.serving.erase(_id);
        }
        _front.table.release(_id);
    }

private:
    NetworkFront::Impl &_front;
    std::uint64_t _id;
};

} // namespace

// ---- WebSocket connections ---------------------------------------------------------------

class WsConnectionBase
{
public:
    virtual ~WsConnectionBase() = default;
    virtual asio::any_io_executor executor() = 0;
    // The io_context the connection runs on (what a batch groups its frames by, without
    // copying the executor for each frame).
    virtual const void *context() const = 0;
    virtual NetworkFront::Impl &front() = 0;
    // On the connection's own thread.
    virtual void enqueueHere(OutFrame frame) = 0;
    virtual void enqueue(OutFrame frame) = 0;
    virtual void requestClose(std::uint16_t code, std::string reason) = 0;
    virtual void abortNow() = 0;
    virtual void signedIn(bool value) = 0;
    virtual void wantDrain(std::int64_t below) = 0;
};

void NetworkFront::Impl::closeWebSockets()
{
    std::vector<std::shared_ptr<WsConnectionBase>> open;
    {
        std::lock_guard lock(mutex);
        for (auto &[id, weak] : webSockets)
            if (auto connection = weak.lock())
                open.push_back(std::move(connection));
    }
    for (auto &connection : open)
        connection->requestClose(std::uint16_t(websocket::close_code::going_away), "server shutting down");
}

bool NetworkFront::Impl::noWebSockets() const
{
    std::lock_guard lock(mutex);
    return webSockets.empty();
}

namespace {

// Below this many frames a fan-out is written from the engine thread alone.
constexpr std::size_t kParallelSendFrames = 64;
// Frames handed to a pool worker at a time while a fan-out is being built.
constexpr std::size_t kSendChunkFrames = 16;

using QueuedFrames = std::vector<std::pair<std::shared_ptr<WsConnectionBase>, OutFrame>>;

void enqueueEachFrame(QueuedFrames &items)
{
    for (auto &[connection, frame] : items) {
        try {
            connection->enqueueHere(std::move(frame));
        } catch (const std::exception &error) {
            spdlog::error("queueing a frame failed: {}", error.what());
        }
    }
}

} // namespace

// Frames of the engine thread's connections are held until there are kParallelSendFrames
// of them; from then on (when the front has a pool) they go to the pool's workers in chunks
// as they come, each connection always to the same worker, and flush() hands over the rest
// and joins. Frames for connections of I/O threads go to each thread in one post at flush().
struct SendBatch::Impl
{
    struct Group
    {
        const void *context;
        asio::any_io_executor executor;
        NetworkFront::Impl *front;
        QueuedFrames items;
    };
    std::vector<Group> groups;
    // While streaming: the hosted front, and the frames gathered for each worker.
    NetworkFront::Impl *streamingFront = nullptr;
    std::vector<QueuedFrames> chunks;
    // What each worker has written, kept until the join: the last hold on a connection
    // that has ended is let go on the engine thread, never on a worker.
    std::vector<std::vector<QueuedFrames>> written;

    void add(std::shared_ptr<WsConnectionBase> connection, OutFrame frame)
    {
        NetworkFront::Impl &front = connection->front();
        if (front.onHostedThread()) {
            if (streamingFront == &front) {
                _stream(std::move(connection), std::move(frame));
                return;
            }
            if (front.streaming && front.streaming != this) {
                // Another batch is being written: frames for these connections join it.
                front.streaming->add(std::move(connection), std::move(frame));
                return;
            }
        }
        const void *context = connection->context();
        // Mostly the group of the last frame (on the engine thread's loop, the only one).
        auto group = !groups.empty() && groups.back().context == context
            ? groups.end() - 1
            : std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.context == context; });
        if (group == groups.end()) {
            groups.push_back(Group{context, connection->executor(), &front, {}});
            group = groups.end() - 1;
        }
        group->items.emplace_back(std::move(connection), std::move(frame));
        if (group->front->onHostedThread() && group->front->sendPool && group->items.size() >= kParallelSendFrames)
            _startStreaming(*group);
    }

    void flush()
    {
        if (streamingFront) {
            NetworkFront::Impl &front = *streamingFront;
            for (std::size_t worker = 0; worker < chunks.size(); ++worker)
                _handOver(front, worker);
            front.sendPool->join();
            front.streaming = nullptr;
            streamingFront = nullptr;
            written.clear();
        }
        for (auto &group : groups) {
            if (group.front->onHostedThread()) {
                if (group.front->streaming) {
                    // Flushed inside another batch's fan-out: behind its frames.
                    for (auto &[connection, frame] : group.items)
                        group.front->streaming->add(std::move(connection), std::move(frame));
                    continue;
                }
                enqueueEachFrame(group.items);
                continue;
            }
            asio::post(group.executor, [items = std::move(group.items)]() mutable { enqueueEachFrame(items); });
        }
        groups.clear();
    }

private:
    // The hosted group's frames so far go to the workers, and so will every later one.
    void _startStreaming(Group &group)
    {
        NetworkFront::Impl &front = *group.front;
        if (front.streaming)
            return; // another batch streams; this one is written at its flush
        streamingFront = &front;
        front.streaming = this;
        chunks.assign(std::size_t(front.sendPool->workers()), {});
        written.assign(chunks.size(), {});
        QueuedFrames items = std::move(group.items);
        groups.erase(groups.begin() + (&group - groups.data()));
        for (auto &[connection, frame] : items)
            _stream(std::move(connection), std::move(frame));
    }

    void _stream(std::shared_ptr<WsConnectionBase> connection, OutFrame frame)
    {
        // Addresses are aligned: mix their bits before taking the worker.
        const auto mixed = (reinterpret_cast<std::uintptr_t>(connection.get()) * 0x9E3779B97F4A7C15ull) >> 32;
        const std::size_t worker = mixed % chunks.size();
        chunks[worker].emplace_back(std::move(connection), std::move(frame));
        if (chunks[worker].size() >= kSendChunkFrames)
            _handOver(*streamingFront, worker);
    }

    void _handOver(NetworkFront::Impl &front, std::size_t worker)
    {
        if (chunks[worker].empty())
            return;
        auto job = [items = std::move(chunks[worker]), done = &written[worker]]() mutable {
            enqueueEachFrame(items);
            done->push_back(std::move(items));
        };
        chunks[worker] = {};
        chunks[worker].reserve(kSendChunkFrames);
        front.sendPool->post(int(worker), std::move(job));
    }
};

SendBatch::SendBatch() : _impl(std::make_unique<Impl>()) {}

SendBatch::~SendBatch()
{
    flush();
}

void SendBatch::flush()
{
    _impl->flush();
}

namespace {

// Messages up to this size are parsed where they arrive; larger ones beside it.
constexpr std::size_t kInlineDecodeBytes = 64 * 1024;

// A client message parsed, or why it could not be.
struct DecodedMessage
{
    wire::Frame frame;
    std::optional<BackendError> error;
};

DecodedMessage decodeMessage(const beast::flat_buffer &buffer, std::size_t maxBytes)
{
    const auto data = buffer.data();
    const std::string_view text(static_cast<const char *>(data.data()), data.size());
    try {
        return {wire::decodeFrame(text, maxBytes), std::nullopt};
    } catch (const BackendError &error) {
        return {{}, error};
    } catch (const std::exception &) {
        return {{}, BackendError(ErrorCode::InvalidArgument, "Malformed frame")};
    }
}

// The engine's handle on a connection: it never keeps the connection alive, so the
// sockets go with the I/O threads.
class LinkHandle final : public WireLink
{
public:
    LinkHandle(std::weak_ptr<WsConnectionBase> connection, std::string address,
               std::shared_ptr<std::atomic<std::int64_t>> pending)
        : _connection(std::move(connection)), _address(std::move(address)), _pending(std::move(pending))
    {
    }

    void send(OutFrame frame) override
    {
        if (auto connection = _connection.lock()) {
            *_pending += std::int64_t(frame.size());
            connection->enqueue(std::move(frame));
        }
    }
    void send(OutFrame frame, SendBatch &batch) override
    {
        if (auto connection = _connection.lock()) {
            *_pending += std::int64_t(frame.size());
            batch.impl().add(std::move(connection), std::move(frame));
        }
    }
    void close(std::uint16_t code, std::string reason) override
    {
        if (auto connection = _connection.lock())
            connection->requestClose(code, std::move(reason));
    }
    void abort() override
    {
        if (auto connection = _connection.lock())
            connection->abortNow();
    }
    std::int64_t pendingBytes() const override { return *_pending; }
    void setSignedIn(bool value) override
    {
        if (auto connection = _connection.lock())
            connection->signedIn(value);
    }
    void notifyWhenBelow(std::int64_t bytes) override
    {
        if (auto connection = _connection.lock())
            connection->wantDrain(bytes);
    }
    const std::string &address() const override { return _address; }

private:
    std::weak_ptr<WsConnectionBase> _connection;
    std::string _address;
    std::shared_ptr<std::atomic<std::int64_t>> _pending;
};

template<class Stream>
class WsConnection final : public WsConnectionBase, public std::enable_shared_from_this<WsConnection<Stream>>
{
public:
    WsConnection(NetworkFront::Impl &front, Stream stream, Peer peer)
        : _front(front)
        , _ws(std::move(stream))
        , _peer(std::move(peer))
        , _context(&asio::query(_ws.get_executor(), asio::execution::context))
        , _signInTimer(_ws.get_executor())
        , _closeTimer(_ws.get_executor())
        , _rate(front.limits.requestsPerSecond, front.limits.requestsPerSecond * 2)
    {
    }

    asio::awaitable<void> run(http::request<http::empty_body> request)
    {
        auto self = this->shared_from_this();
        const auto &limits = _front.limits;
        beast::get_lowest_layer(_ws).expires_never();
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = Millis(limits.handshakeTimeoutMs);
        timeout.idle_timeout = Millis(limits.idleTimeoutMs);
        timeout.keep_alive_pings = true;
        _ws.set_option(timeout);
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type &response) { response.set(http::field::server, "veltrana-backend"); }));
        _limitMessages();
        // One frame per message, written straight from the queued buffers.
        _ws.auto_fragment(false);
        error_code ec;
        co_await _ws.async_accept(request, ec_token(ec));
        if (ec)
            co_return;

        _id = _front.nextId++;
        {
            std::lock_guard lock(_front.mutex);
            _front.webSockets.emplace(_id, self);
        }
        auto link = std::make_shared<LinkHandle>(self, _peer.address, _pending);
        FrontHandler *handler = &_front.handler;
        const std::uint64_t id = _id;
        _front.engine.post([handler, id, link] { handler->opened(id, link); });
        _armSignInTimer();

        beast::flat_buffer buffer;
        for (;;) {
            co_await _ws.async_read(buffer, ec_token(ec));
            if (ec)
                break;
            const auto allowed = _countMessage();
            if (!allowed) { // closing
                buffer.consume(buffer.size());
                continue;
            }
            if (!_ws.got_text()) {
                _sendError(0, *allowed ? BackendError(ErrorCode::InvalidArgument,
                                                      "Binary frames are not part of the protocol")
                                       : _tooMany());
                buffer.consume(buffer.size());
                continue;
            }
            const std::size_t maxBytes = std::size_t(_front.limits.maxFrameBytes);
            DecodedMessage decoded;
            if (buffer.size() <= kInlineDecodeBytes) {
                decoded = decodeMessage(buffer, maxBytes);
                buffer.consume(buffer.size());
            } else {
                // Parsed beside this thread, so the connections served here go on meanwhile;
                // this one reads on once its message is handled.
                auto message = std::make_shared<beast::flat_buffer>(std::move(buffer));
                buffer = beast::flat_buffer();
                AsideWorker *aside = _front.aside.get();
                auto parse = [message, maxBytes] { return decodeMessage(*message, maxBytes); };
                auto parsing = onThread<DecodedMessage>([aside](std::function<void()> job) { aside->post(std::move(job)); },
                                                        std::move(parse));
                decoded = co_await std::move(parsing);
            }
            _dispatch(std::move(decoded), *allowed);
        }
        _open = false;
        _dropQueued();
        _signInTimer.cancel();
        _closeTimer.cancel();
        {
            std::lock_guard lock(_front.mutex);
            _front.webSockets.erase(_id);
        }
        _front.engine.post([handler, id] { handler->closed(id); });
    }

    asio::any_io_executor executor() override { return _ws.get_executor(); }
    const void *context() const override { return _context; }
    NetworkFront::Impl &front() override { return _front; }

    void enqueueHere(OutFrame frame) override { _enqueue(std::move(frame)); }

    void enqueue(OutFrame frame) override
    {
        if (_front.onHostedThread()) {
            if (_front.streaming) {
                // The pool may be writing to this connection: the frame goes behind those.
                _front.streaming->add(this->shared_from_this(), std::move(frame));
                return;
            }
            _enqueue(std::move(frame));
            return;
        }
        asio::post(_ws.get_executor(), [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
            self->_enqueue(std::move(frame));
        });
    }

    void requestClose(std::uint16_t code, std::string reason) override
    {
        asio::post(_ws.get_executor(), [self = this->shared_from_this(), code, reason = std::move(reason)]() mutable {
            self->_requestClose(code, std::move(reason));
        });
    }

    void abortNow() override
    {
        asio::post(_ws.get_executor(), [self = this->shared_from_this()] { self->_abort(); });
    }

    void signedIn(bool value) override
    {
        asio::post(_ws.get_executor(), [self = this->shared_from_this(), value] {
            self->_signedIn = value;
            self->_limitMessages();
            self->_front.table.setTrusted(self->_peer.id, value);
            if (value)
                self->_signInTimer.cancel();
            else
                self->_armSignInTimer();
        });
    }

    void wantDrain(std::int64_t below) override
    {
        asio::post(_ws.get_executor(), [self = this->shared_from_this(), below] {
            self->_drainBelow = below;
            self->_checkDrain();
        });
    }

private:
    // Messages from a connection without an identity are small; a larger one closes it
    // before it is read whole.
    void _limitMessages()
    {
        const auto &limits = _front.limits;
        _ws.read_message_max(_signedIn ? std::size_t(limits.maxFrameBytes) * 2
                                       : std::size_t(std::min(limits.maxSignedOutFrameBytes, limits.maxFrameBytes)));
    }

    // Counts a message against the request rate, whether it decodes or not: whether it is
    // within the rate; nothing when the connection is closing for sending too many.
    std::optional<bool> _countMessage()
    {
        if (_rate.tryTake(_front.clock.nowMillis())) {
            _refusedInARow = 0;
            return true;
        }
        if (++_refusedInARow > int(_front.limits.requestsPerSecond * 8) + 16) {
            _requestClose(std::uint16_t(websocket::close_code::policy_error), "Too many requests");
            return std::nullopt;
        }
        return false;
    }

    void _dispatch(DecodedMessage decoded, bool allowed)
    {
        if (decoded.error) {
            _sendError(0, allowed ? *decoded.error : _tooMany());
            return;
        }
        if (!allowed) {
            _sendError(decoded.frame.id, _tooMany());
            return;
        }
        FrontHandler *handler = &_front.handler;
        _front.engine.post([handler, id = _id, frame = std::move(decoded.frame)]() mutable {
            handler->received(id, std::move(frame));
        });
    }

    static BackendError _tooMany()
    {
        return BackendError(ErrorCode::ResourceExhausted, "Too many requests on this connection");
    }

    void _sendError(std::int64_t id, const BackendError &error)
    {
        std::string text = wire::encodeFrame(wire::errorFrame(id, error));
        *_pending += std::int64_t(text.size());
        _enqueue(OutFrame{std::move(text), nullptr, {}});
    }

    void _armSignInTimer()
    {
        if (_signedIn || !_open)
            return;
        _signInTimer.expires_after(Millis(_front.limits.signInDeadlineMs));
        _signInTimer.async_wait([weak = this->weak_from_this()](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->_signedIn)
                return;
            self->_requestClose(std::uint16_t(websocket::close_code::policy_error), "Sign in first");
        });
    }

    void _enqueue(OutFrame frame)
    {
        if (!_open || _closing) {
            *_pending -= std::int64_t(frame.size());
            return;
        }
        _queue.push_back(std::move(frame));
        if (!_writing)
            _writeNext();
    }

    void _writeNext()
    {
        if (_queue.empty()) {
            _writing = false;
            if (_closing)
                _startClose();
            return;
        }
        _writing = true;
        const OutFrame &frame = _queue.front();
        std::array<asio::const_buffer, 3> buffers{
            asio::buffer(frame.head), frame.shared ? asio::buffer(*frame.shared) : asio::const_buffer(),
            asio::buffer(frame.tail.data(), frame.tail.size())};
        _ws.text(true);
        _ws.async_write(buffers, [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->_written(ec);
        });
    }

    void _written(error_code ec)
    {
        if (!_queue.empty()) {
            *_pending -= std::int64_t(_queue.front().size());
            _queue.pop_front();
        }
        if (ec) {
            _writing = false;
            _dropQueued();
            return;
        }
        _checkDrain();
        if (_closing)
            _dropQueued();
        _writeNext();
    }

    // Drops what waits to be written; a message being written stays until its write ends.
    void _dropQueued()
    {
        const std::size_t keep = _writing && !_queue.empty() ? 1 : 0;
        while (_queue.size() > keep) {
            *_pending -= std::int64_t(_queue.back().size());
            _queue.pop_back();
        }
    }

    void _checkDrain()
    {
        if (_drainBelow > 0 && *_pending < _drainBelow) {
            _drainBelow = 0;
            FrontHandler *handler = &_front.handler;
            _front.engine.post([handler, id = _id] { handler->drained(id); });
        }
    }

    void _requestClose(std::uint16_t code, std::string reason)
    {
        if (!_open || _closing)
            return;
        _closing = true;
        _closeReason.code = code;
        _closeReason.reason = reason;
        // A peer that does not read lets neither the last write nor the handshake end.
        _closeTimer.expires_after(Millis(_front.limits.handshakeTimeoutMs));
        _closeTimer.async_wait([weak = this->weak_from_this()](error_code ec) {
            if (auto self = weak.lock(); self && !ec)
                self->_abort();
        });
        if (!_writing)
            _startClose();
    }

    void _startClose()
    {
        if (_closeStarted)
            return;
        _closeStarted = true;
        _ws.async_close(_closeReason, [self = this->shared_from_this()](error_code) {});
    }

    void _abort()
    {
        if (!_open)
            return;
        _closing = true;
        error_code ec;
        beast::get_lowest_layer(_ws).socket().close(ec);
    }

    NetworkFront::Impl &_front;
    websocket::stream<Stream> _ws;
    Peer _peer;
    const void *_context; // the io_context of _ws
    asio::steady_timer _signInTimer;
    asio::steady_timer _closeTimer;
    RateLimiter _rate;
    std::shared_ptr<std::atomic<std::int64_t>> _pending = std::make_shared<std::atomic<std::int64_t>>(0);
    std::deque<OutFrame> _queue;
    std::uint64_t _id = 0;
    websocket::close_reason _closeReason;
    std::int64_t _drainBelow = 0;
    int _refusedInARow = 0;
    bool _open = true;
    bool _writing = false;
    bool _closing = false;
    bool _closeStarted = false;
    bool _signedIn = false;
};

} // namespace

// ---- accepting ----------------------------------------------------------------------------

asio::awaitable<void> NetworkFront::Impl::acceptLoop()
{
    asio::steady_timer pause(acceptor->get_executor());
    for (;;) {
        error_code ec;
        asio::any_io_executor executor =
            hosted ? hosted->get_executor() : contexts[nextContext++ % contexts.size()]->get_executor();
        tcp::socket socket = co_await acceptor->async_accept(executor, ec_token(ec));
        if (ec == asio::error::operation_aborted || !acceptor->is_open())
            co_return;
        if (ec) {
            // Out of descriptors or buffers: wait a little instead of spinning on the error.
            spdlog::warn("accepting a connection failed: {}", ec.message());
            pause.expires_after(Millis(100));
            co_await pause.async_wait(ec_token(ec));
            continue;
        }
        const auto endpoint = socket.remote_endpoint(ec);
        if (ec)
            continue;
        Peer peer{endpoint.address().to_string(), table.newId()};
        auto executorOfSocket = socket.get_executor();
        if (!table.admit(peer.id, peer.address, [this, executorOfSocket, id = peer.id] { end(executorOfSocket, id); })) {
            socket.close(ec); // over a cap: refused at once, the backlog keeps moving
            continue;
        }
        asio::co_spawn(executorOfSocket, serve(std::move(socket), std::move(peer)), asio::detached);
    }
}

asio::awaitable<void> NetworkFront::Impl::serve(tcp::socket socket, Peer peer)
{
    const ServingMark mark(*this, peer.id, socket.native_handle());
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    beast::tcp_stream stream(std::move(socket));
    if (!tls) {
        co_await serveRequest(std::move(stream), std::move(peer));
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> secure(std::move(stream), *tls);
    beast::get_lowest_layer(secure).expires_after(Millis(limits.handshakeTimeoutMs));
    co_await secure.async_handshake(ssl::stream_base::server, ec_token(ec));
    if (ec)
        co_return;
    co_await serveRequest(std::move(secure), std::move(peer));
}

template<class Stream>
asio::awaitable<void> NetworkFront::Impl::serveRequest(Stream stream, Peer peer)
{
    // Room for the largest head and a little more: the body stays unread until allowed.
    beast::flat_buffer buffer(kMaxHeadBytes + 4096);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(std::uint32_t(kMaxHeadBytes));
    parser.body_limit(std::uint64_t(limits.maxUploadBytes));
    beast::get_lowest_layer(stream).expires_after(Millis(limits.handshakeTimeoutMs));
    error_code ec;
    co_await http::async_read_header(stream, buffer, parser, ec_token(ec));
    if (ec) {
        std::optional<http::status> status;
        if (ec == http::error::body_limit)
            status = http::status::payload_too_large;
        else if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
            status = http::status::request_header_fields_too_large;
        else if (ec.category() == http::make_error_code(http::error::bad_method).category()
                 && ec != http::error::end_of_stream && ec != http::error::partial_message)
            status = http::status::bad_request;
        if (status) {
            HttpAnswer refusal{*status, errorJson(ErrorCode::InvalidArgument, "Bad request")};
            co_await writeAnswer(stream, std::move(refusal), 11);
        }
        co_return;
    }
    if (websocket::is_upgrade(parser.get())) {
        auto connection = std::make_shared<WsConnection<Stream>>(*this, std::move(stream), std::move(peer));
        http::request<http::empty_body> upgrade = parser.release();
        co_await connection->run(std::move(upgrade));
        co_return;
    }
    co_await serveHttp(stream, buffer, parser, peer);
}

// ---- HTTP -----------------------------------------------------------------------------------

template<class Stream>
asio::awaitable<void> NetworkFront::Impl::writeAnswer(Stream &stream, HttpAnswer answer, unsigned version)
{
    http::response<http::string_body> response{answer.status, version};
    response.set(http::field::server, "veltrana-backend");
    if (!answer.contentType.empty())
        response.set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        response.set(name, value);
    response.set(http::field::connection, "close");
    response.body() = std::move(answer.body);
    response.prepare_payload();
    beast::get_lowest_layer(stream).expires_after(kWriteTimeout);
    error_code ec;
    co_await http::async_write(stream, response, ec_token(ec));
    if (!ec)
        co_await lingeringClose(stream, answer.drain);
}

template<class Stream>
asio::awaitable<void> NetworkFront::Impl::serveHttp(Stream &stream, beast::flat_buffer &buffer,
                                                   http::request_parser<http::empty_body> &parser,
                                                   const Peer &peer)
{
    const auto &request = parser.get();
    const unsigned version = request.version();
    const std::string_view target = toStd(request.target());
    // A copy: the head moves with the parser when a body is read.
    const std::string path(target.substr(0, target.find('?')));
    const std::string webhookPrefix = std::string(kWebhookBasePath) + "/";
    HttpAnswer answer;
    try {
        if (request.find(http::field::transfer_encoding) != request.end()) {
            answer = {http::status::length_required, errorJson(ErrorCode::InvalidArgument, "A Content-Length is required")};
        } else if (path == "/health" && request.method() == http::verb::get) {
            answer = {http::status::ok, R"({"status":"ok"})"};
        } else if (path == "/v0/upload" && request.method() == http::verb::post) {
            answer = co_await upload(stream, buffer, parser, peer);
        } else if (path.substr(0, webhookPrefix.size()) == webhookPrefix && request.method() == http::verb::post) {
            answer = co_await webhook(stream, buffer, parser, std::string(path.substr(webhookPrefix.size())), peer);
        } else if (isSmallRoute(path)) {
            answer = co_await smallRequest(stream, buffer, parser, peer);
        } else if (path.substr(0, 6) == "/v0/o/" && request.method() == http::verb::get) {
            if (co_await download(stream, request, peer))
                co_return;
            answer = {http::status::not_found, errorJson(ErrorCode::NotFound, "The object's bytes are missing")};
        } else {
            answer = {http::status::not_found, errorJson(ErrorCode::NotFound, "No such address")};
        }
    } catch (...) {
        answer = answerForError(std::current_exception());
    }
    if (answer.status != http::status::ok && !isSmallRoute(path))
        answer.drain = parser.content_length().value_or(0);
    co_await writeAnswer(stream, std::move(answer), version);
}

namespace {

// Answers "100 Continue" when the request head asks for it before sending its body; false
// when that answer could not be written.
template<class Stream>
asio::awaitable<bool> continueIfAsked(Stream &stream, const http::request<http::empty_body> &head)
{
    if (!beast::iequals(head[http::field::expect], "100-continue"))
        co_return true;
    http::response<http::empty_body> goOn{http::status::continue_, head.version()};
    beast::get_lowest_layer(stream).expires_after(kWriteTimeout);
    error_code ec;
    co_await http::async_write(stream, goOn, ec_token(ec));
    co_return !ec;
}

// Gives an upload slot back on every way out of the upload.
class UploadSlot
{
public:
    UploadSlot(EngineQueue &engine, FrontHandler &handler, std::uint64_t ticket)
        : _engine(engine), _handler(&handler), _ticket(ticket)
    {
    }
    UploadSlot(const UploadSlot &) = delete;
    UploadSlot &operator=(const UploadSlot &) = delete;
    ~UploadSlot()
    {
        _engine.post([handler = _handler, ticket = _ticket] { handler->endUpload(ticket); });
    }

private:
    EngineQueue &_engine;
    FrontHandler *_handler;
    std::uint64_t _ticket;
};

// A private temporary file, removed when done with.
class TempFile
{
public:
    explicit TempFile(const std::filesystem::path &folder)
    {
        std::string pattern = (folder / "upload-XXXXXX").string();
        _fd = ::mkstemp(pattern.data()); // created 0600
        if (_fd < 0)
            throw BackendError(ErrorCode::Internal, "Could not buffer the upload");
        _path = pattern;
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        std::error_code ec;
        std::filesystem::remove(_path, ec);
    }

    void write(const char *data, std::size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(_fd, data, size);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throw BackendError(ErrorCode::Internal, "Could not buffer the upload");
            }
            data += n;
            size -= std::size_t(n);
        }
    }
    void finish()
    {
        if (::close(std::exchange(_fd, -1)) != 0)
            throw BackendError(ErrorCode::Internal, "Could not buffer the upload");
    }
    const std::filesystem::path &path() const { return _path; }

private:
    int _fd = -1;
    std::filesystem::path _path;
};

} // namespace

template<class Stream>
asio::awaitable<std::variant<std::string, HttpAnswer>>
NetworkFront::Impl::readHeldBody(Stream &stream, beast::flat_buffer &buffer,
                                 http::request_parser<http::empty_body> &parser, const Peer &peer,
                                 std::uint64_t limit, BodyBudget::Hold &hold)
{
    const std::uint64_t length = parser.content_length().value_or(0);
    BodyBudget::Refusal refusal = BodyBudget::Refusal::none;
    hold = bodies.reserve(peer.address, std::int64_t(length), &refusal);
    if (!hold) {
        const char *why = refusal == BodyBudget::Refusal::address
                              ? "Too many requests from this address are in progress; try again shortly"
                              : "The server is busy; try again shortly";
        co_return HttpAnswer{http::status::too_many_requests, errorJson(ErrorCode::ResourceExhausted, why), length};
    }
    if (length == 0)
        co_return std::string();
    if (!co_await continueIfAsked(stream, parser.get()))
        co_return HttpAnswer{http::status::bad_request, errorJson(ErrorCode::InvalidArgument, "Bad request")};
    http::request_parser<http::string_body> body(std::move(parser));
    body.body_limit(limit);
    error_code ec;
    beast::get_lowest_layer(stream).expires_after(Millis(limits.bodyProgressTimeoutMs));
    co_await http::async_read(stream, buffer, body, ec_token(ec));
    if (ec == beast::error::timeout)
        co_return HttpAnswer{http::status::request_timeout,
                             errorJson(ErrorCode::DeadlineExceeded, "The request body did not arrive in time")};
    if (ec)
        co_return HttpAnswer{http::status::bad_request, errorJson(ErrorCode::InvalidArgument, "Bad request")};
    beast::get_lowest_layer(stream).expires_never();
    co_return std::move(body.get().body());
}

template<class Stream>
asio::awaitable<HttpAnswer> NetworkFront::Impl::webhook(Stream &stream, beast::flat_buffer &buffer,
                                                        http::request_parser<http::empty_body> &parser,
                                                        std::string token, const Peer &peer)
{
    // The token is a secret: it goes to the engine and nowhere else (no log, no error text).
    if (!parser.content_length())
        co_return HttpAnswer{http::status::length_required,
                             errorJson(ErrorCode::InvalidArgument, "A Content-Length is required")};
    const std::uint64_t length = *parser.content_length();
    if (length > std::uint64_t(limits.maxWebhookBodyBytes))
        co_return HttpAnswer{http::status::payload_too_large,
                             errorJson(ErrorCode::InvalidArgument, "The body is over the size limit")};
    BodyBudget::Hold hold;
    auto reading = readHeldBody(stream, buffer, parser, peer, std::uint64_t(limits.maxWebhookBodyBytes), hold);
    auto body = co_await std::move(reading);
    if (auto *refused = std::get_if<HttpAnswer>(&body))
        co_return std::move(*refused);
    FrontHandler *handler = &this->handler;
    auto post = [handler, token = std::move(token), text = std::move(std::get<std::string>(body))] {
        return handler->postWebhook(token, text);
    };
    auto posting = onEngine<std::string>(engine, std::move(post));
    std::string answer = co_await std::move(posting);
    co_return HttpAnswer{http::status::ok, std::move(answer)};
}

template<class Stream>
asio::awaitable<HttpAnswer> NetworkFront::Impl::upload(Stream &stream, beast::flat_buffer &buffer,
                                                       http::request_parser<http::empty_body> &parser,
                                                       const Peer &peer)
{
    const auto &request = parser.get();
    if (!parser.content_length())
        co_return HttpAnswer{http::status::length_required,
                             errorJson(ErrorCode::InvalidArgument, "A Content-Length is required")};
    const std::int64_t length = std::int64_t(*parser.content_length());
    const auto query = parseUrlEncodedForm(queryOfTarget(toStd(request.target())));
    if (!query)
        co_return HttpAnswer{http::status::bad_request,
                             errorJson(ErrorCode::InvalidArgument, "The query is malformed or repeats a parameter")};
    const auto queryValue = [&](const char *name) {
        const auto it = query->find(name);
        return it == query->end() ? std::string() : it->second;
    };
    const std::string objectPath = queryValue("path");
    std::string authorization(toStd(request[http::field::authorization]));
    // The object's metadata travels in the query: the request's own Content-Type describes
    // the body as sent, and HTTP clients fill it in when the caller gives none.
    std::string contentType = queryValue("contentType");
    std::string cacheControl = queryValue("cacheControl");
    FrontHandler *handler = &this->handler;
    // (Jobs and awaitables are named: g++ 12 destroys temporaries in a co_await twice.)
    auto authorize = [handler, authorization, objectPath, contentType, cacheControl, length] {
        return handler->authorizeUpload(authorization, objectPath, contentType, cacheControl, length);
    };
    auto authorizing = onEngine<UploadTicket>(engine, std::move(authorize));
    const UploadTicket ticket = co_await std::move(authorizing);
    table.setTrusted(peer.id, true);
    UploadSlot slot(engine, this->handler, ticket.id);
    TempFile file(ticket.folder);

    error_code ec;
    const bool continued = co_await continueIfAsked(stream, request);
    if (!continued)
        throw BackendError(ErrorCode::Unavailable, "The upload was cut off");

    http::request_parser<http::buffer_body> body(std::move(parser));
    std::vector<char> chunk(kBodyChunkBytes);
    const auto window = Millis(limits.bodyProgressTimeoutMs);
    auto windowStart = std::chrono::steady_clock::now();
    std::int64_t windowBytes = 0;
    while (!body.is_done()) {
        body.get().body().data = chunk.data();
        body.get().body().size = chunk.size();
        beast::get_lowest_layer(stream).expires_after(window);
        co_await http::async_read_some(stream, buffer, body, ec_token(ec));
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec == beast::error::timeout)
            co_return HttpAnswer{http::status::request_timeout,
                                 errorJson(ErrorCode::DeadlineExceeded, "The upload stalled")};
        if (ec)
            throw BackendError(ErrorCode::Unavailable, "The upload was cut off");
        const std::size_t got = chunk.size() - body.get().body().size;
        file.write(chunk.data(), got);
        windowBytes += std::int64_t(got);
        const auto now = std::chrono::steady_clock::now();
        if (now - windowStart >= window) {
            if (windowBytes < limits.minBodyBytesPerWindow && !body.is_done())
                co_return HttpAnswer{http::status::request_timeout,
                                     errorJson(ErrorCode::DeadlineExceeded, "The upload is arriving too slowly")};
            windowStart = now;
            windowBytes = 0;
        }
    }
    beast::get_lowest_layer(stream).expires_never();
    file.finish();
    const std::filesystem::path stored = file.path();
    const std::uint64_t id = ticket.id;
    // The store copies the file a chunk per engine turn, so a large upload does not hold
    // up the other clients.
    for (;;) {
        auto step = [handler, id, stored] { return handler->storeUploadStep(id, stored); };
        auto storing = onEngine<bool>(engine, std::move(step));
        const bool done = co_await std::move(storing);
        if (done)
            break;
    }
    auto finish = [handler, id] { return handler->finishUpload(id); };
    auto finishing = onEngine<std::string>(engine, std::move(finish));
    std::string answer = co_await std::move(finishing);
    co_return HttpAnswer{http::status::ok, std::move(answer)};
}

template<class Stream>
asio::awaitable<bool> NetworkFront::Impl::download(Stream &stream, const http::request<http::empty_body> &request,
                                                   const Peer &peer)
{
    if (downloads.fetch_add(1) >= limits.maxDownloads) {
        --downloads;
        throw BackendError(ErrorCode::Unavailable, "Too many downloads at once; try again shortly");
    }
    struct Release
    {
        std::atomic<int> &count;
        ~Release() { --count; }
    } release{downloads};
    FrontHandler *handler = &this->handler;
    std::string target(toStd(request.target()));
    auto find = [handler, target] { return handler->planDownload(target); };
    auto planning = onEngine<DownloadPlan>(engine, std::move(find));
    const DownloadPlan plan = co_await std::move(planning);
    table.setTrusted(peer.id, true);
    http::file_body::value_type file;
    error_code ec;
    file.open(plan.file.string().c_str(), beast::file_mode::scan, ec);
    if (ec)
        co_return false;
    http::response<http::file_body> response{http::status::ok, request.version()};
    response.set(http::field::server, "veltrana-backend");
    for (const auto &[name, value] : plan.headers)
        if (!beast::iequals(name, "Content-Length"))
            response.set(name, value);
    response.set(http::field::connection, "close");
    response.body() = std::move(file);
    response.prepare_payload();
    http::response_serializer<http::file_body> serializer(response);
    while (!serializer.is_done()) {
        beast::get_lowest_layer(stream).expires_after(kWriteTimeout);
        co_await http::async_write_some(stream, serializer, ec_token(ec));
        if (ec)
            co_return true;
    }
    co_await lingeringClose(stream, 0);
    co_return true;
}

template<class Stream>
asio::awaitable<HttpAnswer> NetworkFront::Impl::smallRequest(Stream &stream, beast::flat_buffer &buffer,
                                                             http::request_parser<http::empty_body> &parser,
                                                             const Peer &peer)
{
    const auto &head = parser.get();
    HttpCall call;
    call.method = std::string(toStd(head.method_string()));
    call.target = std::string(toStd(head.target()));
    call.authorization = std::string(toStd(head[http::field::authorization]));
    call.contentType = std::string(toStd(head[http::field::content_type]));
    call.origin = std::string(toStd(head[http::field::origin]));
    call.protocolVersion = std::string(toStd(head["MCP-Protocol-Version"]));
    call.address = peer.address;
    const std::uint64_t length = parser.content_length().value_or(0);
    const std::uint64_t limit = smallRouteBodyLimit(std::string_view(call.target).substr(0, call.target.find('?')));
    if (length > limit)
        co_return HttpAnswer{http::status::payload_too_large,
                             errorJson(ErrorCode::InvalidArgument, "The request body is too large"), length};
    FrontHandler *handler = &this->handler;
    // What the head tells (the token, the origin, the content type) is checked before any
    // body byte is taken.
    auto check = [handler, call] { return handler->checkHttpHead(call); };
    auto checking = onEngine<std::optional<HttpReply>>(engine, std::move(check));
    std::optional<HttpReply> reply = co_await std::move(checking);
    BodyBudget::Hold hold;
    if (!reply) {
        auto reading = readHeldBody(stream, buffer, parser, peer, limit, hold);
        auto body = co_await std::move(reading);
        if (auto *refused = std::get_if<HttpAnswer>(&body))
            co_return std::move(*refused);
        call.body = std::move(std::get<std::string>(body));
        auto serve = [handler, call = std::move(call)] { return handler->serveHttp(call); };
        auto serving = onEngine<HttpReply>(engine, std::move(serve));
        reply = co_await std::move(serving);
    }
    HttpAnswer answer;
    answer.status = http::int_to_status(unsigned(reply->status));
    if (answer.status == http::status::unknown)
        answer.status = http::status::internal_server_error;
    answer.body = std::move(reply->body);
    answer.contentType = std::move(reply->contentType);
    answer.headers = std::move(reply->headers);
    if (!hold)
        answer.drain = length; // refused from its head: the body may still be on its way
    co_return answer;
}

// ---- NetworkFront ---------------------------------------------------------------------------

std::int64_t raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? std::int64_t(1) << 20 : std::int64_t(limit.rlim_cur);
}

NetworkFront::NetworkFront(const ServerConfig &config, const Clock &clock, EngineQueue &engine,
                           FrontHandler &handler)
    : _impl(std::make_unique<Impl>(config, clock, engine, handler))
{
}

NetworkFront::~NetworkFront()
{
    stop();
}

quint16 NetworkFront::start()
{
    Impl &impl = *_impl;
    const std::int64_t files = raiseOpenFileLimit();
    impl.cap = int(std::min<std::int64_t>(impl.limits.maxConnections, std::max<std::int64_t>(16, files - kReservedFiles)));
    impl.table.setLimits(ConnectionLimits{impl.cap, impl.limits.maxConnectionsPerAddress,
                                          impl.cap * std::clamp(impl.limits.reservedForSignedInPercent, 0, 100) / 100});
    impl.aside = std::make_unique<AsideWorker>();

    // On the engine thread, a TLS handshake (about a millisecond of CPU each) would hold up
    // every request while many clients reconnect at once: with TLS the default stays
    // network threads.
    AsioEventDispatcher *loop =
        impl.config.ioThreads <= 0 && !impl.config.hasTls() ? AsioEventDispatcher::current() : nullptr;
    if (loop) {
        impl.hosted = &loop->context();
        impl.hostedThread = std::this_thread::get_id();
        // The engine thread builds a fan-out while the pool writes it: a worker for each
        // other core this process may run on, at most kDefaultMaxIoThreads.
        const int workers = std::min(coresThisProcessMayUse() - 1, kDefaultMaxIoThreads);
        if (workers > 0)
            impl.sendPool = std::make_unique<ForkJoin>(workers);
    } else {
        int threads = impl.config.ioThreads;
        if (threads <= 0)
            threads = std::min(int(std::max(1u, std::thread::hardware_concurrency())), kDefaultMaxIoThreads);
        for (int i = 0; i < threads; ++i)
            impl.contexts.push_back(std::make_unique<asio::io_context>(1));
    }

    if (impl.config.hasTls()) {
        const std::string cert = impl.config.tlsCertFile.toStdString();
        const std::string key = impl.config.tlsKeyFile.toStdString();
        if (!std::ifstream(cert).good() || !std::ifstream(key).good())
            throw BackendError(ErrorCode::Unavailable, "Cannot read the TLS certificate or key");
        impl.tls.emplace(ssl::context::tls_server);
        impl.tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3
                              | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        error_code ec;
        impl.tls->use_certificate_chain_file(cert, ec);
        if (!ec)
            impl.tls->use_private_key_file(key, ssl::context::pem, ec);
        if (ec)
            throw BackendError(ErrorCode::Unavailable, "The TLS certificate or key is not valid PEM");
    }

    const std::string host = impl.config.listenAddress.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        ? std::string("127.0.0.1")
        : impl.config.listenAddress.toStdString();
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec)
        throw BackendError(ErrorCode::Unavailable, "Cannot listen on " + host + ": not an IP address");
    const tcp::endpoint endpoint(address, std::uint16_t(impl.config.port));
    impl.acceptor.emplace(impl.hosted ? impl.hosted->get_executor() : impl.contexts.front()->get_executor());
    impl.acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        impl.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec)
        impl.acceptor->bind(endpoint, ec);
    if (!ec)
        impl.acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        impl.acceptor.reset();
        throw BackendError(ErrorCode::Unavailable, "Cannot listen on " + host + ":" + std::to_string(impl.config.port)
                                                       + ": " + ec.message());
    }
    const quint16 port = impl.acceptor->local_endpoint().port();
    // The accept loop ends only when the acceptor closes; anything else is worth a line.
    impl.accepting = true;
    asio::co_spawn(impl.acceptor->get_executor(), impl.acceptLoop(), [&impl](const std::exception_ptr &error) {
        impl.accepting = false;
        if (!error)
            return;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &failure) {
            spdlog::error("accepting connections stopped: {}", failure.what());
        } catch (...) {
            spdlog::error("accepting connections stopped");
        }
    });
    if (impl.hosted)
        return port;
    for (auto &context : impl.contexts)
        impl.work.push_back(asio::make_work_guard(*context));
    for (auto &context : impl.contexts)
        impl.threads.emplace_back([ioc = context.get()] {
            for (;;) {
                try {
                    ioc->run();
                    return;
                } catch (const std::exception &error) {
                    spdlog::error("network thread: {}", error.what());
                }
            }
        });
    return port;
}

void NetworkFront::stop()
{
    Impl &impl = *_impl;
    if (impl.hosted) {
        _stopHosted();
        return;
    }
    if (impl.contexts.empty())
        return;
    if (impl.acceptor) {
        asio::post(impl.acceptor->get_executor(), [&impl] {
            error_code ec;
            impl.acceptor->close(ec);
        });
    }
    impl.closeWebSockets();
    // Give the closing handshakes a moment; then whatever is left is dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (std::chrono::steady_clock::now() < deadline && !impl.noWebSockets())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    impl.work.clear();
    for (auto &context : impl.contexts)
        context->stop();
    for (auto &thread : impl.threads)
        thread.join();
    impl.threads.clear();
    impl.acceptor.reset();
    // The parses still waiting hold their connections' handlers: they go while the
    // contexts those belong to still exist.
    impl.aside.reset();
    impl.contexts.clear(); // destroys what was still pending, and with it the last sockets
}

void NetworkFront::_stopHosted()
{
    // On the engine thread, outside the io_context's handlers: the context is run here
    // until every connection's coroutine has ended, and so are the engine's posted events
    // (a request may be waiting for the engine).
    Impl &impl = *_impl;
    asio::io_context &context = *impl.hosted;
    auto runUntil = [&](auto done, std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::sendPostedEvents();
            context.run_one_for(std::chrono::milliseconds(5));
        }
        if (context.stopped())
            context.restart();
        return done();
    };
    error_code ec;
    if (impl.acceptor)
        impl.acceptor->close(ec);
    impl.closeWebSockets();
    // Give the closing handshakes a moment; then whatever is left is shut down, which ends
    // its reads and writes with an error (the descriptors stay their sockets' to close).
    runUntil([&] { return impl.noWebSockets(); }, std::chrono::milliseconds(500));
    const auto servingCount = [&] {
        std::lock_guard lock(impl.mutex);
        return impl.serving.size();
    };
    {
        std::lock_guard lock(impl.mutex);
        for (const auto &[id, fd] : impl.serving)
            ::shutdown(fd, SHUT_RDWR);
    }
    if (!runUntil([&] { return servingCount() == 0 && !impl.accepting; }, std::chrono::seconds(5)))
        spdlog::error("{} connections did not end when the server stopped", servingCount());
    impl.acceptor.reset();
    impl.aside.reset();
    impl.sendPool.reset();
    impl.hosted = nullptr;
}

int NetworkFront::connectionCount() const
{
    return _impl->table.total();
}

int NetworkFront::connectionCap() const
{
    return _impl->cap;
}

int NetworkFront::untrustedConnectionCount() const
{
    return _impl->table.untrusted();
}

std::int64_t NetworkFront::heldBodyBytes() const
{
    return _impl->bodies.held();
}

void NetworkFront::pauseLargeFrames(bool paused)
{
    if (_impl->aside)
        _impl->aside->pause(paused);
}

int NetworkFront::largeFramesWaiting() const
{
    return _impl->aside ? _impl->aside->waiting() : 0;
}

} // namespace veltrana::backend
