/*
 * Keeps encrypted records in one SQLite file and treats that file as replaceable. init() deletes
 * it when the build number has grown, then opens it and proves that its contents decode with the
 * current password; if that fails, it starts over once with an empty file. The record methods
 * share the connection and codec that init() leaves behind. Records of the different tables sit in
 * one SQL table, told apart by a store name.
 */
#include "app/core/database/sembast_database_service.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/logging/shared_logger.h"
#include "lib/sqlite/connection.h"
#include "lib/support/private_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <stdexcept>
#include <string>

namespace veltrana {

namespace {

constexpr int kSchemaVersion = 1;

using sqlite::Statement;

std::string storeName(const QString &table)
{
    // The table "tAuthSession" becomes "Store tAuthSession". Reads, writes and deletes must all
    // build the name here, or they miss each other's records.
    return "Store " + table.toStdString();
}

int parseBuildNumber(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    // " 42 " gives 42; empty text or "1.2" is not an integer and gives 1.
    return ok ? n : 1;
}

void deleteDatabaseFile(const QString &path)
{
    // The side files go too: SQLite could otherwise apply a leftover journal to the new file of
    // the same name. Files that do not exist are skipped.
    for (const QString &suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        const QString file = path + suffix;
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw VeltranaException("Failed to delete the database file " + file.toStdString());
    }
}

backend::Value codecMarker(const SembastCodec &codec)
{
    return backend::Map{{"signature", codec.signature}};
}

} // namespace

SembastDatabaseService::SembastDatabaseService(QString path, std::shared_ptr<spdlog::logger> logger,
                                               std::shared_ptr<QSettings> preferences, PackageInfo packageInfo)
    : DatabaseService(logger ? std::move(logger) : sharedLogger()),
      _path(std::move(path)),
      _preferences(std::move(preferences)),
      _packageInfo(std::move(packageInfo))
{
    if (!_preferences)
        throw std::invalid_argument("SembastDatabaseService needs a preferences store");
}

SembastDatabaseService::~SembastDatabaseService()
{
    _close();
}

void SembastDatabaseService::_close()
{
    _db.reset();
}

sqlite::Connection &SembastDatabaseService::_requireOpen() const
{
    // _db is set only after _open() has checked the whole file, so this also catches use after a
    // failed init().
    if (!_db)
        throw std::logic_error("The local database is used before init() completed");
    return *_db;
}

void SembastDatabaseService::_open(const SembastCodec &codec)
{
    // A small cache written by one process: a rollback journal, no foreign keys.
    sqlite::OpenOptions options;
    options.writeAheadLog = false;
    options.foreignKeys = false;
    // Owner only from the moment it exists (SQLite gives its journal the file's mode).
    const std::string file = QFile::encodeName(_path).toStdString();
    if (const std::error_code error = support::createPrivateFile(file))
        throw VeltranaException("Cannot create the local database " + _path.toStdString() + ": " + error.message());
    auto db = std::make_unique<sqlite::Connection>(file, options);
    db->execute("CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;"
                "CREATE TABLE IF NOT EXISTS records (store TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL,"
                " PRIMARY KEY (store, key)) WITHOUT ROWID;");

    std::optional<std::string> marker;
    {
        Statement read = db->prepare("SELECT value FROM meta WHERE name = 'codec'");
        if (read.step())
            marker = read.text(0);
    }
    if (marker) {
        // With another password, decode() normally throws already; the comparison catches a
        // readable marker with a different signature. It works on decoded values because the
        // encoded text differs on each write.
        if (codec.codec.decode(*marker) != codecMarker(codec))
            throw DatabaseCodecError("The database was written with another codec");
    } else {
        Statement count = db->prepare("SELECT COUNT(*) FROM records");
        count.step();
        // A file without a marker is accepted only when it is empty, since nothing tells how
        // existing records were encoded. It then gets its marker below.
        if (count.text(0) != "0")
            throw DatabaseCodecError("The database has records but no codec marker");
        Statement write = db->prepare("INSERT INTO meta (name, value) VALUES ('codec', ?1), ('version', ?2)");
        write.bind(1, codec.codec.encode(codecMarker(codec))).bind(2, std::to_string(kSchemaVersion)).step();
    }
    // A cache this small is checked whole: any record that does not decode means the
    // file cannot be opened with this codec.
    Statement all = db->prepare("SELECT value FROM records");
    while (all.step())
        (void)codec.codec.decode(all.text(0));
    // Published last: if a step above throws, the local connection is destroyed and _db stays
    // empty.
    _db = std::move(db);
}

QCoro::Task<> SembastDatabaseService::init()
{
    logger->info("Opening database at {} \nFactory: SQLite file database", _path.toStdString());
    const int buildNumber = parseBuildNumber(_packageInfo.buildNumber);
    const QVariant stored = _preferences->value(QString::fromLatin1(kBuildNumberWhenLastDatabaseOpened));
    std::optional<int> storedBuild;
    if (stored.isValid()) {
        bool ok = false;
        const int n = stored.toInt(&ok);
        // A stored setting that is not a number counts as missing, and so leads to a clear.
        if (ok)
            storedBuild = n;
    }
    // Stored 41 and build 42 clears; 42 and 42 keeps the file, and so does going back from 42 to
    // 41.
    const bool shouldClear = !storedBuild || buildNumber > *storedBuild;
    logger->info("App Version: {} \nBuild When Last Database Opened: {} \nShould Clear: {}", buildNumber,
                 storedBuild ? std::to_string(*storedBuild) : std::string("null"), shouldClear);
    if (shouldClear) {
        logger->info("Clearing database at {}", _path.toStdString());
        deleteDatabaseFile(_path);
        // Recorded after the deletion, so if that throws, the next start tries again. sync()
        // writes the setting out without waiting for the event loop.
        _preferences->setValue(QString::fromLatin1(kBuildNumberWhenLastDatabaseOpened), buildNumber);
        _preferences->sync();
    }

    // Read on each init(). A changed password makes the existing records undecodable, so the open
    // below fails and the file is replaced by an empty one.
    const QString password =
        _preferences->value(QString::fromLatin1(kLocalDatabasePasswordSetting), QString::fromLatin1(kDefaultLocalDatabasePassword))
            .toString();
    SembastCodec codec = getEncryptSembastCodec(password);
    // Drops the connection of an earlier init(), so that _db stays empty if opening fails.
    _close();
    try {
        _open(codec);
    } catch (const std::exception &e) {
        logWithError(*logger, LogLevel::error,
                     "Failed to reopen database with codec.\nApp Version: " + std::to_string(buildNumber)
                         + "\nDurable: " + (durable ? "true" : "false"),
                     e.what(), {});
        // Unwinding has already destroyed the connection _open() was building, so the file can be
        // removed. Its records are lost, which a cache can bear.
        deleteDatabaseFile(_path);
        _open(codec); // a fresh file; its failure is init()'s failure
    }
    // Nothing suspends between _open() and here, so on the main thread a method that gets past
    // _requireOpen() also finds _codec set.
    _codec.emplace(std::move(codec));
    co_return;
}

QCoro::Task<std::optional<backend::Map>> SembastDatabaseService::get(QString table, QString key)
{
    Statement read = _requireOpen().prepare("SELECT value FROM records WHERE store = ?1 AND key = ?2");
    read.bind(1, storeName(table)).bind(2, key.toStdString());
    // A missing record is a normal, empty answer, whereas one that does not decode or is not a map
    // throws.
    if (!read.step())
        co_return std::nullopt;
    backend::Value value = _codec->codec.decode(read.text(0));
    if (!value.isMap())
        throw DatabaseCodecError("Stored record is not a map");
    co_return std::move(value.asMap());
}

QCoro::Task<> SembastDatabaseService::insertOrUpdate(QString table, QString key, backend::Map value)
{
    sqlite::Connection &db = _requireOpen();
    const std::string store = storeName(table);
    const std::string recordKey = key.toStdString();
    backend::Map merged;
    {
        Statement read = db.prepare("SELECT value FROM records WHERE store = ?1 AND key = ?2");
        read.bind(1, store).bind(2, recordKey);
        if (read.step()) {
            backend::Value existing = _codec->codec.decode(read.text(0));
            // A stored value that is not a map is ignored, and the write below replaces it.
            if (existing.isMap())
                merged = std::move(existing.asMap());
        }
    }
    // Stored {a: 1, b: 2} with incoming {a: 3, b: null, c: 4} gives {a: 3, b: 2, c: 4}. A nested
    // map is replaced as a whole, not merged.
    for (auto &[entryKey, entry] : value) {
        if (!entry.isNull())
            merged.set(entryKey, std::move(entry));
    }
    Statement write = db.prepare("INSERT INTO records (store, key, value) VALUES (?1, ?2, ?3)"
                                 " ON CONFLICT (store, key) DO UPDATE SET value = excluded.value");
    // There is no suspension between the read and this write, so no other main-thread operation
    // can change the record in between and have its change lost.
    write.bind(1, store).bind(2, recordKey).bind(3, _codec->codec.encode(merged)).step();
    co_return;
}

QCoro::Task<> SembastDatabaseService::deleteAll(QString table)
{
    Statement remove = _requireOpen().prepare("DELETE FROM records WHERE store = ?1");
    remove.bind(1, storeName(table)).step();
    co_return;
}

QCoro::Task<> SembastDatabaseService::wipeDatabase()
{
    logger->critical("Wiping all database stores in place");
    // Taken before the wait because the service may be destroyed while this coroutine is
    // suspended; after resuming, members may be touched only once the guard has been checked.
    const auto alive = _alive.guard();
    auto lock = co_await _wipeGuard.lock();
    if (!alive)
        co_return;
    // The meta table is left alone, so the codec marker stays and the file opens normally next
    // time.
    _requireOpen().execute("DELETE FROM records");
    // The lock is released when `lock` goes out of scope, also when the delete failed.
}

} // namespace veltrana
