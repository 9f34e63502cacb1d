/*
 * Defines two parallel families of media records and wraps each in a tagged union: VeltranaMedia
 * for stored files and LocalMedia for files on the device. Each family has an image, a video, a
 * PDF and a catch-all kind. The unions answer common questions by visiting the held member, so the
 * members must share the field names that the visitors use. For local media, the upload name is
 * worked out from the canonical id and the extension of the file's path. Nothing here reads the
 * file itself or checks that it exists.
 */
#pragma once

// Media records. Stored media describe a file that already lives at a web address; local
// media describe a file on this device that is not uploaded yet (written, never read).

#include "app/core/models/shared_records.h"
#include "app/core/records/tagged_union.h"

namespace veltrana {

// The value unknown is what a MediaSource holds until a caller sets another.
VELTRANA_ENUM(MediaSourceType, gallery, fileSystem, camera, web, unknown)

struct VeltranaImage
{
    QString resourceUrl{};
    QString sourceCanonicalId{};
    std::optional<FirebaseStorageFile> storageFile{};
    std::optional<double> aspectRatio{}; // width divided by height
    MediaType type = MediaType::image;
    std::optional<QDateTime> deletedAt{};

    // The aspect ratio is compared exactly, so 1.777 and 1.7778 make two images unequal even when
    // all else matches.
    bool operator==(const VeltranaImage &) const = default;
    static const auto &schema()
    {
        // The type key defaults to the same value as the member initializer; keep the two equal so
        // that built and read images agree.
        static const auto s = records::describe<VeltranaImage>("VeltranaImage",
            records::field("resourceUrl", &VeltranaImage::resourceUrl),
            records::field("sourceCanonicalId", &VeltranaImage::sourceCanonicalId),
            records::field("storageFile", &VeltranaImage::storageFile),
            records::field("aspectRatio", &VeltranaImage::aspectRatio),
            records::field("type", &VeltranaImage::type).orDefault(MediaType::image),
            records::field("deletedAt", &VeltranaImage::deletedAt));
        return s;
    }
};

// Must come after VeltranaImage, because std::optional needs the complete type for the thumbnail
// member.
struct VeltranaVideo
{
    QString resourceUrl{};
    QString sourceCanonicalId{};
    std::optional<FirebaseStorageFile> storageFile{};
    std::optional<double> aspectRatio{};
    // A full image record with its own address, canonical id and deletedAt, independent of those
    // of the video.
    std::optional<VeltranaImage> thumbnail{};
    MediaType type = MediaType::video;
    std::optional<QDateTime> deletedAt{};

    bool operator==(const VeltranaVideo &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaVideo>("VeltranaVideo",
            records::field("resourceUrl", &VeltranaVideo::resourceUrl),
            records::field("sourceCanonicalId", &VeltranaVideo::sourceCanonicalId),
            records::field("storageFile", &VeltranaVideo::storageFile),
            records::field("aspectRatio", &VeltranaVideo::aspectRatio),
            records::field("thumbnail", &VeltranaVideo::thumbnail),
            records::field("type", &VeltranaVideo::type).orDefault(MediaType::video),
            records::field("deletedAt", &VeltranaVideo::deletedAt));
        return s;
    }
};

struct VeltranaPdf
{
    QString resourceUrl{};
    QString sourceCanonicalId{};
    // Not an optional and given no default in schema(), unlike the thumbnail and storage file.
    // There is no aspect ratio for a PDF.
    QString title{};
    std::optional<FirebaseStorageFile> storageFile{};
    std::optional<VeltranaImage> thumbnail{};
    MediaType type = MediaType::pdf;
    std::optional<QDateTime> deletedAt{};

