#include "backend/server/server_config.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana::backend {
namespace {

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
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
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
    const auto overridden = parse({"--port=9100", "--config", file, "--data", "/tmp/x"});
    EXPECT_EQ(overridden.config.port, 9100);
    EXPECT_EQ(overridden.config.dataFolder, std::filesystem::path("/tmp/x"));
    EXPECT_EQ(parse({"--database", "postgres://u@h/d"}).config.database, "postgres://u@h/d");
}

// The bound of one reply and of what an account keeps are settings, listed with their
// defaults in --help.
TEST(ServerConfigTest, TheBoundsOfAReplyAndOfAnAccountAreSettings)
{
    const auto defaults = parse({}).config.limits;
    EXPECT_EQ(defaults.maxReplyBytes, 4 * 1024 * 1024);
    EXPECT_EQ(defaults.maxAccountBytes, 1024 * 1024);
    const auto set = parse({"--max-reply-bytes", "1000000", "--max-account-bytes=200000"}).config.limits;
    EXPECT_EQ(set.maxReplyBytes, 1'000'000);
    EXPECT_EQ(set.maxAccountBytes, 200'000);
    EXPECT_THROW(parse({"--max-reply-bytes", "10"}), ConfigError);
    const std::string usage = serverUsage();
    for (const char *line : {"--max-reply-bytes", "default 4194304", "--max-account-bytes", "default 1048576"})
        EXPECT_NE(usage.find(line), std::string::npos) << line;
}

TEST(ServerConfigTest, ADatabaseThatIsNotPostgresIsRefusedWithoutRepeatingIt)
{
    for (const char *value : {"mysql://u:hunter2@h/d", "host=h password=hunter2", "hunter2"}) {
        try {
            parse({"--database", value});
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
        out.write("port = 9000\ncolour = blue\n");
    }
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

    EXPECT_NO_THROW(parse({"--listen", "0.0.0.0", "--insecure"}));
    EXPECT_NO_THROW(parse({"--listen", "0.0.0.0", "--tls-cert", "c.pem", "--tls-key", "k.pem"}));
    EXPECT_NO_THROW(parse({"--listen", "::1"}));
    EXPECT_NO_THROW(parse({"--listen", "localhost"}));
}

} // namespace
} // namespace veltrana::backend
