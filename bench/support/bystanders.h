#pragma once

// What others feel while a load harness attacks veltrana-backend: a member who reads one of
// their own documents again and again, /health asked on a fresh connection, and newcomers
// signing in with a password, each from a client address of its own when given. Each
// measures its latencies and counts what went unanswered (a harness then fails: verdict.h).
//
// The measuring clients of one phase run as coroutines on an Asio executor and stop once the
// phase is over; the harness waits until they have counted themselves out.

#include "backend/common/wire/frame.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_frames.h"
#include "bench/support/loopback_websocket.h"
#include "bench/support/percentile.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::bench {

// Latencies of one kind of request, in milliseconds, and how many went unanswered.
struct Latencies
{
    std::mutex lock;
    std::vector<double> ms;
    std::atomic<int> lost{0};

    void add(std::chrono::steady_clock::time_point since)
    {
        const double took = millisSince(since);
        std::lock_guard guard(lock);
        ms.push_back(took);
    }
    std::vector<double> taken()
    {
        std::lock_guard guard(lock);
        return std::exchange(ms, {});
    }
};

// "  <what>  n ...  p50 ...  p99 ...  max ..." on stdout.
inline void printLatencies(const char *what, std::vector<double> ms)
{
    std::printf("  %-30s n %5zu   p50 %8.1f ms   p99 %8.1f ms   max %8.1f ms\n", what, ms.size(), percentile(ms, 0.5),
                percentile(ms, 0.99), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

inline std::string getFrameText(std::int64_t id, const std::string &path)
{
    using namespace veltrana::backend;
    return wire::encodeFrame(wire::Frame{id, "get", Map{{"path", Value(path)}}});
}

inline std::string signInFrameText(const std::string &email, const std::string &password)
{
    using namespace veltrana::backend;
    return wire::encodeFrame(wire::Frame{1, "signIn", Map{{"email", Value(email)}, {"password", Value(password)}}});
}

inline boost::asio::awaitable<boost::system::error_code> sendText(LoopbackWebSocket &ws, const std::string &text)
{
    namespace asio = boost::asio;
    boost::system::error_code ec;
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

// Reads frames until the reply to request `id` (a reply or an error frame).
inline boost::asio::awaitable<boost::system::error_code> awaitReply(LoopbackWebSocket &ws, std::int64_t id)
{
    namespace asio = boost::asio;
    const std::string wanted = "\"id\":" + std::to_string(id) + ",";
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (int frames = 0; frames < 10'000 && !ec; ++frames) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        const auto data = buffer.data();
        const std::string_view text(static_cast<const char *>(data.data()), data.size());
        const bool found = text.find(wanted) != std::string_view::npos;
        buffer.consume(buffer.size());
        if (found)
            co_return boost::system::error_code{};
    }
    co_return ec ? ec : asio::error::operation_aborted;
}

// A session opened with a refresh token (request 1), from `from` when given; the error, if any.
inline boost::asio::awaitable<boost::system::error_code> openSession(LoopbackWebSocket &ws, std::uint16_t port,
                                                                     std::string refreshToken, std::string from = {})
{
    boost::system::error_code ec = co_await openLoopbackWebSocket(ws, port, std::move(from));
    if (!ec) {
        ws.text(true);
        ec = co_await sendText(ws, refreshFrameText(1, refreshToken));
    }
    if (!ec)
        ec = co_await awaitReply(ws, 1);
    co_return ec;
}

// The measuring clients of one phase: they stop once it is over, and count themselves out.
struct Phase
{
    std::atomic<bool> over{false};
    std::atomic<int> running{0};
};

struct LeavingPhase
{
    Phase &phase;
    ~LeavingPhase() { --phase.running; }
};

// The member reads its own document, one read at a time, one every 20 ms.
inline boost::asio::awaitable<void> memberReads(std::uint16_t port, std::string refreshToken, std::string path,
                                                std::string from, Phase &phase, Latencies &out)
{
    namespace asio = boost::asio;
    const LeavingPhase leaving{phase};
    LoopbackWebSocket ws(co_await asio::this_coro::executor);
    if (co_await openSession(ws, port, refreshToken, from)) {
        ++out.lost;
        co_return;
    }
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (std::int64_t id = 2; !phase.over; ++id) {
        const std::string request = getFrameText(id, path);
        const auto started = std::chrono::steady_clock::now();
        // One co_await a statement: g++ 12 miscompiles two joined by ||.
        boost::system::error_code ec = co_await sendText(ws, request);
        if (!ec)
            ec = co_await awaitReply(ws, id);
        if (ec) {
            ++out.lost;
            co_return;
        }
        out.add(started);
        pause.expires_after(std::chrono::milliseconds(20));
        boost::system::error_code ignored;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
}

// GET /health on a fresh connection every 200 ms.
inline boost::asio::awaitable<void> healthChecks(std::uint16_t port, std::string from, Phase &phase, Latencies &out)
{
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    const LeavingPhase leaving{phase};
    asio::steady_timer pause(co_await asio::this_coro::executor);
    while (!phase.over) {
        const auto started = std::chrono::steady_clock::now();
        boost::beast::tcp_stream stream(co_await asio::this_coro::executor);
        boost::system::error_code ec = co_await connectLoopback(stream, port, from);
        http::request<http::empty_body> request(http::verb::get, "/health", 11);
        request.set(http::field::host, "127.0.0.1");
        if (!ec)
            co_await http::async_write(stream, request, asio::redirect_error(asio::use_awaitable, ec));
        boost::beast::flat_buffer buffer;
        http::response<http::string_body> response;
        if (!ec)
            co_await http::async_read(stream, buffer, response, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || response.result() != http::status::ok)
            ++out.lost;
        else
            out.add(started);
        stream.socket().close(ec);
        pause.expires_after(std::chrono::milliseconds(200));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

// How one password sign-in on a fresh connection ended, and when.
enum class SignInOutcome { signedIn, refused, unanswered };

struct SignInAnswer
{
    SignInOutcome outcome = SignInOutcome::unanswered;
    std::chrono::steady_clock::time_point started;
    std::string refusal; // the message of a refusal
};

// Signs `email` in with `password` on a fresh connection (from `from` when given), and closes it.
inline boost::asio::awaitable<SignInAnswer> signInOnce(std::uint16_t port, std::string email, std::string password,
                                                       std::string from)
{
    namespace asio = boost::asio;
    SignInAnswer answer{SignInOutcome::unanswered, std::chrono::steady_clock::now(), {}};
    LoopbackWebSocket ws(co_await asio::this_coro::executor);
    boost::system::error_code ec = co_await openLoopbackWebSocket(ws, port, std::move(from));
    const std::string request = signInFrameText(email, password);
    if (!ec) {
        ws.text(true);
        ec = co_await sendText(ws, request);
    }
    boost::beast::flat_buffer buffer;
    if (!ec)
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    const auto data = buffer.data();
    const std::string_view text(static_cast<const char *>(data.data()), data.size());
    if (!ec && text.find("\"idToken\"") != std::string_view::npos) {
        answer.outcome = SignInOutcome::signedIn;
    } else if (!ec) {
        answer.outcome = SignInOutcome::refused;
        try {
            const backend::wire::Frame frame = backend::wire::decodeFrame(text);
            if (const backend::Value *message = frame.body.find("message"); message && message->isString())
                answer.refusal = message->asString();
        } catch (const std::exception &) {
            answer.refusal = "(not a frame)";
        }
    }
    boost::beast::get_lowest_layer(ws).socket().close(ec);
    co_return answer;
}

// A newcomer signs in with `password` on a fresh connection once a second, each time another
// account of `emails` (one account's successes are paced), until the phase is over or the
// accounts run out.
inline boost::asio::awaitable<void> signIns(std::uint16_t port, std::vector<std::string> emails, std::string password,
                                            std::string from, Phase &phase, Latencies &out)
{
    namespace asio = boost::asio;
    const LeavingPhase leaving{phase};
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (std::size_t turn = 0; !phase.over && !emails.empty(); ++turn) {
        const SignInAnswer answer = co_await signInOnce(port, emails[turn % emails.size()], password, from);
        if (answer.outcome == SignInOutcome::signedIn)
            out.add(answer.started);
        else
            ++out.lost;
        pause.expires_after(std::chrono::seconds(1));
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace veltrana::bench
