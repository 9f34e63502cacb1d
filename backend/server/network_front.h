#pragma once

// The network side of the backend: one port serving HTTP and the WebSocket of every
// client, on Boost.Beast and Asio.
//
// Threads. The connections are served in one of two ways:
//   on the engine thread  when its Qt event loop runs on an AsioEventDispatcher (as in
//                         veltrana-backend), no I/O threads are configured and there is no
//                         TLS: the engine thread runs the io_context of every connection,
//                         so a frame is read, handled and answered with no hand-off
//                         between threads. A large fan-out (a result for many listeners)
//                         is written by a few threads (ForkJoin) while the engine is
//                         still building it, each connection by one of them at a time;
//                         at the batch's end the engine writes beside them until all is
//                         written (SendBatch). With no other core to write on, the
//                         frames of a fan-out are handed to the kernel together, many
//                         writes in one system call (send_ring.h), where the kernel
//                         offers it.
//   on I/O threads        a small pool (the core count, at most 4, unless configured),
//                         each running an epoll io_context of its own; a connection stays
//                         on the one it was accepted to.
// The network side accepts, does the TLS and WebSocket handshakes, reads and parses
// request heads and frames, enforces the limits below, and writes what the engine queued.
// Everything else (documents, listeners, accounts, functions, objects) runs on the engine
// thread: the network side hands it work through the EngineQueue and the engine calls the
// FrontHandler there. The engine talks back through WireLink (thread-safe) and the
// answers of the HTTP calls.
//
// Limits, all from the server's limits (server_config.h):
//   connections       at most maxConnectionsPerAddress from one address (an IPv6 /64 is
//                     one), maxConnectionsPerAccount signed in to one account and
//                     maxConnections in all (kept below the open-file limit, whose soft
//                     value is raised to the hard one at start), of which a share is kept
//                     for connections whose credentials the engine accepted; when the rest
//                     (or the cap) is full, a newcomer ends a connection of the busiest
//                     address, counting all its connections (connection_table.h), else it
//                     is accepted and closed at once, so accepting never stops or spins
//   handshakes        TLS handshake, HTTP request head and WebSocket upgrade each within
//                     handshakeTimeoutMs; a request head over 16 KiB gets 431
//   HTTP              one request per connection; a second Content-Length, or any
//                     malformed head, gets 400; Transfer-Encoding gets 411; a body over
//                     the upload limit (a webhook post: maxWebhookBodyBytes) gets 413
//                     before it is read; the engine's small routes ("/oauth/...",
//                     "/.well-known/...", "/mcp") take a body of at most their own small
//                     cap (smallRouteBodyLimit, else 413; where it is none, the head's
//                     answer, such as 404 for no route, comes first); the engine checks their
//                     head (FrontHandler::checkHttpHead: token, origin, content type) and a
//                     webhook's token (FrontHandler::checkWebhook) before any body byte is
//                     read; their bodies and webhook posts, read whole within
//                     bodyProgressTimeoutMs (else 408), count the bytes that have arrived
//                     against the bytes held per address and in all (body_budget.h; beyond,
//                     429); every write of an answer must go on within writeTimeoutMs (a slow
//                     reader gets it all, one that takes nothing is ended); an answer made in
//                     pieces (HttpBodyPieces: the tools' lists) holds about a piece at a time,
//                     counted against the replies queued of its account and in all (beyond,
//                     429 before it starts)
//   uploads           authorised from the request head (token and the caller's right to
//                     the path) before any body byte is taken; the body goes to a
//                     private temporary file in bounded chunks and must keep arriving:
//                     at least minBodyBytesPerWindow in every bodyProgressTimeoutMs, or
//                     408; concurrent uploads are capped per user and in all (429)
//   WebSocket         client frames must be masked (close 1002); a message over
//                     maxSignedOutFrameBytes from a connection without an identity, or over
//                     twice maxFrameBytes from one with, closes the connection (1009);
//                     messages are read in pieces, each counted as it arrives against the
//                     front's budget (front_budget.h) of bytes per second (per connection,
//                     address and in all without an identity; per connection and account
//                     with one) and of unfinished messages (per address, account and in
//                     all: beyond, 1013; a message has unfinishedMessageTimeoutMs from its
//                     first piece to its last, else 1008); a connection over a budget, or
//                     whose queued replies are over theirs, is not read from until it is
//                     back within it, and one whose replies stay over it for outputStallMs
//                     is closed; a message is judged (the request rate, its kind) before it
//                     is parsed, and one refused for the rate is parsed for its id only
//                     when small; a large message, and when the connections are served on
//                     the engine thread every message of a connection without an identity,
//                     is parsed on a thread of its own (aside_worker.h), so that it never
//                     holds up the other connections; every message counts
//                     against the connection's request rate, whether it decodes or not;
//                     a connection without an identity is closed (1008) after
//                     signInDeadlineMs of its own time: the clock stops while the
//                     server works on a sign-in request it sent; one silent for idleTimeoutMs is pinged at half
//                     time and closed when it does not answer
//
// Thread rules: construct, start() and stop() on the engine thread (stop() never from
// inside one of the io_context's handlers: it runs the context itself).

