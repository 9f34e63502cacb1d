/*
 * Builds the box for one event as a list of lines. The three borders are computed once in the
 * constructor, and log() then stacks the error, the stack lines and the message between them,
 * painting each line separately. Formatting changes no member, so one printer can serve event
 * after event.
 */
#include "app/core/logging/veltrana_log_printer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace veltrana {

namespace {

// Takes a string rather than a char because the box characters occupy several bytes in UTF-8.
std::string repeat(std::string_view piece, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += piece;
    return text;
}

// Keeps empty pieces, so the result has at least one line: "" gives one empty line and "a\n" gives
// "a" and "". An event with an empty message therefore still gets a message line.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

// 256-colour foreground codes by level; debug stays uncoloured.
int colourFor(LogLevel level)
{
    switch (level) {
    case LogLevel::trace:
        return 244;
    case LogLevel::debug:
        return -1;
    case LogLevel::info:
        return 12;
    case LogLevel::warning:
        return 208;
    case LogLevel::error:
        return 196;
    case LogLevel::fatal:
        return 199;
    }
    // A negative code means no colour, as for debug.
    return -1;
}

bool stdoutIsTerminal()
{
    return ::isatty(::fileno(stdout)) == 1;
}

} // namespace

VeltranaLogPrinter::VeltranaLogPrinter()
    : VeltranaLogPrinter([] {
          Options options;
          options.colors = stdoutIsTerminal();
          return options;
      }())
{
}

VeltranaLogPrinter::VeltranaLogPrinter(Options options) : _options(options)
{
    // One column goes to the corner: a lineLength of 120 gives 119 dividers. Zero or a negative
    // length leaves the corner alone.
    const int dividers = std::max(_options.lineLength - 1, 0);
    _topBorder = "┌" + repeat("─", dividers);
    _middleBorder = "├" + repeat("┄", dividers);
    _bottomBorder = "└" + repeat("─", dividers);
}

const char *VeltranaLogPrinter::emojiFor(LogLevel level)
{
    switch (level) {
    case LogLevel::trace:
        return "";
    case LogLevel::debug:
        return "🐛";
    case LogLevel::info:
        return "💡";
    case LogLevel::warning:
        return "⚠️";
    case LogLevel::error:
        return "⛔";
    case LogLevel::fatal:
        return "👾";
    }
    return "";
}

std::vector<std::string> VeltranaLogPrinter::log(const LogEvent &event) const
{
    const int colour = _options.colors ? colourFor(event.level) : -1;
    auto paint = [colour](std::string line) {
        if (colour < 0)
            return line;
        // Each line carries its own colour start and reset, so colour does not run on into
        // whatever is printed next.
        return "\x1b[38;5;" + std::to_string(colour) + "m" + line + "\x1b[0m";
    };

    std::vector<std::string> out;
    out.push_back(paint(_topBorder));
    if (event.error) {
        for (const auto &line : splitLines(*event.error))
            out.push_back(paint("│ " + line));
        out.push_back(paint(_middleBorder));
    }
    const int stackLimit = event.error ? _options.errorMethodCount : _options.methodCount;
    // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number. With the default options, 12 stack lines on an event with an error are cut
    // to 8, and an event without one shows none.
    const auto stackCount = std::min<std::size_t>(event.stackLines.size(), static_cast<std::size_t>(std::max(stackLimit, 0)));
    if (stackCount > 0) {
        // Stack entries are not split here, so an entry containing a line feed would break the
        // box; callers pass single lines.
        for (std::size_t i = 0; i < stackCount; ++i)
            out.push_back(paint("│ " + event.stackLines[i]));
        out.push_back(paint(_middleBorder));
    }
    std::string emoji = _options.printEmojis ? emojiFor(event.level) : "";
    // The space belongs to the emoji, so trace lines, which have none, are not indented.
    if (!emoji.empty())
        emoji += ' ';
    for (const auto &line : splitLines(event.message))
        out.push_back(paint("│ " + emoji + line));
    out.push_back(paint(_bottomBorder));
    return out;
}

} // namespace veltrana
