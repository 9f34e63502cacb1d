/*
 * Exercises small helpers that do not depend on each other: id generation, temporary files, a
 * rounded border shape, a search over a container and a character check. The temporary file tests
 * share a fixture that points TMPDIR at a directory of their own and restores it afterwards, so
 * they can list everything that was written. The other tests call the helpers directly, one of
 * them under a fake clock to get an exact time stamp.
 */
#include "app/core/utils/file_utils.h"
#include "app/core/utils/id_generator.h"
#include "app/core/utils/iterable_extensions.h"
#include "app/core/utils/signature_border.h"
#include "app/core/utils/string_extensions.h"

#include "lib/async/fake_clock.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QSet>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana {
namespace {

TEST(IdGeneratorTest, IdIsSevenAlphabetCharactersThenTheMillisecondsSinceTheEpoch)
{
    // Thirteen digits fit the present time in milliseconds, and the anchors rule out anything
    // before or after the two parts.
    const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9]{7}[0-9]{13}$"));
    for (int i = 0; i < 100; ++i) {
        const auto id = QString::fromStdString(generateId());
        EXPECT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    }
    async::FakeClock fake; // 2024-01-01T00:00:00Z
    async::ScopedTimeOverride scope(fake, fake);
    fake.advance(std::chrono::milliseconds(123));
    const auto id = generateId();
    // The fake clock starts at 1704067200 seconds, which is 1704067200000 ms, and the 123 ms
    // advance gives the expected ending. The first seven characters are random and are skipped.
    EXPECT_EQ(id.substr(7), "1704067200123");
}

TEST(IdGeneratorTest, RandomPartUsesOnlyTheAlphabetAndDoesNotRepeatInATightLoop)
{
    const std::string alphabet = kIdAlphabet;
    // 26 upper-case letters, 26 lower-case letters and 10 digits make 62.
    ASSERT_EQ(alphabet.size(), 62u);
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 10000; ++i) {
        const auto text = generateRandomString();
        ASSERT_EQ(text.size(), 7u);
        for (char c : text) {
            ASSERT_NE(alphabet.find(c), std::string::npos) << c;
            used.insert(c);
        }
        seen.insert(text);
    }
    // There are 62^7, about 3.5 trillion, possible strings, so a repeat among 10,000 is very
    // unlikely by chance and points to a poor random source.
    EXPECT_EQ(seen.size(), 10000u);
    // 70,000 draws over 62 characters reach every one of them.
    EXPECT_EQ(used.size(), 62u);
}

class ConvertToFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Whether the variable was set is kept apart from its value, because qgetenv gives an
        // empty array both for an unset and for an empty variable.
        hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        previousTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", dir.path().toLocal8Bit());
        // Confirms that Qt now uses the new directory. Canonical paths are compared because the
        // same directory may be reached through a symbolic link.
        ASSERT_EQ(QDir(QDir::tempPath()).canonicalPath(), QDir(dir.path()).canonicalPath());
    }
    void TearDown() override
    {
        // Unset again when it was unset: an empty TMPDIR is a directory that does not exist.
        if (hadTmp)
            qputenv("TMPDIR", previousTmp);
        else
            qunsetenv("TMPDIR");
    }

    QStringList entries() const
    {
        // Hidden and system entries are listed too, so a stray dot file cannot go unnoticed.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QTemporaryDir dir;
    bool hadTmp = false;
    QByteArray previousTmp;
};

TEST_F(ConvertToFileTest, RejectsNamesThatAreNotOneFileAndWritesNothing)
{
    // Both kinds of slash are refused, also at the end of a name, as is a name with a null
    // character inside.
    const std::vector<QString> bad = {
        QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape.txt"),
        QStringLiteral("sub/file.txt"), QStringLiteral("/etc/passwd"), QStringLiteral("..\\escape.txt"),
        QStringLiteral("a\\b"), QStringLiteral("name/"), QString(QStringLiteral("nul")) + QChar(0) + QStringLiteral(".txt"),
    };
    for (const auto &name : bad) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(isPlainFileName(name));
        EXPECT_THROW(test::await(convertUint8ListToFile(QByteArray("data"), name)), InvalidFileNameError);
    }
    // Not even the private folder may have been created, since the name has to be refused before
    // anything touches the disk.
    EXPECT_TRUE(entries().isEmpty()) << entries().join(", ").toStdString();
}

TEST_F(ConvertToFileTest, WritesPlainNamesIntoAPrivateFolderOfTheTemporaryDirectoryReplacingOldFiles)
{
    // Two dots are harmful only as a whole path segment, so "..hidden" and "a..b" are ordinary
    // names.
    const std::vector<QString> good = {
        QStringLiteral("report.pdf"), QStringLiteral("..hidden"), QStringLiteral(".profile"),
        QStringLiteral("photo 1.jpg"), QStringLiteral("résumé.txt"), QStringLiteral("a..b"),
    };
    for (const auto &name : good) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(isPlainFileName(name));
        const QByteArray bytes = "content of " + name.toUtf8();
        const QFileInfo written = test::await(convertUint8ListToFile(bytes, name));
        EXPECT_EQ(written.canonicalFilePath(), QDir(privateTemporaryFolder()).canonicalPath() + QLatin1Char('/') + name);
        EXPECT_TRUE(isPrivateTemporaryFile(written.filePath()));
        QFile file(written.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes);
    }
    // The folder lies in the temporary directory and only its owner may enter it.
    ASSERT_EQ(entries().size(), 1);
    const QFileInfo folder(QDir(dir.path()).filePath(entries().front()));
    EXPECT_EQ(folder.canonicalFilePath(), QDir(privateTemporaryFolder()).canonicalPath());
    // The mask keeps just the six group and other bits, and all of them must be off.
    EXPECT_EQ(folder.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                      | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
              QFileDevice::Permissions());
    // Replacing: a shorter content leaves nothing of the old one.
    const auto written = test::await(convertUint8ListToFile(QByteArray("x"), QStringLiteral("report.pdf")));
    QFile file(written.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("x"));
    // Writing report.pdf a second time must replace it, so the folder still holds one file per
    // name.
    EXPECT_EQ(QDir(privateTemporaryFolder()).entryList(QDir::Files | QDir::Hidden).size(),
              static_cast<qsizetype>(good.size()));
}

