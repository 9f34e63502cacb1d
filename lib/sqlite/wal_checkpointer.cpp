#include "lib/sqlite/wal_checkpointer.h"

#include <sqlite3.h>

#include <algorithm>

#if defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace veltrana::sqlite {

namespace {

// The calling thread gets a small share of its core while other ordinary work wants it (Linux
// gives each thread a nice value of its own): a commit that arrives while a checkpoint copies
// thousands of pages takes the core at once instead of waiting for the scheduler's next turn,
// yet the copy still goes on under a busy machine, so should the writer need the thread's copy
// to finish (see onCommit), its wait has a bound: the copy's own time over the thread's share.
// Elsewhere the thread keeps the platform's default priority.
void giveWayToOthers()
{
#if defined(__linux__)
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), WalCheckpointer::kBackgroundNice);
#endif
}

} // namespace

WalCheckpointer::WalCheckpointer(sqlite3 *writer, const std::string &path, int thresholdPages, int hardLimitPages,
                                 Priority priority)
    : _writer(writer)
    , _threshold(std::max(1, thresholdPages))
    , _hardLimit(hardLimitPages > 0 ? std::max(_threshold, hardLimitPages) : _threshold * 10)
    , _priority(priority)
{
    if (sqlite3_open_v2(path.c_str(), &_own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close(_own);
        _own = nullptr;
        return;
    }
    sqlite3_exec(_own, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Replaces the automatic checkpoint (which is itself a commit hook).
    sqlite3_wal_hook(_writer, &WalCheckpointer::onCommit, this);
    _thread = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer()
{
    if (_thread.joinable()) {
        {
            std::lock_guard lock(_mutex);
            _stop = true;
        }
        _wake.notify_one();
        _thread.join();
        sqlite3_wal_hook(_writer, nullptr, nullptr);
        sqlite3_wal_autocheckpoint(_writer, kDefaultThresholdPages);
    }
    if (_own)
        sqlite3_close(_own);
}

int WalCheckpointer::onCommit(void *self, sqlite3 *db, const char *name, int pages)
{
    auto &me = *static_cast<WalCheckpointer *>(self);
    if (pages < me._notifiedAt)
        me._notifiedAt = 0; // the log started over
    if (pages >= me._hardLimit) {
        // The thread could not catch up with the commits. Between two commits nothing else
        // writes, so a passive checkpoint here copies everything no reader still needs and
        // the next commit starts the log over. It never waits for readers (this connection
        // may have one); it does wait for the thread's checkpoint, which would make it fail
        // at once otherwise (SQLite does not wait for that lock). A background thread finishes
        // that copy with at least its small share of a busy core, at once on an idle one.
        std::lock_guard running(me._checkpointing);
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        ++me._onWriter;
        me._notifiedAt = 0;
    } else if (pages >= me._threshold && pages >= me._notifiedAt + me._threshold / 2) {
        // Once per half a threshold of growth: while commits keep coming, a checkpoint
        // cannot catch up with them, and one per commit would only repeat the syncs.
        me._notifiedAt = pages;
        {
            std::lock_guard lock(me._mutex);
            me._due = true;
        }
        me._wake.notify_one();
    }
    return SQLITE_OK;
}

void WalCheckpointer::run()
{
    if (_priority == Priority::Background)
        giveWayToOthers();
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _due || _stop; });
        if (_stop)
            return;
        _due = false;
        lock.unlock();
        // Passive: copies what no reader still needs; busy is not an error, the next wake
        // tries again. The log starts over only at a commit that finds all of it copied, so
        // the frames committed while a pass ran are copied by another, shorter one, until a
        // pass finds nothing new (then the next commit starts the log over) or the passes
        // run out (commits come faster than a pass ends; a later wake goes on).
        {
            std::lock_guard running(_checkpointing);
            int previous = -1;
            for (int pass = 0; pass < kCatchUpPasses; ++pass) {
                int logged = 0, copied = 0;
                if (sqlite3_wal_checkpoint_v2(_own, "main", SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) != SQLITE_OK
                    || copied < logged || logged == previous)
                    break;
                previous = logged;
            }
        }
        ++_background;
        lock.lock();
    }
}

} // namespace veltrana::sqlite
