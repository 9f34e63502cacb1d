/*
 * Checks how local files and stored media are named, written and read. Local media take their file
 * name from the id and the path's extension; stored media are read from JSON maps, where some gaps
 * are filled and others throw.
 */
#include "app/core/models/media.h"
#include "tests/app/core/records/fixtures.h"

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::jsonMap;

TEST(LocalMedia, FileNameIsTheIdAndTheLastExtension)
{
    struct Case
    {
        const char *path;
        const char *extension;
    };
    // Only the last dot of the final path part counts: "tar.gz" gives "gz", the dot in the folder
    // "dir.d" is ignored, and a leading dot starts no extension.
    for (const Case &c : std::initializer_list<Case>{{"/tmp/photo.jpeg", "jpeg"},
                                                     {"/tmp/archive.tar.gz", "gz"},
                                                     {"/tmp/dir.d/README", ""},
                                                     {"/tmp/.hidden", ""}}) {
        SCOPED_TRACE(c.path);
        const LocalImage image{.sourceCanonicalId = "abc1234", .file = {c.path}};
        EXPECT_EQ(extension(image), c.extension);
        // The dot is written even without an extension, so README gives "abc1234.".
        EXPECT_EQ(fileName(image), QStringLiteral("abc1234.") + c.extension);
    }
    const LocalMedia video = LocalVideo{.sourceCanonicalId = "v", .file = {"/x/clip.mp4"}};
    EXPECT_EQ(video.fileName(), "v.mp4");
    EXPECT_EQ(video.type(), MediaType::video);
}

TEST(LocalMedia, WritesPathTypeAndSource)
{
    const LocalImage image{.sourceCanonicalId = "id",
                           .file = {"/tmp/a.png"},
                           .mediaSource = {MediaSourceType::fileSystem},
                           .aspectRatio = 1.5};
    // The file is written as its plain path, not as an object.
    EXPECT_EQ(records::toJsonMap(image), jsonMap(R"({"sourceCanonicalId": "id", "file": "/tmp/a.png",
        "type": "image", "mediaSource": {"type": "fileSystem"}, "aspectRatio": 1.5})"));
    const VeltranaWebFile web{.bytes = QByteArray("\x01\x02", 2)};
    EXPECT_EQ(records::toString(web), "VeltranaWebFile(blobUrl: null, bytes: [1, 2])");
}

TEST(StoredMedia, ImageReadsItsKindAndRatioLeniently)
{
    // A missing type reads as image, and the whole number 1 is accepted as a ratio.
    const auto plain = records::fromJson<VeltranaImage>(jsonMap(R"({"resourceUrl": "u", "sourceCanonicalId": "s",
        "aspectRatio": 1})"));
    EXPECT_EQ(plain.type, MediaType::image);
    EXPECT_EQ(plain.aspectRatio, 1.0);
    // A known type is kept even when it contradicts the record holding it.
    const auto labelled = records::fromJson<VeltranaImage>(jsonMap(R"({"resourceUrl": "u", "sourceCanonicalId": "s",
        "type": "video"})"));
    EXPECT_EQ(labelled.type, MediaType::video);

    // An unknown type throws an argument error; missing required fields, also in a nested storage
    // file, throw a type error.
    EXPECT_THROW(records::fromJson<VeltranaImage>(jsonMap(R"({"resourceUrl": "u", "sourceCanonicalId": "s",
        "type": "hologram"})")), records::ArgumentError);
    EXPECT_THROW(records::fromJson<VeltranaImage>(jsonMap(R"({"resourceUrl": "u", "sourceCanonicalId": "s",
        "storageFile": {"path": "p"}})")), records::TypeError);
    EXPECT_THROW(records::fromJson<VeltranaImage>(jsonMap(R"({"resourceUrl": "u"})")), records::TypeError);
}

TEST(StoredMedia, UnknownMediumWritesAnEmptyAddress)
{
    const VeltranaMedia media = UnknownMedia{.sourceCanonicalId = "s"};
    // The unknown medium still writes its address key, as an empty string.
    EXPECT_EQ(media.toJson(), backend::Value(jsonMap(R"({"sourceCanonicalId": "s", "type": "unknown", "resourceUrl": ""})")));
    const VeltranaVideo video{.resourceUrl = "u", .sourceCanonicalId = "s",
                              .thumbnail = VeltranaImage{.resourceUrl = "t", .sourceCanonicalId = "ts"}};
    // The nested thumbnail writes its own type, separate from the video's.
    EXPECT_EQ(records::toJsonMap(video), jsonMap(R"({"resourceUrl": "u", "sourceCanonicalId": "s",
        "thumbnail": {"resourceUrl": "t", "sourceCanonicalId": "ts", "type": "image"}, "type": "video"})"));
}

} // namespace
} // namespace veltrana
