/*
 * Checks the owner-only file helpers against a real temporary folder, and percent encoding and
 * decoding against tables of texts. The file tests first lay out what a helper will meet, such as
 * a wide mode, a leftover temporary file or a symbolic link, then call it and read back content
 * and mode bits. A result that tests true is a failure, so EXPECT_FALSE around a helper call means
 * it succeeded.
 */
#include "lib/support/percent_encoding.h"
#include "lib/support/private_file.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace veltrana::support {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so an expected
// empty content does not prove that the file exists.
std::string contentOf(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// lstat reports on a link itself rather than its target. If it fails, info stays zeroed and the
// result is 0, which matches none of the modes expected here.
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
    // The unnamed stream is destroyed at the end of the statement, so the content is flushed and
    // the file closed before the next step touches it.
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
    // The link sits at the target's name plus .tmp, the path where the new content is first
    // written; following it would overwrite the file elsewhere.
    fs::create_symlink(elsewhere, path("token.tmp"));

    EXPECT_TRUE(writePrivateFile(file, "secret"));
    EXPECT_EQ(contentOf(elsewhere), "untouched");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrivateFileTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile)
{
    // A folder where the file should be: the rename fails, also for the superuser.
    const fs::path target = path("token");
    // A file cannot be renamed over a folder, so the failure comes after the temporary file has
    // been written, which is what makes its removal worth checking.
    fs::create_directory(target);
    std::ofstream(target / "inside") << "kept";

    EXPECT_TRUE(writePrivateFile(target, "secret"));
    EXPECT_EQ(contentOf(target / "inside"), "kept");
    EXPECT_FALSE(fs::exists(path("token.tmp")));
}

// createPrivateFile, appendPrivateFile and makePrivateFolder: what each leaves behind, from
// nothing and from something an older version (or another user's umask) left open.
TEST_F(PrivateFileTest, FilesAndFoldersAreMadeOwnerOnlyAndWiderOnesTightened)
{
    // With this mask a plain creation would give 0644 for files and 0755 for folders, so the 0600
    // and 0700 expected below cannot come from a strict umask. The mask belongs to the whole
    // process, hence the restoring call at the end.
    const mode_t previous = ::umask(022);
    struct Case
    {
        const char *name;
        std::function<std::error_code()> make;
        fs::path made;
        unsigned mode;
        std::string content;
    };
    // Left open by an earlier writer.
    std::ofstream(path("cache.db")) << "rows";
    fs::permissions(path("cache.db"), fs::perms(0644));
    fs::create_directory(path("shared"));
    fs::permissions(path("shared"), fs::perms(0755));
    std::ofstream(path("events.log")) << "first\n";
    fs::permissions(path("events.log"), fs::perms(0664));
    // The order counts: the second case makes nothing and only looks at the folder a/b that the
    // first one had to create. The calls are stored as functions, so each runs in the loop just
    // before its own checks.
    const std::vector<Case> cases{
        {"a new file and its missing folders", [&] { return createPrivateFile(path("a/b/new.db")); },
         path("a/b/new.db"), 0600u, ""},
        {"the folders it made", [] { return std::error_code(); }, path("a/b"), 0700u, {}},
        {"an open file keeps its content", [&] { return createPrivateFile(path("cache.db")); }, path("cache.db"),
         0600u, "rows"},
        {"a new folder", [&] { return makePrivateFolder(path("data/inner")); }, path("data/inner"), 0700u, {}},
        {"an open folder", [&] { return makePrivateFolder(path("shared")); }, path("shared"), 0700u, {}},
        {"an append to a new file", [&] { return appendPrivateFile(path("logs/events.log"), "one\n"); },
         path("logs/events.log"), 0600u, "one\n"},
        {"an append to an open file", [&] { return appendPrivateFile(path("events.log"), "second\n"); },
         path("events.log"), 0600u, "first\nsecond\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.make());
        EXPECT_EQ(modeOf(c.made), c.mode);
        // Only files are expected at 0600; folders have 0700 and no content to compare.
        if (c.mode == 0600u) {
            EXPECT_EQ(contentOf(c.made), c.content);
        }
    }
    ::umask(previous);
}

// A link planted where a private file or folder goes is refused: the place it points to is
// neither written nor changed.
TEST_F(PrivateFileTest, ALinkWhereAPrivateFileOrFolderGoesIsRefused)
{
    const fs::path target = path("elsewhere");
    std::ofstream(target) << "untouched";
    fs::permissions(target, fs::perms(0644));
    const fs::path folder = path("other-folder");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
    fs::create_symlink(target, path("file-link"));
    fs::create_symlink(folder, path("folder-link"));

    // Error codes compare by category as well as value, so the helper must report ELOOP in the
    // generic category. For the folder link below, any error will do.
    EXPECT_EQ(createPrivateFile(path("file-link")), std::error_code(ELOOP, std::generic_category()));
    EXPECT_EQ(appendPrivateFile(path("file-link"), "more"), std::error_code(ELOOP, std::generic_category()));
    EXPECT_TRUE(makePrivateFolder(path("folder-link")));
    EXPECT_EQ(contentOf(target), "untouched");
    // Both targets start wider than the private modes, so a permission change made through a link
    // would show up here as 0600 or 0700.
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(modeOf(folder), 0755u);
    // A file where a folder should be.
    EXPECT_TRUE(makePrivateFolder(target));
}

TEST(PercentDecodeTest, OneRuleForEscapesAndThePlusSign)
{
    struct Case
    {
        const char *text;
        PlusSign plus;
        std::optional<std::string> decoded;
    };
    // Plus signs are judged in the raw text: with Blank, "a+b%2B" becomes "a b+", the escaped plus
    // surviving. Hex digits count in either case, and a cut-off or non-hex escape fails the whole
    // text with nullopt, unlike the empty text, which decodes to an empty string.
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

TEST(PercentEncodeTest, KeepsOnlyTheUnreservedCharactersAndDecodesBack)
{
    const std::pair<std::string, std::string> cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a/b?c=d&e#f", "a%2Fb%3Fc%3Dd%26e%23f"},
        {"a b+c%", "a%20b%2Bc%25"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string(1, '\0'), "%00"},
        {"", ""},
    };
    for (const auto &[text, encoded] : cases) {
        EXPECT_EQ(percentEncode(text), encoded) << text;
        // Decoding with Blank is the stricter way back: a plus left bare by the encoder would
        // return as a space. "a b+c%" survives because its plus was written as %2B.
        EXPECT_EQ(percentDecode(encoded, PlusSign::Blank), text) << encoded;
    }
}

} // namespace
} // namespace veltrana::support
