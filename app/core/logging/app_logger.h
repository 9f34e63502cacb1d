#pragma once

// The logger the App's code writes to: the one registered in sl() (the dependency manager
// registers the shared logger there; tests may register a capture), else the shared one.
// Main thread only.

#include <spdlog/logger.h>

namespace veltrana {

spdlog::logger &appLogger();

} // namespace veltrana
