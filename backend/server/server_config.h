#pragma once

// Configuration of veltrana-backend: a small "key = value" file and command-line flags,
// a flag overriding the file.
//
// File keys are the flag names without dashes: listen, port, port-file, data, database,
// public-url, tls-cert,
// tls-key, insecure, io-threads, max-frame-bytes, requests-per-second, max-listeners,
// max-listeners-per-user, max-pending-output-bytes, max-upload-bytes, max-uploads,
// max-uploads-per-user, max-connections, max-connections-per-address,
// max-connections-per-account, signed-out-bytes-per-second(-per-address, -in-all),
// bytes-per-second(-per-account, -per-address, -in-all), max-queued-bytes-in-all, max-reply-bytes, reply-piece-bytes,
// max-listener-bytes-per-account, max-listener-bytes-in-all, max-account-bytes,
// output-stall-seconds,
// unfinished-message-timeout-seconds, sign-in-deadline-seconds, idle-timeout-seconds. Lines starting with "#" are comments.
//
// parseServerCommandLine throws ConfigError with a readable message for an unknown flag or
// key, a bad number, a missing file, a TLS certificate without a key (or the other way
// round), or a non-loopback listen address without TLS and without --insecure.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace veltrana::backend {

class ConfigError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What one connection may ask of the server. Over a limit the request is answered with
// "resource-exhausted" and the connection stays open; a frame over twice maxFrameBytes,
// or output piling up past maxPendingOutputBytes for a client that does not read, closes
// the connection.
struct ServerLimits
{
    std::int64_t maxFrameBytes = 16 * 1024 * 1024;
    // A connection without an identity may send only messages of this size (a sign-in, a
    // token or a read of the privacy policies fits in a few KiB); a larger one closes it
    // (1009) before it is read whole.
    std::int64_t maxSignedOutFrameBytes = 64 * 1024;
    double requestsPerSecond = 200;      // sustained; bursts up to twice as many
    int maxListenersPerConnection = 1000;
    int maxListenersPerUser = 3000;      // over all the user's connections
    std::int64_t maxPendingOutputBytes = 64 * 1024 * 1024;
    // A connection with more than this queued gets no listener updates until it has
    // caught up; then each of its listeners gets its whole current result.
    std::int64_t behindOutputBytes = 4 * 1024 * 1024;
    std::int64_t maxUploadBytes = 200ll * 1024 * 1024;
    int maxUploads = 16;                 // at once, in all
    int maxUploadsPerUser = 2;
    int maxDownloads = 64;               // at once, in all

    // Connections. maxConnections is lowered to stay below the open-file limit. Of it, this
    // share (in percent) is kept for connections whose credentials the server has accepted
    // (signed-in WebSockets, authorised uploads and downloads): the others may use the
    // rest, and when it is full the oldest of the busiest address make room for a newcomer.
    int maxConnections = 20000;
    int maxConnectionsPerAddress = 256;
    int reservedForSignedInPercent = 25;
    // Connections one account may be signed in on at once (a handful of devices); a token
    // for an account at its cap is refused ("resource-exhausted").
    int maxConnectionsPerAccount = 10;
    // Identity tokens handed over in "token" frames (each one verified on the engine thread):
    // per connection and per address, sustained per second and in one burst; beyond,
    // "resource-exhausted".
    double tokensPerSecond = 0.5;
    int tokenBurst = 10;
    double tokensPerSecondPerAddress = 100;
    int tokenBurstPerAddress = 2000; // every client behind one address reconnecting at once

    // Request bodies read whole into memory before the engine sees them (the assistant
    // tools' routes, webhook posts): held at once from one address and in all; beyond,
    // 429 before the body is read.
    std::int64_t maxHeldBodyBytesPerAddress = 2 * 1024 * 1024;
    std::int64_t maxHeldBodyBytes = 64 * 1024 * 1024;

    // Bytes of WebSocket messages per second, counted as they arrive and before they are
    // parsed (front_budget.h): a connection over a budget is not read from until it is back
    // within it. Without an identity: each connection, each address (an IPv6 /64 is one) and
    // all of them together; with one: each connection, each account, each address and all of
    // them together. A total holds only the connections of addresses that have sent more than
    // the share kept for each (a sixteenth of the total a second, at most a quarter of the
    // address's own rate, at most half the total divided among the addresses sending), and
    // holds those to it however many they are. The bursts of a connection, an address and an
    // account are twice a second's worth, and always take the largest message allowed; those
    // of the totals are a quarter of a second's worth.
    std::int64_t signedOutBytesPerSecond = 32 * 1024;
    std::int64_t signedOutBytesPerSecondPerAddress = 256 * 1024;
    std::int64_t signedOutBytesPerSecondInAll = 16 * 1024 * 1024;
    std::int64_t bytesPerSecond = 16 * 1024 * 1024;
    std::int64_t bytesPerSecondPerAccount = 32 * 1024 * 1024;
    std::int64_t bytesPerSecondPerAddress = 8 * 1024 * 1024;
    std::int64_t bytesPerSecondInAll = 16 * 1024 * 1024;

