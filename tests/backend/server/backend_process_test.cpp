// The veltrana-backend process at start-up: what it creates is private to its user, and a
// data folder other users can reach is refused before anything is opened.

#include "tests/backend/server/server_fixture.h"
#include "tests/support/file_modes.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace veltrana::backend::test {
namespace {

namespace fs = std::filesystem;

// Starts the backend on a free port with the usual umask (which leaves new files readable
// by everyone unless the program says otherwise).
class BackendStart
{
public:
    // `softFileLimit` (when above 0) lowers the open-file limit the process starts with.
    explicit BackendStart(const fs::path &data, rlim_t softFileLimit = 0)
    {
        const mode_t previous = ::umask(022);
        if (softFileLimit > 0) {
            process.setChildProcessModifier([softFileLimit] {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = softFileLimit;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        process.setProgram(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE));
        process.setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                              QString::fromStdString(data.string())});
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        ::umask(previous);
    }
    ~BackendStart()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            process.waitForFinished(5000);
        }
    }

    // Waits until it listens (true) or ends (false).
    bool waitListening()
    {
        waitUntil(
            [&] {
                output += process.readAll();
                return output.contains("listening on") || process.state() == QProcess::NotRunning;
            },
            10000);
        return output.contains("listening on");
    }

    QProcess process;
    QByteArray output;
};

TEST(BackendProcessTest, EveryFileItCreatesIsPrivate)
{
    QTemporaryDir dir;
    const fs::path data = fs::path(dir.path().toStdString()) / "data";
    BackendStart backend(data);
    ASSERT_TRUE(backend.waitListening()) << backend.output.toStdString();
    const auto modes = veltrana::test::fileModesUnder(data);
    for (const char *expected : {"documents.sqlite", "accounts.sqlite", "objects.sqlite", "token-signing.key", "objects"})
        EXPECT_TRUE(modes.contains(expected)) << expected;
    for (const auto &[name, mode] : modes)
        EXPECT_EQ(mode, fs::is_directory(data / name) ? 0700u : 0600u) << name;
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(BackendProcessTest, RaisesItsOpenFileLimitToTheHardLimit)
{
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 256)
        GTEST_SKIP() << "the hard open-file limit leaves nothing to raise";
    QTemporaryDir dir;
    BackendStart backend(fs::path(dir.path().toStdString()) / "data", 256);
    ASSERT_TRUE(backend.waitListening()) << backend.output.toStdString();
    // "Max open files  <soft>  <hard>  files" of the running process.
    std::ifstream limits("/proc/" + std::to_string(backend.process.processId()) + "/limits");
    std::string line;
    while (std::getline(limits, line) && line.rfind("Max open files", 0) != 0) {
    }
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft;
    std::string hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, hard) << line;
    EXPECT_NE(soft, "256") << line;
}

TEST(BackendProcessTest, RefusesADataFolderOthersCanReadOrWrite)
{
    for (const fs::perms shared : {fs::perms::group_read, fs::perms::group_write, fs::perms::others_read}) {
        QTemporaryDir dir;
        const fs::path data = fs::path(dir.path().toStdString()) / "data";
        fs::create_directories(data);
        fs::permissions(data, fs::perms::owner_all | shared);
        BackendStart backend(data);
        EXPECT_FALSE(backend.waitListening());
        backend.process.waitForFinished(10000);
        ASSERT_EQ(backend.process.state(), QProcess::NotRunning);
        backend.output += backend.process.readAll();
        EXPECT_EQ(backend.process.exitCode(), 1);
        EXPECT_TRUE(backend.output.contains("is open to other users")) << backend.output.toStdString();
        EXPECT_TRUE(fs::is_empty(data)) << "nothing may be created in a shared folder";
    }
}

} // namespace
} // namespace veltrana::backend::test
