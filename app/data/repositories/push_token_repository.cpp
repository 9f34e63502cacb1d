/*
 * Keeps the backend's record of this device's push token in step with the messaging client.
 * Registration and token renewals both end in _write, which replaces the previous token's document
 * and then remembers the new token in the preferences; unregistering undoes this. The coroutines
 * can be suspended while the repository is destroyed, so each holds a weak pointer to _alive and
 * checks it after a wait before touching members.
 */
#include "app/data/repositories/push_token_repository.h"

#include "app/core/logging/shared_logger.h"
#include "app/core/services/veltrana_device_info.h"
#include "app/data/typed_documents.h"
#include "lib/async/spawn.h"

#include <QSettings>

namespace veltrana {

PushTokenRepository::PushTokenRepository(backend::Database &database, backend::Messaging &messaging,
                                         QSettings &preferences, std::shared_ptr<spdlog::logger> logger)
    : _database(database), _messaging(messaging), _preferences(preferences), _logger(std::move(logger))
{
}

// The waiting coroutines test whether _alive has expired, not the flag's value, so no other
// lasting owner of that pointer may be added.
PushTokenRepository::~PushTokenRepository()
{
    *_alive = false;
    if (_refreshes)
        _refreshes->cancel();
}

backend::DocumentReference PushTokenRepository::_registration(const QString &uid, const std::string &token) const
{
    return _database.collection("users").doc(uid.toStdString()).collection("messagingTokens").doc(token);
}

QCoro::Task<> PushTokenRepository::registerDevice(QString uid)
{
    _uid = uid;
    // One subscription serves all calls. A second registerDevice only changes _uid, which the
    // callback reads at each renewal, so renewals follow the latest user.
    if (!_refreshes) {
        std::weak_ptr<bool> alive = _alive;
        _refreshes = _messaging.onTokenRefresh().listen(
            [this, alive](const std::string &token) {
                // The order matters: _uid may be read only once the object is known to exist. It
                // is empty after unregister.
                if (!alive.lock() || !_uid)
                    return;
                async::spawn(_write(*_uid, token), "PushTokenRepository.onTokenRefresh");
            },
            [logger = _logger](std::exception_ptr error) {
                logFailure(*logger, "PushTokenRepository.onTokenRefresh error", error);
            });
    }
    std::weak_ptr<bool> alive = _alive;
    std::optional<std::string> token;
    try {
        token = co_await _messaging.getToken();
    } catch (...) {
        if (alive.lock())
            logFailure(*_logger, "PushTokenRepository.getToken error", std::current_exception());
        co_return;
    }
    if (!alive.lock())
        co_return;
    if (!token || token->empty()) {
        _logger->warn("PushTokenRepository: FCM returned no token — this device will not receive push. On web this "
                      "means the VAPID key is missing or wrong.");
        co_return;
    }
    // The local uid is used here, not _uid, which may have changed during the wait.
    std::string value = *token;
    co_await _write(uid, std::move(value));
}

QCoro::Task<> PushTokenRepository::_write(QString uid, std::string token)
{
    std::weak_ptr<bool> alive = _alive;
    try {
        const QString previous = _preferences.value(QString::fromLatin1(kLastRegisteredTokenKey)).toString();
        // With "A" stored and "B" arriving, messagingTokens/A is deleted, messagingTokens/B is
        // written and "B" is stored. When "B" arrives again, the deletion is skipped and its
        // document is just rewritten.
        if (!previous.isEmpty() && previous.toStdString() != token) {
            const auto stale = _registration(uid, previous.toStdString());
            co_await _database.deleteDocument(stale);
            if (!alive.lock())
                co_return;
        }
        backend::Map data{{"token", backend::Value(token)},
                          {"platform", backend::Value(kPlatformName)}};
        backend::SetOptions options = backend::SetOptions{}.withFieldValues(
            {{backend::FieldPath("updatedAt"), backend::FieldValue::serverTimestamp()}});
        const auto reference = _registration(uid, token);
        co_await _database.set(reference, std::move(data), std::move(options));
        if (!alive.lock())
            co_return;
        // Stored last, so after a failed write the preferences still name the earlier token.
        _preferences.setValue(QString::fromLatin1(kLastRegisteredTokenKey), QString::fromStdString(token));
    } catch (...) {
        if (alive.lock())
            logFailure(*_logger, "PushTokenRepository.write error", std::current_exception());
    }
}

QCoro::Task<> PushTokenRepository::unregister()
{
    // Both values are taken before the state is cleared. Clearing comes before the first wait, so
    // a renewal during the deletion cannot register the device again.
    const std::optional<QString> uid = _uid;
    const QString token = _preferences.value(QString::fromLatin1(kLastRegisteredTokenKey)).toString();
    _uid.reset();
    if (_refreshes) {
        _refreshes->cancel();
        _refreshes.reset();
    }
    if (!uid || token.isEmpty())
        co_return;
    std::weak_ptr<bool> alive = _alive;
    try {
        const auto reference = _registration(*uid, token.toStdString());
        co_await _database.deleteDocument(reference);
        if (!alive.lock())
            co_return;
        // Reached only when the deletion succeeded; a failure keeps the stored token.
        _preferences.remove(QString::fromLatin1(kLastRegisteredTokenKey));
    } catch (...) {
        if (alive.lock())
            logFailure(*_logger, "PushTokenRepository.unregister error", std::current_exception());
    }
}

} // namespace veltrana
