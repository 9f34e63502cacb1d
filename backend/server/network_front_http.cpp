/*
 * Answers the one HTTP request of a connection, from its parsed head to the closing of the stream.
 * serveHttp picks the route from path and method, and either a route or a caught exception yields
 * an HttpAnswer. Small routes run their checks and their work on the engine through onEngine,
 * while the connection's coroutine does the reading and writing. An answer with a ready body goes
 * through writeAnswer, one made in pieces through writePieces, and both finish in lingeringClose.
 * Bodies and replies held in memory are counted in the budgets the front's connections share, so
 * each hold has to last as long as its bytes.
 */
#include "backend/server/network_front_internal.h"

#include "backend/common/json_codec.h"
#include "backend/engine/functions/webhook_functions.h"
#include "backend/server/client_failures.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <spdlog/spdlog.h>

#include <array>
#include <cstdio>
#include <variant>

namespace veltrana::backend {

// ---- HTTP helpers ---------------------------------------------------------------------

std::string errorJson(ErrorCode code, std::string_view message)
{
    // The literal before the message has no opening quote because appendJsonString writes the
    // quotes along with the escaped text; the last two braces close the inner and the outer
    // object.
    std::string out = R"({"error":{"code":")";
    out += errorCodeName(code);
    out += R"(","message":)";
    appendJsonString(out, message);
    out += "}}";
    return out;
}

// An account failure keeps its own status and message (an ended sign-in 401, a disabled account
// 403), as on the WebSocket.
HttpAnswer answerForError(std::exception_ptr error)
{
    // Whatever was thrown is first turned into a BackendError; only that failure's code and text
    // reach the client, and the status is derived from the same code, so body and status agree.
    const BackendError failure = clientFailure(std::move(error), "HTTP request", "Internal error");
    return {http::status(httpStatusFor(failure.code())), errorJson(failure.code(), failure.what())};
}

// Closes the sending side, then reads and drops what the peer still sends for a moment,
// so that a refused request's body does not turn our answer into a connection reset.
// A refused upload's body up to this size is read and dropped, so that the client, still
// sending, gets to read the answer.
constexpr std::uint64_t kMaxDrainBytes = 8 * 1024 * 1024;

// Plain connections: closing while unread bytes wait in the socket makes TCP send a reset, which
// can destroy the answer before the peer has read it. Hence the order: end our side, drain the
// peer's, then close.
asio::awaitable<void> lingeringClose(PlainStream &stream, std::uint64_t drain)
{
    error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec)
        co_return;
    std::vector<char> sink(16 * 1024);
    std::uint64_t dropped = 0;
    // 256 KiB is allowed even when nothing was announced. With drain 1,048,576 the limit is
    // 1,310,720 bytes; with 100 MiB announced the cap applies and it is 8,650,752.
    const std::uint64_t limit = 256 * 1024 + std::min(drain, kMaxDrainBytes);
    while (dropped < limit) {
        // Renewed before each read, so the two seconds bound one silence of the peer, not the
        // whole drain.
        stream.expires_after(std::chrono::seconds(2));
        const std::size_t n = co_await stream.async_read_some(asio::buffer(sink), ec_token(ec));
        // The peer's own end of stream arrives here as an error too, and is the normal way out.
        if (ec)
            break;
        dropped += n;
    }
    stream.close();
}

// TLS has its own closing exchange, so nothing is drained and the byte count is ignored; the
// parameter is there so that the templates can call either overload alike. The two seconds keep a
// peer that never answers the exchange from holding the connection.
asio::awaitable<void> lingeringClose(TlsStream &stream, std::uint64_t)
{
    error_code ec;
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
    co_await stream.async_shutdown(ec_token(ec));
    beast::get_lowest_layer(stream).close();
}

// ---- HTTP -----------------------------------------------------------------------------------

