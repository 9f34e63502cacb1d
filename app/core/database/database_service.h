#pragma once

// The encrypted local database: a small, disposable cache of records on this device.
//
// Records live in tables named by a short text ("tAuthSession", "tOTPRequest"); each
// record is a map under a text key. Every operation runs on the main thread and may only
// be used after init() completed (the service locator hands the service out only then);
// before that it throws std::logic_error. Failures of get, insertOrUpdate and deleteAll
// reach the caller unchanged.

#include "backend/common/value.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <spdlog/logger.h>

#include <memory>
#include <optional>

namespace veltrana {

class DatabaseService
{
public:
    explicit DatabaseService(std::shared_ptr<spdlog::logger> logger) : logger(std::move(logger)) {}
    virtual ~DatabaseService() = default;

    std::shared_ptr<spdlog::logger> logger;

    // Opens the database. See SembastDatabaseService for the file's life cycle.
    virtual QCoro::Task<> init() = 0;

    // The record's map, or nothing when there is none.
    virtual QCoro::Task<std::optional<backend::Map>> get(QString table, QString key) = 0;

    // Writes a map with merge semantics: top-level entries present overwrite, entries
    // absent or null keep their stored value, a missing record is created.
    virtual QCoro::Task<> insertOrUpdate(QString table, QString key, backend::Map value) = 0;

    // Removes every record of the table.
    virtual QCoro::Task<> deleteAll(QString table) = 0;

    // Removes every record of every table and keeps the file. Two wipes never overlap.
    virtual QCoro::Task<> wipeDatabase() = 0;
};

} // namespace veltrana
