#pragma once

// Files and folders only their owner may use: the session files, the refresh-token fallback,
// the local caches and databases, the preferences, the analytics log and the folders they live
// in. The one place that makes them: a final component that is a symbolic link is never
// followed (O_NOFOLLOW), files get mode 0600, folders 0700, tightened also when they existed
// with a wider mode.
//
// writePrivateFile: the bytes go to "<file>.tmp" (mode 0600, opened with O_NOFOLLOW so a planted link is never
// followed, its mode tightened also when a stale one existed with a wider mode), are synced,
// and the temporary file is renamed over `file`: a reader sees the old content or the new,
// never a part. On failure the temporary file is removed and `file` is left as it was.
//
// Thread rules: any thread; two writers of the same file must not run at once (appends
// excepted: the file is opened for appending).
//
// Failure: each function returns the error of the step that failed (ELOOP for a symbolic
// link, ENOTDIR for a file where a folder should be), an empty error code on success; none
// throws.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace veltrana::support {

// Replaces `file` with `bytes` atomically, as described above.
std::error_code writePrivateFile(const std::filesystem::path &file, std::string_view bytes);

// Makes `folder` and its missing parents (new ones with mode 0700); `folder` itself ends with
// mode 0700 whether it was made here or not. A symbolic link at `folder` is refused.
std::error_code makePrivateFolder(const std::filesystem::path &folder);

// Makes `file` (empty, mode 0600) when it is missing, else tightens its mode to 0600; its
// content stays. Its folder is made with makePrivateFolder() when missing (an existing folder
// is left as it is). A symbolic link at `file` is refused.
std::error_code createPrivateFile(const std::filesystem::path &file);

// Appends `bytes` to `file`, making the file (mode 0600) and its folder (makePrivateFolder())
// when missing. A symbolic link at `file` is refused.
std::error_code appendPrivateFile(const std::filesystem::path &file, std::string_view bytes);

} // namespace veltrana::support
