/*
 * Carries webhook posts, object uploads and downloads over plain or TLS streams. Each exchange is
 * a coroutine that does the socket work itself and passes work for the FrontHandler to the engine
 * as jobs, awaiting their results. For a webhook or an upload the engine judges the head before
 * the body is read. An upload goes into a temporary file and then into the store step by step,
 * while a download is planned on the engine and sent from the planned file. Scope guards give back
 * the upload slot and the download count.
 */
#include "backend/server/network_front_internal.h"

#include "backend/common/url_query.h"
#include "backend/server/temp_file.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <filesystem>
#include <variant>

namespace veltrana::backend {

namespace {

// The most one body read can yield; each running upload keeps one buffer of this size until it
// ends.
constexpr std::size_t kBodyChunkBytes = 64 * 1024;


// Gives an upload slot back on every way out of the upload.
class UploadSlot
{
public:
    UploadSlot(EngineQueue &engine, FrontHandler &handler, std::uint64_t ticket)
        : _engine(engine), _handler(&handler), _ticket(ticket)
    {
    }
    // A copy would post endUpload() a second time for the same ticket.
    UploadSlot(const UploadSlot &) = delete;
    UploadSlot &operator=(const UploadSlot &) = delete;
    ~UploadSlot()
    {
        // The job captures copies of the pointer and the ticket, not `this`: it may run after the
        // slot has been destroyed. The handler itself must outlive the job.
        _engine.post([handler = _handler, ticket = _ticket] { handler->endUpload(ticket); });
    }

private:
    EngineQueue &_engine;
    FrontHandler *_handler;
    std::uint64_t _ticket;
};

} // namespace

// Checks the declared length, then the token on the engine, and only then reads the body and posts
// it. The token is copied for the check because the post needs it again.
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
    // Judged on the declared length alone, before any engine work; a body of exactly the limit
    // passes.
    if (length > std::uint64_t(limits.maxWebhookBodyBytes))
        co_return HttpAnswer{http::status::payload_too_large,
                             errorJson(ErrorCode::InvalidArgument, "The body is over the size limit")};
    // The head tells which webhook is posted to: one that does not exist, or posts too often,
    // is refused before any body byte is taken.
    FrontHandler *handler = &this->handler;
    // What checkWebhook() returns is not looked at, so a refusal has to leave it as an exception;
    // `true` only gives onEngine<bool> a value to hand back.
    auto check = [handler, token] {
        handler->checkWebhook(token);
        return true;
    };
    auto checking = onEngine<bool>(engine, std::move(check));
    co_await std::move(checking);
    // Declared in this frame so that it lasts beyond the read, until the engine has answered the
    // post and the coroutine ends.
    BodyBudget::Hold hold;
    auto reading = readHeldBody(stream, buffer, parser, peer, std::uint64_t(limits.maxWebhookBodyBytes), hold);
    auto body = co_await std::move(reading);
    // The read gives either the body's text or a ready answer refusing it, which goes back as it
    // is.
    if (auto *refused = std::get_if<HttpAnswer>(&body))
        co_return std::move(*refused);
    auto post = [handler, token = std::move(token), text = std::move(std::get<std::string>(body))] {
        return handler->postWebhook(token, text);
    };
    auto posting = onEngine<std::string>(engine, std::move(post));
    std::string answer = co_await std::move(posting);
    co_return HttpAnswer{http::status::ok, std::move(answer)};
}