namespace {

// The head of an answer: its status, type and headers, and the connection's end after it.
template<class Body>
http::response<Body> answerHead(const HttpAnswer &answer, unsigned version)
{
    // set() replaces a field of the same name, so an answer's own headers can override the server
    // name and content type, and of two entries with one name the later stays. Connection is set
    // last so that no header of the answer can undo it.
    http::response<Body> response{answer.status, version};
    response.set(http::field::server, "veltrana-backend");
    if (!answer.contentType.empty())
        response.set(http::field::content_type, answer.contentType);
    for (const auto &[name, value] : answer.headers)
        response.set(name, value);
    response.set(http::field::connection, "close");
    return response;
}

} // namespace

// Sends an answer whose body is complete in memory. The serializer refers to the response, so both
// stay in this coroutine's frame until the write is over.
template<class Stream>
asio::awaitable<void> NetworkFront::Impl::writeAnswer(Stream &stream, HttpAnswer answer, unsigned version)
{
    http::response<http::string_body> response = answerHead<http::string_body>(answer, version);
    response.body() = std::move(answer.body);
    // Derives Content-Length from the body, so it must come after the body is in place.
    response.prepare_payload();
    http::response_serializer<http::string_body> serializer(response);
    error_code ec;
    co_await writeMessageWithin(stream, serializer, Millis(limits.writeTimeoutMs), ec);
    // Lingering only makes sense for an answer that went out; after a failed write there is
    // nothing left for the peer to read.
    if (!ec)
        co_await lingeringClose(stream, answer.drain);
}

