#pragma once

// The local database on one SQLite file, every record encrypted with the record codec
// (encrypt_codec.h).
//
// init():
//  1. Reads the build number of the package information (1 when it does not parse) and
//     the preference "buildNumberWhenLastDatabaseOpened". When the preference is absent
//     or smaller than the build number, the file is deleted and the preference set to
//     the build number (only then is the preference written).
//  2. Opens the file (created when missing) and checks that it was written with this
//     codec: its codec marker and every record must decode. A file that cannot be opened
//     that way is logged, deleted and opened fresh in the same start, so a damaged cache
//     costs its contents but never the start; only a fresh file that cannot be opened
//     either makes init() fail.
//
// The password of the codec comes from the setting "localDatabase/password" of the
// preferences (kDefaultLocalDatabasePassword when unset). The file is readable by its
// owner only.
//
// Thread rules: main thread only. Only wipeDatabase() takes the wipe guard; reads and
// writes do not.

#include "app/core/database/database_service.h"
#include "app/core/database/encrypt_codec.h"
#include "app/core/services/package_info.h"

#include "lib/async/alive_token.h"
#include "lib/async/async_mutex.h"

#include <QSettings>

#include <memory>
#include <optional>

namespace veltrana::sqlite {
class Connection;
}

namespace veltrana {

inline constexpr const char *kBuildNumberWhenLastDatabaseOpened = "buildNumberWhenLastDatabaseOpened";
inline constexpr const char *kLocalDatabasePasswordSetting = "localDatabase/password";
inline constexpr const char *kDefaultLocalDatabasePassword = "quorbelfint";
inline constexpr const char *kLocalDatabaseFileName = "veltrana.db";

class SembastDatabaseService final : public DatabaseService
{
public:
    SembastDatabaseService(QString path, std::shared_ptr<spdlog::logger> logger,
                           std::shared_ptr<QSettings> preferences, PackageInfo packageInfo = PackageInfo::current());
    ~SembastDatabaseService() override;

    QCoro::Task<> init() override;
    QCoro::Task<std::optional<backend::Map>> get(QString table, QString key) override;
    QCoro::Task<> insertOrUpdate(QString table, QString key, backend::Map value) override;
    QCoro::Task<> deleteAll(QString table) override;
    QCoro::Task<> wipeDatabase() override;

    const QString &path() const { return _path; }
    // Always false: printed in the log when opening fails.
    static constexpr bool durable = false;

private:
    void _open(const SembastCodec &codec);
    void _close();
    sqlite::Connection &_requireOpen() const;

    async::AsyncMutex _wipeGuard;
    async::AliveToken _alive;
    QString _path;
    std::shared_ptr<QSettings> _preferences;
    PackageInfo _packageInfo;
    std::optional<SembastCodec> _codec;
    std::unique_ptr<sqlite::Connection> _db;
};

} // namespace veltrana
