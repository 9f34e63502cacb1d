#pragma once

// The logger through which converters report data they could not read.
//
// By default this is the App's logger (sharedLogger()); a test may hand in one that captures
// lines. Main thread only.

#include <spdlog/logger.h>

#include <memory>

namespace veltrana::records {

spdlog::logger &recordLogger();

// Passing nullptr returns to sharedLogger().
void setRecordLogger(std::shared_ptr<spdlog::logger> logger);

} // namespace veltrana::records
