/*
 * Looks the shared logger up afresh on each call and returns a reference that owns nothing.
 */
#include "app/core/logging/app_logger.h"

#include "app/core/logging/shared_logger.h"

namespace veltrana {

spdlog::logger &appLogger()
{
    return *sharedLogger();
}

} // namespace veltrana
