/*
 * Checks the local record database across app starts. A start is played by building a new service
 * over the same file and preferences and awaiting init(), which must come before any other call.
 * During init the build number kept in the preferences is compared with the current one to decide
 * whether the file is kept or cleared, and a file that cannot be decoded is replaced. The
 * remaining tests cover merging, deleting and wiping records, and that their text is not readable
 * in the file.
 */
#include "app/core/database/sembast_database_service.h"

#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

class SembastDatabaseServiceTest : public ::testing::Test
{
protected:
    // Must stay the first member: preferences and path are initialised from it.
    QTemporaryDir dir;
    test::LogCapture log;
    std::shared_ptr<QSettings> preferences =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    QString path = dir.filePath(QStringLiteral("veltrana.db"));

    // Returns a service that is already initialised. Path and preferences are shared, so a second
    // call with another build number acts as an app update.
    std::unique_ptr<SembastDatabaseService> open(const QString &buildNumber)
    {
        auto service = std::make_unique<SembastDatabaseService>(path, log.logger, preferences,
                                                                PackageInfo{"Veltrana", "pkg", "1.0", buildNumber});
        await(service->init());
        return service;
    }

    // Starts the build, stores one session record, and closes the database again.
    void seed(const QString &buildNumber)
    {
        // Opening also stores the build number, so the seeded file looks like one left behind by
        // an earlier start.
        auto db = open(buildNumber);
        await(db->insertOrUpdate(QStringLiteral("tAuthSession"), QStringLiteral("u1"), backend::Map{{"uid", "u1"}}));
    }

    // This is itself a start of the given build: it can clear the file and change the stored
    // number, so it is not a neutral look at the state.
    bool hasSession(const QString &buildNumber)
    {
        auto db = open(buildNumber);
        return await(db->get(QStringLiteral("tAuthSession"), QStringLiteral("u1"))).has_value();
    }

    // Gives an invalid QVariant when nothing is stored, which toInt() turns into 0.
    QVariant storedBuild() const { return preferences->value(kBuildNumberWhenLastDatabaseOpened); }
};

TEST_F(SembastDatabaseServiceTest, FirstStartClearsAndRemembersTheBuild)
{
    seed(QStringLiteral("7"));
    EXPECT_EQ(storedBuild().toInt(), 7);
    // With no number stored, the first start takes the clearing path even though there is no
    // earlier file.
    EXPECT_EQ(log.count(spdlog::level::info, "Clearing database at "), 1u);
    EXPECT_TRUE(QFile::exists(path));
    // Masks out the read bits for group and others; the empty result means that neither may read
    // the file.
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
}

TEST_F(SembastDatabaseServiceTest, BuildNumberDecidesWhetherTheFileSurvives)
{
    struct Case
    {
        const char *stored;
        const char *next;
        bool survives;
        int storedAfter;
    };
    // The stored number only moves up. "12a" counts as 1, so against a stored 2 it is treated as a
    // lower build and the file is kept.
    const Case cases[] = {
        {"7", "7", true, 7},    // same build: kept
        {"7", "6", true, 7},    // lower build: kept, preference untouched
        {"7", "8", false, 8},   // higher build: wiped, preference moves up
        {"1", "12a", true, 1},  // unparsable build counts as 1
        {"2", "12a", true, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " -> " + c.next);
        // The file of the previous row is still there, but without a stored number the seeding
        // start clears it, so the rows do not affect each other.
        preferences->clear();
        seed(QString::fromLatin1(c.stored));
        EXPECT_EQ(hasSession(QString::fromLatin1(c.next)), c.survives);
        EXPECT_EQ(storedBuild().toInt(), c.storedAfter);
    }
}

TEST_F(SembastDatabaseServiceTest, MissingPreferenceClearsTheFile)
{
    seed(QStringLiteral("3"));
    // Without the number the start is treated like a first one, so the file is cleared although
    // the build is the same.
    preferences->remove(kBuildNumberWhenLastDatabaseOpened); // e.g. sign-out cleared all preferences
    EXPECT_FALSE(hasSession(QStringLiteral("3")));
}

TEST_F(SembastDatabaseServiceTest, CorruptedFileIsDeletedAndOpenedFreshInTheSameStart)
{
    seed(QStringLiteral("3"));
    {
        // The inner block closes the file, so the damaged content is written out before the
        // database opens it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
    }
    // The build is unchanged, so the version check keeps the file and the failure to read it is
    // what leads to the fresh one.
    auto db = open(QStringLiteral("3"));
    EXPECT_EQ(log.count(spdlog::level::err, "Failed to reopen database with codec.\nApp Version: 3\nDurable: false"), 1u);
    EXPECT_FALSE(await(db->get(QStringLiteral("tAuthSession"), QStringLiteral("u1"))).has_value());
    await(db->insertOrUpdate(QStringLiteral("tAuthSession"), QStringLiteral("u2"), backend::Map{{"uid", "u2"}}));
    // Storing and reading back shows that the replacement is a working database and not just an
    // empty answer.
    EXPECT_TRUE(await(db->get(QStringLiteral("tAuthSession"), QStringLiteral("u2"))).has_value());
}