// Sends the head, then loops: reserve room, read on the engine, make the piece on the worker,
// write it, give the room back. Once the head is out the status cannot change, so every later
// failure just returns without the end mark.
template<class Stream>
asio::awaitable<void> NetworkFront::Impl::writePieces(Stream &stream, HttpAnswer answer, unsigned version,
                                                      const Peer &peer)
{
    // What the reply holds (the piece being made and written) counts as the replies queued
    // for its account do: a reply that would take the address, the account or the server past
    // its bound is refused before it starts, and waits between pieces while it would. (The
    // meter gives back what it counts when it goes.)
    auto held = output.meter(peer.address);
    held->setAccount(answer.account);
    // The guess used for a piece whose size is not yet known; taking the smaller value keeps the
    // guess itself from exceeding what may be queued.
    const std::int64_t pieceBytes = std::min(limits.replyPieceBytes, limits.maxQueuedBytes);
    // Only the bounds shared with others count here; any other result of over() does not hold this
    // reply back.
    const auto overShared = [&] {
        const BudgetBound bound = held->over(pieceBytes);
        return bound == BudgetBound::address || bound == BudgetBound::account || bound == BudgetBound::total;
    };
    if (overShared()) {
        co_await writeAnswer(stream,
                             HttpAnswer{http::status::too_many_requests,
                                        errorJson(ErrorCode::ResourceExhausted,
                                                  "The server holds too many replies for this account; try again shortly")},
                             version);
        co_return;
    }
    held->add(pieceBytes); // a piece's worth, until it is made
    http::response<http::empty_body> head = answerHead<http::empty_body>(answer, version);
    // HTTP/1.0 has no chunks: the body ends when the connection does.
    const bool chunked = version >= 11;
    if (chunked)
        head.chunked(true);
    http::response_serializer<http::empty_body> serializer(head);
    const Millis window(limits.writeTimeoutMs);
    error_code ec;
    // The stream's deadline covers the header write alone; the writes of the pieces are each given
    // the window themselves.
    beast::get_lowest_layer(stream).expires_after(window);
    co_await http::async_write_header(stream, serializer, ec_token(ec));
    if (ec)
        co_return;
    std::shared_ptr<HttpBodyPieces> pieces = std::move(answer.pieces);
    AsideWorker *worker = aside.get();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // Skipped on the first pass, whose room was added before the head was written; later
        // passes start from zero, since each piece gives its room back.
        if (held->own() == 0) {
            // Polls every 20 ms for room. With outputStallMs at 100 it waits five times, and gives
            // up if the sixth look still finds a shared bound exceeded.
            for (auto waited = Millis(0); overShared(); waited += Millis(20)) {
                if (waited >= Millis(limits.outputStallMs) || !accepting)
                    co_return; // ended unfinished (or the server stops)
                pause.expires_after(Millis(20));
                co_await pause.async_wait(ec_token(ec));
            }
            held->add(pieceBytes);
        }
        bool more = false;
        std::string piece;
        try {
            // Both lambdas hold their own shared pointer, so the pieces stay alive while a job on
            // another thread uses them.
            auto read = [pieces] { return pieces->read(); };
            auto reading = onEngine<bool>(engine, std::move(read));
            more = co_await std::move(reading);
            // piece() may only follow a read() that answered true. Awaiting one before starting
            // the other also means the two never run at once on the same object.
            if (more) {
                auto make = [pieces] { return pieces->piece(); };
                auto making = onThread<std::string>([worker](std::function<void()> job) { worker->post(std::move(job)); },
                                                    std::move(make));
                piece = co_await std::move(making);
            }
        } catch (const std::exception &error) {
            // The status and part of the body are out: the reply ends unfinished, which the
            // client sees as a cut connection.
            spdlog::warn("a reply in pieces ended unfinished: {}", error.what());
            co_return;
        }
        // Swaps the guess for the real size: with 65,536 held and a piece of 70,000, 4,464 is
        // added. At the end of the body the piece is empty and the whole guess is given back.
        held->add(std::int64_t(piece.size()) - held->own());
        if (!more)
            break;
        // In chunked coding a chunk of size zero ends the body, so an empty piece must not be
        // written.
        if (piece.empty())
            continue;
        if (chunked) {
            // A chunk is its size in hexadecimal, a line end, the bytes and another line end: 4096
            // bytes are announced as 1000. Sixteen digits, the line end and the terminating null
            // take 19 of the 24 characters.
            char size[24];
            const int length = std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
            // Three buffers in one write spare copying the piece; they only point at size and
            // piece, which must stay unchanged until the write is done.
            const std::array<asio::const_buffer, 3> chunk{asio::buffer(size, std::size_t(length)), asio::buffer(piece),
                                                          asio::buffer("\r\n", 2)};
            co_await writeAllWithin(stream, chunk, window, ec);
        } else {
            co_await writeAllWithin(stream, asio::buffer(piece), window, ec);
        }
        // Given back before the error is looked at, as the piece is no longer waiting to be
        // written either way.
        held->add(-held->own());
        if (ec)
            co_return;
    }
    // The zero chunk tells the client that the body is complete. The early returns above leave it
    // out, which lets an HTTP/1.1 client tell a cut reply from a whole one.
    if (chunked) {
        co_await writeAllWithin(stream, asio::buffer("0\r\n\r\n", 5), window, ec);
        if (ec)
            co_return;
    }
    co_await lingeringClose(stream, 0);
}

// Chooses the route in a fixed order, turns exceptions into answers, and writes exactly one answer
// unless download has dealt with the reply itself. The buffer goes along to the routes with a body
// because it may already hold the body's first bytes.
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
    // With the slash, a path that merely starts with the same letters is not taken for a webhook;
    // what follows the prefix is the token.
    const std::string webhookPrefix = std::string(kWebhookBasePath) + "/";
    HttpAnswer answer;
    try {
        // Comes before every route, because the routes below measure a body by its Content-Length
        // alone.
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
            // True means that nothing more is to be written here; false leaves the stream free for
            // the 404.
            if (co_await download(stream, request, peer))
                co_return;
            answer = {http::status::not_found, errorJson(ErrorCode::NotFound, "The object's bytes are missing")};
        } else {
            // A known path with the wrong method ends here too: a POST to /health gets 404.
            answer = {http::status::not_found, errorJson(ErrorCode::NotFound, "No such address")};
        }
    } catch (...) {
        // Only the answer is built in the handler, since co_await is not allowed inside one; it is
        // written below like any other.
        answer = answerForError(std::current_exception());
    }
    // A refused body may still be on its way, so its announced length goes to the lingering close:
    // a 404 to a POST announcing 1 MiB drains up to that plus the base amount. Small routes are
    // left out because smallRequest sets the drain itself.
    if (answer.status != http::status::ok && !isSmallRoute(path))
        answer.drain = parser.content_length().value_or(0);
    if (answer.pieces)
        co_await writePieces(stream, std::move(answer), version, peer);
    else
        co_await writeAnswer(stream, std::move(answer), version);
}

