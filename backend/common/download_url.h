#pragma once

// Download addresses of stored objects, read one way by the backend (which serves them) and by
// the App (which deletes what they name): "<origin>[/base]/v0/o/<percent-encoded object
// path>?alt=media&token=<percent-encoded token>".

#include "backend/common/object_path.h"

#include <optional>
#include <string>
#include <string_view>

namespace veltrana::backend {

// What comes between the origin (and any base path) and the encoded object path.
inline constexpr std::string_view kDownloadPathPrefix = "/v0/o/";

struct DownloadUrl
{
    ObjectPath path;
    // The "token" field of the query; empty when the address carries none.
    std::string token;
};

// The object path and token of a download address; nothing when `url` is not an absolute
// address ("scheme://host/...") whose path holds kDownloadPathPrefix followed by a valid
// object path, or when its path or query is malformed (a bad escape, a field given twice).
// The fragment is ignored. Pure; any thread.
std::optional<DownloadUrl> parseDownloadUrl(std::string_view url);

} // namespace veltrana::backend
