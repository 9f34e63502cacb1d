#pragma once

// When a picked video is transcoded before upload, and to which preset.

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrana {

// The presets, smallest first.
enum class VideoCompressionTier { low, economy, hd, fullHd };

struct VideoCompressionPreset
{
    VideoCompressionTier tier;
    const char *name;     // "960x540"
    int maxLongSide;      // pixels
    double targetMbps;    // megabits per second
};

const VideoCompressionPreset &videoCompressionPreset(VideoCompressionTier tier);

struct VideoCompressionPolicy
{
    static constexpr std::int64_t kSmallVideoBytes = 8'388'608;    // 8 MiB: never compressed
    static constexpr std::int64_t kUnknownVideoBytes = 52'428'800; // 50 MiB: compressed without information
    static constexpr double kBitrateTolerance = 1.35;

    // The tier of a quality (0 to 100): 80 and more fullHd, 60 hd, 40 economy, else low.
    static VideoCompressionTier tierFor(int quality);

    // The preset to transcode with, or none for "keep the file": nothing below 8 MiB; without
    // a positive duration or a known long side only from 50 MiB on; otherwise when the long
    // side exceeds the tier's or the bit rate exceeds 1.35 x the tier's target.
    static std::optional<VideoCompressionTier> decide(std::int64_t sizeBytes, int quality,
                                                      std::optional<std::int64_t> durationMs,
                                                      std::optional<int> width, std::optional<int> height);
};

} // namespace veltrana
