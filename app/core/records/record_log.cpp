/*
 * Resolves the logger on every call: the installed one if set, otherwise the shared one.
 */
#include "app/core/records/record_log.h"

#include "app/core/logging/shared_logger.h"

#include <utility>

namespace veltrana::records {
namespace {

std::shared_ptr<spdlog::logger> &installedLogger()
{
    static std::shared_ptr<spdlog::logger> logger;
    return logger;
}

} // namespace

spdlog::logger &recordLogger()
{
    if (const auto &logger = installedLogger())
        return *logger;
    return *sharedLogger();
}

void setRecordLogger(std::shared_ptr<spdlog::logger> logger)
{
    // Drops the hold on the previous logger, so don't keep recordLogger() references across this.
    installedLogger() = std::move(logger);
}

} // namespace veltrana::records
