#pragma once

// The printer of the shared logger: every event becomes a box drawn with box-drawing
// characters, one level emoji before each message line, no time stamp.
//
//   ┌──────── (120 characters)
//   │ error text                    only for events with an error
//   ├┄┄┄┄┄┄┄┄
//   │ stack or context line         up to 8, only for events with an error
//   ├┄┄┄┄┄┄┄┄
//   │ ⛔ message
//   └────────
//
// Colours (ANSI, by level) are on exactly when standard output is a terminal.

#include "app/core/logging/log_event.h"

#include <string>
#include <vector>

namespace veltrana {

class VeltranaLogPrinter
{
public:
    struct Options
    {
        int methodCount = 0;      // stack lines for events without an error
        int errorMethodCount = 8; // stack lines for events with an error
        int lineLength = 120;
        bool colors = false;
        bool printEmojis = true;
    };

    // The shared logger's settings; colours when standard output is a terminal.
    VeltranaLogPrinter();
    explicit VeltranaLogPrinter(Options options);

    // Formats one event (of any level; filtering is not the printer's job) into lines
    // without line ends.
    std::vector<std::string> log(const LogEvent &event) const;

    const Options &options() const { return _options; }

    static const char *emojiFor(LogLevel level);

private:
    Options _options;
    std::string _topBorder;
    std::string _middleBorder;
    std::string _bottomBorder;
};

} // namespace veltrana
