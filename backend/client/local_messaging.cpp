#include "backend/client/local_messaging.h"

#include "backend/engine/accounts/crypto_util.h"

namespace veltrana::backend {

LocalMessaging::LocalMessaging() = default;

QCoro::Task<AuthorizationStatus> LocalMessaging::requestPermission()
{
    co_return AuthorizationStatus::authorized;
}

QCoro::Task<std::optional<std::string>> LocalMessaging::getToken()
{
    if (!_token) {
        _token = crypto::randomToken(32);
        if (_issuedBefore)
            _refreshes.publish(*_token);
        _issuedBefore = true;
    }
    co_return std::optional<std::string>(_token); // a copy: co_return moves from lvalues
}

QCoro::Task<> LocalMessaging::deleteToken()
{
    _token.reset();
    co_return;
}

async::Stream<std::string> LocalMessaging::onTokenRefresh()
{
    return _refreshes.stream();
}

} // namespace veltrana::backend
