#pragma once

// A load generator's WebSocket to a server on loopback (Boost.Beast, on an Asio executor).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>
#include <string>

namespace veltrana::bench {

using LoopbackWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Connects a TCP stream to 127.0.0.1:<port>; the error, if any. With `from` (another address of
// 127.0.0.0/8), the connection comes from there: to the server, another client address.
inline boost::asio::awaitable<boost::system::error_code> connectLoopback(boost::beast::tcp_stream &stream,
                                                                          std::uint16_t port, std::string from = {})
{
    namespace asio = boost::asio;
    boost::system::error_code ec;
    if (!from.empty()) {
        const auto address = asio::ip::make_address(from, ec);
        if (!ec)
            stream.socket().open(asio::ip::tcp::v4(), ec);
        if (!ec)
            stream.socket().bind(asio::ip::tcp::endpoint(address, 0), ec);
        if (ec)
            co_return ec;
    }
    co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Connects to ws://127.0.0.1:<port>/ (from `from`, as above) and turns Nagle's delay off; the
// error, if any.
inline boost::asio::awaitable<boost::system::error_code>
openLoopbackWebSocket(LoopbackWebSocket &ws, std::uint16_t port, std::string from = {})
{
    namespace asio = boost::asio;
    auto &stream = boost::beast::get_lowest_layer(ws);
    boost::system::error_code ec = co_await connectLoopback(stream, port, std::move(from));
    if (!ec)
        co_await ws.async_handshake("127.0.0.1", "/", asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
        stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    co_return ec;
}

} // namespace veltrana::bench
