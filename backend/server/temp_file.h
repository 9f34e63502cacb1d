#pragma once

// A private temporary file in a folder (created 0600, named "upload-*" so that the object
// store sweeps one a crash left behind), removed when done with: the front buffers an
// upload's body in one, and a tool reply the copy of its content it sends again.
//
// Thread rules: one thread at a time.

#include <cstdint>
#include <filesystem>
#include <string>

namespace veltrana::backend {

class TempFile
{
public:
    // Throws BackendError(internal) with `failure` as its message when the file cannot be
    // made or written.
    explicit TempFile(const std::filesystem::path &folder, std::string failure = "Could not buffer the upload");
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile();

    // Appends; throws BackendError(internal) when the disk refuses.
    void write(const char *data, std::size_t size);
    // Up to `size` bytes from `offset` of what was written (fewer at the end); before finish().
    std::string readAt(std::uint64_t offset, std::size_t size) const;
    // Closes the file, checking that what was written is stored.
    void finish();
    const std::filesystem::path &path() const { return _path; }

private:
    int _fd = -1;
    std::filesystem::path _path;
    std::string _failure;
};

} // namespace veltrana::backend
