/*
 * Builds the server's settings in layers: limits sized to the machine's memory, then a config
 * file, then command-line flags, so that a later layer overrides an earlier one.
 * parseServerCommandLine runs that sequence; file lines and flags are both looked up in kFlags and
 * stored by applySetting, which parses the text and checks its range. ServerConfig::validate comes
 * last, since its rules compare settings that may come from different layers. Bad input ends in a
 * ConfigError, with the file and line number in front when a config file line caused it.
 * serverUsage prints the same table as help text.
 */
#include "backend/server/server_config.h"

#include "backend/engine/postgres/pg_connection.h"

#include <QFile>

#include <boost/asio/ip/address.hpp>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

namespace veltrana::backend {

namespace {

// One row serves three readers: the command line, which learns whether the next argument belongs
// to the flag, the config file, whose names must be found here, and the help text.
struct FlagSpec
{
    // Without dashes: the command line strips "--" before the lookup, and config files write none.
    const char *name;
    // When false, the flag does not consume the argument after it; on the command line a value can
    // then come only inline, as in --insecure=no.
    bool takesValue;
    // Begins with the placeholder of the value and its own padding: serverUsage puts a single
    // space between name and help, so the columns are aligned by hand here.
    const char *help;
    // The default of a number whose help does not say it, read from ServerLimits so that the
    // two never differ.
    std::int64_t (*defaultNumber)(const ServerLimits &) = nullptr;
};


// A new setting needs a branch in applySetting as well as a row here, or it passes the lookup and
// then fails as an unknown setting. "config" and "help" have no such branch because the parser
// handles them itself. The help lists the rows in this order. Limits kept in milliseconds are
// divided by 1000 because their flags count seconds: 60000 would be shown as 60.
const FlagSpec kFlags[] = {
    {"config", true, "FILE      read settings from FILE (flags override it; default: none)"},
    {"listen", true, "ADDR      address to listen on (default 127.0.0.1)"},
    {"port", true, "N           port to listen on (default 8080; 0 picks a free one)"},
    {"port-file", true, "FILE  once listening, write the port there (one line, for tools and tests;\n"
                        "                    default: none)"},
    {"data", true, "DIR         data folder (default $XDG_DATA_HOME/veltrana-backend; created when missing)"},
    {"database", true, "URL     PostgreSQL database shared by several backend processes, postgresql://...\n"
                       "                    (default: SQLite files in the data folder, one process; the processes\n"
                       "                    must share the data folder too; keep the password in ~/.pgpass)"},
    {"public-url", true, "URL   base of download and webhook addresses (default http(s)://<listen>:<port>)"},
    {"tls-cert", true, "FILE    TLS certificate (PEM; default: none, plain WebSocket and HTTP)"},
    {"tls-key", true, "FILE     TLS private key (PEM; default: none)"},
    {"insecure", false, "       allow a non-loopback address without TLS (default: not allowed)"},
    {"io-threads", true, "N     network threads (default: none, the connections share the engine's\n"
                       "                    thread; with TLS, whose handshakes are costly: the core count, at most 4)"},
    {"max-frame-bytes", true, "N", [](const ServerLimits &l) { return l.maxFrameBytes; }},
    {"requests-per-second", true, "N  per connection, sustained; bursts up to twice as many",
     [](const ServerLimits &l) { return std::int64_t(l.requestsPerSecond); }},
    {"max-listeners", true, "N       per connection", [](const ServerLimits &l) { return std::int64_t(l.maxListenersPerConnection); }},
    {"max-listeners-per-user", true, "N", [](const ServerLimits &l) { return std::int64_t(l.maxListenersPerUser); }},
    {"max-pending-output-bytes", true, "N", [](const ServerLimits &l) { return l.maxPendingOutputBytes; }},
    {"max-upload-bytes", true, "N", [](const ServerLimits &l) { return l.maxUploadBytes; }},
    {"max-uploads", true, "N         at once, in all", [](const ServerLimits &l) { return std::int64_t(l.maxUploads); }},
    {"max-uploads-per-user", true, "N", [](const ServerLimits &l) { return std::int64_t(l.maxUploadsPerUser); }},
    {"max-connections", true, "N     kept below the open-file limit", [](const ServerLimits &l) { return std::int64_t(l.maxConnections); }},
    {"max-connections-per-address", true, "N", [](const ServerLimits &l) { return std::int64_t(l.maxConnectionsPerAddress); }},
    {"max-connections-per-account", true, "N  connections one account may be signed in on (default 10)"},
    {"signed-out-bytes-per-second", true, "N  message bytes a connection without an identity may send",
     [](const ServerLimits &l) { return l.signedOutBytesPerSecond; }},
    {"signed-out-bytes-per-second-per-address", true, "N", [](const ServerLimits &l) { return l.signedOutBytesPerSecondPerAddress; }},
    {"signed-out-bytes-per-second-in-all", true, "N", [](const ServerLimits &l) { return l.signedOutBytesPerSecondInAll; }},
    {"bytes-per-second", true, "N   message bytes a signed-in connection may send", [](const ServerLimits &l) { return l.bytesPerSecond; }},
    {"bytes-per-second-per-account", true, "N  (default 32 MiB)"},
    {"bytes-per-second-per-address", true, "N  of the signed-in connections of one address (default 8 MiB)"},
    {"bytes-per-second-in-all", true, "N  of every signed-in connection together (default 16 MiB), a quarter\n"
                                      "                    of a second's worth at once; an address sending under its share\n"
                                      "                    (a sixteenth of it at most) is never held by it"},
    {"max-queued-bytes-in-all", true, "N  replies queued for every connection together (default: 1/32 of the\n"
                                      "                    machine's memory, from 64 MiB to 1 GiB; an address may hold a\n"
                                      "                    quarter of it, an account an eighth; messages in pieces half of it)"},
    {"max-reply-bytes", true, "N  the largest result one listener may hold, as stored and as sent\n"
                              "                    (default 33554432; beyond, it ends \"resource-exhausted\"; a run\n"
                              "                    of any size is answered in pieces)"},
    {"reply-piece-bytes", true, "N  replies and listener results go in pieces of about this size, each\n"
                                "                    as the connection takes it",
     [](const ServerLimits &l) { return l.replyPieceBytes; }},
    {"max-listener-bytes-per-account", true, "N  what one account's listeners may keep in the server: each result\n"
                                             "                    it listens to, as stored and as sent (beyond, \"resource-exhausted\")",
     [](const ServerLimits &l) { return l.maxListenerBytesPerAccount; }},
    {"max-listener-bytes-in-all", true, "N  what every listener together may keep in the server",
     [](const ServerLimits &l) { return l.maxListenerBytesInAll; }},
    {"max-account-bytes", true, "N  what one account may keep in its own documents (its preferences and the\n"
                                "                    like, as stored; default 1048576; beyond, \"resource-exhausted\")"},
    {"output-stall-seconds", true, "N  close a connection over its queued bytes this long",
     [](const ServerLimits &l) { return std::int64_t(l.outputStallMs / 1000); }},
    {"unfinished-message-timeout-seconds", true, "N  time a message in pieces has to end",
     [](const ServerLimits &l) { return std::int64_t(l.unfinishedMessageTimeoutMs / 1000); }},
    {"sign-in-deadline-seconds", true, "N  close connections that have not signed in by then",
     [](const ServerLimits &l) { return std::int64_t(l.signInDeadlineMs / 1000); }},
    {"idle-timeout-seconds", true, "N  close connections silent this long (pinged at half)",
     [](const ServerLimits &l) { return std::int64_t(l.idleTimeoutMs / 1000); }},
    {"help", false, "           show this text"},
};

// The match is exact and case-sensitive, so "Port" finds nothing; null tells the caller that the
// name is unknown. The pointer leads into the static table and is not owned by the caller.
const FlagSpec *findFlag(const QString &name)
{
    for (const auto &flag : kFlags)
        if (name == QLatin1String(flag.name))
            return &flag;
    return nullptr;
}

// Both bounds are allowed values. Callers that narrow the result to int rely on `max` for it to
// fit, even after scaling: 86'400 seconds times 1000 is 86,400,000, well within an int.
std::int64_t parseInteger(const QString &key, const QString &value, std::int64_t min, std::int64_t max)
{
    bool ok = false;
    // Empty text, trailing characters as in "10s" and numbers beyond 64 bits all clear `ok`. The
    // number is 0 then, which must not be used unchecked: for "port" it would be in range.
    const qlonglong number = value.trimmed().toLongLong(&ok);
    // The user's text is filled in last: a "%1" inside it would be taken for a placeholder by a
    // later arg().
    if (!ok || number < min || number > max)
        throw ConfigError(QStringLiteral("%1: expected a whole number from %2 to %3, got \"%4\"")
                              .arg(key).arg(min).arg(max).arg(value).toStdString());
    return number;
}

// Empty text means true, so that a bare "insecure" line in a config file switches the setting on.
// Case and surrounding spaces do not matter.
bool parseBool(const QString &key, const QString &value)
{
    const QString v = value.trimmed().toLower();
    if (v.isEmpty() || v == QLatin1String("true") || v == QLatin1String("yes") || v == QLatin1String("1"))
        return true;
    if (v == QLatin1String("false") || v == QLatin1String("no") || v == QLatin1String("0"))
        return false;
    // Other words, "on" among them, are refused rather than read as false, so a typo cannot
    // silently pick a value.
    throw ConfigError(QStringLiteral("%1: expected true or false, got \"%2\"").arg(key, value).toStdString());
}

// Overwrites what the field held, so the order of calls decides which source wins. Each number is
// checked against its own range here; rules that join several settings are left to validate. The
// shifts are byte sizes: 1ll << 30 is 1 GiB, 1ll << 34 is 16 GiB and 1ll << 40 is 1 TiB.
void applySetting(ServerConfig &config, const QString &key, const QString &value)
{
    // Names are compared whole, so the branches may stand in any order even where one name begins
    // another, as "bytes-per-second" does. Addresses and paths are only trimmed here; a bad listen
    // address is noticed in validate.
    if (key == QLatin1String("listen"))
        config.listenAddress = value.trimmed();
    else if (key == QLatin1String("port"))
        config.port = int(parseInteger(key, value, 0, 65535));
    else if (key == QLatin1String("port-file"))
        config.portFile = std::filesystem::path(value.trimmed().toStdString());
    else if (key == QLatin1String("data"))
        config.dataFolder = std::filesystem::path(value.trimmed().toStdString());
    else if (key == QLatin1String("database")) {
        // Never repeated in a message: it may hold a password.
        const std::string text = value.trimmed().toStdString();
        // An empty value passes and clears the field, so --database= on the command line undoes a
        // URL set in the config file.
        if (!text.empty() && !pg::isPostgresUrl(text))
            throw ConfigError("database: expected a postgresql:// address");
        config.database = text;
    } else if (key == QLatin1String("public-url"))
        config.publicUrl = value.trimmed();
    else if (key == QLatin1String("tls-cert"))
        config.tlsCertFile = value.trimmed();
    else if (key == QLatin1String("tls-key"))
        config.tlsKeyFile = value.trimmed();
    else if (key == QLatin1String("insecure"))
        config.insecure = parseBool(key, value);
    else if (key == QLatin1String("io-threads"))
        config.ioThreads = int(parseInteger(key, value, 0, 64));
    else if (key == QLatin1String("max-listeners-per-user"))
        config.limits.maxListenersPerUser = int(parseInteger(key, value, 1, 10'000'000));
    else if (key == QLatin1String("max-uploads"))
        config.limits.maxUploads = int(parseInteger(key, value, 1, 100'000));
    else if (key == QLatin1String("max-uploads-per-user"))
        config.limits.maxUploadsPerUser = int(parseInteger(key, value, 1, 100'000));
    else if (key == QLatin1String("max-connections"))
        config.limits.maxConnections = int(parseInteger(key, value, 1, 10'000'000));
    else if (key == QLatin1String("max-connections-per-address"))
        config.limits.maxConnectionsPerAddress = int(parseInteger(key, value, 1, 10'000'000));
    else if (key == QLatin1String("max-connections-per-account"))
        config.limits.maxConnectionsPerAccount = int(parseInteger(key, value, 1, 10'000'000));
    else if (key == QLatin1String("signed-out-bytes-per-second"))
        config.limits.signedOutBytesPerSecond = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("signed-out-bytes-per-second-per-address"))
        config.limits.signedOutBytesPerSecondPerAddress = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("signed-out-bytes-per-second-in-all"))
        config.limits.signedOutBytesPerSecondInAll = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("bytes-per-second"))
        config.limits.bytesPerSecond = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("bytes-per-second-per-account"))
        config.limits.bytesPerSecondPerAccount = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("bytes-per-second-per-address"))
        config.limits.bytesPerSecondPerAddress = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("bytes-per-second-in-all"))
        config.limits.bytesPerSecondInAll = parseInteger(key, value, 1024, 1ll << 40);
    else if (key == QLatin1String("max-queued-bytes-in-all"))
        config.limits.maxQueuedBytesInAll = parseInteger(key, value, 1024 * 1024, 1ll << 40);
    else if (key == QLatin1String("max-reply-bytes"))
        config.limits.maxReplyBytes = parseInteger(key, value, 64 * 1024, 1ll << 34);
    else if (key == QLatin1String("reply-piece-bytes"))
        config.limits.replyPieceBytes = parseInteger(key, value, 4 * 1024, 1ll << 30);
    else if (key == QLatin1String("max-listener-bytes-per-account"))
        config.limits.maxListenerBytesPerAccount = parseInteger(key, value, 64 * 1024, 1ll << 40);
    else if (key == QLatin1String("max-listener-bytes-in-all"))
        config.limits.maxListenerBytesInAll = parseInteger(key, value, 64 * 1024, 1ll << 40);
    else if (key == QLatin1String("max-account-bytes"))
        config.limits.maxAccountBytes = parseInteger(key, value, 64 * 1024, 1ll << 40);
    else if (key == QLatin1String("output-stall-seconds"))
        config.limits.outputStallMs = int(parseInteger(key, value, 1, 86'400)) * 1000;
    else if (key == QLatin1String("unfinished-message-timeout-seconds"))
        config.limits.unfinishedMessageTimeoutMs = int(parseInteger(key, value, 1, 86'400)) * 1000;
    else if (key == QLatin1String("sign-in-deadline-seconds"))
        config.limits.signInDeadlineMs = int(parseInteger(key, value, 1, 86'400)) * 1000;
    else if (key == QLatin1String("idle-timeout-seconds"))
        config.limits.idleTimeoutMs = int(parseInteger(key, value, 2, 86'400)) * 1000;
    else if (key == QLatin1String("max-frame-bytes"))
        config.limits.maxFrameBytes = parseInteger(key, value, 1024, 1ll << 30);
    else if (key == QLatin1String("requests-per-second"))
        config.limits.requestsPerSecond = double(parseInteger(key, value, 1, 1'000'000));
    else if (key == QLatin1String("max-listeners"))
        config.limits.maxListenersPerConnection = int(parseInteger(key, value, 1, 1'000'000));
    else if (key == QLatin1String("max-pending-output-bytes"))
        config.limits.maxPendingOutputBytes = parseInteger(key, value, 64 * 1024, 1ll << 34);
    else if (key == QLatin1String("max-upload-bytes"))
        config.limits.maxUploadBytes = parseInteger(key, value, 1, 1ll << 40);
    else
        throw ConfigError(QStringLiteral("unknown setting \"%1\"").arg(key).toStdString());
}

} // namespace

namespace {

// The IP address the text is; none when it is not one.
std::optional<boost::asio::ip::address> ipAddressOf(const QString &address)
{
    // With an error code the parser does not throw: text that is no address is an ordinary answer
    // here, since callers also pass names such as "localhost". "::1" parses, "[::1]" with brackets
    // does not.
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address(address.trimmed().toStdString(), error);
    if (error)
        return std::nullopt;
    return parsed;
}

} // namespace

bool isLoopbackAddress(const QString &address)
{
    if (address.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const auto host = ipAddressOf(address);
    if (!host)
        return false;
    if (host->is_v6() && host->to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, host->to_v6()).is_loopback();
    return host->is_loopback();
}

bool isIpv6Address(const QString &address)
{
    const auto host = ipAddressOf(address);
    return host && host->is_v6();
}

// Throws at the first rule broken and changes nothing. It has to run once all sources are merged:
// a certificate named in the file and a key given as a flag are a valid pair, yet would fail if
// checked after the file alone.
void ServerConfig::validate() const
{
    // The second test lets one text through that is not an IP address, "localhost". Other names
    // and an empty address are refused.
    if (!ipAddressOf(listenAddress) && !isLoopbackAddress(listenAddress))
        throw ConfigError(QStringLiteral("listen: \"%1\" is not an IP address").arg(listenAddress).toStdString());
    // Both set or both empty; whether the files exist or can be read is not looked at here.
    if (tlsCertFile.isEmpty() != tlsKeyFile.isEmpty())
        throw ConfigError("--tls-cert and --tls-key go together");
    if (!hasTls() && !insecure && !isLoopbackAddress(listenAddress))
        throw ConfigError(QStringLiteral("refusing to listen on %1 without TLS: pass --tls-cert and --tls-key, "
                                         "or --insecure to allow unencrypted connections")
                              .arg(listenAddress)
                              .toStdString());
}

// Lines are applied in order, so a repeated name keeps its last value. When a line throws, the
// ones before it are already stored, which leaves `config` partly changed. `origin` serves only to
// label the messages.
void applyConfigText(ServerConfig &config, const QString &text, const QString &origin)
{
    int lineNumber = 0;
    // Splitting keeps empty parts, so blank lines are counted and the reported number is the one
    // an editor shows.
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        ++lineNumber;
        // Trimming also removes the carriage return of Windows line ends. A "#" starts a comment
        // only at the start of a line: "port = 8080 # web" has the value "8080 # web", which
        // parseInteger refuses.
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first "=" separates, so a value may hold more of them, as a database URL ending
        // in "?sslmode=require" does. A line with none is a bare name with an empty value, good
        // for a switch but refused for a number.
        const auto equals = line.indexOf(QLatin1Char('='));
        const QString key = (equals < 0 ? line : line.left(equals)).trimmed();
        const QString value = equals < 0 ? QString() : line.mid(equals + 1).trimmed();
        const FlagSpec *flag = findFlag(key);
        // "config" and "help" are in the table but belong to the command line; refusing them here
        // also keeps one config file from pulling in another.
        if (!flag || key == QLatin1String("config") || key == QLatin1String("help"))
            throw ConfigError(QStringLiteral("%1:%2: unknown setting \"%3\"").arg(origin).arg(lineNumber).arg(key).toStdString());
        // applySetting does not know where its text came from, so the place is put in front of its
        // message, as in "server.conf:3: port: expected a whole number...".
        try {
            applySetting(config, key, value);
        } catch (const ConfigError &error) {
            throw ConfigError(QStringLiteral("%1:%2: ").arg(origin).arg(lineNumber).toStdString() + error.what());
        }
    }
}

// Returns 0 when the system cannot tell, which sizeToMemory takes as unknown: sysconf answers -1
// for a value it does not have.
std::int64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    // Widened before multiplying, since the product may not fit where long has 32 bits: 4,194,304
    // pages of 4096 bytes are 16 GiB.
    return pages > 0 && pageBytes > 0 ? std::int64_t(pages) * pageBytes : 0;
}

// Derives six limits from one figure, so the shares of an address and an account keep their
// proportion to the whole on any machine.
void sizeToMemory(ServerLimits &limits, std::int64_t memoryBytes)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    // A machine with 16 GiB gets 512 MiB. With 1 GiB the 32nd part would be 32 MiB and is raised
    // to 64 MiB; with 64 GiB it would be 2 GiB and is cut to 1 GiB. Unknown memory gets the upper
    // bound.
    const std::int64_t queued = memoryBytes > 0 ? std::clamp(memoryBytes / 32, 64 * kMiB, 1024 * kMiB) : 1024 * kMiB;
    // From 512 MiB in all, an address gets 128 MiB and an account 64 MiB; unfinished messages get
    // 256 MiB in all, 64 MiB for an address and 32 MiB for an account.
    limits.maxQueuedBytesInAll = queued;
    limits.maxQueuedBytesPerAddress = queued / 4;
    limits.maxQueuedBytesPerAccount = queued / 8;
    limits.maxUnfinishedBytesInAll = queued / 2;
    limits.maxUnfinishedBytesPerAddress = queued / 8;
    limits.maxUnfinishedBytesPerAccount = queued / 16;
}

// Reads the arguments in one pass and stores nothing until the config file is known. The result
// has been validated unless `help` is set; in that case the config holds only the starting values.
CommandLine parseServerCommandLine(const QStringList &arguments)
{
    CommandLine result;
    // Done before the file and the flags are applied, or it would overwrite a queue limit they
    // set.
    sizeToMemory(result.config.limits, physicalMemoryBytes());
    // Flags are held back so that they win over the file even when they stand before --config.
    std::vector<std::pair<QString, QString>> flags;
    std::optional<QString> configFile;
    // The first argument is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        if (!arg.startsWith(QLatin1String("--")))
            throw ConfigError(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(arg).toStdString());
        arg = arg.mid(2);
        QString value;
        bool hasInlineValue = false;
        // Makes "--port=8080" equal to "--port 8080". The split has to come before the lookup,
        // which wants the bare name.
        if (const auto equals = arg.indexOf(QLatin1Char('=')); equals >= 0) {
            value = arg.mid(equals + 1);
            arg = arg.left(equals);
            hasInlineValue = true;
        }
        const FlagSpec *flag = findFlag(arg);
        if (!flag)
            throw ConfigError(QStringLiteral("unknown flag --%1 (see --help)").arg(arg).toStdString());
        if (flag->takesValue && !hasInlineValue) {
            if (i + 1 >= arguments.size())
                throw ConfigError(QStringLiteral("--%1 needs a value").arg(arg).toStdString());
            // The next argument is taken whatever it looks like: "--port --insecure" gives port
            // the value "--insecure", which parseInteger then refuses. Advancing `i` keeps it from
            // being read again as a flag.
            value = arguments[++i];
        }
        // A switch without an inline value is recorded as "true". Repeated flags are all kept and
        // applied in order, so the last one wins; a repeated --config replaces the earlier file
        // name, and only one file is read.
        if (arg == QLatin1String("help"))
            result.help = true;
        else if (arg == QLatin1String("config"))
            configFile = value;
        else
            flags.emplace_back(arg, flag->takesValue ? value : (hasInlineValue ? value : QStringLiteral("true")));
    }
    // Leaves before the file is read and the settings are checked, so help is available even with
    // a broken config file. An unknown flag beside --help still throws, as the loop has already
    // met it.
    if (result.help)
        return result;
    if (configFile) {
        QFile file(*configFile);
        if (!file.open(QIODevice::ReadOnly))
            throw ConfigError(QStringLiteral("cannot read config file %1: %2").arg(*configFile, file.errorString()).toStdString());
        applyConfigText(result.config, QString::fromUtf8(file.readAll()), *configFile);
    }
    for (const auto &[key, value] : flags)
        applySetting(result.config, key, value);
    result.config.validate();
    return result;
}

std::string serverUsage()
{
    std::string text = "Usage: veltrana-backend [flags]\n\nThe Veltrana backend: documents, accounts, files and functions "
                       "over one WebSocket per client plus HTTP.\n\nFlags:\n";
    // Not passed through sizeToMemory; the amount that depends on memory is given separately at
    // the end.
    const ServerLimits defaults;
    for (const auto &flag : kFlags) {
        text += std::string("  --") + flag.name + " " + flag.help;
        if (flag.defaultNumber) {
            const std::int64_t value = flag.defaultNumber(defaults);
            // The unit is chosen by the name, and only exact multiples are shortened, so no figure
            // is rounded: 8388608 is shown as "8 MiB", 65536 as "64 KiB" and 1500 as it is.
            const bool bytes = std::string_view(flag.name).find("bytes") != std::string_view::npos;
            constexpr std::int64_t kMiB = 1024 * 1024;
            text += " (default " + (bytes && value >= kMiB && value % kMiB == 0 ? std::to_string(value / kMiB) + " MiB"
                                    : bytes && value >= 1024 && value % 1024 == 0 ? std::to_string(value / 1024) + " KiB"
                                                                                  : std::to_string(value))
                    + ")";
        }
        text += "\n";
    }
    // The same calculation parseServerCommandLine starts from, so this is the limit in force when
    // no setting changes it; a fraction of a MiB is dropped.
    ServerLimits here;
    sizeToMemory(here, physicalMemoryBytes());
    text += "\nOn this machine, replies queued for every connection together may take "
            + std::to_string(here.maxQueuedBytesInAll / (1024 * 1024)) + " MiB by default.\n";
    text += "\nA config file holds the same settings as \"name = value\" lines (no dashes).\n";
    return text;
}

} // namespace veltrana::backend
