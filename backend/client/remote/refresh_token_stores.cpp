/*
 * Keeps one secret text between runs, in the system keychain where that works and otherwise in a
 * private file. The keychain store owns a second store and turns to it when the keychain gives no
 * usable text or a write does not succeed. A flag shared by load, save and clear remembers that
 * the keychain has failed, so later calls of the same object go straight to the fallback. Each
 * keychain call may suspend, so the object's liveness is checked before its members are used
 * again.
 */
#include "backend/client/remote/refresh_token_stores.h"

#include "lib/keychain/keychain.h"
#include "lib/support/private_file.h"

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
    // Reads up to the newline that save() appends: "abc" is stored as "abc\n" and comes back as
    // "abc". An empty first line counts as no token.
    std::getline(in, token);
    if (token.empty())
        co_return std::nullopt;
    co_return token;
}

QCoro::Task<> FileRefreshTokenStore::save(std::string refreshToken)
{
    refreshToken += '\n';
    // The folder has to exist before the file can be written, and || stops at the first step that
    // reports an error.
    if (support::makePrivateFolder(_file.parent_path()) || support::writePrivateFile(_file, refreshToken))
        throw BackendError(ErrorCode::Internal, "Cannot write the session file in " + _file.parent_path().string());
    co_return;
}

QCoro::Task<> FileRefreshTokenStore::clear()
{
    std::error_code ignored;
    // The error_code overload does not throw, so clearing when there is no file succeeds quietly.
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
        const auto alive = _alive.guard();
        auto read = keychain::read(_service, _account);
        const keychain::ReadResult result = co_await std::move(read);
        if (!alive)
            co_return std::nullopt;
        if (result.outcome == keychain::Outcome::Done && !result.text.isEmpty())
            co_return result.text.toStdString();
        // Other outcomes without a text also go on to the fallback, but leave the keychain in use
        // for the next call.
        if (result.outcome == keychain::Outcome::Unavailable)
            _keychainWorks = false;
    }
    // A token saved while the keychain was away is in the fallback.
    auto load = _fallback->load();
    co_return co_await std::move(load);
}

QCoro::Task<> KeychainRefreshTokenStore::save(std::string refreshToken)
{
    if (_keychainWorks) {
        const auto alive = _alive.guard();
        auto write = keychain::write(_service, _account, QString::fromStdString(refreshToken));
        const keychain::Outcome outcome = co_await std::move(write);
        if (!alive)
            co_return;
        if (outcome == keychain::Outcome::Done) {
            auto clear = _fallback->clear(); // no stale copy outside the keychain
            co_await std::move(clear);
            co_return;
        }
        // Any outcome but Done ends the use of the keychain here. load() then skips it, so an
        // older entry there cannot hide the token saved below.
        _keychainWorks = false;
    }
    // The token is still whole at this point, because the keychain was given a converted copy.
    auto save = _fallback->save(std::move(refreshToken));
    co_await std::move(save);
}

QCoro::Task<> KeychainRefreshTokenStore::clear()
{
    if (_keychainWorks) {
        const auto alive = _alive.guard();
        auto remove = keychain::remove(_service, _account);
        co_await std::move(remove);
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