#include "backend/common/wire/frame.h"
#include "backend/server/server_config.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::backend {

class Clock;
class EngineQueue;

// Whether a client message of this type asks for an identity ("signIn", "token",
// "refresh"). The sign-in deadline is the client's time to send one: it is held while the
// server works on it (a password check can outlast the deadline on a busy server).
bool isSignInRequest(std::string_view type);

// Whether the path is one of the engine's small routes.
bool isSmallRoute(std::string_view path);
// The largest body a small route takes: a JSON-RPC message for "/mcp", a form for
// "/oauth/token", nothing for the others (their requests are GETs).
std::uint64_t smallRouteBodyLimit(std::string_view path);

// One frame to write: lead, head, then the shared bytes (when any), then tail. Many frames
// can share one body (a listener result sent to every listener of the same query); the static
// lead keeps what differs between them (the head) short enough to need no allocation.
struct OutFrame
{
    std::string_view lead; // static text
    std::string head;
    std::shared_ptr<const std::string> shared;
    std::string_view tail; // static text

    std::size_t size() const
    {
        return lead.size() + head.size() + (shared ? shared->size() : 0) + tail.size();
    }
};

class SendBatch;

// What the engine holds of one WebSocket. Every method is thread-safe, never blocks, and
// does nothing once the connection is gone.
class WireLink
{
public:
    virtual ~WireLink() = default;

    // Queues a text message.
    virtual void send(OutFrame frame) = 0;
    void send(std::string text) { send(OutFrame{{}, std::move(text), nullptr, {}}); }
    // Queues it with the batch, which hands its frames to the network threads at once.
    virtual void send(OutFrame &&frame, SendBatch &batch) = 0;
    // Starts the closing handshake (1001 going away, 1008 policy, ...) after the message
    // being written; what is queued behind it is dropped.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    // Drops the connection at once.
    virtual void abort() = 0;
    // Bytes queued and not yet written.
    virtual std::int64_t pendingBytes() const = 0;
    // The connection now carries the identity of `account` (a uid; empty: none), which its
    // budgets count it under (front_budget.h); the sign-in deadline runs while it has none.
    // False, and nothing changes, when the account already holds as many connections as one
    // account may (maxConnectionsPerAccount).
    virtual bool setAccount(const std::string &account) = 0;
    // Called once for every sign-in request (isSignInRequest) the engine was handed, after
    // setAccount() for its outcome: the deadline, held from the moment the request had
    // arrived, runs on with what was left of it unless the connection now has an identity.
    virtual void signInAnswered() = 0;
    // Asks for one FrontHandler::drained() call once fewer than `bytes` are pending.
    virtual void notifyWhenBelow(std::int64_t bytes) = 0;
    // The peer's IP address, as text.
    virtual const std::string &address() const = 0;
};

// Frames for many connections (one listener result for every listener of a query),
// handed to each network thread in one go when flushed or destroyed. Engine thread.
class SendBatch
{
public:
    SendBatch();
    ~SendBatch();
    SendBatch(const SendBatch &) = delete;
    SendBatch &operator=(const SendBatch &) = delete;
    void flush();

    struct Impl;
    Impl &impl() { return *_impl; }

private:
    std::unique_ptr<Impl> _impl;
};

// What the HTTP front needs to serve a stored object.
struct DownloadPlan
{
    std::filesystem::path file;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A request to one of the engine's small routes (see NetworkFront: "/oauth/...",
// "/.well-known/...", "/mcp"), with its body read whole first.
struct HttpCall
{
    std::string method;          // "GET", "POST", ...
    std::string target;          // path and query, as sent
    std::string authorization;   // the Authorization header
    std::string contentType;     // the Content-Type header
    std::string origin;          // the Origin header (browsers send it)
    std::string protocolVersion; // the MCP-Protocol-Version header
    std::string body;            // empty when the head alone is checked
    std::string address;         // the peer's IP address
};

// A reply body made a piece at a time as the connection takes it: the engine reads what a
// piece takes (a page of documents) in a turn of its own, and the piece is made beside the
// connections' threads (aside_worker.h). The front writes each piece before it asks for the
// next, so a reply holds about one piece in the server, counted against the budget of
// replies queued (front_budget.h) of its account and in all.
class HttpBodyPieces
{
public:
    virtual ~HttpBodyPieces() = default;
    // Engine thread: reads what the next piece takes; false once the body has ended. What
    // it throws ends the reply unfinished (the connection is closed).
    virtual bool read() = 0;
    // A worker thread, after read() answered true: the next piece (none may be empty but
    // the last).
    virtual std::string piece() = 0;
};

struct HttpReply
{
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Set: the body is made in pieces (`body` is not used); sent with chunked transfer coding
    // (HTTP/1.0: until the connection closes).
    std::shared_ptr<HttpBodyPieces> pieces;
    std::string account; // whose reply it is, for the budgets (a uid; empty: none)
};

// An upload allowed from its request head.
struct UploadTicket
{
    std::uint64_t id = 0;
    // Where the body's temporary file goes ("upload-*"; the object store sweeps such files
    // left behind by a crash when it opens).
    std::filesystem::path folder;
};

// The engine side. Every call runs on the engine thread; the HTTP calls answer by
// returning or by throwing BackendError (an AuthError among them), which becomes the HTTP status.
class FrontHandler
{
public:
    virtual ~FrontHandler() = default;

