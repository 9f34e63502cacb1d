#pragma once

// The shared vocabulary of attached files: how a file name is classified (image, video,
// audio, PDF, other), which glyph and content type it gets, how big an attachment may be,
// how upload errors read, and the activity line after files were attached. Sizes read as
// formatFileSize of app/ui/format/formatting.h writes them.
//
// Pure functions; any thread.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>
#include <optional>

namespace veltrana {

// 25 MiB for any file, 200 MiB for a file whose name has a video extension.
inline constexpr std::int64_t kAttachmentLimitBytes = 26'214'400;
inline constexpr std::int64_t kVideoAttachmentLimitBytes = 209'715'200;
inline constexpr const char *kAttachmentLimitText = "Any file type, up to 25 MB each";

// The limit for a file of this name.
std::int64_t attachmentLimitFor(const QString &fileName);

// The lower-case extension of the last path segment ("/" and "\" both separate), without
// the dot; empty without a dot, for a dot in the first or the last position.
QString fileExtensionOf(const QString &name);

bool isImageFileName(const QString &name); // apng avif bmp gif heic heif ico jfif jpeg jpg png tif tiff webp
bool isVideoFileName(const QString &name); // 3gp avi flv m4v mkv mov mp4 mpeg mpg ogv webm wmv
bool isAudioFileName(const QString &name); // aac flac m4a mp3 oga ogg opus wav wma

// The content type is present and starts with "audio/" (or "video/"), in any letter case.
bool isAudioContentType(const std::optional<QString> &contentType);
bool isVideoContentType(const std::optional<QString> &contentType);

// The content type of the name's extension ("photo.JPG" -> "image/jpeg"); nothing for a name
// without an extension or one outside the table. An upload declares this, and nothing when
// there is none.
std::optional<QString> knownContentTypeForFileName(const QString &name);
// The same, else "application/octet-stream".
QString contentTypeForFileName(const QString &name);

// The glyph that stands for a file of this name ("photo", "play", "music", ...; "doc"
// for anything else).
QString fileGlyphFor(const QString &name);

// The task activity comment after files were attached: "📎 Attached report.pdf",
// "📎 Attached 3 files: a, b, c", "📎 Attached 5 files: a, b, c and 2 more".
QString attachedFilesLogText(const QStringList &names);

// The user-facing text of a failed upload.
QString describeUploadError(std::exception_ptr error);

} // namespace veltrana