// A client that sends "Expect: 100-continue" holds its body back until told to go on. Call it only
// once the body is wanted, so that a refused client gets the final answer instead. True when
// nothing was asked or the interim answer went out, false when writing it failed.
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

// Gives either the whole body or the answer that refuses it. The hold belongs to the caller, so
// the bytes stay counted after this returns, while the engine works on them.
template<class Stream>
asio::awaitable<std::variant<std::string, HttpAnswer>>
NetworkFront::Impl::readHeldBody(Stream &stream, beast::flat_buffer &buffer,
                                 http::request_parser<http::empty_body> &parser, const Peer &peer,
                                 std::uint64_t limit, BodyBudget::Hold &hold)
{
    const std::uint64_t length = parser.content_length().value_or(0);
    // Counted as it arrives: a body announced and never sent holds nothing.
    hold = bodies.reserve(peer.address, 0);
    // A request with neither Content-Length nor Transfer-Encoding has no body, so a missing length
    // is handled as zero and nothing is read.
    if (length == 0)
        co_return std::string();
    // Must come before the parser is moved from, as it still reads the head there.
    if (!co_await continueIfAsked(stream, parser.get()))
        co_return HttpAnswer{http::status::bad_request, errorJson(ErrorCode::InvalidArgument, "Bad request")};
    // Carries the parsed head over into a parser that collects the body as a string; reading goes
    // on from the same buffer, where the start of the body may already be.
    http::request_parser<http::string_body> body(std::move(parser));
    body.body_limit(limit);
    error_code ec;
    while (!body.is_done()) {
        co_await readBodyPieceWithin(stream, buffer, body, Millis(limits.bodyProgressTimeoutMs), ec);
        if (ec == beast::error::timeout)
            co_return HttpAnswer{http::status::request_timeout,
                                 errorJson(ErrorCode::DeadlineExceeded, "The request body did not arrive in time")};
        if (ec)
            co_return HttpAnswer{http::status::bad_request, errorJson(ErrorCode::InvalidArgument, "Bad request")};
        BodyBudget::Refusal refusal = BodyBudget::Refusal::none;
        // growTo takes the total so far, not the increase: after two pieces of 16,384 bytes it is
        // asked for 32,768.
        if (!hold.growTo(std::int64_t(body.get().body().size()), &refusal)) {
            const char *why = refusal == BodyBudget::Refusal::address
                                  ? "Too many requests from this address are in progress; try again shortly"
                                  : "The server is busy; try again shortly";
            // What is still to come: of 100,000 bytes announced with 30,000 arrived, 70,000 are
            // left to drain. The min keeps the unsigned subtraction from wrapping.
            co_return HttpAnswer{http::status::too_many_requests, errorJson(ErrorCode::ResourceExhausted, why),
                                 length - std::min<std::uint64_t>(length, body.get().body().size())};
        }
    }
    // The body is complete, so the deadline set for reading it must not run on while the engine
    // works.
    beast::get_lowest_layer(stream).expires_never();
    co_return std::move(body.get().body());
}

