#pragma once

// The picture cache the media viewers load through. A screen may register its own
// MediaCacheService in sl(); without one (the application registers none) the viewers use
// the process's NetworkImageCache. Main thread only.

#include "app/ui/kit/network_image_cache.h"

namespace veltrana {

class MediaCacheService
{
public:
    explicit MediaCacheService(NetworkImageCache &cache) : _cache(cache) {}

    NetworkImageCache &cache() const { return _cache; }

    // The one registered in sl(), or null.
    static MediaCacheService *registeredOrNull();
    // The registered one's cache, else the process's.
    static NetworkImageCache &imageCache();

private:
    NetworkImageCache &_cache;
};

} // namespace veltrana
