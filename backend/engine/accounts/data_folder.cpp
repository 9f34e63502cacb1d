#include "backend/engine/accounts/data_folder.h"

#include "backend/common/errors.h"
#include "lib/support/private_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace veltrana::backend {

std::filesystem::path defaultDataFolder()
{
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "veltrana-backend";
    const char *home = std::getenv("HOME");
    if (!home || !*home)
        throw BackendError(ErrorCode::FailedPrecondition, "neither XDG_DATA_HOME nor HOME is set; pass a data folder");
    return std::filesystem::path(home) / ".local" / "share" / "veltrana-backend";
}

void ensureDataFolder(const std::filesystem::path &folder)
{
    // An existing folder is left as it is: requirePrivateDataFolder() says how to mend a wide one.
    std::error_code error;
    if (!std::filesystem::exists(folder, error) && support::makePrivateFolder(folder))
        throw BackendError(ErrorCode::FailedPrecondition, "cannot create the data folder " + folder.string());
    if (!std::filesystem::is_directory(folder))
        throw BackendError(ErrorCode::FailedPrecondition, "the data folder " + folder.string() + " is not a folder");
}

void requirePrivateDataFolder(const std::filesystem::path &folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw BackendError(ErrorCode::FailedPrecondition, "the data folder " + folder.string() + " is not a folder");
    // Searchable is as open as readable: the files' names are known, and a database left
    // readable by an older version is then read by anyone (a folder of mode 0711).
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        throw BackendError(ErrorCode::FailedPrecondition, "the data folder " + folder.string() + " is open to other users (mode "
                                 + mode + "); make it private first: chmod 700 '" + folder.string() + "'");
    }
}

void makeCreatedFilesPrivate()
{
    ::umask(077);
}

} // namespace veltrana::backend
