#pragma once

// The content type an upload declares, from its file name's extension.

#include <QString>

#include <optional>

namespace veltrana {

// "photo.JPG" -> "image/jpeg"; nothing for a name without an extension, one ending in a
// dot, or an extension outside the table.
std::optional<QString> uploadContentTypeForFileName(const QString &fileName);

} // namespace veltrana
