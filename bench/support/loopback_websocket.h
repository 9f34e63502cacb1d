#pragma once

// A load generator's WebSocket to a server on loopback (Boost.Beast, on an Asio executor).

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdint>

namespace veltrana::bench {

using LoopbackWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Connects to ws://127.0.0.1:<port>/ and turns Nagle's delay off; the error, if any.
inline boost::asio::awaitable<boost::system::error_code> openLoopbackWebSocket(LoopbackWebSocket &ws,
                                                                                std::uint16_t port)
{
    namespace asio = boost::asio;
    boost::system::error_code ec;
    auto &stream = boost::beast::get_lowest_layer(ws);
    co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
        co_await ws.async_handshake("127.0.0.1", "/", asio::redirect_error(asio::use_awaitable, ec));
    if (!ec)
        stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    co_return ec;
}

} // namespace veltrana::bench
