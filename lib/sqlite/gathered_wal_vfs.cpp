#include "lib/sqlite/gathered_wal_vfs.h"

#include "lib/sqlite/process_settings.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace veltrana::sqlite {

namespace {

constexpr int kFrameHeaderBytes = 24;
constexpr sqlite3_int64 kLogHeaderBytes = 32;
// The default VFS writes at most 128 KiB less a byte per call (it keeps the count's low 17
// bits), so a gathered commit goes to it in pieces of that size: one write for a commit of up
// to 31 frames.
constexpr int kWriteChunkBytes = 128 * 1024 - 1;

sqlite3_vfs *g_base = nullptr; // the default VFS, set once before the VFS is registered
sqlite3_vfs g_vfs{};

// A log file: ours in front, the default VFS's file right behind it in the same block.
struct LogFile
{
    sqlite3_file base;
    sqlite3_file *real;
    unsigned char *gathered; // sqlite3_malloc'd
    int gatheredBytes;
    int capacity;
    sqlite3_int64 gatheredAt; // file offset of gathered[0]
    bool commitHeaderSeen; // the last write was a commit frame's header
};

constexpr int realOffset()
{
    return int((sizeof(LogFile) + 7) & ~std::size_t(7));
}

LogFile *logFile(sqlite3_file *file)
{
    return reinterpret_cast<LogFile *>(file);
}

const sqlite3_io_methods *realMethods(LogFile *file)
{
    return file->real->pMethods;
}

int flush(LogFile *file)
{
    if (file->gatheredBytes == 0)
        return SQLITE_OK;
    const int bytes = file->gatheredBytes;
    file->gatheredBytes = 0; // dropped on failure too: the transaction is abandoned
    file->commitHeaderSeen = false;
    for (int done = 0; done < bytes;) {
        const int chunk = std::min(bytes - done, kWriteChunkBytes);
        if (const int rc = realMethods(file)->xWrite(file->real, file->gathered + done, chunk, file->gatheredAt + done);
            rc != SQLITE_OK)
            return rc;
        done += chunk;
    }
    return SQLITE_OK;
}

bool reserve(LogFile *file, int bytes)
{
    if (bytes <= file->capacity)
        return true;
    int capacity = file->capacity ? file->capacity : 64 * 1024;
    while (capacity < bytes)
        capacity *= 2;
    auto *grown = static_cast<unsigned char *>(sqlite3_realloc(file->gathered, capacity));
    if (!grown)
        return false;
    file->gathered = grown;
    file->capacity = capacity;
    return true;
}

std::uint32_t bigEndian32(const unsigned char *bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8)
        | std::uint32_t(bytes[3]);
}

int logClose(sqlite3_file *file)
{
    LogFile *log = logFile(file);
    const int flushed = flush(log);
    const int closed = realMethods(log)->xClose(log->real);
    sqlite3_free(log->gathered);
    log->gathered = nullptr;
    log->capacity = 0;
    return flushed != SQLITE_OK ? flushed : closed;
}

