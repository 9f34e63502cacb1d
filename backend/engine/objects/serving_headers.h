#pragma once

// How stored objects are described and served over HTTP: media types and the response
// headers of a download. Plain functions of the stored metadata, free of any network
// library, so every HTTP front serves objects the same way.
//
// Media types follow HTTP's grammar:
//     media-type = type "/" subtype *( OWS ";" OWS [ parameter ] )
//     parameter  = token "=" ( token / quoted-string )
// with surrounding blanks allowed. Anything else is not a media type: a list
// ("text/plain,text/html"), a comment ("text/html (x)"), a missing subtype, control or
// non-ASCII characters. Uploads carrying such a value are refused ("invalid-argument").
//
// Serving: every download carries "X-Content-Type-Options: nosniff" (the browser keeps
// to the declared type) and "Content-Security-Policy: sandbox" (a document that is
// rendered anyway gets no script, no forms, no same-origin access). Only passive types,
// which a browser shows without running anything, are served inline:
//     image/jpeg, image/png, image/gif, image/webp, image/bmp, image/avif, image/heic, image/heif
//     audio/mpeg, audio/mp4, audio/aac, audio/wav, audio/ogg, audio/webm, audio/flac
//     video/mp4, video/quicktime, video/webm, video/ogg, video/x-matroska
//     application/pdf, text/plain, application/octet-stream
// (parameters such as a charset do not matter). Everything else (HTML, SVG, XML,
// scripts, unknown types, and a stored type that does not parse) is served with
// "Content-Disposition: attachment", which makes a browser save it instead.

#include "backend/engine/objects/object_store.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::backend {

struct MediaType
{
    std::string type;    // lower case
    std::string subtype; // lower case
    // Names in lower case, values as sent (a quoted string without its quotes and escapes).
    std::vector<std::pair<std::string, std::string>> parameters;

    // "type/subtype"
    std::string essence() const { return type + "/" + subtype; }
};

// The media type the text names, or nothing when it is not exactly one media type.
std::optional<MediaType> parseMediaType(std::string_view text);

// Whether a browser shows the type without running anything (the list above).
bool isPassiveMediaType(const MediaType &mediaType);

// The response headers for serving a stored object, in this order: Content-Type (the
// stored type, or "application/octet-stream" when none or unparseable), Content-Length,
// Cache-Control (when stored), X-Content-Type-Options, Content-Security-Policy, and
// Content-Disposition for everything not passive ("attachment" with the object's name
// as an RFC 8187 UTF-8 filename).
std::vector<std::pair<std::string, std::string>> servingHeaders(const StoredObject &object);

} // namespace veltrana::backend