    bool operator==(const VeltranaPdf &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<VeltranaPdf>("VeltranaPdf",
            records::field("resourceUrl", &VeltranaPdf::resourceUrl),
            records::field("sourceCanonicalId", &VeltranaPdf::sourceCanonicalId),
            records::field("title", &VeltranaPdf::title),
            records::field("storageFile", &VeltranaPdf::storageFile),
            records::field("thumbnail", &VeltranaPdf::thumbnail),
            records::field("type", &VeltranaPdf::type).orDefault(MediaType::pdf),
            records::field("deletedAt", &VeltranaPdf::deletedAt));
        return s;
    }
};

// The catch-all of the stored family. It repeats the canonical id, type and address fields of the
// other kinds because the visitors of VeltranaMedia read them from whichever member is held.
struct UnknownMedia
{
    QString sourceCanonicalId{};
    MediaType type = MediaType::unknown;
    std::optional<FirebaseStorageFile> storageFile{};
    std::optional<records::JsonMap> raw{}; // the data as received
    QString resourceUrl{};
    std::optional<QDateTime> deletedAt{};

    bool operator==(const UnknownMedia &) const = default;
    static const auto &schema()
    {
        // The address defaults to an empty string here, while the other stored kinds declare no
        // default for it.
        static const auto s = records::describe<UnknownMedia>("UnknownMedia",
            records::field("sourceCanonicalId", &UnknownMedia::sourceCanonicalId),
            records::field("type", &UnknownMedia::type).orDefault(MediaType::unknown),
            records::field("storageFile", &UnknownMedia::storageFile),
            records::field("raw", &UnknownMedia::raw),
            records::field("resourceUrl", &UnknownMedia::resourceUrl).orDefault(QString()),
            records::field("deletedAt", &UnknownMedia::deletedAt));
        return s;
    }
};

// Holds one of the four stored kinds. A kind added to this list must have type, sourceCanonicalId
// and resourceUrl members of the same types, or the accessors below will not compile.
class VeltranaMedia : public records::TaggedUnion<VeltranaImage, VeltranaVideo, VeltranaPdf, UnknownMedia>
{
public:
    using TaggedUnion::TaggedUnion;

    // Returns the type field stored in the held member, not one derived from which kind is held;
    // the two agree as long as nobody overwrites the field.
    MediaType type() const
    {
        return visit([](const auto &member) { return member.type; });
    }
    QString sourceCanonicalId() const
    {
        return visit([](const auto &member) { return member.sourceCanonicalId; });
    }
    // Can be empty for an UnknownMedia, whose address starts as an empty string.
    QString resourceUrl() const
    {
        return visit([](const auto &member) { return member.resourceUrl; });
    }
};

// Wraps the enum in a record of its own, so the source is described by a schema with a type key
// and not as a bare value.
struct MediaSource
{
    MediaSourceType type = MediaSourceType::unknown;

    bool operator==(const MediaSource &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<MediaSource>("MediaSource",
            records::field("type", &MediaSource::type));
        return s;
    }
};

// The extension of a file's path without any dot ("jpg", "gz" for a.tar.gz; empty
// without one), and the upload name built from it: sourceCanonicalId, ".", extension.
QString localFileExtension(const records::LocalFile &file);
// With the id "abc" and the path "/tmp/photo.jpg" the result is "abc.jpg". The original base name
// is dropped. The dot is added in every case, so a path without an extension gives "abc.".
QString localFileName(const QString &sourceCanonicalId, const records::LocalFile &file);

// Matches by shape, not by a base class: any type with a fitting file and sourceCanonicalId
// qualifies. Stored media have no file member, so passing one to the templates below is a compile
// error.
template<typename M>
concept LocalMedium = requires(const M &medium) {
    { medium.file } -> std::convertible_to<records::LocalFile>;
    { medium.sourceCanonicalId } -> std::convertible_to<QString>;
};

// The extension and the file name of any local medium (LocalImage, LocalVideo, ...).
template<LocalMedium Medium>
QString extension(const Medium &medium)
{
    return localFileExtension(medium.file);
}
template<LocalMedium Medium>
QString fileName(const Medium &medium)
{
    return localFileName(medium.sourceCanonicalId, medium.file);
}

// The first local kind, defined before LocalVideo and LocalPdf because both hold an optional
// thumbnail of this type.
struct LocalImage
{
    QString sourceCanonicalId{};
    records::LocalFile file{};
    MediaType type = MediaType::image;
    std::optional<VeltranaWebFile> webFile{};
    // Held directly, so a source is present even when no caller sets one; it is then unknown.
    MediaSource mediaSource{};
    std::optional<double> aspectRatio{};

