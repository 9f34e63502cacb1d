#include "backend/client/remote/refresh_token_stores.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace veltrana::backend {

FileRefreshTokenStore::FileRefreshTokenStore(std::filesystem::path file)
    : _file(std::move(file))
{
}

QCoro::Task<std::optional<std::string>> FileRefreshTokenStore::load()
{
    std::ifstream in(_file, std::ios::binary);
    if (!in)
        co_return std::nullopt;
    std::string token;
    std::getline(in, token);
    if (token.empty())
        co_return std::nullopt;
    co_return token;
}

QCoro::Task<> FileRefreshTokenStore::save(std::string refreshToken)
{
    std::error_code ignored;
    std::filesystem::create_directories(_file.parent_path(), ignored);
    const std::string temp = _file.string() + ".new";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw BackendError(ErrorCode::Internal, "Cannot write the session file in " + _file.parent_path().string());
    ::fchmod(fd, 0600); // also when the file existed with a wider mode
    refreshToken += '\n';
    const bool written = ::write(fd, refreshToken.data(), refreshToken.size()) == ssize_t(refreshToken.size())
        && ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temp.c_str(), _file.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw BackendError(ErrorCode::Internal, "Cannot write the session file in " + _file.parent_path().string());
    }
    co_return;
}

QCoro::Task<> FileRefreshTokenStore::clear()
{
    std::error_code ignored;
    std::filesystem::remove(_file, ignored);
    co_return;
}

KeychainRefreshTokenStore::KeychainRefreshTokenStore(QString service, QString account,
                                                     std::unique_ptr<RefreshTokenStore> fallback)
    : _service(std::move(service))
    , _account(std::move(account))
    , _fallback(std::move(fallback))
{
}

QCoro::Task<std::optional<std::string>> KeychainRefreshTokenStore::load()
{
    if (_keychainWorks) {
        auto job = std::make_unique<QKeychain::ReadPasswordJob>(_service);
        job->setAutoDelete(false);
        job->setKey(_account);
        job->start();
        const auto alive = _alive.guard();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (!alive)
            co_return std::nullopt;
        if (job->error() == QKeychain::NoError) {
            const std::string token = job->textData().toStdString();
            if (!token.empty())
                co_return token;
        } else if (job->error() != QKeychain::EntryNotFound) {
            _keychainWorks = false;
        }
    }
    // A token saved while the keychain was away is in the fallback.
    auto load = _fallback->load();
    co_return co_await std::move(load);
}

QCoro::Task<> KeychainRefreshTokenStore::save(std::string refreshToken)
{
    if (_keychainWorks) {
        auto job = std::make_unique<QKeychain::WritePasswordJob>(_service);
        job->setAutoDelete(false);
        job->setKey(_account);
        job->setTextData(QString::fromStdString(refreshToken));
        job->start();
        const auto alive = _alive.guard();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (!alive)
            co_return;
        if (job->error() == QKeychain::NoError) {
            auto clear = _fallback->clear(); // no stale copy outside the keychain
            co_await std::move(clear);
            co_return;
        }
        _keychainWorks = false;
    }
    auto save = _fallback->save(std::move(refreshToken));
    co_await std::move(save);
}

QCoro::Task<> KeychainRefreshTokenStore::clear()
{
    if (_keychainWorks) {
        auto job = std::make_unique<QKeychain::DeletePasswordJob>(_service);
        job->setAutoDelete(false);
        job->setKey(_account);
        job->start();
        const auto alive = _alive.guard();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (!alive)
            co_return;
    }
    auto clear = _fallback->clear();
    co_await std::move(clear);
}

std::unique_ptr<RefreshTokenStore> defaultRefreshTokenStore(const std::filesystem::path &dataFolder,
                                                            const QString &backendUrl)
{
    return std::make_unique<KeychainRefreshTokenStore>(
        QStringLiteral("veltrana"), QStringLiteral("refresh-token:") + backendUrl,
        std::make_unique<FileRefreshTokenStore>(dataFolder / "session-token"));
}

} // namespace veltrana::backend
