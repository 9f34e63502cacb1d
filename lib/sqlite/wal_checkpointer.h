#pragma once

// Copies a WAL database's log back into the database file on a thread of its own, so that
// the writer does not wait for that copy and its syncs (it still syncs the log's 32-byte
// header itself each time the log starts over: SQLite's own rule for recovering after a
// crash). SQLite's own automatic checkpoint runs inside the
// commit that fills the log past its threshold, and with synchronous=NORMAL that is where
// the file syncs happen: one commit in a few hundred would stall for as long as the disk
// takes. Installed on the writer's connection, this takes that over: after each commit
// SQLite reports the log's size, and past `thresholdPages` the thread is woken to run a
// passive checkpoint on a connection of its own (readers and the writer go on meanwhile).
// The log starts over only at a commit that finds all of it copied back, and commits keep
// coming while a checkpoint runs: so the thread follows each checkpoint with shorter ones for
// what was committed meanwhile, until one finds nothing new (or a few have run). It is woken
// again only after half a threshold more of growth, and should the log still reach its hard
// limit (ten times the threshold unless given), the writer runs the checkpoint itself between
// two commits (where it can finish), so the log cannot grow without bound.
//
// Priority::Background runs the thread at a low priority (Linux's nice value kBackgroundNice;
// elsewhere it changes nothing): on a core it shares with the writer, a commit does not wait
// behind a copy in progress, while on a core kept busy by other work the copy still gets a
// share and goes on (a thread that never ran would hold the writer at the hard limit).
//
// A larger threshold copies a page changed by many commits once per window rather than once
// per commit that changed it (the tree's inner pages, a busy conversation's last leaf), at the
// price of a larger log file.
//
// Only for a database in WAL mode with a file (not ":memory:"). If the thread's connection
// cannot be opened, the writer keeps SQLite's automatic checkpoint.
//
// Thread rules: construct and destroy on the writer's thread, before the writer's
// connection is closed (the destructor stops and joins the thread).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace veltrana::sqlite {

class WalCheckpointer
{
public:
    static constexpr int kDefaultThresholdPages = 1000;
    // Checkpoint passes per wake at most (see run()).
    static constexpr int kCatchUpPasses = 8;

    // The thread's scheduling (see above).
    enum class Priority { Default, Background };
    // The nice value of a background thread: about a tenth of a core beside ordinary work.
    static constexpr int kBackgroundNice = 10;

    // `hardLimitPages` of 0: ten times the threshold; never below the threshold.
    WalCheckpointer(sqlite3 *writer, const std::string &path, int thresholdPages = kDefaultThresholdPages,
                    int hardLimitPages = 0, Priority priority = Priority::Default);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer &) = delete;
    WalCheckpointer &operator=(const WalCheckpointer &) = delete;

    // Whether the thread runs (false: the writer kept SQLite's automatic checkpoint).
    bool running() const { return _thread.joinable(); }
    // Checkpoints run so far by the thread.
    std::int64_t backgroundCheckpoints() const { return _background.load(); }

private:
    static int onCommit(void *self, sqlite3 *db, const char *name, int pages);
    void run();

    sqlite3 *_writer;
    sqlite3 *_own = nullptr;
    int _threshold;
    int _hardLimit;
    Priority _priority;
    int _notifiedAt = 0; // the log's size when the thread was last woken (writer's thread)
    std::mutex _mutex;         // _due, _stop
    std::mutex _checkpointing; // held while either side checkpoints
    std::condition_variable _wake;
    bool _due = false;
    bool _stop = false;
    std::atomic<std::int64_t> _background{0};
    std::atomic<std::int64_t> _onWriter{0};
    std::thread _thread;
};

} // namespace veltrana::sqlite