// Authorizes from the head and query, spools the body to a temporary file, then has the engine
// store and finish it. A stalled or slow body is answered with 408; a broken connection throws.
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
    // A parameter that is absent and one that is present but empty both come out as an empty
    // string.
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
    // Declared before the file, so it is destroyed after it: the temporary file object is gone by
    // the time endUpload() is posted.
    UploadSlot slot(engine, this->handler, ticket.id);
    TempFile file(ticket.folder);

    error_code ec;
    // Comes after the authorization, so a client that waits for the go-ahead is not invited to
    // send a body that would be refused.
    const bool continued = co_await continueIfAsked(stream, request);
    if (!continued)
        throw BackendError(ErrorCode::Unavailable, "The upload was cut off");

    // `request` refers into `parser`, which is moved from here; whatever is needed from the head
    // has to be taken above this line.
    http::request_parser<http::buffer_body> body(std::move(parser));
    std::vector<char> chunk(kBodyChunkBytes);
    const auto window = Millis(limits.bodyProgressTimeoutMs);
    auto windowStart = std::chrono::steady_clock::now();
    std::int64_t windowBytes = 0;
    while (!body.is_done()) {
        // Set anew for each read, because the parser moves the pointer on and shrinks the size as
        // it fills the chunk.
        body.get().body().data = chunk.data();
        body.get().body().size = chunk.size();
        co_await readBodyPieceWithin(stream, buffer, body, window, ec);
        // The parser reports need_buffer when the chunk is full and more body follows. That is the
        // normal end of a piece, not a failure.
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec == beast::error::timeout)
            co_return HttpAnswer{http::status::request_timeout,
                                 errorJson(ErrorCode::DeadlineExceeded, "The upload stalled")};
        if (ec)
            throw BackendError(ErrorCode::Unavailable, "The upload was cut off");
        // After the read, `size` is the room left: with 1,000 of the 65,536 bytes unused, 64,536
        // arrived.
        const std::size_t got = chunk.size() - body.get().body().size;
        file.write(chunk.data(), got);
        windowBytes += std::int64_t(got);
        const auto now = std::chrono::steady_clock::now();
        // The rate is judged on the first piece to arrive once the window has passed, over all
        // bytes since the window began. A body that is already complete is let through however
        // slow it was.
        if (now - windowStart >= window) {
            if (windowBytes < limits.minBodyBytesPerWindow && !body.is_done())
                co_return HttpAnswer{http::status::request_timeout,
                                     errorJson(ErrorCode::DeadlineExceeded, "The upload is arriving too slowly")};
            windowStart = now;
            windowBytes = 0;
        }
    }
    // Clears any deadline left on the stream, so that the time the store takes does not count
    // against the connection.
    beast::get_lowest_layer(stream).expires_never();
    file.finish();
    const std::filesystem::path stored = file.path();
    const std::uint64_t id = ticket.id;
    // The store copies the file a chunk per engine turn, so a large upload does not hold
    // up the other clients.
    for (;;) {
        // Built anew on each pass, since the previous job was moved away. The file must stay in
        // place until a step returns true; `file` in this frame outlives the loop.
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

// Returns false only when the planned file cannot be opened, before anything is written to the
// stream; true means a response was begun, even if writing it failed.
template<class Stream>
asio::awaitable<bool> NetworkFront::Impl::download(Stream &stream, const http::request<http::empty_body> &request,
                                                   const Peer &peer)
{
    // fetch_add gives the count before this download: with a limit of 4, the fifth sees 4 and is
    // refused. It takes its own increment back here, as the guard below does not exist yet.
    if (downloads.fetch_add(1) >= limits.maxDownloads) {
        --downloads;
        throw BackendError(ErrorCode::Unavailable, "Too many downloads at once; try again shortly");
    }
    struct Release
    {
        std::atomic<int> &count;
        // Runs on each later exit, exceptions included, so the count covers planning, sending and
        // closing.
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
    // The length is left to prepare_payload(), which takes it from the opened file, so the header
    // matches the bytes sent.
    for (const auto &[name, value] : plan.headers)
        if (!beast::iequals(name, "Content-Length"))
            response.set(name, value);
    // Set after the plan's headers, so it replaces a Connection value among them.
    response.set(http::field::connection, "close");
    response.body() = std::move(file);
    response.prepare_payload();
    // The serializer keeps a reference to `response`, so both must live in this frame until the
    // write has ended.
    http::response_serializer<http::file_body> serializer(response);
    co_await writeMessageWithin(stream, serializer, Millis(limits.writeTimeoutMs), ec);
    if (ec)
        co_return true;
    co_await lingeringClose(stream, 0);
    co_return true;
}

// The template bodies are in this source file, so other sources can link only to the stream types
// instantiated here; a new stream type needs its own lines.
template asio::awaitable<HttpAnswer> NetworkFront::Impl::webhook<PlainStream>(PlainStream &, beast::flat_buffer &,
                                                                      http::request_parser<http::empty_body> &,
                                                                      std::string, const Peer &);
template asio::awaitable<HttpAnswer> NetworkFront::Impl::webhook<TlsStream>(TlsStream &, beast::flat_buffer &,
                                                                      http::request_parser<http::empty_body> &,
                                                                      std::string, const Peer &);
template asio::awaitable<HttpAnswer> NetworkFront::Impl::upload<PlainStream>(PlainStream &, beast::flat_buffer &,
                                                                     http::request_parser<http::empty_body> &,
                                                                     const Peer &);
template asio::awaitable<HttpAnswer> NetworkFront::Impl::upload<TlsStream>(TlsStream &, beast::flat_buffer &,
                                                                     http::request_parser<http::empty_body> &,
                                                                     const Peer &);
template asio::awaitable<bool> NetworkFront::Impl::download<PlainStream>(PlainStream &, const http::request<http::empty_body> &,
                                                               const Peer &);
template asio::awaitable<bool> NetworkFront::Impl::download<TlsStream>(TlsStream &, const http::request<http::empty_body> &,
                                                               const Peer &);

} // namespace veltrana::backend
