/*
 * Looks up the content type for a file name in a fixed table, using the text after the last dot
 * without regard to case.
 */
#include "app/core/storage/upload_content_type.h"

#include <QHash>

namespace veltrana {

std::optional<QString> uploadContentTypeForFileName(const QString &fileName)
{
    static const QHash<QString, QString> table = {
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},     {"png", "image/png"},
        {"gif", "image/gif"},         {"webp", "image/webp"},     {"bmp", "image/bmp"},
        {"heic", "image/heic"},       {"heif", "image/heic"},     {"svg", "image/svg+xml"},
        {"pdf", "application/pdf"},   {"mp4", "video/mp4"},       {"m4v", "video/mp4"},
        {"mov", "video/quicktime"},   {"webm", "video/webm"},     {"mkv", "video/x-matroska"},
        {"mp3", "audio/mpeg"},        {"m4a", "audio/mp4"},       {"aac", "audio/aac"},
        {"wav", "audio/wav"},         {"ogg", "audio/ogg"},       {"txt", "text/plain"},
        {"json", "application/json"},
    };
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == fileName.size() - 1)
        return std::nullopt;
    // The keys are lower case, so the extension is lowered first: for "a.b.JPG" the last dot is at
    // 3, mid(4) gives "JPG", and "jpg" finds "image/jpeg". A name such as ".png" counts as having
    // an extension.
    const auto found = table.constFind(fileName.mid(dot + 1).toLower());
    if (found == table.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace veltrana
