#include "backend/server/network_front_internal.h"

#include "backend/engine/accounts/clock.h"
#include "backend/server/rate_limiter.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <spdlog/spdlog.h>

#include <deque>

#include <sys/socket.h>
#include <sys/uio.h>

#include <unistd.h>

namespace veltrana::backend {

namespace websocket = beast::websocket;

bool isSignInRequest(std::string_view type)
{
    namespace ft = wire::frame_types;
    return type == ft::kSignIn || type == ft::kToken || type == ft::kRefresh;
}

// ---- WebSocket connections ---------------------------------------------------------------

class WsConnectionBase;

// A frame laid out for a write in the front's SendRing, with the connection it goes to.
struct RingSend
{
    std::shared_ptr<WsConnectionBase> connection;
    OutFrame frame;
    int socket = -1;
    msghdr message{};
    std::array<iovec, 5> vectors{};
    std::size_t total = 0; // the bytes of the frame
};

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
    virtual void enqueueHere(OutFrame &&frame) = 0;
    // On the engine thread, when it serves the connection and nothing would hold the frame back
    // (no pool writes beside it, nothing waits before it on the connection): writes it now,
    // counting it against the replies queued only when the socket does not take it whole (a
    // frame written at once was never queued); false, with the frame untouched, otherwise.
    virtual bool writeAtOnce(OutFrame &frame) = 0;
    // The same, for a write in the front's ring with the batch's other frames: lays out the
    // frame held in `send` (the connection then counts as writing it); false when it cannot go
    // so. ringWritten() is told what the write took, in bytes or as -errno, and when it ended,
    // before the engine serves anything else; it takes back what the socket did not take.
    virtual bool toRing(RingSend &send) = 0;
    virtual void ringWritten(RingSend &send, long result, std::chrono::steady_clock::time_point now) = 0;
    virtual void enqueue(OutFrame frame) = 0;
    virtual void requestClose(std::uint16_t code, std::string reason) = 0;
    virtual void abortNow() = 0;
    // The connection carries `account`'s identity (empty: none); false when the account
    // holds as many connections as it may. Any thread.
    virtual bool claimAccount(const std::string &account) = 0;
    virtual void signInAnswered() = 0;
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
// Frames of one lane handed to the pool at a time while a fan-out is being built.
constexpr std::size_t kSendChunkFrames = 8;
// A batch's first frames in the front's ring are written once this many are laid out, before the
// rest are: the first listeners of a large fan-out get their result without waiting for a whole
// ring's worth of frames to be laid out ahead of theirs (and their readers get to work meanwhile).
constexpr std::size_t kFirstRingFrames = 8;

using QueuedFrames = std::vector<std::pair<std::shared_ptr<WsConnectionBase>, OutFrame>>;

void enqueueFrame(const std::shared_ptr<WsConnectionBase> &connection, OutFrame &&frame)
{
    try {
        connection->enqueueHere(std::move(frame));
    } catch (const std::exception &error) {
        spdlog::error("queueing a frame failed: {}", error.what());
    }
}

void enqueueEachFrame(QueuedFrames &items)
{
    for (auto &[connection, frame] : items)
        enqueueFrame(connection, std::move(frame));
}

} // namespace

