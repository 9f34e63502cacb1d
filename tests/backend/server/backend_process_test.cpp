// The veltrana-backend process at start-up: what it creates is private to its user, and a
// data folder other users can reach is refused before anything is opened.

#include "tests/backend/client/remote/backend_process.h"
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
// by everyone unless the program says otherwise). `softFileLimit` (when above 0) lowers the
// open-file limit the process starts with.
std::unique_ptr<BackendProcess> startBackend(const fs::path &data, rlim_t softFileLimit = 0)
{
    std::function<void()> inChild;
    if (softFileLimit > 0) {
        inChild = [softFileLimit] {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = softFileLimit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        };
    }
    const mode_t previous = ::umask(022);
    auto backend = std::make_unique<BackendProcess>(QString::fromStdString(data.string()), QStringList(), QString(),
                                                    inChild);
    ::umask(previous);
    return backend;
}

TEST(BackendProcessTest, EveryFileItCreatesIsPrivate)
{
    QTemporaryDir dir;
    const fs::path data = fs::path(dir.path().toStdString()) / "data";
    const auto backend = startBackend(data);
    ASSERT_NE(backend->port, 0) << backend->output().toStdString();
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
    const auto backend = startBackend(fs::path(dir.path().toStdString()) / "data", 256);
    ASSERT_NE(backend->port, 0) << backend->output().toStdString();
    // "Max open files  <soft>  <hard>  files" of the running process.
    std::ifstream limits("/proc/" + std::to_string(backend->processId()) + "/limits");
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
        const auto backend = startBackend(data);
        EXPECT_EQ(backend->port, 0);
        EXPECT_EQ(backend->terminate(), 1);
        EXPECT_TRUE(backend->output().contains("is open to other users")) << backend->output().toStdString();
        EXPECT_TRUE(fs::is_empty(data)) << "nothing may be created in a shared folder";
    }
}

} // namespace
} // namespace veltrana::backend::test
