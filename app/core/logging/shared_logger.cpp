/*
 * Turns log calls into printed boxes: a call on an spdlog logger reaches the sink, which filters
 * the event, has the printer format it and hands each line to an output function. Error text and
 * context lines do not fit in spdlog's message, so they travel beside it in a thread-local pointer
 * that is set only while the call runs. The process's own logger is built once and looks up its
 * output for each line, so replacing the output also affects a logger already in use.
 */
#include "app/core/logging/shared_logger.h"

#include "app/core/locator/sl.h"

#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QThread>

#include <spdlog/spdlog.h>

#include <cstdio>

namespace veltrana {

namespace {

// The error details of the event being logged on this thread. spdlog carries only a
// text payload, so logWithError() hands the rest to our sink this way; the logger is
// synchronous, so the sink runs inside the call that set it.
struct ErrorDetails
{
    std::string errorText;
    // Borrowed, not copied: the caller's vector has to outlive the log call.
    const std::vector<std::string> *contextLines = nullptr;
};
thread_local const ErrorDetails *tErrorDetails = nullptr;

// Publishes the details for one log call and puts the previous pointer back on destruction, so
// nested scopes unwind correctly and a later plain log call on this thread does not pick up stale
// error text.
class ErrorDetailsScope
{
public:
    explicit ErrorDetailsScope(const ErrorDetails &details) : _previous(std::exchange(tErrorDetails, &details)) {}
    ErrorDetailsScope(const ErrorDetailsScope &) = delete;
    ErrorDetailsScope &operator=(const ErrorDetailsScope &) = delete;
    ~ErrorDetailsScope() { tErrorDetails = _previous; }

private:
    const ErrorDetails *_previous;
};

spdlog::level::level_enum toSpdlog(LogLevel level)
{
    switch (level) {
    case LogLevel::trace:
        return spdlog::level::trace;
    case LogLevel::debug:
        return spdlog::level::debug;
    case LogLevel::info:
        return spdlog::level::info;
    case LogLevel::warning:
        return spdlog::level::warn;
    case LogLevel::error:
        return spdlog::level::err;
    case LogLevel::fatal:
        return spdlog::level::critical;
    }
    // Reached only by a value outside the enum; it is then logged as an error, which the filter
    // lets through.
    return spdlog::level::err;
}

// Cuts the context at each line feed. Inner blank lines stay, but a final line feed adds no empty
// line: "a\n\nb\n" gives "a", "" and "b", and empty context gives no lines.
std::vector<std::string> splitContext(std::string_view context)
{
    std::vector<std::string> lines;
    while (!context.empty()) {
        const auto end = context.find('\n');
        lines.emplace_back(context.substr(0, end));
        if (end == std::string_view::npos)
            break;
        context.remove_prefix(end + 1);
    }
    return lines;
}

void writeToStdout(const std::string &line)
{
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// The output of the process's own logger, replaceable by tests.
struct ProcessOutput
{
    std::mutex mutex;
    LogOutput output;
};

ProcessOutput &processOutput()
{
    static ProcessOutput instance;
    return instance;
}

void writeToProcessOutput(const std::string &line)
{
    // The lock is held while the output runs, so a replaced output is no longer in use once
    // setProcessLogOutput() returns. An output must not call setProcessLogOutput() itself, as the
    // mutex is not recursive.
    auto &process = processOutput();
    const std::lock_guard lock(process.mutex);
    if (process.output)
        process.output(line);
    else
        writeToStdout(line);
}

std::shared_ptr<spdlog::logger> processLogger()
{
    // Built on first use, and the printer checks for a terminal at that moment, so the choice of
    // colours then stays fixed for the life of the process.
    static const std::shared_ptr<spdlog::logger> logger =
        makeVeltranaLogger(VeltranaLogPrinter(), writeToProcessOutput);
    return logger;
}

} // namespace

LogLevel toLogLevel(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::trace:
        return LogLevel::trace;
    case spdlog::level::debug:
        return LogLevel::debug;
    case spdlog::level::info:
        return LogLevel::info;
    case spdlog::level::warn:
        return LogLevel::warning;
    case spdlog::level::err:
        return LogLevel::error;
    case spdlog::level::critical:
        return LogLevel::fatal;
    // off has no counterpart among our levels; the sink drops such messages before it converts the
    // level.
    default:
        return LogLevel::fatal;
    }
}

VeltranaLogSink::VeltranaLogSink() : VeltranaLogSink(VeltranaLogPrinter(), writeToStdout) {}

VeltranaLogSink::VeltranaLogSink(VeltranaLogPrinter printer, LogOutput output)
    : _printer(std::move(printer)), _output(std::move(output))
{
}

// Runs under the base sink's mutex, so the lines of one event stay together. An output that logs
// to the same logger would block on that mutex.
void VeltranaLogSink::sink_it_(const spdlog::details::log_msg &message)
{
    if (message.level == spdlog::level::off)
        return;
    LogEvent event;
    event.level = toLogLevel(message.level);
    if (!_filter.shouldLog(event.level))
        return;
    event.message.assign(message.payload.data(), message.payload.size());
    // Set only when this call came through logWithError(); plain spdlog calls leave the event
    // without an error, and the printer then uses its other stack limit.
    if (tErrorDetails) {
        event.error = tErrorDetails->errorText;
        if (tErrorDetails->contextLines)
            event.stackLines = *tErrorDetails->contextLines;
    }
    for (const auto &line : _printer.log(event))
        _output(line);
}

void VeltranaLogSink::flush_()
{
    std::fflush(stdout);
}

std::shared_ptr<spdlog::logger> makeVeltranaLogger(VeltranaLogPrinter printer, LogOutput output)
{
    auto logger = std::make_shared<spdlog::logger>(
        "veltrana", std::make_shared<VeltranaLogSink>(std::move(printer), std::move(output)));
    // The sink's filter decides what is printed; the logger lets everything through to it.
    logger->set_level(spdlog::level::trace);
    // The filter passes nothing below warning, so each printed event is also flushed.
    logger->flush_on(spdlog::level::warn);
    return logger;
}

void setProcessLogOutput(LogOutput output)
{
    auto &process = processOutput();
    const std::lock_guard lock(process.mutex);
    process.output = std::move(output);
}

void makeSharedLoggerTheDefault()
{
    // Uses the process's own logger, not the one registered in the locator, so spdlog's free
    // functions do not follow a logger registered there.
    spdlog::set_default_logger(processLogger());
}

std::shared_ptr<spdlog::logger> sharedLogger()
{
    // The locator belongs to the main thread; another thread takes the process's own.
    const auto *app = QCoreApplication::instance();
    // Before the application object exists there is no thread to compare with, so the caller
    // counts as the main thread.
    const bool mainThread = !app || QThread::currentThread() == app->thread();
    // The order matters: the thread check and slAlive() short-circuit, so sl() is not touched from
    // another thread or when the locator is not alive.
    if (mainThread && slAlive() && sl().isRegistered<spdlog::logger>())
        return sl().getShared<spdlog::logger>();
    return processLogger();
}

void logWithError(spdlog::logger &logger, LogLevel level, std::string_view message, std::string_view errorText,
                  const std::vector<std::string> &contextLines)
{
    const ErrorDetails details{std::string(errorText), &contextLines};
    // Declared after details and so destroyed before it, which keeps the thread-local pointer from
    // outliving what it points to.
    ErrorDetailsScope scope(details);
    // The message goes in as an argument, not as the format string, so braces in it are printed as
    // they are.
    logger.log(toSpdlog(level), "{}", message);
}

void logFailure(spdlog::logger &logger, std::string_view tag, std::exception_ptr error, std::string_view context)
{
    logWithError(logger, LogLevel::error, tag, async::describeException(error), splitContext(context));
}

void logFailure(spdlog::logger &logger, std::string_view tag, const std::exception &error, std::string_view context)
{
    logWithError(logger, LogLevel::error, tag, error.what(), splitContext(context));
}

void logFailure(std::string_view tag, std::exception_ptr error, std::string_view context)
{
    // The temporary shared_ptr lives until the full call ends, which keeps the logger alive while
    // it writes.
    logFailure(*sharedLogger(), tag, std::move(error), context);
}

void logFailure(std::string_view tag, const std::exception &error, std::string_view context)
{
    logFailure(*sharedLogger(), tag, error, context);
}

} // namespace veltrana
