#pragma once

// This installation's push registration: users/{uid}/messagingTokens/{token}, written whole
// as {"token", "platform": kPlatformName ("Linux"), "updatedAt": server time}, so that the backend can
// address pushes to this device (a desktop connected to the backend with that token
// receives them). The token comes from the Messaging client; the last one written is
// kept in the preferences under "push.lastRegisteredToken".
//
//   register(uid)   remembers uid, follows the Messaging client's token renewals (each
//                   renewal re-registers while a uid is remembered), then writes the
//                   registration of the current token, replacing (deleting first) the
//                   registration of an earlier token.
//   unregister()    forgets the uid, stops following renewals, deletes the registration
//                   and the stored token.
//
// This platform's Messaging client issues its token at once; there is no second platform
// token to wait for before asking, so register() does not wait.
//
// Never fails: every failure is logged ("PushTokenRepository.getToken error",
// "PushTokenRepository.write error", "PushTokenRepository.unregister error",
// "PushTokenRepository.onTokenRefresh error") and swallowed.
//
// The Database, Messaging client and preferences must outlive the repository. Main thread only.

#include "backend/client/database.h"
#include "backend/client/messaging.h"
#include "lib/async/stream.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <string>

class QSettings;

namespace spdlog {
class logger;
}

namespace veltrana {

inline constexpr const char *kLastRegisteredTokenKey = "push.lastRegisteredToken";

class PushTokenRepository
{
public:
    PushTokenRepository(backend::Database &database, backend::Messaging &messaging, QSettings &preferences,
                        std::shared_ptr<spdlog::logger> logger);
    ~PushTokenRepository();

    QCoro::Task<> registerDevice(QString uid);
    QCoro::Task<> unregister();

private:
    QCoro::Task<> _write(QString uid, std::string token);
    backend::DocumentReference _registration(const QString &uid, const std::string &token) const;

    backend::Database &_database;
    backend::Messaging &_messaging;
    QSettings &_preferences;
    std::shared_ptr<spdlog::logger> _logger;
    std::optional<QString> _uid;
    std::optional<async::Subscription> _refreshes;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace veltrana
