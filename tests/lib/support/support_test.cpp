#include "lib/support/percent_encoding.h"
#include "lib/support/private_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

namespace veltrana::support {
namespace {

namespace fs = std::filesystem;

std::string contentOf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned modeOf(const fs::path &file)
{
    struct stat info = {};
    ::lstat(file.c_str(), &info);
    return info.st_mode & 0777;
}

class PrivateFileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    fs::path path(const char *name) const { return fs::path(dir.path().toStdString()) / name; }

    QTemporaryDir dir;
};

TEST_F(PrivateFileTest, ReplacesTheFileWithOwnerOnlyAccess)
{
    const fs::path file = path("session.json");
    std::ofstream(file) << "old";
    fs::permissions(file, fs::perms(0644));

    EXPECT_FALSE(writePrivateFile(file, "new content"));
    EXPECT_EQ(contentOf(file), "new content");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_FALSE(fs::exists(path("session.json.tmp")));
}

TEST_F(PrivateFileTest, AStaleTemporaryFileWithAWiderModeIsTightened)
{
    const fs::path file = path("token");
    std::ofstream(path("token.tmp")) << "left from a crash";
    fs::permissions(path("token.tmp"), fs::perms(0666));

    EXPECT_FALSE(writePrivateFile(file, "secret"));
    EXPECT_EQ(contentOf(file), "secret");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(PrivateFileTest, ALinkPlantedAtTheTemporaryPathIsNotFollowed)
{
    const fs::path file = path("token");
    const fs::path elsewhere = path("elsewhere");
    std::ofstream(elsewhere) << "untouched";
    fs::create_symlink(elsewhere, path("token.tmp"));

    EXPECT_TRUE(writePrivateFile(file, "secret"));
    EXPECT_EQ(contentOf(elsewhere), "untouched");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrivateFileTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile)
{
    // A folder where the file should be: the rename fails, also for the superuser.
    const fs::path target = path("token");
    fs::create_directory(target);
    std::ofstream(target / "inside") << "kept";

    EXPECT_TRUE(writePrivateFile(target, "secret"));
    EXPECT_EQ(contentOf(target / "inside"), "kept");
    EXPECT_FALSE(fs::exists(path("token.tmp")));
}

TEST(PercentDecodeTest, OneRuleForEscapesAndThePlusSign)
{
    struct Case
    {
        const char *text;
        PlusSign plus;
        std::optional<std::string> decoded;
    };
    const Case cases[] = {
        {"a%2Fb", PlusSign::Literal, "a/b"},
        {"caf%c3%A9", PlusSign::Literal, "caf\xC3\xA9"},
        {"a+b", PlusSign::Literal, "a+b"},
        {"a+b%2B", PlusSign::Blank, "a b+"},
        {"%00", PlusSign::Literal, std::string(1, '\0')},
        {"", PlusSign::Blank, ""},
        {"%", PlusSign::Blank, std::nullopt},
        {"x%4", PlusSign::Literal, std::nullopt},
        {"%zz", PlusSign::Literal, std::nullopt},
        {"%4g", PlusSign::Blank, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(percentDecode(c.text, c.plus), c.decoded) << c.text;
}

} // namespace
} // namespace veltrana::support