TEST_F(SembastDatabaseServiceTest, FileWrittenWithAnotherPasswordIsReplaced)
{
    preferences->setValue(kLocalDatabasePasswordSetting, QStringLiteral("old secret"));
    seed(QStringLiteral("3"));
    // The same build opens the file with a different password, so the replacement comes from the
    // failed decoding and not from the version check.
    preferences->remove(kLocalDatabasePasswordSetting); // back to the default password
    EXPECT_FALSE(hasSession(QStringLiteral("3")));
    EXPECT_EQ(log.count(spdlog::level::err, "Failed to reopen database with codec."), 1u);
}

TEST_F(SembastDatabaseServiceTest, InsertOrUpdateMergesAndKeepsStoredValuesForNulls)
{
    auto db = open(QStringLiteral("1"));
    const QString table = QStringLiteral("tAuthSession");
    await(db->insertOrUpdate(table, QStringLiteral("u1"), backend::Map{{"b", 2}, {"at", backend::Timestamp{10, 20}}}));
    // The second write adds "a", its null for "b" keeps the stored 2, and "at", which it does not
    // mention, stays.
    await(db->insertOrUpdate(table, QStringLiteral("u1"), backend::Map{{"a", 1}, {"b", nullptr}}));
    EXPECT_EQ(await(db->get(table, QStringLiteral("u1"))),
              (backend::Map{{"b", 2}, {"at", backend::Timestamp{10, 20}}, {"a", 1}}));
    EXPECT_FALSE(await(db->get(table, QStringLiteral("missing"))).has_value());
    // Keys belong to their table: "u1" exists in the session table, and asking another table for
    // it gives an empty result, not an error.
    EXPECT_FALSE(await(db->get(QStringLiteral("tOTPRequest"), QStringLiteral("u1"))).has_value());
}

TEST_F(SembastDatabaseServiceTest, DeleteAllEmptiesOneTableAndWipeEmptiesEveryTable)
{
    auto db = open(QStringLiteral("1"));
    const QString sessions = QStringLiteral("tAuthSession");
    const QString otp = QStringLiteral("tOTPRequest");
    await(db->insertOrUpdate(sessions, QStringLiteral("u1"), backend::Map{{"uid", "u1"}}));
    await(db->insertOrUpdate(otp, QStringLiteral("r1"), backend::Map{{"n", 1}}));

    await(db->deleteAll(otp));
    EXPECT_FALSE(await(db->get(otp, QStringLiteral("r1"))).has_value());
    EXPECT_TRUE(await(db->get(sessions, QStringLiteral("u1"))).has_value());

    // Puts a record back so that both tables hold something when the wipe runs.
    await(db->insertOrUpdate(otp, QStringLiteral("r1"), backend::Map{{"n", 1}}));
    await(db->wipeDatabase());
    EXPECT_EQ(log.count(spdlog::level::critical, "Wiping all database stores in place"), 1u);
    EXPECT_FALSE(await(db->get(otp, QStringLiteral("r1"))).has_value());
    EXPECT_FALSE(await(db->get(sessions, QStringLiteral("u1"))).has_value());
    // The wipe empties the tables inside the open database, so the file stays and the same service
    // can go on writing.
    EXPECT_TRUE(QFile::exists(path));
    // Still usable after the wipe.
    await(db->insertOrUpdate(sessions, QStringLiteral("u3"), backend::Map{{"uid", "u3"}}));
    EXPECT_TRUE(await(db->get(sessions, QStringLiteral("u3"))).has_value());
}

TEST_F(SembastDatabaseServiceTest, StoredRecordsAreEncrypted)
{
    auto db = open(QStringLiteral("1"));
    await(db->insertOrUpdate(QStringLiteral("tAuthSession"), QStringLiteral("u1"),
                             backend::Map{{"email", "visible@example.com"}}));
    // Closes the database first, so that the file is complete when it is read.
    db.reset();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("visible@example.com"));
}

TEST_F(SembastDatabaseServiceTest, UseBeforeInitFails)
{
    SembastDatabaseService db(path, log.logger, preferences, PackageInfo{"Veltrana", "pkg", "1.0", "1"});
    // Without init() there is no open database, and the call reports this as a logic_error, not as
    // a missing record.
    EXPECT_THROW(await(db.get(QStringLiteral("tAuthSession"), QStringLiteral("u1"))), std::logic_error);
}

} // namespace
} // namespace veltrana
