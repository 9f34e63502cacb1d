#pragma once

// A VFS that is the platform's default one, except that it gathers the writes to a WAL file.
//
// SQLite appends a transaction to the log one frame at a time, and each frame as two
// writes: its 24-byte header, then the page. A small commit is thus four to twenty system
// calls, each a world switch that costs far more on a virtual machine than the bytes. This
// VFS keeps the contiguous writes of a log in memory and hands them to the file in one
// write when the transaction's commit frame is complete, which is before SQLite publishes
// the commit to other connections (they read only the frames the log's index lists). So
// every other connection, in this process or another, and recovery after a crash, see the
// log exactly as without it.
//
// The gathered bytes also go to the file before anything else touches it: a read, a sync,
// a truncation, a size query, a file control, the close, or a write that does not follow
// them (a page rewritten in place); and whenever they reach kMaxGatheredBytes. A failed
// write is reported by the call that flushed, and what was gathered is dropped with it:
// SQLite then abandons the transaction, whose frames no reader would ever use.
//
// Every other file (the database, its shared memory, journals) is the default VFS's own.

namespace veltrana::sqlite {

// Registers the VFS on first use (thread-safe) and returns its name, for sqlite3_open_v2.
// Null when there is no default VFS to build on.
const char *gatheredWalVfs();

inline constexpr int kMaxGatheredBytes = 1 << 20;

} // namespace veltrana::sqlite
