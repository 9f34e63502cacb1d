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
        bytes.remove_prefix(std::size_t(written));
    }
    return true;
}

} // namespace

std::error_code writePrivateFile(const std::filesystem::path &file, std::string_view bytes)
{
    const std::string temp = file.string() + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return lastError();
    std::error_code error;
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
