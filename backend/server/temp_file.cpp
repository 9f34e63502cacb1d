/*
 * Wraps one descriptor from mkstemp: bytes are appended, can be read back by offset, and the
 * destructor deletes the file by its path. A `_fd` of -1 marks the descriptor as closed, so
 * write() and readAt() belong before finish(), while the path stays valid until destruction.
 */
#include "backend/server/temp_file.h"

#include "backend/common/errors.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace veltrana::backend {

TempFile::TempFile(const std::filesystem::path &folder, std::string failure) : _failure(std::move(failure))
{
    std::string pattern = (folder / "upload-XXXXXX").string();
    // mkstemp replaces the X's in place, so `pattern` holds the real name only after this call.
    _fd = ::mkstemp(pattern.data()); // created 0600
    if (_fd < 0)
        throw BackendError(ErrorCode::Internal, _failure);
    _path = pattern;
}

TempFile::~TempFile()
{
    if (_fd >= 0)
        ::close(_fd);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove(_path, ec);
}

void TempFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(_fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw BackendError(ErrorCode::Internal, _failure);
        }
        data += n;
        size -= std::size_t(n);
    }
}

std::string TempFile::readAt(std::uint64_t offset, std::size_t size) const
{
    std::string out(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        // pread leaves the file position alone, so a later write() still appends.
        const ssize_t n = ::pread(_fd, out.data() + got, size - got, off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw BackendError(ErrorCode::Internal, _failure);
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    out.resize(got);
    return out;
}

void TempFile::finish()
{
    // `_fd` becomes -1 before the result is known, so the destructor never closes the same number
    // twice, even when close fails.
    if (::close(std::exchange(_fd, -1)) != 0)
        throw BackendError(ErrorCode::Internal, _failure);
}

} // namespace veltrana::backend
