/*
 * Checks that an error escaping a coroutine which nobody awaits still ends up somewhere visible.
 * The fixture installs an error sink that turns a reported exception into a text and a context,
 * and its tests start small coroutines and then read that list. Coroutines that wait on a timer
 * need the event loop to run before their outcome can be judged, while those that throw at once
 * are judged right after spawn returns.
 */
#include "lib/async/spawn.h"

#include "tests/support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::async {
namespace {

struct Report
{
    std::string error;
    std::string context;
};

class SpawnTest : public ::testing::Test
{
protected:
    // The sink captures this fixture and is not owned by it, so TearDown has to clear it before
    // the fixture is destroyed.
    void SetUp() override
    {
        setErrorSink([this](std::exception_ptr e, const std::string &context) {
            reports.push_back({describeException(e), context});
        });
    }
    void TearDown() override { setErrorSink({}); }

    std::vector<Report> reports;
};

QCoro::Task<> failAfterWait(std::string message)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(1));
    co_await timer;
    throw std::runtime_error(message);
}

QCoro::Task<int> answerAfterWait(bool *finished)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(1));
    co_await timer;
    *finished = true;
    co_return 42;
}

QCoro::Task<> waitMs(int ms)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(ms));
    co_await timer;
}

TEST_F(SpawnTest, ErrorEscapingAfterASuspensionReachesTheSinkWithItsContext)
{
    spawn(failAfterWait("late failure"), "Unit Context");
    EXPECT_TRUE(reports.empty());
    // Twenty milliseconds leave the 1 ms timer ample time to fire and resume the coroutine.
    test::await(waitMs(20));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error, "late failure");
    EXPECT_EQ(reports[0].context, "Unit Context");
}

TEST_F(SpawnTest, SynchronousFailureUsesTheDefaultContext)
{
    // The unreachable co_return makes the lambda a coroutine, so the throw is stored in the task
    // and does not reach the caller directly.
    spawn([]() -> QCoro::Task<> {
        throw std::logic_error("at once");
        co_return;
    }());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error, "at once");
    EXPECT_EQ(reports[0].context, "Uncaught Zone Error");
}

TEST_F(SpawnTest, TaskWithAResultRunsToTheEndWithoutReports)
{
    bool finished = false;
    spawn(answerAfterWait(&finished));
    test::await(waitMs(20));
    EXPECT_TRUE(finished);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SpawnTest, NonStandardExceptionIsDescribedAsUnknown)
{
    spawn([]() -> QCoro::Task<> {
        throw 7;
        co_return;
    }());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].error, "unknown error");
}

TEST_F(SpawnTest, SinkMayReplaceItselfWhileReporting)
{
    int calls = 0;
    setErrorSink([&](std::exception_ptr, const std::string &) {
        ++calls;
        setErrorSink([&](std::exception_ptr, const std::string &) { calls += 100; });
    });
    // The first report adds 1 and swaps the sink; the second goes to the new sink and adds 100,
    // which gives 101.
    reportError(std::make_exception_ptr(std::runtime_error("one")), "ctx");
    reportError(std::make_exception_ptr(std::runtime_error("two")), "ctx");
    EXPECT_EQ(calls, 101);
}

TEST(SpawnDefaultSinkTest, WithoutASinkTheErrorIsLogged)
{
    setErrorSink({});
    std::ostringstream out;
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);
    spawn([]() -> QCoro::Task<> {
        throw std::runtime_error("nobody listens");
        co_return;
    }(),
          "Background Work");
    // Restored before the check, because the capturing logger writes to a stream local to this
    // test.
    spdlog::set_default_logger(previous);
    EXPECT_EQ(out.str(), "[Background Work] nobody listens\n");
}

} // namespace
} // namespace veltrana::async
