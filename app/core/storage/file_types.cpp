/*
 * Classifies attached files by name and words the messages about them. Name-based answers go
 * through fileExtensionOf, whose lower-case result without a dot is looked up in constant tables,
 * so table entries must be written the same way. The tables are function-local statics, built on
 * first use and only read afterwards. Upload errors take a separate path: the exception is reduced
 * to a short code, and the code selects the text for the user.
 */
#include "app/core/storage/file_types.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/core/storage/remote_file_storage_service.h"

#include "backend/common/errors.h"

#include <QHash>
#include <QSet>

namespace veltrana {

namespace {

// "svg" is not in this set: such a name gets the photo glyph and a content type, yet
// isImageFileName is false for it.
const QSet<QString> &imageExtensions()
{
    static const QSet<QString> set{"apng", "avif", "bmp", "gif", "heic", "heif", "ico",
                                   "jfif", "jpeg", "jpg", "png", "tif", "tiff", "webp"};
    return set;
}

const QSet<QString> &videoExtensions()
{
    static const QSet<QString> set{"3gp", "avi", "flv", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "ogv", "webm", "wmv"};
    return set;
}

const QSet<QString> &audioExtensions()
{
    static const QSet<QString> set{"aac", "flac", "m4a", "mp3", "oga", "ogg", "opus", "wav", "wma"};
    return set;
}

// Kept apart from the extension sets, so being in one of them does not imply a type here:
// "clip.wmv" is a video by name but has no entry.
const QHash<QString, QString> &contentTypes()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        // For these eight the subtype equals the extension; an extension with a different subtype
        // belongs in the list below.
        for (const char *ext : {"apng", "avif", "bmp", "gif", "heic", "heif", "png", "webp"})
            t.insert(QString::fromLatin1(ext), QStringLiteral("image/") + QString::fromLatin1(ext));
        const std::initializer_list<std::pair<const char *, const char *>> fixed = {
            {"ico", "image/x-icon"},
            {"jfif", "image/jpeg"},
            {"jpeg", "image/jpeg"},
            {"jpg", "image/jpeg"},
            {"svg", "image/svg+xml"},
            {"tif", "image/tiff"},
            {"tiff", "image/tiff"},
            {"3gp", "video/3gpp"},
            {"avi", "video/x-msvideo"},
            {"m4v", "video/mp4"},
            {"mkv", "video/x-matroska"},
            {"mov", "video/quicktime"},
            {"mp4", "video/mp4"},
            {"mpeg", "video/mpeg"},
            {"mpg", "video/mpeg"},
            {"ogv", "video/ogg"},
            {"webm", "video/webm"},
            {"aac", "audio/aac"},
            {"flac", "audio/flac"},
            {"m4a", "audio/mp4"},
            {"mp3", "audio/mpeg"},
            {"ogg", "audio/ogg"},
            {"wav", "audio/wav"},
            {"csv", "text/csv"},
            {"html", "text/html"},
            {"json", "application/json"},
            {"md", "text/markdown"},
            {"txt", "text/plain"},
            {"xml", "application/xml"},
            {"yaml", "application/yaml"},
            {"yml", "application/yaml"},
            {"pdf", "application/pdf"},
            {"doc", "application/msword"},
            {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
            {"ppt", "application/vnd.ms-powerpoint"},
            {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
            {"xls", "application/vnd.ms-excel"},
            {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
            {"gz", "application/gzip"},
            {"rar", "application/vnd.rar"},
            {"tar", "application/x-tar"},
            {"zip", "application/zip"},
            {"7z", "application/x-7z-compressed"},
        };
        for (const auto &[ext, type] : fixed)
            t.insert(QString::fromLatin1(ext), QString::fromLatin1(type));
        return t;
    }();
    return table;
}

struct GlyphRow
{
    QSet<QString> extensions;
    const char *glyph;
};

// The first row that contains the extension wins, so an extension should stand in one row only.
// Image and video extensions are handled before this table is consulted; adding one here has no
// effect.
const std::vector<GlyphRow> &glyphRows()
{
    static const std::vector<GlyphRow> rows = {
        {{"aac", "flac", "m4a", "mp3", "ogg", "wav"}, "music"},
        {{"pdf"}, "richText"},
        {{"doc", "docx", "md", "rtf", "txt"}, "docText"},
        {{"csv", "numbers", "tsv", "xls", "xlsx"}, "table"},
        {{"key", "ppt", "pptx"}, "windows"},
        {{"7z", "gz", "rar", "tar", "zip"}, "archive"},
        {{"apk", "dmg", "exe", "ipa", "pkg"}, "cube"},
        {{"c", "cpp", "cs", "css", "dart", "go", "html", "java", "js", "json", "kt", "py", "rb", "rs", "sh", "sql",
          "swift", "ts", "xml", "yaml", "yml"},
         "code"},
    };
    return rows;
}

// The storage vocabulary of a failed upload's code ("unauthorized", "canceled", ...), from
// the backend's codes.
QString storageCodeOf(backend::ErrorCode code)
{
    switch (code) {
    case backend::ErrorCode::PermissionDenied:
        return QStringLiteral("unauthorized");
    case backend::ErrorCode::Unauthenticated:
        return QStringLiteral("unauthenticated");
    // A passed deadline and a cancellation share one code, so describeUploadError gives both the
    // same text.
    case backend::ErrorCode::Cancelled:
    case backend::ErrorCode::DeadlineExceeded:
        return QStringLiteral("canceled");
    case backend::ErrorCode::ResourceExhausted:
        return QStringLiteral("quota-exceeded");
    case backend::ErrorCode::NotFound:
        return QStringLiteral("object-not-found");
    // Other codes keep the backend's own name, which describeUploadError shows in parentheses
    // unless it matches one of its cases.
    default:
        return QString::fromUtf8(backend::errorCodeName(code));
    }
}

// The code of an upload failure of the backend's exception family, or none.
std::optional<QString> uploadErrorCode(std::exception_ptr error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so it has to be caught here.
    if (!error)
        return std::nullopt;
    // Rethrowing is the way to learn the type behind an exception_ptr; the handlers then sort it.
    try {
        std::rethrow_exception(error);
    } catch (const backend::BackendError &failure) {
        return storageCodeOf(failure.code());
    } catch (const UploadCancelledError &) {
        return QStringLiteral("canceled");
    } catch (const VeltranaException &failure) {
        // The outer exception's own code wins and passes unchanged. Only without one is the source
        // examined, by recursion, so a BackendError wrapped in a VeltranaException without a code
        // is still recognised.
        if (failure.code())
            return QString::fromStdString(*failure.code());
        if (const auto source = failure.source().error())
            return uploadErrorCode(source);
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

std::int64_t attachmentLimitFor(const QString &fileName)
{
    // Only the name counts, not the content: "clip.MP4" may have 209,715,200 bytes, while a video
    // saved as "clip" gets the general 26,214,400.
    return isVideoFileName(fileName) ? kVideoAttachmentLimitBytes : kAttachmentLimitBytes;
}

QString fileExtensionOf(const QString &name)
{
    // Without a separator both searches give -1, so slash + 1 is 0 and the whole name is kept. For
    // "a/b.tar.GZ" the slash is at 1, the last segment is "b.tar.GZ" with its last dot at 5, and
    // the result is "gz".
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const QString last = name.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // The first test covers both no dot (-1) and a leading one, as in ".profile"; the second
    // covers "notes.".
    if (dot <= 0 || dot == last.size() - 1)
        return {};
    return last.mid(dot + 1).toLower();
}

bool isImageFileName(const QString &name)
{
    return imageExtensions().contains(fileExtensionOf(name));
}

bool isVideoFileName(const QString &name)
{
    return videoExtensions().contains(fileExtensionOf(name));
}

bool isAudioFileName(const QString &name)
{
    return audioExtensions().contains(fileExtensionOf(name));
}

bool isAudioContentType(const std::optional<QString> &contentType)
{
    // Only the prefix is compared, so parameters do no harm: "Audio/OGG; codecs=opus" passes. The
    // slash keeps out types that merely begin with the word.
    return contentType && contentType->toLower().startsWith(QLatin1String("audio/"));
}

bool isVideoContentType(const std::optional<QString> &contentType)
{
    return contentType && contentType->toLower().startsWith(QLatin1String("video/"));
}

std::optional<QString> knownContentTypeForFileName(const QString &name)
{
    // A name without an extension looks up an empty string, which is not a key, and so takes the
    // same way out as an unknown extension.
    const auto found = contentTypes().constFind(fileExtensionOf(name));
    if (found == contentTypes().constEnd())
        return std::nullopt;
    return *found;
}

QString contentTypeForFileName(const QString &name)
{
    return knownContentTypeForFileName(name).value_or(QStringLiteral("application/octet-stream"));
}

QString fileGlyphFor(const QString &name)
{
    const QString ext = fileExtensionOf(name);
    // These two checks come before the rows because the image and video glyphs have no row of
    // their own.
    if (imageExtensions().contains(ext) || ext == QLatin1String("svg"))
        return QStringLiteral("photo");
    if (videoExtensions().contains(ext))
        return QStringLiteral("play");
    for (const GlyphRow &row : glyphRows()) {
        if (row.extensions.contains(ext))
            return QString::fromLatin1(row.glyph);
    }
    return QStringLiteral("doc");
}

QString attachedFilesLogText(const QStringList &names)
{
    const QString lead = QStringLiteral("📎 Attached ");
    if (names.size() == 1)
        return lead + names.first();
    const QString count = QString::number(names.size());
    if (names.size() <= 3)
        return lead + count + QStringLiteral(" files: ") + names.join(QStringLiteral(", "));
    // Reached from four names on, so the remainder is at least 1: four names end in "and 1 more".
    return lead + count + QStringLiteral(" files: ") + names.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral(" and ")
           + QString::number(names.size() - 3) + QStringLiteral(" more");
}

QString describeUploadError(std::exception_ptr error)
{
    const std::optional<QString> code = uploadErrorCode(error);
    // No code means a null error, a foreign exception type, or a VeltranaException with no code
    // anywhere along its sources.
    if (!code)
        return QStringLiteral("Could not upload attachments.");
    if (*code == QLatin1String("unauthorized"))
        return QStringLiteral(
            "You don't have permission to upload to this workspace. If you were just added, try reopening the app.");
    if (*code == QLatin1String("unauthenticated"))
        return QStringLiteral("Your session expired. Sign in again to upload.");
    // These comparisons are exact and case-sensitive, so the spellings must stay in step with
    // those storageCodeOf returns.
    if (*code == QLatin1String("retry-limit-exceeded") || *code == QLatin1String("canceled"))
        return QStringLiteral("The upload timed out. Check your connection and try again.");
    if (*code == QLatin1String("quota-exceeded"))
        return QStringLiteral("This workspace is out of storage.");
    if (*code == QLatin1String("object-not-found") || *code == QLatin1String("bucket-not-found"))
        return QStringLiteral("Attachment storage is not set up for this project yet.");
    // An unlisted code is shown as it is: "x-failed" reads "Could not upload (x-failed)."
    return QStringLiteral("Could not upload (") + *code + QStringLiteral(").");
}

} // namespace veltrana
