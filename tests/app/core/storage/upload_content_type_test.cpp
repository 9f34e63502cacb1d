/*
 * Checks the lookup from a file name's extension to an upload content type, including names for
 * which there is none.
 */
#include "app/core/storage/upload_content_type.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

TEST(UploadContentTypeTest, ExtensionTableIsCaseInsensitiveAndLastDotWins)
{
    const std::pair<const char *, const char *> table[] = {
        {"photo.JPG", "image/jpeg"},  {"clip.HEIF", "image/heic"},     {"scan.pdf", "application/pdf"},
        {"a.b.mkv", "video/x-matroska"}, {"voice.m4a", "audio/mp4"},   {"logo.svg", "image/svg+xml"},
        {"notes.txt", "text/plain"},  {"data.Json", "application/json"},
    };
    for (const auto &[name, type] : table)
        EXPECT_EQ(uploadContentTypeForFileName(name), QString(type)) << name;

    // Only the last extension counts, so "archive.tar.gz" is looked up as "gz", and "trailing."
    // has nothing after its dot.
    for (const char *none : {"archive.tar.gz", "README", "trailing.", "", ".", "script.sh"})
        EXPECT_EQ(uploadContentTypeForFileName(none), std::nullopt) << none;
}

} // namespace
} // namespace veltrana
