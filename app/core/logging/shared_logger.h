#pragma once

// The App's one shared logger and the helper every repository and store uses to log a
// failure.
//
// The shared logger is an spdlog logger whose sink drops events VeltranaLogFilter
// refuses and prints the rest through VeltranaLogPrinter to standard output. It is the one
// way out for everything the App prints: the failures stores and repositories log, what the
// record converters cannot read, the errors nobody handled (UncaughtErrorTrackingService)
// and, once the App's entry made it spdlog's default logger, what the lower layers (lib/,
// backend/), which cannot include app/, log through spdlog's free functions.
//
// Secrets never reach the log: callers pass no tokens, passwords, webhook URLs, OAuth
// codes or download-URL tokens in messages, error texts or context, not even at levels
// the filter drops. Describe the operation and the record ids instead.

#include "app/core/logging/log_event.h"
#include "app/core/logging/veltrana_log_filter.h"
#include "app/core/logging/veltrana_log_printer.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace veltrana {

// Receives each printed line (without its line end).
using LogOutput = std::function<void(const std::string &line)>;

// The sink of the shared logger. Thread-safe (spdlog's mutex sink).
class VeltranaLogSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    // Prints to standard output.
    VeltranaLogSink();
    VeltranaLogSink(VeltranaLogPrinter printer, LogOutput output);

protected:
    void sink_it_(const spdlog::details::log_msg &message) override;
    void flush_() override;

private:
    VeltranaLogFilter _filter;
    VeltranaLogPrinter _printer;
    LogOutput _output;
};

// The one way to the App's logger: on the main thread the logger registered in sl() (the
// dependency manager registers this process's logger there; a test may register a capture),
// else, and on any other thread, this process's own logger, created on first use (main thread
// first, please).
std::shared_ptr<spdlog::logger> sharedLogger();

// Where this process's own logger prints its lines: standard output, unless a test replaced
// it (an empty output restores it). Any thread.
void setProcessLogOutput(LogOutput output);

// Makes this process's own logger spdlog's default logger (the App's entry does, first thing).
void makeSharedLoggerTheDefault();

// A logger built like the shared one but writing to output (tests, diagnostics).
std::shared_ptr<spdlog::logger> makeVeltranaLogger(VeltranaLogPrinter printer, LogOutput output);

LogLevel toLogLevel(spdlog::level::level_enum level);

// Logs an event that carries an error: the message, the error's text and up to eight
// stack or context lines (the printer's limit).
void logWithError(spdlog::logger &logger, LogLevel level, std::string_view message, std::string_view errorText,
                  const std::vector<std::string> &contextLines);

// Logs a failed operation at error level. tag is "ClassName.operation error"; context
// (optional, one or more lines) says what was being done, e.g. "workspaceId: w1".
void logFailure(spdlog::logger &logger, std::string_view tag, std::exception_ptr error, std::string_view context = {});
void logFailure(spdlog::logger &logger, std::string_view tag, const std::exception &error,
                std::string_view context = {});
// The same through sharedLogger().
void logFailure(std::string_view tag, std::exception_ptr error, std::string_view context = {});
void logFailure(std::string_view tag, const std::exception &error, std::string_view context = {});

} // namespace veltrana
