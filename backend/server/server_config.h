#pragma once

// Configuration of veltrana-backend: a small "key = value" file and command-line flags,
// a flag overriding the file.
//
// File keys are the flag names without dashes: listen, port, data, public-url, tls-cert,
// tls-key, insecure, max-frame-bytes, requests-per-second, max-listeners,
// max-pending-output-bytes, max-upload-bytes. Lines starting with "#" are comments.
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
    double requestsPerSecond = 200;      // sustained; bursts up to twice as many
    int maxListenersPerConnection = 1000;
    std::int64_t maxPendingOutputBytes = 64 * 1024 * 1024;
    std::int64_t maxUploadBytes = 200ll * 1024 * 1024;
};

struct ServerConfig
{
    QString listenAddress = QStringLiteral("127.0.0.1");
    int port = 8080;                    // 0: any free port
    std::filesystem::path dataFolder;   // empty: defaultDataFolder()
    QString publicUrl;                  // empty: http(s)://<listen>:<port>
    QString tlsCertFile;
    QString tlsKeyFile;
    bool insecure = false;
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

// `arguments` includes the program name first, as QCoreApplication::arguments() does.
CommandLine parseServerCommandLine(const QStringList &arguments);
std::string serverUsage();

// Applies the "key = value" text of a config file to `config`.
void applyConfigText(ServerConfig &config, const QString &text, const QString &origin);

// True for 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackAddress(const QString &address);

} // namespace veltrana::backend
