// The veltrana-backend process at start-up: what it creates is private to its user, and a
// data folder other users can reach is refused before anything is opened.

#include "tests/backend/server/server_fixture.h"
#include "tests/support/file_modes.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace veltrana::backend::test {
namespace {

namespace fs = std::filesystem;

// Starts the backend on a free port with the usual umask (which leaves new files readable
// by everyone unless the program says otherwise).
class BackendStart
{
public:
    explicit BackendStart(const fs::path &data)
    {
        const mode_t previous = ::umask(022);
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
        EXPECT_TRUE(backend.output.contains("readable or writable by other users")) << backend.output.toStdString();
        EXPECT_TRUE(fs::is_empty(data)) << "nothing may be created in a shared folder";
    }
}

} // namespace
} // namespace veltrana::backend::test