// Frames of the engine thread's connections are written as they come when the front has no
// pool. With one, they are held until there are kParallelSendFrames of them; from then on
// they go to the pool's lanes in chunks as they come, each connection always to the same
// lane, and flush() hands over the rest and joins: the engine thread then writes beside the
// workers until every frame is written. Frames for connections of I/O threads go to each
// thread in one post at flush().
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
    // While streaming: the hosted front, and the frames gathered for each lane.
    NetworkFront::Impl *streamingFront = nullptr;
    std::vector<QueuedFrames> chunks;
    // What each lane has written, kept until the join: the last hold on a connection that
    // has ended is let go on the engine thread, never on a worker.
    std::vector<std::vector<QueuedFrames>> written;
    // The frames laid out for the front's ring, written together when it is full and at flush().
    std::vector<RingSend> ringSends;
    NetworkFront::Impl *ringFront = nullptr;
    // How many frames the ring holds before they are written: a few for the batch's first
    // write, then as many as it takes.
    std::size_t ringRunAt = kFirstRingFrames;

    // Takes a frame for a connection of the engine thread into the front's ring, when the front
    // has one and nothing else writes to the connection; false when it goes its usual way.
    bool ring(std::shared_ptr<WsConnectionBase> &connection, OutFrame &frame)
    {
        NetworkFront::Impl &front = connection->front();
        if (!front.ring || front.sendPool || front.streaming || !front.onHostedThread())
            return false;
        if (front.ringBatch && front.ringBatch != this)
            return false; // another batch's frames wait in the ring
        if (ringSends.size() >= std::min(ringRunAt, front.ring->capacity())) {
            runRing();
            ringRunAt = front.ring->capacity();
        }
        // Laid out in place: the ring reads each message where it lies, so the vector never grows
        // past what it holds.
        ringSends.reserve(front.ring->capacity());
        RingSend &send = ringSends.emplace_back();
        send.frame = std::move(frame);
        if (!connection->toRing(send)) {
            frame = std::move(send.frame);
            ringSends.pop_back();
            return false;
        }
        send.connection = std::move(connection);
        front.ring->add(send.socket, &send.message);
        front.ringBatch = this;
        ringFront = &front;
        return true;
    }

    // Writes the frames in the ring and tells each connection what its write took.
    void runRing()
    {
        if (!ringFront)
            return;
        NetworkFront::Impl &front = *ringFront;
        struct Written
        {
            std::vector<RingSend> &sends;
            std::optional<std::chrono::steady_clock::time_point> at; // taken once, when they are all done
        } written{ringSends, std::nullopt};
        front.ring->run(
            [](void *context, std::size_t index, long result) {
                auto &done = *static_cast<Written *>(context);
                if (!done.at)
                    done.at = std::chrono::steady_clock::now();
                RingSend &send = done.sends[index];
                send.connection->ringWritten(send, result, *done.at);
            },
            &written);
        ringSends.clear();
        front.ringBatch = nullptr;
        ringFront = nullptr;
    }

    void add(std::shared_ptr<WsConnectionBase> connection, OutFrame &&frame)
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
            if (!front.sendPool) {
                // Nothing to hand over: written now, as flush() would, without holding the frames.
                enqueueFrame(connection, std::move(frame));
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
        runRing();
        if (streamingFront) {
            NetworkFront::Impl &front = *streamingFront;
            for (std::size_t lane = 0; lane < chunks.size(); ++lane)
                _handOver(front, lane);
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
        chunks.assign(std::size_t(front.sendPool->lanes()), {});
        written.assign(chunks.size(), {});
        QueuedFrames items = std::move(group.items);
        groups.erase(groups.begin() + (&group - groups.data()));
        for (auto &[connection, frame] : items)
            _stream(std::move(connection), std::move(frame));
    }

    void _stream(std::shared_ptr<WsConnectionBase> connection, OutFrame frame)
    {
        // Addresses are aligned: mix their bits before taking the lane.
        const auto mixed = (reinterpret_cast<std::uintptr_t>(connection.get()) * 0x9E3779B97F4A7C15ull) >> 32;
        const std::size_t lane = mixed % chunks.size();
        chunks[lane].emplace_back(std::move(connection), std::move(frame));
        if (chunks[lane].size() >= kSendChunkFrames)
            _handOver(*streamingFront, lane);
    }

    void _handOver(NetworkFront::Impl &front, std::size_t lane)
    {
        if (chunks[lane].empty())
            return;
        auto job = [items = std::move(chunks[lane]), done = &written[lane]]() mutable {
            enqueueEachFrame(items);
            done->push_back(std::move(items));
        };
        chunks[lane] = {};
        chunks[lane].reserve(kSendChunkFrames);
        front.sendPool->post(int(lane), std::move(job));
    }
};

namespace {
// The last batch's workings on this thread, with their room, for the next batch.
thread_local std::unique_ptr<SendBatch::Impl> keptSendBatch;
} // namespace

SendBatch::SendBatch() : _impl(keptSendBatch ? std::move(keptSendBatch) : std::make_unique<Impl>()) {}

SendBatch::~SendBatch()
{
    flush();
    // Flushed, it holds no frame and no front; a batch made inside this one's life has its own.
    if (!keptSendBatch) {
        _impl->ringRunAt = kFirstRingFrames;
        keptSendBatch = std::move(_impl);
    }
}

void SendBatch::flush()
{
    _impl->flush();
}

namespace {

// Messages up to this size are parsed where they arrive; larger ones beside it.
constexpr std::size_t kInlineDecodeBytes = 64 * 1024;
// A message refused for the request rate is parsed for its id only up to this size; a
// larger one is refused with id 0, unparsed.
constexpr std::size_t kRefusalDecodeBytes = 4 * 1024;
// What one read takes at most, with an identity and without: each piece is counted before
// the next is read, so a crowd of connections each reading one piece before their address's
// budget is spent overshoots it by little.
constexpr std::size_t kReadPieceBytes = 64 * 1024;
constexpr std::size_t kSignedOutReadPieceBytes = 4 * 1024;
// How much later than our own close deadline (_closeTimer) the stream's would end a close.
constexpr auto kStreamCloseTimeoutMargin = std::chrono::minutes(1);
// The longest a connection held for a budget sleeps before it looks again.
constexpr auto kLongestHold = Millis(200);
// Requests of one connection with the engine at once, with an identity and without: the
// reader waits for their replies to be queued before it judges the queue and reads on.
constexpr int kRequestsInEngine = 32;
constexpr int kSignedOutRequestsInEngine = 4;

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
    LinkHandle(std::weak_ptr<WsConnectionBase> connection, std::string address, std::shared_ptr<Tally::Meter> pending)
        : _connection(std::move(connection)), _address(std::move(address)), _pending(std::move(pending))
    {
    }

