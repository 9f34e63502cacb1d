#pragma once

// Writing a file only its owner may read: the session files, the refresh-token fallback.
//
// The bytes go to "<file>.tmp" (mode 0600, opened with O_NOFOLLOW so a planted link is never
// followed, its mode tightened also when a stale one existed with a wider mode), are synced,
// and the temporary file is renamed over `file`: a reader sees the old content or the new,
// never a part. On failure the temporary file is removed and `file` is left as it was.
//
// Thread rules: any thread; two writers of the same file must not run at once.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace veltrana::support {

// The error of the step that failed; an empty error code when the file was written.
std::error_code writePrivateFile(const std::filesystem::path &file, std::string_view bytes);

} // namespace veltrana::support
