/*
 * Checks a registry that hands out shared objects by type and optional name, made in advance, on
 * first use, or by asynchronous factories that may depend on one another. The asynchronous
 * factories sleep on a fake clock and log when they start and finish, so a test advances the clock
 * and compares the log to see what ran and in which order. Readiness flows from a dependency to
 * its dependents, and so does failure: a dependent whose dependency failed is never started. Other
 * tests cover refused registrations, the listing of what is registered, and the reset.
 */
#include "lib/locator/locator.h"

#include "lib/async/fake_clock.h"
#include "lib/async/spawn.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrana::locator {
namespace {

using namespace std::chrono_literals;

struct Config
{
    std::string region;
};
struct Database
{
    std::string path;
};
// The number lets a test tell which run of a factory made the object.
struct Repository
{
    int id = 0;
};
struct Widget
{
};

class LocatorTest : public ::testing::Test
{
protected:
    // Suspended factories hold a pointer to this fixture and use the clock and the event log after
    // they resume, so they must finish while these members still exist.
    Locator locator;
    async::FakeClock clock;
    std::vector<std::string> events;

    // Lets every factory still waiting on the fake clock finish, so no suspended
    // coroutine outlives the test.
    void TearDown() override { clock.advance(std::chrono::hours(1)); }

    // An asynchronous factory that logs its start, waits on the fake clock and finishes.
    template<typename T>
    std::function<QCoro::Task<std::shared_ptr<T>>()> slowFactory(std::string name, async::Duration wait,
                                                                bool fail = false)
    {
        // Calls a static coroutine instead of being one itself. A coroutine lambda would read its
        // captures through the closure after resuming, and the closure may be gone by then;
        // parameters are kept in the coroutine's own frame.
        return [this, name, wait, fail]() { return make<T>(this, name, wait, fail); };
    }

