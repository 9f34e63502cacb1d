#pragma once

// SQLite's settings for the whole process, made before SQLite is first used (sqlite3_config
// refuses them afterwards):
// - no memory statistics: with them, every allocation and free of SQLite takes a mutex
//   shared by every connection of the process and updates the counters under it; nothing
//   here reads them (sqlite3_memory_used() then stays 0);
// - the page cache of lib/sqlite/page_cache.h.
// Threads: every connection of lib/sqlite is opened SQLITE_OPEN_NOMUTEX and used by one
// thread at a time, which is the multi-thread mode per connection; SQLite keeps its mutexes
// for what connections share.
//
// lib/sqlite's connections and VFS call it first; it does nothing after its first call.
// Returns whether the settings are SQLite's (false when SQLite had started before it).

namespace veltrana::sqlite {

bool applyProcessSettings();

} // namespace veltrana::sqlite
