#include "lib/sqlite/process_settings.h"

#include "lib/sqlite/page_cache.h"

#include <sqlite3.h>

#include <mutex>

namespace veltrana::sqlite {

bool applyProcessSettings()
{
    static std::once_flag once;
    static bool applied = false;
    std::call_once(once, [] {
        // First: installing the page cache asks SQLite for its own, which starts nothing,
        // but the order keeps both before anything that could.
        const bool noStatistics = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
        applied = installTrimmedPageCache() && noStatistics;
    });
    return applied;
}

} // namespace veltrana::sqlite
