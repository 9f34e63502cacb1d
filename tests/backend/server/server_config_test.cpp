/*
 * Feeds flag lists and temporary settings files to the server's command line parser and checks
 * what comes out: the filled-in configuration, the usage text or a ConfigError. The tests go
 * through parse(), which puts a program name in front of the flags. Expected defaults are written
 * out as numbers, so a changed default has to be changed here and in the usage checks as well. The
 * memory test also calls sizeToMemory() directly, because the parser by itself only shows the
 * share of the machine running the test.
 */
#include "backend/server/server_config.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <algorithm>
#include <vector>

namespace veltrana::backend {
namespace {

// The list is taken by value, so the program name goes into a copy. It stands first because the
// parser is given a whole argument list, as main() would receive it.
CommandLine parse(QStringList args)
{
    args.prepend(QStringLiteral("veltrana-backend"));
    return parseServerCommandLine(args);
}

TEST(ServerConfigTest, DefaultsAreLoopbackWithoutTls)
{
    const auto line = parse({});
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.config.listenAddress, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(line.config.port, 8080);
    EXPECT_TRUE(line.config.dataFolder.empty());
    EXPECT_TRUE(line.config.database.empty()) << "SQLite in the data folder by default";
    EXPECT_FALSE(line.config.hasTls());
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(ServerConfigTest, FlagsOverrideTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/backend.conf");
    {
        // The inner scope destroys the QFile before the parser runs. Its destructor closes the
        // file and so writes out what is still buffered; without that the parser could read an
        // empty file.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The text mixes a comment, a blank line and entries with and without spaces around the
        // equals sign, so the reader has to cope with each of them.
        out.write("# comment\nport = 9000\ndata = /srv/veltrana\npublic-url = https://chat.example.com\n"
                  "max-listeners = 50\n\nrequests-per-second=10\ndatabase = postgresql://db.example/veltrana\n");
    }
    const auto fromFile = parse({"--config", file});
    EXPECT_EQ(fromFile.config.port, 9000);
    EXPECT_EQ(fromFile.config.dataFolder, std::filesystem::path("/srv/veltrana"));
    EXPECT_EQ(fromFile.config.publicUrl, QStringLiteral("https://chat.example.com"));
    EXPECT_EQ(fromFile.config.limits.maxListenersPerConnection, 50);
    EXPECT_EQ(fromFile.config.limits.requestsPerSecond, 10.0);
    EXPECT_EQ(fromFile.config.database, "postgresql://db.example/veltrana");
    // The port flag stands before --config and the data flag after it. Both must win over the
    // file, so 9100 is expected and not 9000: precedence does not depend on the order of the
    // arguments.
    const auto overridden = parse({"--port=9100", "--config", file, "--data", "/tmp/x"});
    EXPECT_EQ(overridden.config.port, 9100);
    EXPECT_EQ(overridden.config.dataFolder, std::filesystem::path("/tmp/x"));
    EXPECT_EQ(parse({"--database", "postgres://u@h/d"}).config.database, "postgres://u@h/d");
}

// The bound of a listener's result, the size of a reply's pieces and what an account keeps
// are settings, listed with their defaults in --help.
TEST(ServerConfigTest, TheBoundsOfAReplyAndOfAnAccountAreSettings)
{
    const auto defaults = parse({}).config.limits;
    // 32 * 1024 * 1024 is 33554432, the figure the usage text is searched for below.
    EXPECT_EQ(defaults.maxReplyBytes, 32 * 1024 * 1024);
    EXPECT_EQ(defaults.replyPieceBytes, 1024 * 1024);
    EXPECT_EQ(defaults.maxAccountBytes, 1024 * 1024);
    const auto set =
        parse({"--max-reply-bytes", "1000000", "--max-account-bytes=200000", "--reply-piece-bytes=65536"}).config.limits;
    EXPECT_EQ(set.maxReplyBytes, 1'000'000);
    EXPECT_EQ(set.maxAccountBytes, 200'000);
    EXPECT_EQ(set.replyPieceBytes, 65'536);
    // 10 is a well-formed number, so the refusal has to come from a lower bound on the setting.
    EXPECT_THROW(parse({"--max-reply-bytes", "10"}), ConfigError);
    EXPECT_THROW(parse({"--reply-piece-bytes", "10"}), ConfigError);
    const std::string usage = serverUsage();
    for (const char *line : {"--max-reply-bytes", "default 33554432", "--reply-piece-bytes", "default 1048576",
                             "--max-account-bytes", "default 1048576"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
}

// Every setting says its default in --help, the numbers as the limits hold them.
TEST(ServerConfigTest, EverySettingSaysItsDefault)
{
    const std::string usage = serverUsage();
    // An entry runs from its "  --" line over the lines that go on below it.
    std::vector<std::string> entries;
    // Text before the first setting is dropped, since there is no entry yet to add it to. Lines
    // indented by twenty spaces are joined to the entry above, so a default is found even when the
    // entry wraps.
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("  --"))
            entries.push_back(line);
        else if (!entries.empty() && line.starts_with("                    "))
            entries.back() += line;
    }
    // If the layout of the usage text changed, no entry might be recognised and the loop below
    // would pass without checking anything.
    ASSERT_FALSE(entries.empty()) << usage;
    for (const auto &entry : entries) {
        // --help takes no value and so has no default to state. The space after it in the prefix
        // keeps a longer flag that begins the same way from being skipped too.
        if (!entry.starts_with("  --help ")) {
            EXPECT_NE(entry.find("default"), std::string::npos) << entry;
        }
    }
    for (const char *said : {"--max-frame-bytes N (default 16 MiB)",
                             "--requests-per-second N  per connection, sustained; bursts up to twice as many (default 200)",
                             "--signed-out-bytes-per-second N  message bytes a connection without an identity may send "
                             "(default 32 KiB)",
                             "--max-connections-per-address N (default 256)", "--idle-timeout-seconds N  close connections "
                                                                              "silent this long (pinged at half) (default 60)"})
        EXPECT_NE(usage.find(said), std::string::npos) << said;
}

// The bytes held for clients (replies queued, messages in pieces) are bounded by a share of
// the machine's memory, not by figures fit for the largest one; --help says how.
TEST(ServerConfigTest, HeldBytesAreSizedToTheMachine)
{
    constexpr std::int64_t kMiB = 1024 * 1024;
    struct Case
    {
        std::int64_t memory;
        std::int64_t queuedInAll;
    };
    // The total is 1/32 of the memory, held between 64 MiB and 1024 MiB. 4096 MiB gives 128; 1024
    // MiB would give 32 and is raised to 64; 65536 MiB would give 2048 and is cut to 1024. A size
    // of 0 gets the ceiling, not the floor.
    const std::vector<Case> cases{
        {1024 * kMiB, 64 * kMiB},     // a floor for small machines
        {4096 * kMiB, 128 * kMiB},
        {16384 * kMiB, 512 * kMiB},
        {65536 * kMiB, 1024 * kMiB},  // and a ceiling for large ones
        {0, 1024 * kMiB},             // unknown
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        ServerLimits limits;
        sizeToMemory(limits, c.memory);
        EXPECT_EQ(limits.maxQueuedBytesInAll, c.queuedInAll);
        // The other bounds are fixed fractions of the total. For 4096 MiB of memory, 128 MiB may
        // be queued in all, 32 per address and 16 per account; unfinished messages get half of
        // each: 64, 16 and 8 MiB.
        EXPECT_EQ(limits.maxQueuedBytesPerAddress, c.queuedInAll / 4);
        EXPECT_EQ(limits.maxQueuedBytesPerAccount, c.queuedInAll / 8);
        EXPECT_EQ(limits.maxUnfinishedBytesInAll, c.queuedInAll / 2);
        EXPECT_EQ(limits.maxUnfinishedBytesPerAddress, c.queuedInAll / 8);
        EXPECT_EQ(limits.maxUnfinishedBytesPerAccount, c.queuedInAll / 16);
    }
    // The backend starts from this machine's share; a flag still sets the total.
    const std::int64_t here = std::clamp(physicalMemoryBytes() / 32, 64 * kMiB, 1024 * kMiB);
    EXPECT_EQ(parse({}).config.limits.maxQueuedBytesInAll, here);
    EXPECT_EQ(parse({}).config.limits.maxQueuedBytesPerAddress, here / 4);
    // A number given by flag is taken as it stands, in bytes, and is not fitted to the machine's
    // share.
    EXPECT_EQ(parse({"--max-queued-bytes-in-all", "100000000"}).config.limits.maxQueuedBytesInAll, 100'000'000);
    // The line break and the indentation are part of the searched text, so wrapping the usage
    // differently fails here.
    EXPECT_NE(serverUsage().find("1/32 of the\n                    machine's memory"), std::string::npos) << serverUsage();
    // The usage names the figure for the machine it runs on, in whole MiB: 512 where there are 16
    // GiB of memory.
    EXPECT_NE(serverUsage().find("may take " + std::to_string(here / kMiB) + " MiB"), std::string::npos) << serverUsage();
}

// Signed-in bytes per second are bounded per address and in all too, each listed with its
// default.
TEST(ServerConfigTest, SignedInByteRatesPerAddressAndInAll)
{
    const auto line = parse({"--bytes-per-second-per-address", "2000000", "--bytes-per-second-in-all=5000000"});
    EXPECT_EQ(line.config.limits.bytesPerSecondPerAddress, 2'000'000);
    EXPECT_EQ(line.config.limits.bytesPerSecondInAll, 5'000'000);
    EXPECT_EQ(parse({}).config.limits.bytesPerSecondPerAddress, 8 * 1024 * 1024);
    EXPECT_EQ(parse({}).config.limits.bytesPerSecondInAll, 16 * 1024 * 1024);
    const std::string usage = serverUsage();
    EXPECT_NE(usage.find("--bytes-per-second-per-address N  of the signed-in connections of one address (default 8 MiB)"),
              std::string::npos);
    EXPECT_NE(usage.find("--bytes-per-second-in-all N  of every signed-in connection together (default 16 MiB)"),
              std::string::npos);
    EXPECT_THROW(parse({"--bytes-per-second-in-all", "10"}), ConfigError);
}

// The value may carry a password, and an error message can end up in a terminal or a log. A URL of
// another scheme, a key=value string and a bare word are tried, with the same password in each, so
// one search covers them.
TEST(ServerConfigTest, ADatabaseThatIsNotPostgresIsRefusedWithoutRepeatingIt)
{
    for (const char *value : {"mysql://u:hunter2@h/d", "host=h password=hunter2", "hunter2"}) {
        try {
            parse({"--database", value});
            // Reached only when parse() did not throw. The failure is recorded and the loop goes
            // on to the remaining values.
            ADD_FAILURE() << "accepted " << value;
        } catch (const ConfigError &error) {
            EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
        }
    }
}

TEST(ServerConfigTest, RefusesWhatItCannotRunSafely)
{
    QTemporaryDir dir;
    const QString badFile = dir.path() + QStringLiteral("/bad.conf");
    {
        QFile out(badFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The first entry is valid, so the refusal has to come from the unknown key in the second.
        out.write("port = 9000\ncolour = blue\n");
    }
    // Each list is a whole command line. 70000 lies above 65535, the highest TCP port, and a lone
    // --port lacks its value.
    const std::vector<QStringList> refused{
        {"--port", "70000"},
        {"--port", "eighty"},
        {"--port"},
        {"--nonsense"},
        {"stray"},
        {"--listen", "0.0.0.0"},                       // all interfaces, no TLS
        {"--listen", "192.168.1.5"},
        {"--listen", "not an address"},
        {"--tls-cert", "cert.pem"},                   // a certificate needs its key
        {"--config", dir.path() + "/missing.conf"},
        {"--config", badFile},
        {"--max-frame-bytes", "10"},
    };
    for (const auto &args : refused)
        EXPECT_THROW(parse(args), ConfigError) << args.join(' ').toStdString();

    // The address refused above is accepted once the caller either waives TLS or names both a
    // certificate and its key. The test creates neither c.pem nor k.pem, so parsing must not
    // depend on the files being there.
    EXPECT_NO_THROW(parse({"--listen", "0.0.0.0", "--insecure"}));
    EXPECT_NO_THROW(parse({"--listen", "0.0.0.0", "--tls-cert", "c.pem", "--tls-key", "k.pem"}));
    // Loopback needs neither TLS nor --insecure, also when written as an IPv6 address or as a
    // name.
    EXPECT_NO_THROW(parse({"--listen", "::1"}));
    EXPECT_NO_THROW(parse({"--listen", "localhost"}));
}

} // namespace
} // namespace veltrana::backend
