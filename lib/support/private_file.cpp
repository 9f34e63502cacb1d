/*
 * Makes, extends and replaces owner-only files through POSIX calls and turns errno into error
 * codes. Creating and appending share openPrivate(), which makes a missing folder first;
 * writePrivateFile() opens its temporary file itself, so the folder must already be there.
 * Descriptors are closed on the failure paths too, and the first error met is the one returned.
 */
#include "lib/support/private_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrana::support {

namespace {

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Every byte, across short writes and interrupted calls.
bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // After a short write the next round goes on with the bytes left.
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

// Opens `file` for writing with `flags` (O_NOFOLLOW always), mode 0600 when made; its folder
// is made first when missing (an existing one is left as it is). -1 and `error` set on failure.
int openPrivate(const std::filesystem::path &file, int flags, std::error_code &error)
{
    if (file.has_parent_path() && ::access(file.parent_path().c_str(), F_OK) != 0) {
        error = makePrivateFolder(file.parent_path());
        if (error)
            return -1;
    }
    const int fd = ::open(file.c_str(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = lastError();
        return -1;
    }
    // open() applies its mode only to a file it creates, less the umask; setting it on the
    // descriptor reaches the file just opened, whatever the path names by now.
    if (::fchmod(fd, 0600) != 0) {
        // Read before close(), which may overwrite errno.
        error = lastError();
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::error_code makePrivateFolder(const std::filesystem::path &folder)
{
    if (folder.empty())
        return std::make_error_code(std::errc::invalid_argument);
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // ENOENT means a parent is missing: make it, then try again. The recursion ends at a path
        // without a parent, or at the root, which is its own parent.
        if (errno == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
            if (const std::error_code parent = makePrivateFolder(folder.parent_path()); parent)
                return parent;
            // EEXIST is fine here: someone else may have made the folder since the first try.
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
                return lastError();
        } else if (errno != EEXIST) {
            return lastError();
        }
    }
    // Whether made here or found: a folder, not a link to one, owner only.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    std::error_code error;
    if (::fchmod(fd, 0700) != 0)
        error = lastError();
    ::close(fd);
    return error;
}

std::error_code createPrivateFile(const std::filesystem::path &file)
{
    std::error_code error;
    // Without O_TRUNC, so that existing content stays.
    const int fd = openPrivate(file, O_WRONLY, error);
    if (fd >= 0 && ::close(fd) != 0)
        error = lastError();
    return error;
}

std::error_code appendPrivateFile(const std::filesystem::path &file, std::string_view bytes)
{
    std::error_code error;
    const int fd = openPrivate(file, O_WRONLY | O_APPEND, error);
    if (fd < 0)
        return error;
    if (!writeAll(fd, bytes))
        error = lastError();
    if (::close(fd) != 0 && !error)
        error = lastError();
    return error;
}

std::error_code writePrivateFile(const std::filesystem::path &file, std::string_view bytes)
{
    // Beside the target, hence on the same file system, which rename() needs.
    const std::string temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return lastError();
    std::error_code error;
    // The sync comes before the rename, or a crash could leave the new name on content that never
    // reached the disk. The chain stops at the first failure, so errno belongs to that step.
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = lastError();
    if (::close(fd) != 0 && !error)
        error = lastError();
    if (!error && std::rename(temp.c_str(), file.c_str()) != 0)
        error = lastError();
    if (error)
        ::unlink(temp.c_str());
    return error;
}

} // namespace veltrana::support