    void send(OutFrame frame) override
    {
        if (auto connection = _connection.lock()) {
            _pending->add(std::int64_t(frame.size()));
            connection->enqueue(std::move(frame));
        }
    }
    void send(OutFrame &&frame, SendBatch &batch) override
    {
        if (auto connection = _connection.lock()) {
            if (batch.impl().ring(connection, frame) || connection->writeAtOnce(frame))
                return;
            _pending->add(std::int64_t(frame.size()));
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
    std::int64_t pendingBytes() const override { return _pending->own(); }
    bool setAccount(const std::string &account) override
    {
        auto connection = _connection.lock();
        return !connection || connection->claimAccount(account);
    }
    void signInAnswered() override
    {
        if (auto connection = _connection.lock())
            connection->signInAnswered();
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
    std::shared_ptr<Tally::Meter> _pending;
};

// A plain WebSocket is served on the bare socket, typed with its io_context's executor: the
// stream's own timeouts (handshake, idle pings, close) need no timer of the layer below.
using BareSocket = asio::basic_stream_socket<tcp, asio::io_context::executor_type>;

// The layer under a plain WebSocket. The stream writes only its own frames through it (the
// handshake's answer, pongs, pings, the close); the connection writes each of its messages
// to the socket itself, the frame's head made here and the parts gathered into one sendmsg,
// with no composed operation, handler or completion when the socket takes it whole (as it
// does unless the reader falls behind). Frames never interleave: the connection writes only
// while no write of the stream's is under way, and a write of the stream's that comes while
// the rest of one of the connection's frames waits for the socket starts after it.
class FrameSocket
{
public:
    using executor_type = BareSocket::executor_type;
    using next_layer_type = BareSocket;

    explicit FrameSocket(BareSocket socket) : _socket(std::move(socket)) {}

    executor_type get_executor() { return _socket.get_executor(); }
    BareSocket &next_layer() { return _socket; }
    const BareSocket &next_layer() const { return _socket; }

    template<class Buffers, class Handler>
    auto async_read_some(const Buffers &buffers, Handler &&handler)
    {
        return _socket.async_read_some(buffers, std::forward<Handler>(handler));
    }

    template<class Buffers, class Handler>
    auto async_write_some(const Buffers &buffers, Handler &&handler)
    {
        return asio::async_initiate<Handler, void(error_code, std::size_t)>(
            [this](auto handler, const Buffers &buffers) {
                if (_ownRest) {
                    _held.push_back(std::make_unique<HeldWrite<Buffers, decltype(handler)>>(buffers, std::move(handler)));
                    return;
                }
                _startStreamWrite(buffers, std::move(handler));
            },
            handler, buffers);
    }

    // Whether the connection may write a frame itself now.
    bool free() const { return *_streamWrites == 0 && !_ownRest; }
    // The rest of one of the connection's frames waits for the socket: the stream's writes wait too.
    void holdStream() { _ownRest = true; }
    // That rest is written (or failed): the stream's writes that waited go on.
    void releaseStream()
    {
        _ownRest = false;
        auto held = std::move(_held);
        for (auto &write : held)
            write->start(*this);
    }

private:
    struct HeldWriteBase
    {
        virtual ~HeldWriteBase() = default;
        virtual void start(FrameSocket &socket) = 0;
    };
    template<class Buffers, class Handler>
    struct HeldWrite final : HeldWriteBase
    {
        HeldWrite(const Buffers &b, Handler h) : buffers(b), handler(std::move(h)) {}
        void start(FrameSocket &socket) override { socket._startStreamWrite(buffers, std::move(handler)); }
        Buffers buffers;
        Handler handler;
    };

    template<class Buffers, class Handler>
    void _startStreamWrite(const Buffers &buffers, Handler handler)
    {
        ++*_streamWrites;
        auto executor = asio::get_associated_executor(handler, _socket.get_executor());
        // The count is shared: the write may end after the stream (and this layer) has gone.
        _socket.async_write_some(buffers, asio::bind_executor(executor, [writes = _streamWrites, handler = std::move(handler)](
                                                                            error_code ec, std::size_t n) mutable {
                                     --*writes;
                                     std::move(handler)(ec, n);
                                 }));
    }

    BareSocket _socket;
    std::shared_ptr<int> _streamWrites = std::make_shared<int>(0); // the stream's writes under way
    bool _ownRest = false;
    std::vector<std::unique_ptr<HeldWriteBase>> _held;
};

// The stream closes the connection through the socket below (shutting its sending side, then
// reading to the end).
template<class TeardownHandler>
void async_teardown(beast::role_type role, FrameSocket &socket, TeardownHandler &&handler)
{
    beast::websocket::async_teardown(role, socket.next_layer(), std::forward<TeardownHandler>(handler));
}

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
        , _signInLeft(front.limits.signInDeadlineMs)
        , _closeTimer(_ws.get_executor())
        , _rate(front.limits.requestsPerSecond, front.limits.requestsPerSecond * 2)
        , _readTimer(_ws.get_executor())
        , _messageTimer(_ws.get_executor())
        , _idleTimer(_ws.get_executor())
        , _inbound(front.inbound, _peer.address)
        , _pending(front.output.meter(_peer.address))
        , _unfinished(front.unfinished.meter(_peer.address))
    {
    }

    asio::awaitable<void> run(http::request<http::empty_body> request)
    {
        auto self = this->shared_from_this();
        const auto &limits = _front.limits;
        if constexpr (requires { beast::get_lowest_layer(_ws).expires_never(); })
            beast::get_lowest_layer(_ws).expires_never();
        // The stream times handshakes; the idle deadline is the connection's own (_idleTimer).
        websocket::stream_base::timeout timeout;
        timeout.handshake_timeout = Millis(limits.handshakeTimeoutMs);
        timeout.idle_timeout = websocket::stream_base::none();
        timeout.keep_alive_pings = false;
        _ws.set_option(timeout);
        // Pings and pongs are the peer's too: they count as hearing from it.
        _ws.control_callback([this](websocket::frame_type, beast::string_view) { _lastHeard = std::chrono::steady_clock::now(); });
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type &response) { response.set(http::field::server, "veltrana-backend"); }));
        _limitMessages();
        // One frame per message, written straight from the queued buffers.
        _ws.auto_fragment(false);
        error_code ec;
        co_await _ws.async_accept(request, ec_token(ec));
        if (ec)
            co_return;
        // The stream times a closing handshake by its handshake timeout too. Were that to end
        // a close whose teardown waits for a peer that never hangs up, the read waiting
        // behind the close would be resumed with the timeout, which the stream does not
        // expect (it asserts). _closeTimer ends every close we start, well before.
        timeout.handshake_timeout = Millis(limits.handshakeTimeoutMs) + kStreamCloseTimeoutMargin;
        _ws.set_option(timeout);