    // Replies queued for writing: a connection with more than its bound queued (or whose
    // address, account or the whole server is over its bound, while it holds some) is not
    // read from until they are written; one that stays over it for outputStallMs with no
    // write ending meanwhile is closed. maxPendingOutputBytes above closes it at once.
    // The bounds per address, per account and in all are those of a large machine here;
    // veltrana-backend sizes them to its own (sizeToMemory below).
    std::int64_t maxSignedOutQueuedBytes = 1024 * 1024;
    std::int64_t maxQueuedBytes = 4 * 1024 * 1024;
    // The largest result one listener's query may hold in the server (the hub keeps it to
    // find the changes after each commit): its documents as stored, and its text as sent,
    // each at most this many bytes; beyond, the listener ends with "resource-exhausted"
    // before more is read or written. A "run" has no such bound: it is read page by page.
    std::int64_t maxReplyBytes = 32 * 1024 * 1024;
    // Replies and listener results go in pieces of about this many bytes, each sent as the
    // connection takes it; a "run" is read from the store a piece's worth at a time.
    std::int64_t replyPieceBytes = 1024 * 1024;
    // What listeners keep in the server (each group's result: its documents as stored and its
    // text as sent), charged to every account listening to it and, once, to the total; a listen
    // past either bound is refused, and a listener whose result grows past it ends, each with
    // "resource-exhausted".
    std::int64_t maxListenerBytesPerAccount = 128 * 1024 * 1024;
    std::int64_t maxListenerBytesInAll = 1024ll * 1024 * 1024;
    // What one account may keep in the places it fills as it likes (its user document,
    // preferences, workspace preferences, read marks, push registrations), as stored; a
    // write that would grow them past it is refused with "resource-exhausted".
    std::int64_t maxAccountBytes = 1024 * 1024;
    std::int64_t maxQueuedBytesPerAddress = 256 * 1024 * 1024;
    std::int64_t maxQueuedBytesPerAccount = 128 * 1024 * 1024;
    std::int64_t maxQueuedBytesInAll = 1024ll * 1024 * 1024;
    int outputStallMs = 30'000;

    // Messages still arriving in pieces (fragments): their bytes per address, per account and
    // in all (a message over its own bound closes the connection, 1009; over one of these,
    // 1013), and the time a message has from its first piece to its last (else 1008).
    std::int64_t maxUnfinishedBytesPerAddress = 128 * 1024 * 1024;
    std::int64_t maxUnfinishedBytesPerAccount = 64 * 1024 * 1024;
    std::int64_t maxUnfinishedBytesInAll = 512 * 1024 * 1024;
    int unfinishedMessageTimeoutMs = 60'000;

    // Incoming webhooks: a post's body, and the posts one webhook may make (sustained per
    // second, and in one burst); beyond, 413 and 429.
    std::int64_t maxWebhookBodyBytes = 64 * 1024;
    double webhookPostsPerSecond = 1;
    int webhookPostBurst = 20;

    // Timeouts, in milliseconds.
    int handshakeTimeoutMs = 10'000;     // TLS and WebSocket handshakes, HTTP request heads
    int idleTimeoutMs = 60'000;          // a silent WebSocket is pinged at half, closed at the end
    int signInDeadlineMs = 60'000;       // a WebSocket with no identity is closed after this
    int writeTimeoutMs = 30'000;         // an HTTP reply the client takes nothing of this long ends
    int bodyProgressTimeoutMs = 10'000;  // an upload body must bring minBodyBytesPerWindow
    std::int64_t minBodyBytesPerWindow = 16 * 1024; // in every window of this length

    // Password sign-ins waiting for the sign-in thread: in all, from one address (one per
    // connection), and for one account. Beyond: "resource-exhausted".
    int maxQueuedSignIns = 64;
    int maxQueuedSignInsPerAddress = 4;
    int maxQueuedSignInsPerAccount = 4;

    // How often the accounts database is looked at; when it has changed, the accounts of
    // signed-in connections are checked for having been disabled or deleted (by the admin
    // tool, in another process) and their sessions end.
    int accountCheckIntervalMs = 1000;
};

struct ServerConfig
{
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = 8080;                    // 0: any free port
    // Once listening, the port is written there as one line ("40123\n"), replacing the file
    // at once: a tool that started the process with port 0 waits for the file to appear.
    std::filesystem::path portFile;
    std::filesystem::path dataFolder;   // empty: defaultDataFolder()
    std::string database;               // empty: SQLite in the data folder; else postgresql://...
    QString publicUrl;                  // empty: http(s)://<listen>:<port>
    QString tlsCertFile;
    QString tlsKeyFile;
    bool insecure = false;
    // Network threads. 0: the connections are served on the engine thread when its event
    // loop runs on Asio (veltrana-backend's does) and there is no TLS; else on as many
    // network threads as cores, at most 4.
    int ioThreads = 0;
    ServerLimits limits;

    bool hasTls() const { return !tlsCertFile.isEmpty(); }
    // Throws ConfigError for the combinations the server refuses.
    void validate() const;
};

struct CommandLine
{
    ServerConfig config;
    bool help = false;
};

// The machine's memory, in bytes (0 when it cannot be told).
std::int64_t physicalMemoryBytes();
// Sizes the bounds of held bytes to a machine with `memoryBytes` of memory: replies queued
// in all take 1/32 of it, from 64 MiB to 1 GiB (0: the largest); an address a quarter of
// that, an account an eighth; unfinished messages half of it in all, an eighth per address
// and a sixteenth per account.
void sizeToMemory(ServerLimits &limits, std::int64_t memoryBytes);

// `arguments` includes the program name first, as QCoreApplication::arguments() does. The
// limits start sized to this machine's memory (sizeToMemory), then the file and the flags.
CommandLine parseServerCommandLine(const QStringList &arguments);
std::string serverUsage();

// Applies the "key = value" text of a config file to `config`.
void applyConfigText(ServerConfig &config, const QString &text, const QString &origin);

// True for 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost".
bool isLoopbackAddress(const QString &address);
// True for an IPv6 address ("::1", "fe80::1%eth0"); false for IPv4 and for what is no address.
bool isIpv6Address(const QString &address);

} // namespace veltrana::backend