    template<typename T>
    static QCoro::Task<std::shared_ptr<T>> make(LocatorTest *self, std::string name, async::Duration wait, bool fail)
    {
        // A QCoro task runs eagerly up to its first suspension, so this entry is logged as soon as
        // the factory is called, before the clock moves.
        self->events.push_back(name + " start");
        co_await self->clock.sleep(wait);
        if (fail)
            throw std::runtime_error(name + " could not open");
        self->events.push_back(name + " ready");
        co_return std::make_shared<T>();
    }
};

TEST_F(LocatorTest, EagerSingletonsAndValuesAreReturnedAsRegistered)
{
    auto config = std::make_shared<Config>(Config{"asia-east2"});
    locator.registerSingleton<Config>(config);
    locator.registerValue<bool>(true, "dependenciesReady");
    // Comparing addresses shows that the registered object itself is returned and not a copy.
    EXPECT_EQ(&locator.get<Config>(), config.get());
    EXPECT_EQ(locator.getShared<Config>(), config);
    EXPECT_TRUE(locator.get<bool>("dependenciesReady"));
    EXPECT_TRUE(locator.isReady<Config>());
    EXPECT_TRUE(locator.isRegistered<bool>("dependenciesReady"));
    // A named registration does not answer for the unnamed one of the same type.
    EXPECT_FALSE(locator.isRegistered<bool>());
}

TEST_F(LocatorTest, NamedInstancesOfOneTypeAreSeparate)
{
    // Type and name together form the key, so three strings can stand side by side.
    locator.registerValue<std::string>("default");
    locator.registerValue<std::string>("primary", "first");
    locator.registerValue<std::string>("secondary", "second");
    EXPECT_EQ(locator.get<std::string>(), "default");
    EXPECT_EQ(locator.get<std::string>("first"), "primary");
    EXPECT_EQ(locator.get<std::string>("second"), "secondary");
}

TEST_F(LocatorTest, LazySingletonIsMadeOnceOnFirstUse)
{
    int made = 0;
    locator.registerLazySingleton<Repository>([&]() {
        ++made;
        return std::make_shared<Repository>(Repository{made});
    });
    EXPECT_EQ(made, 0);
    // A lazy singleton counts as ready before it is made, since get can make it on the spot.
    EXPECT_TRUE(locator.isReady<Repository>());
    auto &first = locator.get<Repository>();
    auto &second = locator.get<Repository>();
    // The second get returns the stored object; had the factory run again, made would be 2 and the
    // addresses could differ.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.id, 1);
}

TEST_F(LocatorTest, FailingLazyFactoryLeavesNothingAndIsRetried)
{
    int attempts = 0;
    // The first attempt throws and must not leave a half-made entry or a mark that the factory is
    // still running; the second get then calls the factory again and succeeds.
    locator.registerLazySingleton<Repository>([&]() -> std::shared_ptr<Repository> {
        if (++attempts == 1)
            throw std::runtime_error("not yet");
        return std::make_shared<Repository>();
    });
    EXPECT_THROW(locator.get<Repository>(), std::runtime_error);
    EXPECT_NO_THROW(locator.get<Repository>());
    EXPECT_EQ(attempts, 2);
}

TEST_F(LocatorTest, LazyFactoryAskingForItselfIsAnError)
{
    // The inner get arrives while the factory for the same type is still running. It has to be
    // detected, as the recursion would otherwise not end.
    locator.registerLazySingleton<Repository>([this]() {
        locator.get<Repository>();
        return std::make_shared<Repository>();
    });
    EXPECT_THROW(locator.get<Repository>(), CircularDependencyError);
}

TEST_F(LocatorTest, RegistrationErrorsAreClear)
{
    locator.registerValue<int>(1);
    locator.registerValue<int>(2, "other");

    struct Case
    {
        const char *name;
        std::function<void()> action;
        std::string expectedText;
    };
    // Each action must throw, and the message must contain the given text. The named duplicate
    // shows that the check covers the name as well as the type, and the lazy one that the kind of
    // registration makes no difference.
    const std::vector<Case> cases = {
        {"missing type", [&] { locator.get<Widget>(); }, "No registration for"},
        {"missing name", [&] { locator.get<int>("nope"); }, "(named \"nope\")"},
        {"duplicate eager", [&] { locator.registerValue<int>(3); }, "is already registered"},
        {"duplicate named", [&] { locator.registerValue<int>(3, "other"); }, "is already registered"},
        {"duplicate lazy",
         [&] { locator.registerLazySingleton<int>([] { return std::make_shared<int>(4); }); },
         "is already registered"},
        {"unknown dependency",
         [&] { locator.registerSingletonAsync<Repository>(slowFactory<Repository>("r", 1ms), {dependsOn<Database>()}); },
         "which is not registered"},
        {"readiness of missing", [&] { (void)locator.isReady<Widget>(); }, "No registration for"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two expected exception types are caught; anything else leaves the test body and
        // fails the test.
        try {
            c.action();
            ADD_FAILURE() << "no exception";
        } catch (const NotRegisteredError &e) {
            EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos) << e.what();
        } catch (const DuplicateRegistrationError &e) {
            EXPECT_NE(std::string(e.what()).find(c.expectedText), std::string::npos) << e.what();
        }
    }
    // The failed registrations left nothing behind.
    EXPECT_EQ(locator.get<int>(), 1);
    EXPECT_FALSE(locator.isRegistered<Repository>());
    // The asynchronous check reports a missing registration through its task, so the error appears
    // when the task is awaited.
    EXPECT_THROW(test::await(locator.isReadyAsync<Widget>()), NotRegisteredError);
}

TEST_F(LocatorTest, AsyncFactoriesStartOnlyAfterTheirDependenciesAreReady)
{
    locator.registerSingletonAsync<Config>(slowFactory<Config>("config", 10ms));
    locator.registerSingletonAsync<Database>(slowFactory<Database>("database", 5ms), {dependsOn<Config>()});
    locator.registerSingletonAsync<Repository>(slowFactory<Repository>("repository", 1ms),
                                               {dependsOn<Config>(), dependsOn<Database>()});
    // The three factories are registered together, but only the one without dependencies may start
    // at once.
    EXPECT_EQ(events, std::vector<std::string>{"config start"});
    EXPECT_FALSE(locator.isReady<Database>());
    EXPECT_THROW(locator.get<Database>(), NotReadyError);

    // At 10 ms the first factory finishes and the second starts within the same step. The second
    // is ready at 15 ms, and the third, which waits for both, at 16 ms.
    clock.advance(10ms);
    EXPECT_EQ(events, (std::vector<std::string>{"config start", "config ready", "database start"}));
    clock.advance(5ms);
    clock.advance(1ms);
    EXPECT_EQ(events, (std::vector<std::string>{"config start", "config ready", "database start", "database ready",
                                                "repository start", "repository ready"}));
    EXPECT_TRUE(locator.isReady<Repository>());
    EXPECT_NO_THROW(locator.get<Repository>());
    EXPECT_NO_THROW(test::await(locator.isReadyAsync<Repository>()));
}

TEST_F(LocatorTest, IndependentAsyncFactoriesRunSideBySide)
{
    locator.registerSingletonAsync<Config>(slowFactory<Config>("config", 10ms));
    locator.registerSingletonAsync<Database>(slowFactory<Database>("database", 10ms));
    // Neither depends on the other, so both have started although the clock has not moved.
    EXPECT_EQ(events, (std::vector<std::string>{"config start", "database start"}));
}

TEST_F(LocatorTest, NamedDependencyWaitsForThatInstanceOnly)
{
    locator.registerSingletonAsync<Database>(slowFactory<Database>("main db", 10ms), {}, "main");
    locator.registerSingletonAsync<Database>(slowFactory<Database>("cache db", 30ms), {}, "cache");
    locator.registerSingletonAsync<Repository>(slowFactory<Repository>("repository", 1ms),
                                               {dependsOn<Database>("main")});
    // At 10 ms the instance named "main" is ready, which is enough to start the dependent; "cache"
    // needs 30 ms and is still pending.
    clock.advance(10ms);
    EXPECT_EQ(events.back(), "repository start");
    EXPECT_FALSE(locator.isReady<Database>("cache"));
}

TEST_F(LocatorTest, AllReadyWaitsForEverySingletonIncludingOnesRegisteredMeanwhile)
{
    locator.registerValue<int>(7);
    locator.registerSingletonAsync<Config>(slowFactory<Config>("config", 10ms));
    bool finished = false;
    // The lambda takes pointers as parameters and captures nothing, because the closure is a
    // temporary that is gone when the coroutine resumes.
    auto waiting = [](Locator *l, bool *flag) -> QCoro::Task<> {
        co_await l->allReady();
        *flag = true;
    }(&locator, &finished);
    // Registered after the wait began. At 10 ms only the first factory is done, so the wait must
    // go on until this one finishes at 20 ms.
    locator.registerSingletonAsync<Database>(slowFactory<Database>("database", 20ms));
    clock.advance(10ms);
    EXPECT_FALSE(finished);
    clock.advance(10ms);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(waiting.isReady());
}

TEST_F(LocatorTest, AllReadyWithNothingPendingCompletesAtOnce)
{
    locator.registerValue<int>(1);
    // An eager value leaves nothing to wait for, so the task is complete without the event loop or
    // the clock.
    auto task = locator.allReady();
    EXPECT_TRUE(task.isReady());
}

TEST_F(LocatorTest, FailingFactoryFailsItsDependentsAndAllReadyWithTheOriginalError)
{
    locator.registerSingletonAsync<Config>(slowFactory<Config>("config", 5ms));
    locator.registerSingletonAsync<Database>(slowFactory<Database>("database", 10ms, /*fail=*/true), {dependsOn<Config>()});
    locator.registerSingletonAsync<Repository>(slowFactory<Repository>("repository", 1ms), {dependsOn<Database>()});
    // A slow, healthy singleton must not hold back the failure.
    locator.registerSingletonAsync<Widget>(slowFactory<Widget>("widget", 1000ms));

    std::string allReadyError;
    auto waiting = [](Locator *l, std::string *out) -> QCoro::Task<> {
        try {
            co_await l->allReady();
        } catch (const std::exception &e) {
            *out = e.what();
        }
    }(&locator, &allReadyError);

    // The first factory takes 5 ms and the second fails 10 ms later, at 15 ms. The widget would
    // need 1000 ms, so an error seen now shows that the wait did not hold out for it.
    clock.advance(15ms);
    EXPECT_EQ(allReadyError, "database could not open");
    // The dependent's factory never ran.
    EXPECT_EQ(std::count(events.begin(), events.end(), "repository start"), 0);
    EXPECT_TRUE(locator.isReady<Config>());
    EXPECT_FALSE(locator.isReady<Database>());

    // The failed singleton itself rethrows its own error, while its dependent throws an error that
    // names both types and carries the original as its cause.
    EXPECT_THROW(locator.get<Database>(), std::runtime_error);
    try {
        locator.get<Repository>();
        ADD_FAILURE() << "no exception";
    } catch (const DependencyFailedError &e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Repository"), std::string::npos) << text;
        EXPECT_NE(text.find("Database"), std::string::npos) << text;
        EXPECT_NE(text.find("database could not open"), std::string::npos) << text;
        EXPECT_EQ(async::describeException(e.cause()), "database could not open");
    }
    EXPECT_THROW(test::await(locator.isReadyAsync<Repository>()), DependencyFailedError);
    EXPECT_THROW(test::await(locator.allReady()), std::runtime_error);
}

TEST_F(LocatorTest, FactoryReturningNothingFails)
{
    // A factory that completes with a null pointer counts as failed, so that get never has to hand
    // out a reference to nothing.
    locator.registerSingletonAsync<Config>([]() -> QCoro::Task<std::shared_ptr<Config>> { co_return std::shared_ptr<Config>(); });
    EXPECT_THROW(test::await(locator.isReadyAsync<Config>()), LocatorError);
}

TEST_F(LocatorTest, RegistrationsAreListedInOrderWithKindAndDependencies)
{
    locator.registerSingletonAsync<Config>(slowFactory<Config>("config", 10ms));
    locator.registerValue<bool>(true, "flag");
    locator.registerLazySingleton<Widget>([] { return std::make_shared<Widget>(); });
    locator.registerSingletonAsync<Database>(slowFactory<Database>("db", 1ms),
                                             {dependsOn<Config>(), dependsOn<bool>("flag")});
    const auto listed = locator.registrations();
    ASSERT_EQ(listed.size(), 4u);
    // The expected description is the fully qualified type name, including the unnamed namespace
    // these types live in, as the compiler prints it.
    const auto name = [](const std::string &type) { return "veltrana::locator::(anonymous namespace)::" + type; };
    EXPECT_EQ(listed[0].description, name("Config"));
    EXPECT_EQ(listed[0].kind, RegistrationKind::async);
    EXPECT_TRUE(listed[0].dependencies.empty());
    EXPECT_EQ(listed[1].description, "bool (named \"flag\")");
    EXPECT_EQ(listed[1].kind, RegistrationKind::eager);
    EXPECT_EQ(listed[2].kind, RegistrationKind::lazy);
    // Dependencies appear in the order they were given, and a named one carries its name in the
    // same form as in its own description.
    EXPECT_EQ(listed[3].dependencies, (std::vector<std::string>{name("Config"), "bool (named \"flag\")"}));
}

TEST_F(LocatorTest, ResetForgetsEverything)
{
    locator.registerValue<int>(1);
    locator.registerSingletonAsync<Config>(slowFactory<Config>("config", 10ms));
    // The factory is still suspended here. Its later completion must neither touch the cleared
    // registry nor bring the entry back.
    locator.resetForTests();
    EXPECT_FALSE(locator.isRegistered<int>());
    EXPECT_FALSE(locator.isRegistered<Config>());
    EXPECT_NO_THROW(locator.registerValue<int>(2));
    EXPECT_TRUE(locator.allReady().isReady());
    clock.advance(10ms); // the forgotten factory finishes into the void
}

} // namespace
} // namespace veltrana::locator
