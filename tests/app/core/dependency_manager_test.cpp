/*
 * Runs a DependencyManager against a fake clock and checks the order of its start-up: wait for
 * async registrations, set the readiness marker, run the onInit hook, return to the caller.
 * RecordingManager supplies an async Database that sleeps on the clock, and runInit turns the end
 * of init() into a text entry. Both write to one events vector, so a single comparison checks
 * order and outcome together. The registrations live in the process-wide locator behind sl(),
 * which is why it is reset around the tests.
 */
#include "app/core/locator/dependency_manager.h"
#include "app/core/locator/sl.h"

#include "lib/async/fake_clock.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana {
namespace {

using namespace std::chrono_literals;

struct Database
{
};

class RecordingManager final : public DependencyManager
{
public:
    RecordingManager(async::FakeClock &clock, std::vector<std::string> &events, bool failingFactory, bool failingHook)
        : _clock(clock), _events(events), _failingHook(failingHook)
    {
        sl().registerValue<int>(1);
        // The factory captures this, so the manager has to outlive the opening of the database.
        // The flag is captured by value because the constructor's parameter is gone once the
        // factory resumes after its sleep.
        sl().registerSingletonAsync<Database>([this, failingFactory]() { return _openDatabase(failingFactory); });
    }

protected:
    QCoro::Task<> onInit() override
    {
        // The hook reads the marker itself, which proves it was set before the hook ran and not
        // merely by the end of init(). Checking isRegistered first keeps get from being asked for
        // an absent value.
        _events.push_back(std::string("onInit, marker ")
                          + (sl().isRegistered<bool>(kDependenciesReady) && sl().get<bool>(kDependenciesReady)
                                 ? "set"
                                 : "missing"));
        if (_failingHook)
            throw std::runtime_error("hook failed");
        // Makes this function a coroutine, so the throw above is stored in the task and surfaces
        // where the task is awaited.
        co_return;
    }

private:
    QCoro::Task<std::shared_ptr<Database>> _openDatabase(bool fail)
    {
        co_await _clock.sleep(10ms);
        if (fail)
            throw std::runtime_error("database could not open");
        _events.push_back("database ready");
        co_return std::make_shared<Database>();
    }

    async::FakeClock &_clock;
    std::vector<std::string> &_events;
    bool _failingHook;
};

class DependencyManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { sl().resetForTests(); }
    void TearDown() override { sl().resetForTests(); }

    // Starts init() and records how it ends.
    QCoro::Task<> runInit(DependencyManager *manager)
    {
        try {
            co_await manager->init();
            events.push_back("init done");
        } catch (const std::exception &e) {
            events.push_back(std::string("init failed: ") + e.what());
        }
    }

    async::FakeClock clock;
    std::vector<std::string> events;
};

TEST_F(DependencyManagerTest, InitWaitsForReadinessThenMarksItThenRunsTheHook)
{
    RecordingManager manager(clock, events, false, false);
    auto running = runInit(&manager);
    // The factory is still suspended in its 10 ms sleep, so neither the hook nor the end of init()
    // can have been recorded.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(sl().isRegistered<bool>(DependencyManager::kDependenciesReady));
    clock.advance(10ms);
    EXPECT_EQ(events, (std::vector<std::string>{"database ready", "onInit, marker set", "init done"}));
    EXPECT_TRUE(sl().get<bool>("dependenciesReady"));
}

TEST_F(DependencyManagerTest, FailuresPropagateToTheCaller)
{
    struct Case
    {
        const char *name;
        bool failingFactory;
        bool failingHook;
        std::vector<std::string> expectedEvents;
        // Tells the two failures apart: a failing factory stops init() before the marker is set, a
        // failing hook comes after it.
        bool markerRegistered;
    };
    const std::vector<Case> cases = {
        {"factory fails", true, false, {"init failed: database could not open"}, false},
        {"hook fails", false, true, {"database ready", "onInit, marker set", "init failed: hook failed"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, while each case constructs a manager that registers
        // the same types again.
        sl().resetForTests();
        events.clear();
        RecordingManager manager(clock, events, c.failingFactory, c.failingHook);
        auto running = runInit(&manager);
        clock.advance(10ms);
        EXPECT_EQ(events, c.expectedEvents);
        EXPECT_EQ(sl().isRegistered<bool>("dependenciesReady"), c.markerRegistered);
        // What did come up stays available.
        EXPECT_EQ(sl().get<int>(), 1);
    }
}

TEST_F(DependencyManagerTest, SlIsOneInstanceForTheProcess)
{
    EXPECT_EQ(&sl(), &sl());
}

} // namespace
} // namespace veltrana
