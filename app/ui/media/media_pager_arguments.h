#pragma once

// What the media viewer route ("/mediaViewer") is opened with: the media to page through and
// the one shown first.

#include "app/core/models/media.h"

#include <vector>

namespace veltrana {

struct MediaPagerWidgetArguments
{
    int initialIndex = 0;
    std::vector<VeltranaMedia> media;
};

} // namespace veltrana
