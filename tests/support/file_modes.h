#pragma once

// The permission bits of everything under a folder, for tests of what a program creates.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

namespace veltrana::test {

// Each file and folder below `folder` (by its path relative to it) with its permission
// bits; links are not followed.
inline std::map<std::string, unsigned> fileModesUnder(const std::filesystem::path &folder)
{
    std::map<std::string, unsigned> modes;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) == 0)
            modes[std::filesystem::relative(entry.path(), folder).string()] = info.st_mode & 0777;
    }
    return modes;
}

} // namespace veltrana::test
