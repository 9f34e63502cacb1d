#pragma once

// The logger the App's code writes to: sharedLogger() (shared_logger.h). Main thread only.

#include <spdlog/logger.h>

namespace veltrana {

spdlog::logger &appLogger();

} // namespace veltrana
