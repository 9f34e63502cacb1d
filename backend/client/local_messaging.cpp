/*
 * Issues a random device token on first request and keeps it in memory until it is deleted. A
 * change of token is told to onTokenChanged, and replacements also go to the refresh stream.
 */
#include "backend/client/local_messaging.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace veltrana::backend {

namespace {

// 32 random bytes as base64url text, like the tokens a push service hands out.
std::string newDeviceToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    // The 32 bytes become 43 characters, as the one padding sign is left out.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

} // namespace

LocalMessaging::LocalMessaging() = default;

QCoro::Task<AuthorizationStatus> LocalMessaging::requestPermission()
{
    co_return AuthorizationStatus::authorized;
}

QCoro::Task<std::optional<std::string>> LocalMessaging::getToken()
{
    if (!_token) {
        _token = newDeviceToken();
        // The first token is only returned and passed to the callback; one issued after
        // deleteToken() is also a refresh.
        if (_issuedBefore)
            _refreshes.publish(*_token);
        _issuedBefore = true;
        if (onTokenChanged)
            onTokenChanged(*_token);
    }
    co_return std::optional<std::string>(_token); // a copy: co_return moves from lvalues
}

QCoro::Task<> LocalMessaging::deleteToken()
{
    // _issuedBefore stays set, which makes the next token count as a refresh.
    _token.reset();
    if (onTokenChanged)
        onTokenChanged(std::string());
    co_return;
}

async::Stream<std::string> LocalMessaging::onTokenRefresh()
{
    return _refreshes.stream();
}

} // namespace veltrana::backend