    virtual void opened(std::uint64_t connection, std::shared_ptr<WireLink> link) = 0;
    virtual void received(std::uint64_t connection, wire::Frame frame) = 0;
    virtual void drained(std::uint64_t connection) = 0;
    virtual void closed(std::uint64_t connection) = 0;

    // Checks the token (from "Authorization: Bearer ...") and the caller's right to the
    // path, and takes an upload slot.
    virtual UploadTicket authorizeUpload(const std::string &authorization, const std::string &path,
                                         const std::string &contentType, const std::string &cacheControl,
                                         std::int64_t contentLength) = 0;
    // Stores the received file a chunk per call; true once it is all stored.
    virtual bool storeUploadStep(std::uint64_t ticket, const std::filesystem::path &file) = 0;
    // The JSON answer for the stored object.
    virtual std::string finishUpload(std::uint64_t ticket) = 0;
    // Gives the slot back (after success and failure alike).
    virtual void endUpload(std::uint64_t ticket) = 0;
    // The object a download address ("/v0/o/...?token=...") names.
    virtual DownloadPlan planDownload(const std::string &target) = 0;
    // Checks, before its body is read, that the token of a webhook's address names a webhook
    // that may post now; throws the refusal (BackendError) when not.
    virtual void checkWebhook(const std::string &token) = 0;
    // Posts a webhook's body (at most maxWebhookBodyBytes, read whole) for the token of its
    // address; answers the JSON reply.
    virtual std::string postWebhook(const std::string &token, const std::string &body) = 0;
    // Checks a request to one of the engine's small routes from its head alone, before any
    // body byte is read (the call's body is empty): a reply refuses it as it stands.
    virtual std::optional<HttpReply> checkHttpHead(const HttpCall &head) = 0;
    // Answers a request to one of the engine's small routes.
    virtual HttpReply serveHttp(const HttpCall &call) = 0;
};

class NetworkFront
{
public:
    // `clock` times the request rate (the engine's clock, so tests can move it).
    NetworkFront(const ServerConfig &config, const Clock &clock, EngineQueue &engine, FrontHandler &handler);
    ~NetworkFront();
    NetworkFront(const NetworkFront &) = delete;
    NetworkFront &operator=(const NetworkFront &) = delete;

    // Binds the address and starts the I/O threads; returns the port. Throws
    // BackendError(unavailable) when the address cannot be bound or the TLS files cannot
    // be read.
    quint16 start();
    // Closes every connection (WebSockets with 1001 going away), waits a moment for them,
    // and stops the I/O threads.
    void stop();

    // Open connections of any kind.
    int connectionCount() const;
    // The cap on connections in force (after the open-file limit).
    int connectionCap() const;
    // Open connections whose credentials the engine has not accepted.
    int untrustedConnectionCount() const;
    // Request bytes held in memory (body_budget.h).
    std::int64_t heldBodyBytes() const;
    // Reply bytes queued for writing, and bytes of messages still arriving in pieces, over
    // every connection (front_budget.h).
    std::int64_t queuedOutputBytes() const;
    std::int64_t unfinishedMessageBytes() const;
    // Connections not read from for now because they are over a budget.
    int readsHeld() const;
    // Forgets what the budgets keep of addresses and accounts that have spent nothing lately
    // (RateBudget::forgetSettled); answers how many budget buckets are kept.
    std::size_t forgetSettled();
    // Holds the work done beside the connections' threads, the parsing of large frames and the
    // making of reply pieces (tests of what runs meanwhile); the jobs waiting.
    void pauseAsideWork(bool paused);
    int asideWorkWaiting() const;
    // The work the connections have handed the engine that it has not run yet.
    std::size_t engineWorkWaiting() const;

    struct Impl; // the Asio side, in the .cpp

private:
    void _stopHosted();

    std::unique_ptr<Impl> _impl;
};

// Raises the soft open-file limit to the hard one; returns the soft limit in force.
std::int64_t raiseOpenFileLimit();

} // namespace veltrana::backend