// Serves a small route in two turns on the engine, first the head and then the whole request, so
// that a body is read only for a request whose head has passed.
template<class Stream>
asio::awaitable<HttpAnswer> NetworkFront::Impl::smallRequest(Stream &stream, beast::flat_buffer &buffer,
                                                             http::request_parser<http::empty_body> &parser,
                                                             const Peer &peer)
{
    const auto &head = parser.get();
    // The fields are copied because the parser gives up its head when the body is read, and the
    // call travels to another turn of the engine.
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
    // A route that takes no body answers from its head (an unknown address: 404) before a
    // body is refused for its size.
    const bool tooLarge = length > limit;
    // With a limit of 1,000 and 5,000 announced, 413 is given without asking the engine. With a
    // limit of 0 the head is checked first, and the 413 further down follows only if that check
    // finds nothing to refuse.
    if (tooLarge && limit > 0)
        co_return HttpAnswer{http::status::payload_too_large,
                             errorJson(ErrorCode::InvalidArgument, "The request body is too large"), length};
    FrontHandler *handler = &this->handler;
    // What the head tells (the token, the origin, the content type) is checked before any
    // body byte is taken.
    auto check = [handler, call] { return handler->checkHttpHead(call); };
    auto checking = onEngine<std::optional<HttpReply>>(engine, std::move(check));
    std::optional<HttpReply> reply = co_await std::move(checking);
    if (!reply && tooLarge)
        co_return HttpAnswer{http::status::payload_too_large,
                             errorJson(ErrorCode::InvalidArgument, "The request body is too large"), length};
    // Declared outside the block so that the body's bytes stay counted until serveHttp has
    // answered and the reply is taken over.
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
    // A number Beast does not know becomes unknown, which cannot be sent sensibly and is answered
    // as 500.
    answer.status = http::int_to_status(unsigned(reply->status));
    if (answer.status == http::status::unknown)
        answer.status = http::status::internal_server_error;
    answer.body = std::move(reply->body);
    answer.contentType = std::move(reply->contentType);
    answer.headers = std::move(reply->headers);
    answer.pieces = std::move(reply->pieces);
    answer.account = std::move(reply->account);
    if (!hold)
        answer.drain = length; // refused from its head: the body may still be on its way
    co_return answer;
}

// The templates are defined in this source, so the code for both stream types is generated here
// for callers elsewhere to link to. Another stream type would need lines of its own; smallRequest
// needs none because serveHttp, its caller here, brings it in.
template asio::awaitable<bool> continueIfAsked<PlainStream>(PlainStream &, const http::request<http::empty_body> &);
template asio::awaitable<bool> continueIfAsked<TlsStream>(TlsStream &, const http::request<http::empty_body> &);
template asio::awaitable<void> NetworkFront::Impl::writeAnswer<PlainStream>(PlainStream &, HttpAnswer, unsigned);
template asio::awaitable<void> NetworkFront::Impl::writeAnswer<TlsStream>(TlsStream &, HttpAnswer, unsigned);
template asio::awaitable<void> NetworkFront::Impl::writePieces<PlainStream>(PlainStream &, HttpAnswer, unsigned,
                                                                            const Peer &);
template asio::awaitable<void> NetworkFront::Impl::writePieces<TlsStream>(TlsStream &, HttpAnswer, unsigned,
                                                                          const Peer &);
template asio::awaitable<void> NetworkFront::Impl::serveHttp<PlainStream>(PlainStream &, beast::flat_buffer &,
                                                                  http::request_parser<http::empty_body> &,
                                                                  const Peer &);
template asio::awaitable<void> NetworkFront::Impl::serveHttp<TlsStream>(TlsStream &, beast::flat_buffer &,
                                                                  http::request_parser<http::empty_body> &,
                                                                  const Peer &);
template asio::awaitable<std::variant<std::string, HttpAnswer>>
NetworkFront::Impl::readHeldBody<PlainStream>(PlainStream &, beast::flat_buffer &, http::request_parser<http::empty_body> &,
                                     const Peer &, std::uint64_t, BodyBudget::Hold &);
template asio::awaitable<std::variant<std::string, HttpAnswer>>
NetworkFront::Impl::readHeldBody<TlsStream>(TlsStream &, beast::flat_buffer &, http::request_parser<http::empty_body> &,
                                     const Peer &, std::uint64_t, BodyBudget::Hold &);

} // namespace veltrana::backend
