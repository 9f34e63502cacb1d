#pragma once

// Where a remote session keeps its refresh token between runs of the App.
//
// KeychainRefreshTokenStore uses the system keychain (QtKeychain: the Secret Service on
// Linux). When no keychain answers (no secret service running, a locked or refused one),
// it falls back to FileRefreshTokenStore: a file readable by the user only (0600) in the
// App's data folder. Neither ever logs the token. Main thread only.

#include "backend/client/remote/remote_auth_session.h"
#include "lib/async/alive_token.h"

#include <QString>

#include <filesystem>
#include <memory>

namespace veltrana::backend {

class FileRefreshTokenStore final : public RefreshTokenStore
{
public:
    explicit FileRefreshTokenStore(std::filesystem::path file);

    QCoro::Task<std::optional<std::string>> load() override;
    // Writes a new file with mode 0600 and renames it over the old one; throws
    // BackendError(internal) when the folder is not writable.
    QCoro::Task<> save(std::string refreshToken) override;
    QCoro::Task<> clear() override;

    const std::filesystem::path &file() const { return _file; }

private:
    std::filesystem::path _file;
};

class KeychainRefreshTokenStore final : public RefreshTokenStore
{
public:
    // `service` and `account` name the keychain entry; `fallback` is used when the
    // keychain does not answer.
    KeychainRefreshTokenStore(QString service, QString account, std::unique_ptr<RefreshTokenStore> fallback);

    QCoro::Task<std::optional<std::string>> load() override;
    QCoro::Task<> save(std::string refreshToken) override;
    QCoro::Task<> clear() override;

private:
    QString _service;
    QString _account;
    std::unique_ptr<RefreshTokenStore> _fallback;
    bool _keychainWorks = true;
    async::AliveToken _alive;
};

// The keychain entry "veltrana" / "refresh-token:<backend url>", falling back to the file
// "<dataFolder>/session-token" (one entry per backend, so switching backends signs out).
std::unique_ptr<RefreshTokenStore> defaultRefreshTokenStore(const std::filesystem::path &dataFolder,
                                                            const QString &backendUrl);

} // namespace veltrana::backend
