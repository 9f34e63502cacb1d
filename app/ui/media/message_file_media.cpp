/*
 * Sorts message attachments into the viewer's media types by content type, file name and, for
 * PDFs, the URL. The tests run in a fixed order, image, video, PDF, and the first match wins; the
 * list conversion and the preview check both rely on that one decision.
 */
#include "app/ui/media/message_file_media.h"

#include "app/core/storage/file_types.h"

#include <QUrl>

#include <optional>

namespace veltrana {

namespace {

std::optional<double> aspectRatioOf(const MessageFile &file)
{
    // A missing size or a zero height gives no ratio, which avoids dividing by zero.
    if (file.width && file.height && *file.height != 0)
        return *file.width / *file.height;
    return std::nullopt;
}

} // namespace

VeltranaMedia mediaFromMessageFile(const MessageFile &file)
{
    const QString contentType = file.contentType.value_or(QString()).toLower();
    // Either sign of an SVG is enough to bar the image branch, even when isImage is set.
    const bool svg = contentType == QLatin1String("image/svg+xml") || fileExtensionOf(file.name) == QLatin1String("svg");
    if (!svg && (file.isImage || contentType.startsWith(QLatin1String("image/")))) {
        return VeltranaImage{.resourceUrl = file.url, .sourceCanonicalId = file.url, .aspectRatio = aspectRatioOf(file)};
    }
    if (contentType.startsWith(QLatin1String("video/")) || isVideoFileName(file.name)) {
        VeltranaVideo video{.resourceUrl = file.url, .sourceCanonicalId = file.url, .aspectRatio = aspectRatioOf(file)};
        if (file.thumbnailUrl)
            video.thumbnail = VeltranaImage{.resourceUrl = *file.thumbnailUrl, .sourceCanonicalId = *file.thumbnailUrl};
        return video;
    }
    // Only the URL's path is compared, so "/a/report.PDF?v=2" still counts as a PDF.
    if (contentType == QLatin1String("application/pdf") || file.name.toLower().endsWith(QLatin1String(".pdf"))
        || QUrl(file.url).path().toLower().endsWith(QLatin1String(".pdf"))) {
        return VeltranaPdf{.resourceUrl = file.url, .sourceCanonicalId = file.url, .title = file.name};
    }
    return UnknownMedia{.resourceUrl = file.url};
}

std::vector<VeltranaMedia> mediasFromMessageFiles(const std::vector<MessageFile> &files)
{
    std::vector<VeltranaMedia> media;
    media.reserve(files.size());
    // One medium per file in the same order, unknown ones included, so indexes match the input.
    for (const MessageFile &file : files)
        media.push_back(mediaFromMessageFile(file));
    return media;
}

bool canPreviewInViewer(const MessageFile &file)
{
    return !mediaFromMessageFile(file).is<UnknownMedia>();
}

} // namespace veltrana