    bool operator==(const LocalImage &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<LocalImage>("LocalImage",
            records::field("sourceCanonicalId", &LocalImage::sourceCanonicalId),
            records::field("file", &LocalImage::file),
            records::field("type", &LocalImage::type).orDefault(MediaType::image),
            records::field("webFile", &LocalImage::webFile),
            records::field("mediaSource", &LocalImage::mediaSource),
            records::field("aspectRatio", &LocalImage::aspectRatio));
        return s;
    }
};

struct LocalVideo
{
    QString sourceCanonicalId{};
    records::LocalFile file{};
    MediaType type = MediaType::video;
    // The thumbnail is a local file too, with its own canonical id, so its upload name is built
    // separately from that of the video.
    std::optional<LocalImage> thumbnail{};
    std::optional<VeltranaWebFile> webFile{};
    MediaSource mediaSource{};
    std::optional<double> aspectRatio{};

    bool operator==(const LocalVideo &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<LocalVideo>("LocalVideo",
            records::field("sourceCanonicalId", &LocalVideo::sourceCanonicalId),
            records::field("file", &LocalVideo::file),
            records::field("type", &LocalVideo::type).orDefault(MediaType::video),
            records::field("thumbnail", &LocalVideo::thumbnail),
            records::field("webFile", &LocalVideo::webFile),
            records::field("mediaSource", &LocalVideo::mediaSource),
            records::field("aspectRatio", &LocalVideo::aspectRatio));
        return s;
    }
};

// Unlike VeltranaPdf this has no title, so a title for the stored record has to come from
// elsewhere.
struct LocalPdf
{
    QString sourceCanonicalId{};
    records::LocalFile file{};
    MediaType type = MediaType::pdf;
    std::optional<LocalImage> thumbnail{};
    std::optional<VeltranaWebFile> webFile{};
    MediaSource mediaSource{};

    bool operator==(const LocalPdf &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<LocalPdf>("LocalPdf",
            records::field("sourceCanonicalId", &LocalPdf::sourceCanonicalId),
            records::field("file", &LocalPdf::file),
            records::field("type", &LocalPdf::type).orDefault(MediaType::pdf),
            records::field("thumbnail", &LocalPdf::thumbnail),
            records::field("webFile", &LocalPdf::webFile),
            records::field("mediaSource", &LocalPdf::mediaSource));
        return s;
    }
};

// The catch-all of the local family. It keeps the id and file, so an upload name can be built for
// it as for the other kinds.
struct LocalUnknownMedia
{
    QString sourceCanonicalId{};
    records::LocalFile file{};
    MediaType type = MediaType::unknown;
    std::optional<VeltranaWebFile> webFile{};
    MediaSource mediaSource{};

    bool operator==(const LocalUnknownMedia &) const = default;
    static const auto &schema()
    {
        static const auto s = records::describe<LocalUnknownMedia>("LocalUnknownMedia",
            records::field("sourceCanonicalId", &LocalUnknownMedia::sourceCanonicalId),
            records::field("file", &LocalUnknownMedia::file),
            records::field("type", &LocalUnknownMedia::type).orDefault(MediaType::unknown),
            records::field("webFile", &LocalUnknownMedia::webFile),
            records::field("mediaSource", &LocalUnknownMedia::mediaSource));
        return s;
    }
};

// Holds one of the four local kinds. A new kind needs a type member and must satisfy LocalMedium,
// because fileName() passes the held member to the constrained template.
class LocalMedia : public records::TaggedUnion<LocalImage, LocalVideo, LocalPdf, LocalUnknownMedia>
{
public:
    using TaggedUnion::TaggedUnion;

    MediaType type() const
    {
        return visit([](const auto &member) { return member.type; });
    }
    // Returns a reference into the held member, so it must not be used after this object is
    // destroyed or given another value.
    const records::LocalFile &file() const
    {
        // The explicit return type matters: without it the lambda would return a copy, and file()
        // would hand out a reference to a temporary.
        return visit([](const auto &member) -> const records::LocalFile & { return member.file; });
    }
    QString fileName() const
    {
        // The namespace qualifier is needed because inside the class the plain name finds this
        // member function, which hides the free template.
        return visit([](const auto &member) { return veltrana::fileName(member); });
    }
};

} // namespace veltrana