        _id = _front.nextId++;
        {
            std::lock_guard lock(_front.mutex);
            _front.webSockets.emplace(_id, self);
        }
        auto link = std::make_shared<LinkHandle>(self, _peer.address, _pending);
        _lastWritten = std::chrono::steady_clock::now();
        _lastHeard = _lastWritten;
        _armIdleTimer(_idleDue(_lastHeard));
        FrontHandler *handler = &_front.handler;
        const std::uint64_t id = _id;
        _front.engine.post([handler, id, link] { handler->opened(id, link); });
        _armSignInTimer();

        beast::flat_buffer buffer;
        for (;;) {
            if (!co_await _mayRead())
                break;
            const std::size_t read =
                co_await _ws.async_read_some(buffer, _signedIn ? kReadPieceBytes : kSignedOutReadPieceBytes, ec_token(ec));
            if (ec)
                break;
            _lastHeard = std::chrono::steady_clock::now();
            _inbound.charge(std::int64_t(read));
            if (_closing) {
                buffer.consume(buffer.size());
                _endUnfinished();
                continue;
            }
            if (!_ws.is_message_done()) {
                _countUnfinished(std::int64_t(read));
                if (_closing)
                    buffer.consume(buffer.size());
                continue;
            }
            _endUnfinished();
            // Judged before it is parsed: against the request rate, then its kind.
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
            if (!*allowed && buffer.size() > kRefusalDecodeBytes) {
                _sendError(0, _tooMany());
                buffer.consume(buffer.size());
                continue;
            }
            const std::size_t maxBytes = std::size_t(_front.limits.maxFrameBytes);
            // Parsed beside this thread when it is large, and always when this thread serves
            // everyone and the connection has no identity: the connections served here go on
            // meanwhile; this one reads on once its message is handled.
            AsideWorker *aside = buffer.size() > kInlineDecodeBytes ? _front.aside.get()
                                 : !_signedIn                      ? _front.signedOutParser.get()
                                                                   : nullptr;
            DecodedMessage decoded;
            if (!aside) {
                decoded = decodeMessage(buffer, maxBytes);
                buffer.consume(buffer.size());
            } else {
                auto message = std::make_shared<beast::flat_buffer>(std::move(buffer));
                buffer = beast::flat_buffer();
                auto parse = [message, maxBytes] { return decodeMessage(*message, maxBytes); };
                auto parsing = onThread<DecodedMessage>([aside](std::function<void()> job) { aside->post(std::move(job)); },
                                                        std::move(parse));
                decoded = co_await std::move(parsing);
            }
            _dispatch(std::move(decoded), *allowed);
        }
        _open = false;
        _dropQueued();
        _endUnfinished();
        _signInTimer.cancel();
        _closeTimer.cancel();
        _readTimer.cancel();
        _idleTimer.cancel();
        {
            std::lock_guard lock(_front.mutex);
            _front.webSockets.erase(_id);
        }
        _front.engine.post([handler, id] { handler->closed(id); });
    }

    asio::any_io_executor executor() override { return _ws.get_executor(); }
    const void *context() const override { return _context; }
    NetworkFront::Impl &front() override { return _front; }

    void enqueueHere(OutFrame &&frame) override { _enqueue(std::move(frame)); }

    bool writeAtOnce(OutFrame &frame) override
    {
        if constexpr (std::is_same_v<Stream, FrameSocket>) {
            // As SendBatch::add would write it (at once, from here), without the batch.
            if (!_front.onHostedThread() || _front.sendPool || _front.streaming)
                return false;
            if (!_open || _closing || _writing || !_ws.is_open() || !_ws.next_layer().free())
                return false;
            const std::int64_t size = std::int64_t(frame.size());
            const std::optional<error_code> done = _writeWhole(frame, &frame);
            if (!done) {
                // Queued: what the socket did not take now counts until it is written.
                _pending->add(size);
                return true;
            }
            _lastWritten = std::chrono::steady_clock::now();
            if (!*done)
                _checkDrain();
            return true;
        } else {
            (void)frame;
            return false;
        }
    }

    bool toRing(RingSend &send) override
    {
        if constexpr (std::is_same_v<Stream, FrameSocket>) {
            if (!_open || _closing || _writing || !_ws.is_open() || !_ws.next_layer().free())
                return false;
            // Written from where the batch holds it; what comes for the connection meanwhile
            // waits in the queue (empty while nothing is written) behind it.
            _writing = true;
            _inRing = true;
            send.total = _layOut(send.frame, send.message, send.vectors);
            send.socket = _ws.next_layer().next_layer().native_handle();
            return true;
        } else {
            (void)send;
            return false;
        }
    }

    void ringWritten(RingSend &send, long result, std::chrono::steady_clock::time_point now) override
    {
        if constexpr (std::is_same_v<Stream, FrameSocket>) {
            _inRing = false;
            if (result >= 0 && std::size_t(result) == send.total) {
                // Written at once: never counted among the replies queued.
                _lastWritten = now;
                _checkDrain();
                _writeNext(); // what came meanwhile, or the close asked for
                return;
            }
            // The rest is written from the front of the queue, and counts until it is written.
            _pending->add(std::int64_t(send.frame.size()));
            _queue.push_front(std::move(send.frame));
            if (result < 0 && result != -EAGAIN && result != -EWOULDBLOCK) {
                _written(error_code(int(-result), asio::error::get_system_category()));
                return;
            }
            _writeRest(result < 0 ? 0 : std::size_t(result));
        } else {
            (void)send;
            (void)result;
            (void)now;
        }
    }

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

    bool claimAccount(const std::string &account) override
    {
        if (!_front.table.setAccount(_peer.id, account))
            return false;
        _pending->setAccount(account);
        _unfinished->setAccount(account);
        asio::post(_ws.get_executor(), [self = this->shared_from_this(), account] {
            const bool value = !account.empty();
            const bool signedOut = self->_signedIn && !value;
            self->_signedIn = value;
            self->_inbound.setAccount(account);
            self->_limitMessages();
            if (value) {
                self->_stopSignInTimer();
            } else {
                if (signedOut) // a connection that signs out gets the whole deadline again
                    self->_signInLeft = Millis(self->_front.limits.signInDeadlineMs);
                self->_armSignInTimer();
            }
        });
        return true;
    }

    void signInAnswered() override
    {
        asio::post(_ws.get_executor(), [self = this->shared_from_this()] {
            if (self->_signInsInFlight > 0)
                --self->_signInsInFlight;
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

    // Waits while the connection is over a budget: the bytes per second it may send, and the
    // replies queued for it (and while a few of its requests are with the engine, whose
    // replies are not queued yet). False when it stayed over the second for outputStallMs
    // with no write ending meanwhile: it is closed then.
    asio::awaitable<bool> _mayRead()
    {
        for (;;) {
            if (_closing)
                co_return true; // read on to the end of the closing handshake
            Millis wait(_inbound.wait(std::int64_t(_signedIn ? kReadPieceBytes : kSignedOutReadPieceBytes)));
            if (_pending->over() != BudgetBound::none) {
                const auto now = std::chrono::steady_clock::now();
                if (!_overSince)
                    _overSince = now;
                if (now - std::max(*_overSince, _lastWritten) >= Millis(_front.limits.outputStallMs)) {
                    spdlog::warn("closing a connection whose replies stay unread");
                    _abort();
                    co_return false;
                }
                wait = std::max(wait, Millis(20));
            } else {
                _overSince.reset();
            }
            const bool overBudget = wait.count() > 0;
            if (!overBudget && _inEngine < (_signedIn ? kRequestsInEngine : kSignedOutRequestsInEngine))
                co_return true;
            _front.readsHeld += overBudget ? 1 : 0;
            _readTimer.expires_after(overBudget ? std::min(wait, kLongestHold) : kLongestHold);
            error_code ec;
            co_await _readTimer.async_wait(ec_token(ec));
            _front.readsHeld -= overBudget ? 1 : 0;
            if (!_open)
                co_return false;
        }
    }

    // A piece of a message that has not ended: counted while the message lasts; over a
    // bound, or past the message's deadline, the connection is closed.
    void _countUnfinished(std::int64_t bytes)
    {
        if (_unfinished->own() == 0) {
            const std::uint64_t round = ++_messageRound;
            _messageTimer.expires_after(Millis(_front.limits.unfinishedMessageTimeoutMs));
            _messageTimer.async_wait([weak = this->weak_from_this(), round](error_code ec) {
                auto self = weak.lock();
                if (ec || !self || self->_messageRound != round)
                    return;
                self->_requestClose(std::uint16_t(websocket::close_code::policy_error), "The message took too long");
            });
        }
        _unfinished->add(bytes);
        if (const BudgetBound bound = _unfinished->over(); bound != BudgetBound::none) {
            _endUnfinished();
            if (bound == BudgetBound::connection)
                _requestClose(std::uint16_t(websocket::close_code::too_big), "Message too big");
            else
                _requestClose(std::uint16_t(websocket::close_code::try_again_later), "Too many unfinished messages");
        }
    }

    void _endUnfinished()
    {
        if (_unfinished->own() == 0)
            return;
        _unfinished->add(-_unfinished->own());
        ++_messageRound;
        _messageTimer.cancel();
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
        if (isSignInRequest(decoded.frame.type)) {
            // Arrived whole: what the server takes to answer it is not the client's time.
            ++_signInsInFlight;
            _holdSignInTimer();
        }
        FrontHandler *handler = &_front.handler;
        ++_inEngine;
        _front.engine.post([handler, id = _id, frame = std::move(decoded.frame), weak = this->weak_from_this()]() mutable {
            handler->received(id, std::move(frame));
            // Its reply, if any, is queued by now: the reader may judge the queue again.
            // On the connection's own thread that is done here, outside any of its handlers
            // (the engine's turn is a Qt event): a handler posted for it would cost the loop
            // another poll of its reactor.
            auto self = weak.lock();
            if (!self)
                return;
            if (self->_front.onHostedThread()) {
                self->_engineDone();
                return;
            }
            asio::post(self->_ws.get_executor(), [self] { self->_engineDone(); });
        });
    }

    // The idle deadline: a connection not heard from for half of it is pinged, and one not
    // heard from for all of it is closed. The timer is moved on only when it fires and finds
    // the connection heard from since, never on a read: a timer re-armed for every read costs
    // a cancelled wait and its handler, and a pass of the loop, for every message.
    // Half the idle deadline after `from`, rounded up to a sixteenth of that half: the timers
    // of many connections then fall due together, one wake of the loop for them all.
    std::chrono::steady_clock::time_point _idleDue(std::chrono::steady_clock::time_point from) const
    {
        using Clock = std::chrono::steady_clock;
        const Clock::duration half = Millis(_front.limits.idleTimeoutMs) / 2;
        const Clock::duration step = std::max<Clock::duration>(half / 16, Millis(1));
        const Clock::duration due = (from + half).time_since_epoch();
        return Clock::time_point((due + step - Clock::duration(1)) / step * step);
    }

    void _armIdleTimer(std::chrono::steady_clock::time_point at)
    {
        _idleTimer.expires_at(at);
        _idleTimer.async_wait([weak = this->weak_from_this()](error_code ec) {
            if (auto self = weak.lock(); self && !ec)
                self->_idleTimerFired();
        });
    }

    void _idleTimerFired()
    {
        if (!_open || _closing)
            return; // a close is timed by _closeTimer
        const auto half = Millis(_front.limits.idleTimeoutMs) / 2;
        const auto now = std::chrono::steady_clock::now();
        // Heard from since the ping (its pong, or anything else): not idle, whenever the timer
        // fired after it.
        if (_idlePinged && _lastHeard > _pingedAt)
            _idlePinged = false;
        if (!_idlePinged && now - _lastHeard < half) {
            _armIdleTimer(_idleDue(_lastHeard));
            return;
        }
        if (!_idlePinged) {
            _idlePinged = true;
            _pingedAt = now;
            if (!_pinging) {
                _pinging = true;
                _ws.async_ping({}, [weak = this->weak_from_this()](error_code) {
                    if (auto self = weak.lock())
                        self->_pinging = false;
                });
            }
            _armIdleTimer(_idleDue(now));
            return;
        }
        _abort();
    }

    void _engineDone()
    {
        --_inEngine;
        _readTimer.cancel();
    }

    static BackendError _tooMany()
    {
        return BackendError(ErrorCode::ResourceExhausted, "Too many requests on this connection");
    }

    void _sendError(std::int64_t id, const BackendError &error)
    {
        std::string text = wire::encodeFrame(wire::errorFrame(id, error));
        _pending->add(std::int64_t(text.size()));
        _enqueue(OutFrame{{}, std::move(text), nullptr, {}});
    }

    // The sign-in deadline: _signInLeft of the client's time, counted while the connection
    // has no identity and no sign-in request of it is with the engine.
    void _armSignInTimer()
    {
        if (_signedIn || !_open || _signInsInFlight > 0 || _signInRunning)
            return;
        _signInRunning = true;
        _signInStarted = std::chrono::steady_clock::now();
        const std::uint64_t round = ++_signInRound;
        _signInTimer.expires_after(_signInLeft);
        _signInTimer.async_wait([weak = this->weak_from_this(), round](error_code ec) {
            auto self = weak.lock();
            if (ec || !self || self->_signedIn || self->_signInRound != round || !self->_signInRunning)
                return;
            self->_requestClose(std::uint16_t(websocket::close_code::policy_error), "Sign in first");
        });
    }

    // Stops the deadline where it is; _armSignInTimer() runs it on with what is left. Once
    // it is due the close goes ahead.
    void _holdSignInTimer()
    {
        if (!_signInRunning)
            return;
        const auto ran = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - _signInStarted);
        if (ran >= _signInLeft)
            return;
        _signInLeft -= ran;
        _stopSignInTimer();
    }

    void _stopSignInTimer()
    {
        _signInRunning = false;
        ++_signInRound; // a wait that has already fired is stale
        _signInTimer.cancel();
    }

    void _enqueue(OutFrame &&frame)
    {
        if (!_open || _closing) {
            _pending->add(-std::int64_t(frame.size()));
            return;
        }
        if constexpr (std::is_same_v<Stream, FrameSocket>) {
            // Nothing before it: written from where it is, and queued only when the socket
            // does not take it whole.
            if (!_writing && _ws.is_open() && _ws.next_layer().free()) {
                const std::int64_t size = std::int64_t(frame.size());
                if (const std::optional<error_code> done = _writeWhole(frame, &frame)) {
                    // Written, or failed (the reader ends the connection then).
                    _lastWritten = std::chrono::steady_clock::now();
                    _pending->add(-size);
                    if (!*done)
                        _checkDrain();
                }
                return;
            }
        }
        _queue.push_back(std::move(frame));
        if (!_writing)
            _writeNext();
    }

    void _writeNext()
    {
        for (;;) {
            if (_queue.empty()) {
                _writing = false;
                if (_closing)
                    _startClose();
                return;
            }
            _writing = true;
            const OutFrame &frame = _queue.front();
            if constexpr (std::is_same_v<Stream, FrameSocket>) {
                if (_ws.is_open() && _ws.next_layer().free()) {
                    const std::optional<error_code> done = _writeWhole(frame);
                    if (done && _frameDone(*done))
                        continue;
                    return; // failed, or the rest goes when the socket takes it
                }
            }
            std::array<asio::const_buffer, 4> buffers{
                asio::buffer(frame.lead.data(), frame.lead.size()), asio::buffer(frame.head),
                frame.shared ? asio::buffer(*frame.shared) : asio::const_buffer(),
                asio::buffer(frame.tail.data(), frame.tail.size())};
            _ws.text(true);
            _ws.async_write(buffers, [self = this->shared_from_this()](error_code ec, std::size_t) {
                self->_written(ec);
            });
            return;
        }
    }

    // Lays the frame out for one sendmsg: its WebSocket head in _frameStart, with the frame's
    // lead and head after it when they fit (they do for a listener's result), then the parts;
    // answers the bytes in all.
    std::size_t _layOut(const OutFrame &frame, msghdr &message, std::array<iovec, 5> &vectors)
    {
        const std::uint64_t size = frame.size();
        std::size_t start = 2;
        _frameStart[0] = char(0x81); // the last (and only) frame of a text message
        if (size < 126) {
            _frameStart[1] = char(size);
        } else if (size <= 0xffff) {
            _frameStart[1] = char(126);
            start = 4;
        } else {
            _frameStart[1] = char(127);
            start = 10;
        }
        for (std::size_t i = 2; i < start; ++i)
            _frameStart[i] = char(std::uint8_t(size >> (8 * (start - 1 - i))));
        _frameJoined = start + frame.lead.size() + frame.head.size() <= _frameStart.size();
        if (_frameJoined) {
            auto end = std::copy(frame.lead.begin(), frame.lead.end(), _frameStart.begin() + std::ptrdiff_t(start));
            end = std::copy(frame.head.begin(), frame.head.end(), end);
            start = std::size_t(end - _frameStart.begin());
        }
        _frameStartSize = start;
        message = msghdr{};
        message.msg_iov = vectors.data();
        std::size_t total = 0;
        for (const auto &part : _partsOf(frame)) {
            if (part.size() > 0)
                vectors[message.msg_iovlen++] = iovec{const_cast<void *>(part.data()), part.size()};
            total += part.size();
        }
        return total;
    }

    // The parts of a frame laid out by _layOut().
    std::array<asio::const_buffer, 5> _partsOf(const OutFrame &f) const
    {
        return std::array<asio::const_buffer, 5>{
            asio::buffer(_frameStart.data(), _frameStartSize),
            _frameJoined ? asio::const_buffer() : asio::buffer(f.lead.data(), f.lead.size()),
            _frameJoined ? asio::const_buffer() : asio::buffer(f.head),
            f.shared ? asio::buffer(*f.shared) : asio::const_buffer(), asio::buffer(f.tail.data(), f.tail.size())};
    }

    // The socket took `taken` bytes of the frame at the front of the queue, laid out by
    // _layOut(): the rest goes when the socket takes it, by an operation that ends in _written().
    void _writeRest(std::size_t taken)
    {
        FrameSocket &layer = _ws.next_layer();
        layer.holdStream();
        beast::buffers_suffix<std::array<asio::const_buffer, 5>> rest(_partsOf(_queue.front()));
        rest.consume(taken);
        asio::async_write(layer.next_layer(), rest, [self = this->shared_from_this()](error_code ec, std::size_t) {
            self->_ws.next_layer().releaseStream();
            self->_written(ec);
        });
    }

    // Writes the frame to the socket itself, in one text frame: what the write ended with once
    // the socket took it all (or refused it); nothing when the rest waits for the socket, to be
    // written by an operation that ends in _written(). The frame is at the front of the queue,
    // or, given as `unqueued`, goes there only when the rest waits.
    std::optional<error_code> _writeWhole(const OutFrame &frame, OutFrame *unqueued = nullptr)
    {
        std::array<iovec, 5> vectors{};
        msghdr message{};
        const std::size_t total = _layOut(frame, message, vectors);
        FrameSocket &layer = _ws.next_layer();
        ssize_t sent;
        do {
            sent = ::sendmsg(layer.next_layer().native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return error_code(errno, asio::error::get_system_category());
        const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
        if (taken == total)
            return error_code();
        // The reader is behind: the rest goes when the socket takes it.
        if (unqueued) {
            _queue.push_back(std::move(*unqueued));
            _writing = true;
        }
        _writeRest(taken);
        return std::nullopt;
    }

    void _written(error_code ec)
    {
        if (_frameDone(ec))
            _writeNext();
    }

    // The frame at the front has been written (or its write failed): false when nothing more
    // is to be written.
    bool _frameDone(error_code ec)
    {
        _lastWritten = std::chrono::steady_clock::now();
        if (!_queue.empty()) {
            _pending->add(-std::int64_t(_queue.front().size()));
            _queue.pop_front();
        }
        if (ec) {
            _writing = false;
            _dropQueued();
            return false;
        }
        _checkDrain();
        return true;
    }

    // Drops what waits to be written; a message being written stays until its write ends.
    void _dropQueued()
    {
        // (A frame in the ring is not in the queue.)
        const std::size_t keep = _writing && !_inRing && !_queue.empty() ? 1 : 0;
        while (_queue.size() > keep) {
            _pending->add(-std::int64_t(_queue.back().size()));
            _queue.pop_back();
        }
    }

    void _checkDrain()
    {
        if (_drainBelow > 0 && _pending->own() < _drainBelow) {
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
        // Only the message being written goes before the close; nothing queued behind it.
        _dropQueued();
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
        auto &lowest = beast::get_lowest_layer(_ws);
        if constexpr (requires { lowest.socket(); })
            lowest.socket().close(ec);
        else
            lowest.close(ec);
    }

    NetworkFront::Impl &_front;
    websocket::stream<Stream> _ws;
    Peer _peer;
    const void *_context; // the io_context of _ws
    asio::steady_timer _signInTimer;
    Millis _signInLeft;
    std::chrono::steady_clock::time_point _signInStarted;
    std::uint64_t _signInRound = 0;
    int _signInsInFlight = 0; // sign-in requests handed to the engine and not yet answered
    bool _signInRunning = false;
    asio::steady_timer _closeTimer;
    RateLimiter _rate;
    asio::steady_timer _readTimer;    // a hold for a budget
    asio::steady_timer _messageTimer; // the deadline of an unfinished message
    asio::steady_timer _idleTimer;
    std::chrono::steady_clock::time_point _lastHeard; // the last bytes read from the peer
    std::chrono::steady_clock::time_point _pingedAt;
    bool _idlePinged = false; // pinged for being idle (at _pingedAt), and not heard from since
    bool _pinging = false;
    RateBudget::Meter _inbound;
    std::shared_ptr<Tally::Meter> _pending;    // replies queued
    std::shared_ptr<Tally::Meter> _unfinished; // the message arriving in pieces
    std::optional<std::chrono::steady_clock::time_point> _overSince; // the replies queued are over a bound
    std::chrono::steady_clock::time_point _lastWritten;
    std::uint64_t _messageRound = 0;
    int _inEngine = 0; // requests handed to the engine and not yet handled
    std::deque<OutFrame> _queue;
    // The start of the frame being written by _writeWhole(): its head, then the frame's lead
    // and head when they fit.
    std::array<char, 96> _frameStart{};
    std::size_t _frameStartSize = 0;
    bool _frameJoined = false;
    std::uint64_t _id = 0;
    websocket::close_reason _closeReason;
    std::int64_t _drainBelow = 0;
    int _refusedInARow = 0;
    bool _open = true;
    bool _writing = false;
    bool _inRing = false; // the frame being written waits in the front's ring, held by its batch
    bool _closing = false;
    bool _closeStarted = false;
    bool _signedIn = false;
};

} // namespace


template<class Stream>
asio::awaitable<void> NetworkFront::Impl::serveWebSocket(Stream stream, Peer peer,
                                                        http::request<http::empty_body> upgrade)
{
    if constexpr (std::is_same_v<Stream, PlainStream>) {
        auto &context = static_cast<asio::io_context &>(asio::query(stream.get_executor(), asio::execution::context));
        tcp::socket socket = stream.release_socket();
        error_code ec;
        const auto local = socket.local_endpoint(ec);
        BareSocket bare(context);
        if (!ec) {
            const auto handle = socket.release(ec);
            if (!ec) {
                bare.assign(local.protocol(), handle, ec);
                if (ec)
                    ::close(handle);
            }
        }
        if (ec)
            co_return; // the peer has gone already
        auto connection = std::make_shared<WsConnection<FrameSocket>>(*this, FrameSocket(std::move(bare)), std::move(peer));
        co_await connection->run(std::move(upgrade));
    } else {
        auto connection = std::make_shared<WsConnection<Stream>>(*this, std::move(stream), std::move(peer));
        co_await connection->run(std::move(upgrade));
    }
}

template asio::awaitable<void> NetworkFront::Impl::serveWebSocket<PlainStream>(PlainStream, Peer, http::request<http::empty_body>);
template asio::awaitable<void> NetworkFront::Impl::serveWebSocket<TlsStream>(TlsStream, Peer, http::request<http::empty_body>);

} // namespace veltrana::backend
