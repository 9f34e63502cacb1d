/*
 * Weighs a video's size, length and dimensions against the preset chosen by the requested quality.
 * decide() settles the tier first, since the limits it then checks belong to that tier; no result
 * means the file is kept.
 */
#include "app/ui/media/video_compression_policy.h"

#include <algorithm>
#include <array>

namespace veltrana {

const VideoCompressionPreset &videoCompressionPreset(VideoCompressionTier tier)
{
    static const std::array<VideoCompressionPreset, 4> presets{{
        {VideoCompressionTier::low, "640x480", 640, 1.5},
        {VideoCompressionTier::economy, "960x540", 960, 2.8},
        {VideoCompressionTier::hd, "1280x720", 1280, 4.5},
        {VideoCompressionTier::fullHd, "1920x1080", 1920, 8.0},
    }};
    // The tier is the index, so the table must stay in the enum's order.
    return presets[std::size_t(tier)];
}

VideoCompressionTier VideoCompressionPolicy::tierFor(int quality)
{
    if (quality >= 80)
        return VideoCompressionTier::fullHd;
    if (quality >= 60)
        return VideoCompressionTier::hd;
    if (quality >= 40)
        return VideoCompressionTier::economy;
    return VideoCompressionTier::low;
}

std::optional<VideoCompressionTier> VideoCompressionPolicy::decide(std::int64_t sizeBytes, int quality,
                                                                   std::optional<std::int64_t> durationMs,
                                                                   std::optional<int> width, std::optional<int> height)
{
    if (sizeBytes < kSmallVideoBytes)
        return std::nullopt;
    const VideoCompressionTier tier = tierFor(quality);
    const VideoCompressionPreset &preset = videoCompressionPreset(tier);
    // Orientation does not matter: 1080 x 1920 counts as 1920. A missing side counts as 0, so one
    // known side is enough.
    const int longSide = std::max(width.value_or(0), height.value_or(0));
    if (!durationMs || *durationMs <= 0 || longSide <= 0)
        return sizeBytes >= kUnknownVideoBytes ? std::optional(tier) : std::nullopt;
    // 60,000,000 bytes over 60,000 ms make 8 Mbps. For hd the limit is 1.35 * 4.5 = 6.075, so that
    // file is transcoded.
    const double mbps = double(sizeBytes) * 8 / (double(*durationMs) / 1000) / 1'000'000;
    if (longSide > preset.maxLongSide || mbps > kBitrateTolerance * preset.targetMbps)
        return tier;
    return std::nullopt;
}

} // namespace veltrana
