/*
 * Redirects the record converters' log into memory so that tests can count and read its lines.
 * Construction installs the logger, and destruction resets it.
 */
#pragma once

#include "app/core/records/record_log.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace veltrana::test {

// Captures what the record converters log while it is alive.
class LogCapture
{
public:
    // The buffer keeps the latest 64 messages, so counts cannot exceed that.
    LogCapture() : _sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64))
    {
        auto logger = std::make_shared<spdlog::logger>("records-test", _sink);
        logger->set_level(spdlog::level::trace);
        // Level and text, as in "error|message"; filtering by level depends on this form.
        logger->set_pattern("%l|%v");
        records::setRecordLogger(std::move(logger));
    }
    ~LogCapture() { records::setRecordLogger(nullptr); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    std::vector<std::string> lines() const
    {
        // Formatted lines carry a line ending, which is stripped for exact comparison.
        auto lines = _sink->last_formatted();
        for (auto &line : lines) {
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
        }
        return lines;
    }
    std::vector<std::string> lines(const std::string &level) const
    {
        std::vector<std::string> out;
        for (const auto &line : lines()) {
            // Matches only at the start, so "error|" inside a message does not count.
            if (line.rfind(level + "|", 0) == 0)
                out.push_back(line.substr(level.size() + 1));
        }
        return out;
    }
    std::size_t errorCount() const { return lines("error").size(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> _sink;
};

} // namespace veltrana::test
