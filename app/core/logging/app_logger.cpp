#include "app/core/logging/app_logger.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"

namespace veltrana {

spdlog::logger &appLogger()
{
    if (sl().isRegistered<spdlog::logger>())
        return sl().get<spdlog::logger>();
    return *sharedLogger();
}

} // namespace veltrana