TEST_F(ConvertToFileTest, PrivatePathsAreFreshAndUnguessable)
{
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString path = privateTemporaryPath(QStringLiteral(".mp4"));
        EXPECT_TRUE(path.endsWith(QLatin1String(".mp4")));
        EXPECT_TRUE(isPrivateTemporaryFile(path));
        // completeBaseName drops only the last suffix, leaving the 24 generated characters.
        EXPECT_EQ(QFileInfo(path).completeBaseName().size(), 24);
        seen.insert(path);
    }
    EXPECT_EQ(seen.size(), 200);
    EXPECT_FALSE(isPrivateTemporaryFile(QDir(dir.path()).filePath(QStringLiteral("elsewhere.mp4"))));
    // The text begins with the private folder, but ".." leads out of it, so a plain prefix
    // comparison would be wrong here.
    EXPECT_FALSE(isPrivateTemporaryFile(privateTemporaryFolder() + QStringLiteral("/../escape.mp4")));
    EXPECT_FALSE(isPrivateTemporaryFile(privateTemporaryFolder()));
}

TEST(SignatureBorderTest, CornersHaveTheirOwnRadii)
{
    EXPECT_EQ(signatureBorder.topLeft, 8);
    EXPECT_EQ(signatureBorder.topRight, 24);
    EXPECT_EQ(signatureBorder.bottomRight, 8);
    EXPECT_EQ(signatureBorder.bottomLeft, 24);

    const auto path = signatureBorderPath(QRectF(0, 0, 100, 100));
    struct Case
    {
        const char *where;
        QPointF point;
        bool inside;
    };
    // A point in a corner is outside when it lies farther from the arc's centre than the radius.
    // For (95, 5) and radius 24 the centre is (76, 24) and the distance about 26.9, so it is cut
    // off. With radius 8 the centre would be (92, 8) and the distance about 4.2, so it would stay
    // inside.
    const std::vector<Case> cases = {
        {"centre", {50, 50}, true},
        // Radius 8 corners (top-left, bottom-right): cut off only very near the corner.
        {"top-left tip", {1, 1}, false},
        {"top-left inside the arc", {4, 4}, true},
        {"bottom-right tip", {99, 99}, false},
        {"bottom-right inside the arc", {96, 96}, true},
        // Radius 24 corners (top-right, bottom-left): a point a radius-8 corner would keep
        // lies outside.
        {"top-right cut", {95, 5}, false},
        {"bottom-left cut", {5, 95}, false},
        {"top-right inside", {85, 15}, true},
        {"top edge middle", {50, 0.5}, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path.contains(c.point), c.inside) << c.where;
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 100, 100));
}

TEST(SignatureBorderTest, RadiiShrinkToFitASmallRectangle)
{
    // 16 wide: the top corners (8 + 24) must shrink by half.
    const auto path = signatureBorderPath(QRectF(0, 0, 16, 64));
    // Halved, the top radii are 4 and 12, which together fill the width of 16 exactly, so the
    // shape still spans the whole rectangle.
    EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 16, 64));
    EXPECT_TRUE(path.contains(QPointF(8, 32)));
    EXPECT_TRUE(signatureBorderPath(QRectF()).isEmpty());
}

TEST(FirstWhereOrNullTest, FindsTheFirstMatchOrNothing)
{
    const std::vector<int> numbers = {1, 4, 6, 9};
    EXPECT_EQ(firstWhereOrNull(numbers, [](int v) { return v % 2 == 0; }), std::optional<int>(4));
    EXPECT_EQ(firstWhereOrNull(numbers, [](int v) { return v > 100; }), std::nullopt);
    EXPECT_EQ(firstWhereOrNull(std::vector<int>{}, [](int) { return true; }), std::nullopt);
    // The predicate throws at 4, before 6 is reached. The result is nothing and not 6: an
    // exception ends the search without reaching the caller, and the bad element is not skipped.
    EXPECT_EQ(firstWhereOrNull(numbers,
                               [](int v) -> bool {
                                   if (v == 4)
                                       throw std::runtime_error("bad element");
                                   return v == 6;
                               }),
              std::nullopt);
}

TEST(IsSpecialCharacterTest, OnlyOneAsciiLetterOrDigitIsNotSpecial)
{
    struct Case
    {
        QString text;
        bool special;
    };
    // Letters and digits outside ASCII, such as "é" and the Arabic digit "٣", count as special,
    // and so does any text that is not exactly one character long, such as "ab".
    const std::vector<Case> cases = {
        {QStringLiteral("a"), false}, {QStringLiteral("Z"), false}, {QStringLiteral("7"), false},
        {QStringLiteral("0"), false}, {QStringLiteral("é"), true},  {QStringLiteral("_"), true},
        {QStringLiteral("ab"), true}, {QString(), true},            {QStringLiteral(" "), true},
        {QStringLiteral("@"), true},  {QStringLiteral("٣"), true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSpecialCharacter(c.text), c.special) << c.text.toStdString();
}

} // namespace
} // namespace veltrana
