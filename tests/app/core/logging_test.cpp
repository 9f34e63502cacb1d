/*
 * Covers the path of a log event: the filter decides by level, the printer turns the event into
 * boxed lines, and the logger from makeVeltranaLogger passes each line to an output function. The
 * first tests call printer and filter directly; LoggerTest collects the lines of a whole logger,
 * and the last tests look at the shared one. Making the shared logger spdlog's default changes
 * state for the whole process, so that test puts the previous logger back.
 */
#include "app/core/logging/shared_logger.h"
#include "app/core/logging/veltrana_log_filter.h"
#include "app/core/logging/veltrana_log_printer.h"
#include "lib/async/spawn.h"
#include "tests/support/log_capture.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana {
namespace {

// Length in characters (code points), as a terminal counts box-drawing lines.
qsizetype characters(const std::string &line)
{
    // std::string::size() would count UTF-8 bytes, and a box-drawing character takes three of
    // them.
    return QString::fromStdString(line).toUcs4().size();
}

VeltranaLogPrinter plainPrinter()
{
    VeltranaLogPrinter::Options options;
    // Escape sequences would stand before the box characters and break the exact comparisons in
    // these tests.
    options.colors = false;
    return VeltranaLogPrinter(options);
}


bool startsWith(const std::string &text, const std::string &prefix)
{
    // Searching backwards from position 0 can only match at the very start, so the rest of the
    // text is not scanned.
    return text.rfind(prefix, 0) == 0;
}

TEST(VeltranaLogPrinterTest, OrdinaryEventIsABoxWithEmojiAndNoStackLines)
{
    const auto lines = plainPrinter().log({LogLevel::warning, "Disk almost full\nsecond line", std::nullopt,
                                           {"#0 ignored for events without an error"}});
    // Top border, one line for each of the two message lines, bottom border. The stack is dropped
    // because the event has no error.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(startsWith(lines[0], "┌─"));
    EXPECT_EQ(lines[1], "│ ⚠️ Disk almost full");
    EXPECT_EQ(lines[2], "│ ⚠️ second line");
    EXPECT_TRUE(startsWith(lines[3], "└─"));
    EXPECT_EQ(characters(lines[0]), 120);
    EXPECT_EQ(characters(lines[3]), 120);
}

TEST(VeltranaLogPrinterTest, ErrorEventShowsTheErrorAndAtMostEightStackLines)
{
    std::vector<std::string> stack;
    // Twelve frames against a limit of eight: #0 to #7 are printed at indexes 3 to 10, and the
    // divider follows at 11.
    for (int i = 0; i < 12; ++i)
        stack.push_back("#" + std::to_string(i) + " frame");
    const auto lines = plainPrinter().log({LogLevel::error, "WorkspaceRepository.fetch error", "timeout", stack});
    // top, error, divider, 8 stack lines, divider, message, bottom
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[1], "│ timeout");
    EXPECT_TRUE(startsWith(lines[2], "├┄"));
    EXPECT_EQ(characters(lines[2]), 120);
    EXPECT_EQ(lines[3], "│ #0 frame");
    EXPECT_EQ(lines[10], "│ #7 frame");
    EXPECT_TRUE(startsWith(lines[11], "├┄"));
    EXPECT_EQ(lines[12], "│ ⛔ WorkspaceRepository.fetch error");
    EXPECT_TRUE(startsWith(lines[13], "└"));
}

TEST(VeltranaLogPrinterTest, EmojiPerLevel)
{
    struct Case
    {
        LogLevel level;
        std::string line;
    };
    const std::vector<Case> cases = {
        {LogLevel::trace, "│ m"},    {LogLevel::debug, "│ 🐛 m"}, {LogLevel::info, "│ 💡 m"},
        {LogLevel::warning, "│ ⚠️ m"}, {LogLevel::error, "│ ⛔ m"}, {LogLevel::fatal, "│ 👾 m"},
    };
    // Index 1 is the message line, as index 0 is the top border. The trace level has no emoji, so
    // its text follows the bar directly.
    for (const auto &c : cases)
        EXPECT_EQ(plainPrinter().log({c.level, "m", std::nullopt, {}})[1], c.line);
}

