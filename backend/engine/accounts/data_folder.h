#pragma once

// The backend's data folder: where the account and object databases, the stored objects
// and the token signing key live. The backend and veltrana-admin open the same folder.

#include <filesystem>

namespace veltrana::backend {

// $XDG_DATA_HOME/veltrana-backend, or ~/.local/share/veltrana-backend.
std::filesystem::path defaultDataFolder();

// Creates the folder (mode 0700) when missing.
void ensureDataFolder(const std::filesystem::path &folder);

// Throws std::runtime_error, with a message saying how to mend it, when other users may
// read, write or search the folder (any group or other permission), since it holds the
// databases and the token signing key.
void requirePrivateDataFolder(const std::filesystem::path &folder);

// Makes every file and folder this process creates from now on private to its user
// (umask 077). The backend's programs call it first thing.
void makeCreatedFilesPrivate();

inline std::filesystem::path accountsDatabasePath(const std::filesystem::path &folder)
{
    return folder / "accounts.sqlite";
}
inline std::filesystem::path signingKeyPath(const std::filesystem::path &folder)
{
    return folder / "token-signing.key";
}

} // namespace veltrana::backend

namespace veltrana::backend {

inline std::filesystem::path documentsDatabasePath(const std::filesystem::path &folder)
{
    return folder / "documents.sqlite";
}
inline std::filesystem::path objectsDatabasePath(const std::filesystem::path &folder)
{
    return folder / "objects.sqlite";
}

} // namespace veltrana::backend
