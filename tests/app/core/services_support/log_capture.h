#pragma once

// A logger for tests that keeps every event (all levels) with its level and message.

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
    std::shared_ptr<spdlog::logger> logger = [this] {
        auto l = std::make_shared<spdlog::logger>("test", sink);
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
};

} // namespace veltrana::test
