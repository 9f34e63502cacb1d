#pragma once

// The one log capture of the tests: a logger that keeps every event (all levels) with its
// level and message, and the lines the App's printer makes of the events its filter lets
// through (with the error text and context that logWithError and logFailure attach).
//   LogCapture            a logger to hand to the code under test (`capture.logger`)
//   RegisteredLogCapture  also registered in sl while it lives, so that sharedLogger() on
//                         the main thread is this one (stores, record converters)
//   ProcessLogCapture     the lines the process's own logger prints while it lives (what
//                         runs before anything is registered, other threads, spdlog's
//                         default logger once the App made it the shared one)

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltrana::test {

struct LoggedLine
{
    spdlog::level::level_enum level;
    std::string message;
};

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex>
{
public:
    std::vector<LoggedLine> lines;

protected:
    void sink_it_(const spdlog::details::log_msg &message) override
    {
        lines.push_back({message.level, std::string(message.payload.data(), message.payload.size())});
    }
    void flush_() override {}
};

struct LogCapture
{
    std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
    // What the App's printer printed, line by line.
    std::shared_ptr<std::vector<std::string>> printed = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<spdlog::logger> logger = [this] {
        VeltranaLogPrinter::Options options;
        options.colors = false;
        auto printer = std::make_shared<VeltranaLogSink>(
            VeltranaLogPrinter(options), [lines = printed](const std::string &line) { lines->push_back(line); });
        auto l = std::make_shared<spdlog::logger>("test", spdlog::sinks_init_list{sink, printer});
        l->set_level(spdlog::level::trace);
        return l;
    }();

    // Lines at the level whose message starts with prefix.
    std::size_t count(spdlog::level::level_enum level, const std::string &prefix = {}) const
    {
        return std::size_t(std::count_if(sink->lines.begin(), sink->lines.end(), [&](const LoggedLine &line) {
            return line.level == level && line.message.rfind(prefix, 0) == 0;
        }));
    }
    std::size_t total() const { return sink->lines.size(); }

    // The messages logged at `level` ("error", "warning", ...), or all of them.
    std::vector<std::string> lines(const std::string &level = {}) const
    {
        std::vector<std::string> out;
        for (const auto &line : sink->lines) {
            const auto name = spdlog::level::to_string_view(line.level);
            if (level.empty() || level == std::string(name.data(), name.size()))
                out.push_back(line.message);
        }
        return out;
    }
    std::size_t errorCount() const { return count(spdlog::level::err); }

    // Printed lines that contain text.
    int printedCount(const std::string &text) const
    {
        return int(std::count_if(printed->begin(), printed->end(),
                                 [&](const std::string &line) { return line.find(text) != std::string::npos; }));
    }
};

// Captures what the code under test logs, through the capture's logger registered in sl; sl
// is reset when it ends.
class RegisteredLogCapture : public LogCapture
{
public:
    RegisteredLogCapture() { sl().registerSingleton<spdlog::logger>(logger); }
    ~RegisteredLogCapture() { sl().resetForTests(); }
    RegisteredLogCapture(const RegisteredLogCapture &) = delete;
    RegisteredLogCapture &operator=(const RegisteredLogCapture &) = delete;
};

// The lines the process's own logger prints (through its filter and printer) while it lives,
// in place of standard output.
class ProcessLogCapture
{
public:
    ProcessLogCapture()
    {
        setProcessLogOutput([lines = _lines](const std::string &line) {
            const std::lock_guard lock(lines->mutex);
            lines->printed.push_back(line);
        });
    }
    ~ProcessLogCapture() { setProcessLogOutput({}); }
    ProcessLogCapture(const ProcessLogCapture &) = delete;
    ProcessLogCapture &operator=(const ProcessLogCapture &) = delete;

    std::vector<std::string> printed() const
    {
        const std::lock_guard lock(_lines->mutex);
        return _lines->printed;
    }
    // Printed lines that contain text.
    int printedCount(const std::string &text) const
    {
        const auto lines = printed();
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string &line) { return line.find(text) != std::string::npos; }));
    }

private:
    struct Lines
    {
        mutable std::mutex mutex;
        std::vector<std::string> printed;
    };
    std::shared_ptr<Lines> _lines = std::make_shared<Lines>();
};

} // namespace veltrana::test
