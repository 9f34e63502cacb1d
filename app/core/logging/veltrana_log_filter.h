#pragma once

#include "app/core/logging/log_event.h"

namespace veltrana {

// Decides which events the shared logger prints: warning, error and fatal pass; trace,
// debug and info are dropped in every build, whatever level the logger itself is set to.
class VeltranaLogFilter
{
public:
    bool shouldLog(LogLevel level) const { return level >= LogLevel::warning; }
};

} // namespace veltrana
