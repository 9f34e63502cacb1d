#pragma once

// SQLite's own page cache, with a truncation that costs nothing when there is nothing to cut.
//
// At the end of every write transaction SQLite cuts its page cache down to the database's
// size. Its cache walks only the few hash slots above that size, unless the largest page
// number it has ever held since the last cut lies further above it than the hash table is
// long: then it walks the whole table, which is as long as the cache holds pages. A b-tree
// balance that reorders its new pages parks one of them for a moment under a page number
// far beyond any database below 1 GiB (the pending-byte page), so every transaction that
// splits or merges pages that way paid a walk over the whole cache: the larger the cache had
// grown, the more, up to hundreds of thousands of instructions a commit.
//
// This cache is SQLite's default one behind a thin layer that follows which page numbers can
// be present: the largest one created (by a fetch, or as the target of a renumbering), and
// the few numbers a renumbering moved a page to beyond it, until a renumbering moves it on.
// A cut below which no page can lie is then skipped (it would have dropped nothing); any
// other goes to SQLite's cache as before. A page may leave the cache without this layer
// hearing of it (evicted, dropped), but none comes in or changes its number unheard, so the
// numbers it follows always cover every page there.
//
// installTrimmedPageCache() puts it in place for the whole process; it must run before
// SQLite is first used (sqlite3_config), and does nothing when that moment has passed or
// when it was already called. applyProcessSettings() (process_settings.h), which lib/sqlite's
// connections and VFS call first, calls it.

#include <cstdint>

namespace veltrana::sqlite {

// True when the layer is SQLite's page cache (now or from an earlier call).
bool installTrimmedPageCache();

// Which page numbers one cache can hold, as its layer follows them (see above).
class CachedPageNumbers
{
public:
    // A fetch returned a page numbered `key` (a page is created only by a fetch).
    void fetched(unsigned key)
    {
        if (key > _largestCreated)
            _largestCreated = key;
    }
    // A page was renumbered.
    void renumbered(unsigned from, unsigned to);
    // Whether a page numbered `limit` or more may be in the cache.
    bool mayHoldFrom(unsigned limit) const;
    // The cache dropped every page numbered `limit` or more.
    void cutFrom(unsigned limit);

private:
    // Renumbered pages beyond the largest page created: a balance parks one at a time.
    static constexpr int kAsideSlots = 4;
    unsigned _largestCreated = 0;
    unsigned _aside[kAsideSlots] = {};
    int _asideCount = 0;
};

// How many cuts of any cache of this process reached SQLite's cache, and how many were
// skipped, since the process started.
struct PageCacheCuts
{
    std::uint64_t passedOn = 0;
    std::uint64_t skipped = 0;
};
PageCacheCuts pageCacheCuts();

} // namespace veltrana::sqlite
