/*
 * Chooses the picture cache at each call, so a service registered later takes effect from then on.
 */
#include "app/ui/media/media_cache_service.h"

#include "app/core/locator/sl.h"

namespace veltrana {

MediaCacheService *MediaCacheService::registeredOrNull()
{
    // A service registered but not ready counts as absent.
    if (!sl().isRegistered<MediaCacheService>() || !sl().isReady<MediaCacheService>())
        return nullptr;
    return &sl().get<MediaCacheService>();
}

NetworkImageCache &MediaCacheService::imageCache()
{
    if (MediaCacheService *registered = registeredOrNull())
        return registered->cache();
    return NetworkImageCache::instance();
}

} // namespace veltrana