TEST(VeltranaLogPrinterTest, ColoursWrapEveryLineWhenOn)
{
    VeltranaLogPrinter::Options options;
    options.colors = true;
    const auto lines = VeltranaLogPrinter(options).log({LogLevel::error, "m", std::nullopt, {}});
    for (const auto &line : lines) {
        EXPECT_TRUE(startsWith(line, "\x1b[38;5;196m")) << line;
        // The reset sequence is four bytes long: escape, bracket, 0 and m. Each line closes its
        // own colour, so nothing spills into the next one.
        EXPECT_EQ(line.substr(line.size() - 4), "\x1b[0m");
    }
    for (const auto &line : plainPrinter().log({LogLevel::error, "m", std::nullopt, {}}))
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

TEST(VeltranaLogFilterTest, OnlyWarningAndAbovePass)
{
    const VeltranaLogFilter filter;
    const std::vector<std::pair<LogLevel, bool>> cases = {
        {LogLevel::trace, false},  {LogLevel::debug, false}, {LogLevel::info, false},
        {LogLevel::warning, true}, {LogLevel::error, true},  {LogLevel::fatal, true},
    };
    for (const auto &[level, passes] : cases)
        EXPECT_EQ(filter.shouldLog(level), passes) << static_cast<int>(level);
}

class LoggerTest : public ::testing::Test
{
protected:
    std::vector<std::string> printed;
    // The output function captures this and fills printed, which is declared first so that it
    // exists before the logger and outlives it.
    std::shared_ptr<spdlog::logger> logger =
        makeVeltranaLogger(plainPrinter(), [this](const std::string &line) { printed.push_back(line); });

    std::vector<std::string> messageLines() const
    {
        std::vector<std::string> out;
        for (const auto &line : printed) {
            // Keeps content lines only: borders and dividers begin with other box characters.
            if (startsWith(line, "│ "))
                out.push_back(line);
        }
        return out;
    }
};

TEST_F(LoggerTest, TheFilterDropsLowLevelsWhateverTheLoggersLevel)
{
    // Opens the logger to every level, so whatever is missing afterwards was dropped by the
    // filter.
    logger->set_level(spdlog::level::trace);
    logger->trace("t");
    logger->debug("d");
    logger->info("i");
    logger->warn("w {}", 1);
    logger->error("e");
    logger->critical("c");
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"│ ⚠️ w 1", "│ ⛔ e", "│ 👾 c"}));
    // Three events pass, and each prints a top border, one message line and a bottom border: 3 x 3
    // = 9.
    EXPECT_EQ(printed.size(), 9u);
}

TEST_F(LoggerTest, LogFailurePrintsTagErrorAndContext)
{
    logFailure(*logger, "WorkspaceRepository.updateWorkspace error", std::runtime_error("permission-denied"),
               "workspaceId: w1\nfield: name");
    // The context is split at its line breaks and printed between the error and the tag, where an
    // error event otherwise shows its stack.
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"│ permission-denied", "│ workspaceId: w1", "│ field: name",
                                                        "│ ⛔ WorkspaceRepository.updateWorkspace error"}));
    printed.clear();
    logFailure(*logger, "TaskRepository.deleteTask error", std::make_exception_ptr(std::logic_error("gone")));
    EXPECT_EQ(messageLines(), (std::vector<std::string>{"│ gone", "│ ⛔ TaskRepository.deleteTask error"}));
    // The details belong to that one event only.
    printed.clear();
    logger->warn("plain");
    EXPECT_EQ(messageLines(), std::vector<std::string>{"│ ⚠️ plain"});
}

TEST(SharedLoggerTest, OneInstanceForTheProcess)
{
    EXPECT_EQ(sharedLogger(), sharedLogger());
    EXPECT_EQ(sharedLogger()->name(), "veltrana");
}

// The lower layers cannot include app/: they log through spdlog's default logger, and an
// error of a detached task goes there while no sink is installed.
TEST(SharedLoggerTest, AsTheDefaultLoggerItTakesWhatTheLowerLayersLogThroughItsFilter)
{
    // With a sink installed, reportError would hand the error to it and the default logger would
    // see nothing.
    async::setErrorSink({});
    const auto previous = spdlog::default_logger();
    makeSharedLoggerTheDefault();
    {
        // The inner block ends the capture before the previous default logger is restored.
        test::ProcessLogCapture log;
        spdlog::info("an info line");
        async::reportError(std::make_exception_ptr(std::runtime_error("the upload broke")), "Upload");
        // The info line is dropped by the shared logger's filter, which shows that the filter also
        // applies to callers that only know spdlog.
        EXPECT_EQ(log.printedCount("an info line"), 0);
        EXPECT_EQ(log.printedCount("│ ⛔ [Upload] the upload broke"), 1);
    }
    spdlog::set_default_logger(previous);
}

} // namespace
} // namespace veltrana
