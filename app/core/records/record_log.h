#pragma once

// The logger through which converters report data they could not read.
//
// By default this is spdlog's default logger; the application hands in its shared logger
// at start-up and tests hand in one that captures lines. Main thread only.

#include <spdlog/logger.h>

#include <memory>

namespace veltrana::records {

spdlog::logger &recordLogger();

// Passing nullptr returns to spdlog's default logger.
void setRecordLogger(std::shared_ptr<spdlog::logger> logger);

} // namespace veltrana::records
