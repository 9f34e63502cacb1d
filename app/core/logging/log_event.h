#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltrana {

// The levels of the shared logger, least severe first.
enum class LogLevel { trace, debug, info, warning, error, fatal };

// One thing to log. error is the text of the error the event carries (if any);
// stackLines are its call-stack or context lines, printed only for events with an error.
struct LogEvent
{
    LogLevel level = LogLevel::info;
    std::string message;
    std::optional<std::string> error;
    std::vector<std::string> stackLines;
};

} // namespace veltrana
