/*
 * Fetches AppConfig from the locator on each call, so registration must precede it.
 */
#include "app/core/config/app_config.h"

#include "app/core/locator/sl.h"

namespace veltrana {

const AppConfig &appConfig()
{
    return sl().get<AppConfig>();
}

} // namespace veltrana
