/*
 * Puts a thin layer around SQLite's built-in page cache that leaves out truncations which would
 * find nothing to discard. Once install() has swapped the method table, SQLite's cache calls
 * arrive at the forwarding functions here, which unwrap the handle and hand the call to the
 * built-in cache. Fetches, rekeys and truncations also update the page numbers kept beside each
 * cache, and a truncation consults them first. Installation must come before SQLite is
 * initialised, because sqlite3_config refuses these options afterwards.
 */
#include "lib/sqlite/page_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

namespace veltrana::sqlite {

namespace {

sqlite3_pcache_methods2 g_default{}; // SQLite's own cache, set once before ours is installed
std::atomic<std::uint64_t> g_passedOn{0}, g_skipped{0};

// One cache: SQLite's own, and which page numbers it can hold. Each cache is used under its
// connection's locks (SQLite calls one cache from one thread at a time).
struct TrimmedCache
{
    sqlite3_pcache *inner = nullptr;
    CachedPageNumbers numbers;
};

TrimmedCache *trimmed(sqlite3_pcache *cache)
{
    return reinterpret_cast<TrimmedCache *>(cache);
}

int cacheInit(void *arg)
{
    return g_default.xInit ? g_default.xInit(arg) : SQLITE_OK;
}

void cacheShutdown(void *arg)
{
    if (g_default.xShutdown)
        g_default.xShutdown(arg);
}

sqlite3_pcache *cacheCreate(int pageSize, int extraSize, int purgeable)
{
    // SQLite calls this from C, so running out of memory must come back as null and not as an
    // exception.
    auto *cache = new (std::nothrow) TrimmedCache;
    if (!cache)
        return nullptr;
    cache->inner = g_default.xCreate(pageSize, extraSize, purgeable);
    if (!cache->inner) {
        delete cache;
        return nullptr;
    }
    return reinterpret_cast<sqlite3_pcache *>(cache);
}

void cacheSize(sqlite3_pcache *cache, int pages)
{
    g_default.xCachesize(trimmed(cache)->inner, pages);
}

int cachePageCount(sqlite3_pcache *cache)
{
    return g_default.xPagecount(trimmed(cache)->inner);
}

sqlite3_pcache_page *cacheFetch(sqlite3_pcache *cache, unsigned key, int create)
{
    TrimmedCache &c = *trimmed(cache);
    sqlite3_pcache_page *page = g_default.xFetch(c.inner, key, create);
    // A null result leaves the numbers alone, so they grow only for pages the cache really handed
    // out.
    if (page)
        c.numbers.fetched(key);
    return page;
}

void cacheUnpin(sqlite3_pcache *cache, sqlite3_pcache_page *page, int discard)
{
    // A discarded page stays in the numbers. They may err upwards, which costs a needless
    // truncation, but not downwards, which would leave stale pages cached.
    g_default.xUnpin(trimmed(cache)->inner, page, discard);
}

void cacheRekey(sqlite3_pcache *cache, sqlite3_pcache_page *page, unsigned from, unsigned to)
{
    TrimmedCache &c = *trimmed(cache);
    g_default.xRekey(c.inner, page, from, to);
    c.numbers.renumbered(from, to);
}

void cacheTruncate(sqlite3_pcache *cache, unsigned limit)
{
    TrimmedCache &c = *trimmed(cache);
    if (!c.numbers.mayHoldFrom(limit)) {
        g_skipped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    g_passedOn.fetch_add(1, std::memory_order_relaxed);
    g_default.xTruncate(c.inner, limit);
    c.numbers.cutFrom(limit);
}

void cacheDestroy(sqlite3_pcache *cache)
{
    g_default.xDestroy(trimmed(cache)->inner);
    delete trimmed(cache);
}

void cacheShrink(sqlite3_pcache *cache)
{
    g_default.xShrink(trimmed(cache)->inner);
}

bool install()
{
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &g_default) != SQLITE_OK || !g_default.xCreate
        || !g_default.xFetch || !g_default.xTruncate)
        return false;
    sqlite3_pcache_methods2 methods = g_default;
    methods.pArg = g_default.pArg;
    methods.xInit = cacheInit;
    methods.xShutdown = cacheShutdown;
    methods.xCreate = cacheCreate;
    methods.xCachesize = cacheSize;
    methods.xPagecount = cachePageCount;
    methods.xFetch = cacheFetch;
    methods.xUnpin = cacheUnpin;
    methods.xRekey = cacheRekey;
    methods.xTruncate = cacheTruncate;
    methods.xDestroy = cacheDestroy;
    methods.xShrink = cacheShrink;
    return sqlite3_config(SQLITE_CONFIG_PCACHE2, &methods) == SQLITE_OK;
}

} // namespace

// Follows a page moved above the bound on its own, so the bound need not rise with it. With a
// bound of 40, moving page 12 to 900 sets 900 aside; moving it back to 12 removes it, and a cut
// from 41 can be skipped again.
void CachedPageNumbers::renumbered(unsigned from, unsigned to)
{
    for (int i = 0; i < _asideCount; ++i)
        if (_aside[i] == from) {
            _aside[i] = _aside[--_asideCount];
            break;
        }
    if (to <= _largestCreated || std::find(_aside, _aside + _asideCount, to) != _aside + _asideCount)
        return;
    if (_asideCount == kAsideSlots)
        _largestCreated = to; // no room to follow it alone: every cut up to it goes through
    else
        _aside[_asideCount++] = to;
}

bool CachedPageNumbers::mayHoldFrom(unsigned limit) const
{
    if (_largestCreated >= limit)
        return true;
    return std::any_of(_aside, _aside + _asideCount, [limit](unsigned key) { return key >= limit; });
}

void CachedPageNumbers::cutFrom(unsigned limit)
{
    // A bound of 40 cut from 31 becomes 30. Limit 0 is handled apart because the unsigned
    // subtraction would wrap and leave the bound as it was.
    _largestCreated = std::min(_largestCreated, limit == 0 ? 0u : limit - 1);
    _asideCount = int(std::remove_if(_aside, _aside + _asideCount, [limit](unsigned key) { return key >= limit; })
                      - _aside);
}

bool installTrimmedPageCache()
{
    static std::once_flag once;
    static bool installed = false;
    // A second run would read our own methods back into g_default, and the forwarders would then
    // call themselves. A failure is remembered too and not retried.
    std::call_once(once, [] { installed = install(); });
    return installed;
}

PageCacheCuts pageCacheCuts()
{
    return {g_passedOn.load(std::memory_order_relaxed), g_skipped.load(std::memory_order_relaxed)};
}

} // namespace veltrana::sqlite
