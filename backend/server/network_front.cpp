#include "backend/server/network_front_internal.h"

#include "backend/server/asio_event_dispatcher.h"

#include <QCoreApplication>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <spdlog/spdlog.h>

#include <fstream>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace veltrana::backend {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMaxHeadBytes = 16 * 1024;
// Sockets and files the process needs besides client connections: databases, uploads,
// downloads, the engine's own.
constexpr std::int64_t kReservedFiles = 256;
constexpr int kDefaultMaxIoThreads = 4;
// Frames of a fan-out written in one system call, when the engine thread writes them alone.
constexpr unsigned kSendRingEntries = 256;

// The cores this process may run on (its affinity), at least one.
int coresThisProcessMayUse()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// The records the reactor keeps of the sockets it serves that are made before any connection.
constexpr int kSocketRecordsAtStart = 4096;

// Makes `count` of the reactor's socket records (some 170 bytes each) of `context` at once.
// The reactor keeps a record for every socket it has served and hands it to the next one,
// never freeing it. Made one by one as a wave of connections arrives, each record lies among
// its connection's buffers and keeps a heap page from going back to the system when the
// connection ends (some 12 MiB after 2,000 connections); made together here, they fill a
// few pages of their own, and connections up to `count` at once reuse them.
void reserveSocketRecords(asio::io_context &context, int count)
{
    error_code ec;
    tcp::socket probe(context);
    probe.open(tcp::v4(), ec);
    if (ec)
        return;
    std::vector<tcp::socket> held;
    held.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int descriptor = ::dup(probe.native_handle());
        if (descriptor < 0)
            break;
        tcp::socket socket(context);
        socket.assign(tcp::v4(), descriptor, ec);
        if (ec) {
            ::close(descriptor);
            break;
        }
        held.push_back(std::move(socket));
    }
} // closing them gives their records back to the reactor, for the connections to come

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
        http::request<http::empty_body> upgrade = parser.release();
        co_await serveWebSocket(std::move(stream), std::move(peer), std::move(upgrade));
        co_return;
    }
    co_await serveHttp(stream, buffer, parser, peer);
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
                                          impl.cap * std::clamp(impl.limits.reservedForSignedInPercent, 0, 100) / 100,
                                          impl.limits.maxConnectionsPerAccount});
    impl.aside = std::make_unique<AsideWorker>();

    // On the engine thread, a TLS handshake (about a millisecond of CPU each) would hold up
    // every request while many clients reconnect at once: with TLS the default stays
    // network threads.
    AsioEventDispatcher *loop =
        impl.config.ioThreads <= 0 && !impl.config.hasTls() ? AsioEventDispatcher::current() : nullptr;
    if (loop) {
        impl.signedOutParser = std::make_unique<AsideWorker>();
        impl.hosted = &loop->context();
        impl.hostedThread = std::this_thread::get_id();
        // The engine thread builds a fan-out while the pool writes it: a worker for each
        // other core this process may run on, at most kDefaultMaxIoThreads.
        const int workers = std::min(coresThisProcessMayUse() - 1, kDefaultMaxIoThreads);
        if (workers > 0)
            impl.sendPool = std::make_unique<ForkJoin>(workers);
        else
            impl.ring = SendRing::open(kSendRingEntries);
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
    const int records = std::min(kSocketRecordsAtStart, impl.cap);
    if (impl.hosted)
        reserveSocketRecords(*impl.hosted, records);
    for (auto &context : impl.contexts)
        reserveSocketRecords(*context, records / int(impl.contexts.size()));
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
    impl.signedOutParser.reset();
    // So do the requests waiting for the engine (a reply in pieces between two pieces, a
    // token being checked): the engine runs nothing more of theirs.
    impl.engine.close();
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
    impl.signedOutParser.reset();
    impl.sendPool.reset();
    impl.ring.reset();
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

std::int64_t NetworkFront::queuedOutputBytes() const
{
    return _impl->output.total();
}

std::int64_t NetworkFront::unfinishedMessageBytes() const
{
    return _impl->unfinished.total();
}

int NetworkFront::readsHeld() const
{
    return _impl->readsHeld;
}

std::size_t NetworkFront::forgetSettled()
{
    return _impl->inbound.forgetSettled();
}

void NetworkFront::pauseAsideWork(bool paused)
{
    if (_impl->aside)
        _impl->aside->pause(paused);
}

int NetworkFront::asideWorkWaiting() const
{
    return _impl->aside ? _impl->aside->waiting() : 0;
}

std::size_t NetworkFront::engineWorkWaiting() const
{
    return _impl->engine.waiting();
}

} // namespace veltrana::backend