int logRead(sqlite3_file *file, void *buffer, int bytes, sqlite3_int64 offset)
{
    LogFile *log = logFile(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return realMethods(log)->xRead(log->real, buffer, bytes, offset);
}

int logWrite(sqlite3_file *file, const void *data, int bytes, sqlite3_int64 offset)
{
    LogFile *log = logFile(file);
    // A frame header's second word is the database size after a commit, zero otherwise;
    // the write after a commit frame's header is its page, and the transaction is complete.
    const bool completesCommit = log->commitHeaderSeen;
    const bool commitHeader = bytes == kFrameHeaderBytes && offset >= kLogHeaderBytes
        && bigEndian32(static_cast<const unsigned char *>(data) + 4) != 0;
    if (log->gatheredBytes > 0
        && (offset != log->gatheredAt + log->gatheredBytes || log->gatheredBytes + bytes > kMaxGatheredBytes)) {
        if (const int rc = flush(log); rc != SQLITE_OK)
            return rc;
    }
    if (bytes > kMaxGatheredBytes || !reserve(log, log->gatheredBytes + bytes)) {
        if (const int rc = flush(log); rc != SQLITE_OK)
            return rc;
        const int rc = realMethods(log)->xWrite(log->real, data, bytes, offset);
        log->commitHeaderSeen = rc == SQLITE_OK && commitHeader;
        return rc;
    }
    if (log->gatheredBytes == 0)
        log->gatheredAt = offset;
    std::memcpy(log->gathered + log->gatheredBytes, data, std::size_t(bytes));
    log->gatheredBytes += bytes;
    if (completesCommit)
        return flush(log);
    log->commitHeaderSeen = commitHeader;
    return SQLITE_OK;
}

int logTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    LogFile *log = logFile(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return realMethods(log)->xTruncate(log->real, size);
}

int logSync(sqlite3_file *file, int flags)
{
    LogFile *log = logFile(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return realMethods(log)->xSync(log->real, flags);
}

int logFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    LogFile *log = logFile(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return realMethods(log)->xFileSize(log->real, size);
}

int logLock(sqlite3_file *file, int level)
{
    LogFile *log = logFile(file);
    return realMethods(log)->xLock(log->real, level);
}

int logUnlock(sqlite3_file *file, int level)
{
    LogFile *log = logFile(file);
    return realMethods(log)->xUnlock(log->real, level);
}

int logCheckReservedLock(sqlite3_file *file, int *reserved)
{
    LogFile *log = logFile(file);
    return realMethods(log)->xCheckReservedLock(log->real, reserved);
}

int logFileControl(sqlite3_file *file, int op, void *argument)
{
    LogFile *log = logFile(file);
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    return realMethods(log)->xFileControl(log->real, op, argument);
}

int logSectorSize(sqlite3_file *file)
{
    LogFile *log = logFile(file);
    return realMethods(log)->xSectorSize(log->real);
}

int logDeviceCharacteristics(sqlite3_file *file)
{
    LogFile *log = logFile(file);
    return realMethods(log)->xDeviceCharacteristics(log->real);
}

// A log has no shared memory and is not mapped; these only pass on what the default VFS
// offers, should SQLite ever ask.
int logShmMap(sqlite3_file *file, int region, int size, int extend, void volatile **address)
{
    LogFile *log = logFile(file);
    if (realMethods(log)->iVersion < 2 || !realMethods(log)->xShmMap)
        return SQLITE_IOERR_SHMMAP;
    return realMethods(log)->xShmMap(log->real, region, size, extend, address);
}

int logShmLock(sqlite3_file *file, int offset, int count, int flags)
{
    LogFile *log = logFile(file);
    if (realMethods(log)->iVersion < 2 || !realMethods(log)->xShmLock)
        return SQLITE_IOERR_SHMLOCK;
    return realMethods(log)->xShmLock(log->real, offset, count, flags);
}

void logShmBarrier(sqlite3_file *file)
{
    LogFile *log = logFile(file);
    if (realMethods(log)->iVersion >= 2 && realMethods(log)->xShmBarrier)
        realMethods(log)->xShmBarrier(log->real);
}

int logShmUnmap(sqlite3_file *file, int deleteFlag)
{
    LogFile *log = logFile(file);
    if (realMethods(log)->iVersion < 2 || !realMethods(log)->xShmUnmap)
        return SQLITE_OK;
    return realMethods(log)->xShmUnmap(log->real, deleteFlag);
}

int logFetch(sqlite3_file *file, sqlite3_int64 offset, int bytes, void **page)
{
    LogFile *log = logFile(file);
    *page = nullptr;
    if (const int rc = flush(log); rc != SQLITE_OK)
        return rc;
    if (realMethods(log)->iVersion < 3 || !realMethods(log)->xFetch)
        return SQLITE_OK; // no mapping: SQLite reads instead
    return realMethods(log)->xFetch(log->real, offset, bytes, page);
}

int logUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *page)
{
    LogFile *log = logFile(file);
    if (realMethods(log)->iVersion < 3 || !realMethods(log)->xUnfetch)
        return SQLITE_OK;
    return realMethods(log)->xUnfetch(log->real, offset, page);
}

const sqlite3_io_methods kLogMethods = {
    3,
    logClose,
    logRead,
    logWrite,
    logTruncate,
    logSync,
    logFileSize,
    logLock,
    logUnlock,
    logCheckReservedLock,
    logFileControl,
    logSectorSize,
    logDeviceCharacteristics,
    logShmMap,
    logShmLock,
    logShmBarrier,
    logShmUnmap,
    logFetch,
    logUnfetch,
};

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
{
    // Anything but a log is the default VFS's file, in the block SQLite gave us.
    if ((flags & SQLITE_OPEN_WAL) == 0)
        return g_base->xOpen(g_base, name, file, flags, outFlags);
    LogFile *log = logFile(file);
    std::memset(log, 0, sizeof(LogFile));
    log->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + realOffset());
    const int rc = g_base->xOpen(g_base, name, log->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        if (log->real->pMethods)
            log->real->pMethods->xClose(log->real);
        log->base.pMethods = nullptr;
        return rc;
    }
    log->base.pMethods = &kLogMethods;
    return SQLITE_OK;
}

} // namespace

const char *gatheredWalVfs()
{
    static std::once_flag once;
    static const char *name = nullptr;
    std::call_once(once, [] {
        applyProcessSettings(); // finding the default VFS starts SQLite: no settings after it
        g_base = sqlite3_vfs_find(nullptr);
        if (!g_base)
            return;
        // The default VFS's own methods, which find what they need through pAppData, with
        // room for a log file in front of its file.
        g_vfs = *g_base;
        g_vfs.pNext = nullptr;
        g_vfs.szOsFile = realOffset() + g_base->szOsFile;
        g_vfs.zName = "gathered-wal";
        g_vfs.xOpen = vfsOpen;
        if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK)
            name = g_vfs.zName;
    });
    return name;
}

} // namespace veltrana::sqlite
