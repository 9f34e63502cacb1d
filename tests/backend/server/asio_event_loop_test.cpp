// Qt's event loop on an Asio io_context (AsioEventDispatcher), on a thread of its own, and
// the fork-join pool the engine thread sends large fan-outs with.

#include "backend/server/asio_event_dispatcher.h"
#include "backend/server/fork_join.h"
#include "tools/harness/event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using veltrana::backend::AsioEventDispatcher;
using veltrana::backend::ForkJoin;

namespace {

using veltrana::harness::pumpUntil;

// Runs `body` on a thread whose event loop runs on an AsioEventDispatcher.
template<class Body>
void onAsioLoop(Body body)
{
    QThread thread;
    thread.setEventDispatcher(new AsioEventDispatcher);
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    QMetaObject::invokeMethod(&context, [&] {
        ASSERT_NE(AsioEventDispatcher::current(), nullptr);
        body();
    }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

struct SocketPair
{
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
    ~SocketPair()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

} // namespace

TEST(AsioEventLoop, TimersFireOnScheduleAndStopWhenKilled)
{
    onAsioLoop([] {
        int repeating = 0, single = 0, zero = 0;
        QTimer every;
        QObject::connect(&every, &QTimer::timeout, [&] {
            if (++repeating == 5)
                every.stop(); // killed from its own slot: never fires again
        });
        every.start(2);
        QTimer::singleShot(15, [&] { ++single; });
        QTimer idle;
        QObject::connect(&idle, &QTimer::timeout, [&] { ++zero; });
        idle.start(0);

        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(pumpUntil([&] { return repeating == 5 && single == 1 && zero > 10; }));
        EXPECT_GE(clock.elapsed(), 8); // five periods of 2 ms, give or take the first
        idle.stop();
        // A stray firing would come before a timer due after both periods has fired.
        QTimer after;
        after.setSingleShot(true);
        after.start(30);
        EXPECT_TRUE(pumpUntil([&] { return !after.isActive(); }, 30000));
        EXPECT_EQ(repeating, 5);
        EXPECT_EQ(single, 1);

        QTimer later;
        later.start(10'000);
        auto *dispatcher = AsioEventDispatcher::current();
        const auto timers = dispatcher->registeredTimers(&later);
        ASSERT_EQ(timers.size(), 1);
        EXPECT_EQ(timers.front().interval, 10'000);
        EXPECT_GT(dispatcher->remainingTime(later.timerId()), 9'000);
        later.stop();
        EXPECT_TRUE(dispatcher->registeredTimers(&later).isEmpty());
        EXPECT_EQ(dispatcher->remainingTime(later.timerId()), -1);
    });
}

// A loop that missed its wake-up sleeps until its fail-safe timer: this long, far beyond what
// a busy machine takes to deliver everything, so that only a lost wake-up comes near it.
constexpr int kLostWakeUpEndsMs = 60'000;

TEST(AsioEventLoop, EventsPostedFromAnotherThreadWakeTheBlockedLoop)
{
    onAsioLoop([] {
        QObject receiver;
        std::atomic<int> delivered{0};
        QEventLoop loop;
        std::thread poster([&] {
            for (int i = 0; i < 100; ++i) {
                QMetaObject::invokeMethod(&receiver, [&] { ++delivered; }, Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
        QTimer::singleShot(kLostWakeUpEndsMs, &loop, &QEventLoop::quit); // a lost wake-up ends here
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        poster.join();
        EXPECT_EQ(delivered, 100);
        EXPECT_LT(clock.elapsed(), kLostWakeUpEndsMs / 2);
    });
}

// Events posted on the loop's own thread never leave it waiting: posted from an Asio
// handler, from a posted event's slot and from a nested loop, each chain runs to its end at
// once, with no other thread or socket to wake the loop (the only timer is the fail-safe).
TEST(AsioEventLoop, EventsPostedOnTheLoopsOwnThreadNeverStallIt)
{
    onAsioLoop([] {
        auto *dispatcher = AsioEventDispatcher::current();
        QObject receiver;
        QEventLoop loop;
        int chained = 0;
        std::function<void()> next = [&] {
            if (++chained == 50) {
                // A nested loop posted to and quit from its own slots, then the outer one.
                QEventLoop nested;
                QMetaObject::invokeMethod(&receiver, [&] {
                    QMetaObject::invokeMethod(&nested, "quit", Qt::QueuedConnection);
                }, Qt::QueuedConnection);
                nested.exec();
                boost::asio::post(dispatcher->context(), [&] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
                return;
            }
            QMetaObject::invokeMethod(&receiver, next, Qt::QueuedConnection);
        };
        boost::asio::post(dispatcher->context(), [&] { QMetaObject::invokeMethod(&receiver, next, Qt::QueuedConnection); });
        QTimer::singleShot(kLostWakeUpEndsMs, &loop, &QEventLoop::quit); // a lost wake-up ends here
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        EXPECT_EQ(chained, 50);
        EXPECT_LT(clock.elapsed(), kLostWakeUpEndsMs / 2);
    });
}

// Neither side starves the other: while a posted event reposts itself on every pass and an
// Asio handler does the same, both chains go on, and a timer still fires between them.
TEST(AsioEventLoop, EndlessPostedEventsAndHandlersTakeTurns)
{
    onAsioLoop([] {
        auto &context = AsioEventDispatcher::current()->context();
        QObject receiver;
        QEventLoop loop;
        int events = 0, handlers = 0, ticks = 0;
        bool running = true;
        QElapsedTimer clock;
        clock.start();
        const auto done = [&] { return events >= 1000 && handlers >= 1000 && ticks >= 3; };
        std::function<void()> event = [&] {
            ++events;
            // Checked here too: a starved io_context would never run the fail-safe timer.
            if (done() || clock.elapsed() > kLostWakeUpEndsMs) {
                running = false;
                loop.quit();
                return;
            }
            QMetaObject::invokeMethod(&receiver, event, Qt::QueuedConnection);
        };
        std::function<void()> handler = [&] {
            ++handlers;
            if (running)
                boost::asio::post(context, handler);
        };
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(1);
        QMetaObject::invokeMethod(&receiver, event, Qt::QueuedConnection);
        boost::asio::post(context, handler);
        loop.exec();
        tick.stop();
        EXPECT_GE(events, 1000);
        EXPECT_GE(handlers, 1000);
        EXPECT_GE(ticks, 3);
        EXPECT_LT(clock.elapsed(), kLostWakeUpEndsMs / 2);
        // The last handler posted finds the chain stopped.
        EXPECT_TRUE(pumpUntil([&] { return context.poll() == 0; }));
    });
}

// Work left by a wake-up never waits for another: handlers readied by one wake of an idle loop
// (two descriptors at once) post Qt events and Asio handlers that post Qt events, and each
// round is delivered whole before the writer, which waits for it, sends the next.
TEST(AsioEventLoop, WorkLeftByAWakeUpNeverWaitsForAnother)
{
    onAsioLoop([] {
        auto &context = AsioEventDispatcher::current()->context();
        constexpr int kRounds = 40;
        constexpr int kPerRound = 4; // each descriptor: an event, and an event from a handler
        QObject receiver;
        QEventLoop loop;
        std::atomic<int> delivered{0};
        std::mutex deliveredMutex;
        std::condition_variable deliveredChanged;
        const auto deliver = [&] {
            {
                std::lock_guard lock(deliveredMutex);
                ++delivered;
            }
            deliveredChanged.notify_all();
            if (delivered == kRounds * kPerRound)
                loop.quit();
        };
        // Since when the loop has been blocked in its wait (0: it runs), by the dispatcher's own
        // signals on the loop's thread.
        std::int64_t blockedSinceNs = 0;
        const auto nowNs = [] { return std::chrono::steady_clock::now().time_since_epoch().count(); };
        auto *dispatcher = AsioEventDispatcher::current();
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::aboutToBlock, &receiver,
            [&] {
                {
                    std::lock_guard lock(deliveredMutex);
                    blockedSinceNs = nowNs();
                }
                deliveredChanged.notify_all();
            },
            Qt::DirectConnection);
        QObject::connect(
            dispatcher, &QAbstractEventDispatcher::awake, &receiver,
            [&] {
                std::lock_guard lock(deliveredMutex);
                blockedSinceNs = 0;
            },
            Qt::DirectConnection);
        SocketPair pairs[2];
        std::vector<std::unique_ptr<boost::asio::posix::stream_descriptor>> readers;
        std::function<void(boost::asio::posix::stream_descriptor &, int)> arm;
        arm = [&](boost::asio::posix::stream_descriptor &reader, int fd) {
            reader.async_wait(boost::asio::posix::descriptor_base::wait_read, [&, fd](boost::system::error_code ec) {
                if (ec)
                    return;
                char byte;
                while (::read(fd, &byte, 1) == 1) {
                    QMetaObject::invokeMethod(&receiver, deliver, Qt::QueuedConnection);
                    boost::asio::post(context, [&] { QMetaObject::invokeMethod(&receiver, deliver, Qt::QueuedConnection); });
                }
                arm(reader, fd);
            });
        };
        for (auto &pair : pairs) {
            readers.push_back(std::make_unique<boost::asio::posix::stream_descriptor>(context, ::dup(pair.fds[0])));
            arm(*readers.back(), pair.fds[0]);
        }
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // Longer than the loop's wait must last for the loop to count as idle.
            constexpr std::int64_t kIdleNs = 1'000'000;
            for (int round = 0; round < kRounds && !stop; ++round) {
                {
                    std::unique_lock lock(deliveredMutex);
                    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLostWakeUpEndsMs);
                    deliveredChanged.wait_until(lock, limit, [&] { return delivered >= round * kPerRound || stop; });
                    // The next round wakes an idle loop: one blocked in its wait for a while.
                    while (!stop && std::chrono::steady_clock::now() < limit) {
                        deliveredChanged.wait_until(lock, limit, [&] { return blockedSinceNs != 0 || stop; });
                        if (blockedSinceNs != 0 && nowNs() - blockedSinceNs >= kIdleNs)
                            break;
                        const std::int64_t since = blockedSinceNs;
                        deliveredChanged.wait_for(lock, std::chrono::nanoseconds(kIdleNs),
                                                  [&] { return blockedSinceNs != since || stop; });
                    }
                }
                for (auto &pair : pairs)
                    EXPECT_EQ(::write(pair.fds[1], "x", 1), 1);
            }
        });
        QTimer::singleShot(kLostWakeUpEndsMs, &loop, &QEventLoop::quit); // a lost wake-up ends here
        QElapsedTimer clock;
        clock.start();
        loop.exec();
        {
            std::lock_guard lock(deliveredMutex);
            stop = true;
        }
        deliveredChanged.notify_all();
        writer.join();
        EXPECT_EQ(delivered, kRounds * kPerRound);
        EXPECT_LT(clock.elapsed(), kLostWakeUpEndsMs / 2);
        readers.clear();
    });
}

TEST(AsioEventLoop, SocketNotifiersAreLevelTriggered)
{
    onAsioLoop([] {
        SocketPair pair;
        // Bytes that arrived before the notifier existed still wake it.
        ASSERT_EQ(::write(pair.fds[1], "abcd", 4), 4);
        QSocketNotifier readable(pair.fds[0], QSocketNotifier::Read);
        int reads = 0;
        QObject::connect(&readable, &QSocketNotifier::activated, [&] {
            char byte = 0;
            if (::read(pair.fds[0], &byte, 1) == 1) // one byte per activation
                ++reads;
        });
        EXPECT_TRUE(pumpUntil([&] { return reads == 4; }));
        // Nothing left: no more activations until more arrives.
        EXPECT_FALSE(pumpUntil([&] { return reads > 4; }, 30));
        ASSERT_EQ(::write(pair.fds[1], "e", 1), 1);
        EXPECT_TRUE(pumpUntil([&] { return reads == 5; }));

        // A disabled notifier stays quiet; enabled again, it sees what waits.
        readable.setEnabled(false);
        ASSERT_EQ(::write(pair.fds[1], "f", 1), 1);
        EXPECT_FALSE(pumpUntil([&] { return reads > 5; }, 30));
        readable.setEnabled(true);
        EXPECT_TRUE(pumpUntil([&] { return reads == 6; }));

        // Read and write notifiers on one descriptor.
        QSocketNotifier writable(pair.fds[0], QSocketNotifier::Write);
        int writes = 0;
        QObject::connect(&writable, &QSocketNotifier::activated, [&] {
            if (++writes == 3)
                writable.setEnabled(false);
        });
        EXPECT_TRUE(pumpUntil([&] { return writes == 3; }));
        ASSERT_EQ(::write(pair.fds[1], "g", 1), 1);
        EXPECT_TRUE(pumpUntil([&] { return reads == 7; }));
        EXPECT_EQ(writes, 3);
    });
}

TEST(AsioEventLoop, SlotsMayRunNestedLoopsAndAsioHandlersShareTheThread)
{
    onAsioLoop([] {
        auto *dispatcher = AsioEventDispatcher::current();
        bool nestedDone = false, asioRan = false, afterNested = false;
        QTimer::singleShot(1, [&] {
            // A nested loop inside a timer's slot: the timer and the Asio handler below
            // run in it.
            QEventLoop nested;
            QTimer::singleShot(5, &nested, [&] {
                nestedDone = true;
                nested.quit();
            });
            boost::asio::post(dispatcher->context(), [&] { asioRan = true; });
            nested.exec();
            afterNested = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return afterNested; }));
        EXPECT_TRUE(nestedDone);
        EXPECT_TRUE(asioRan);
    });
}

// The jobs of a lane run in order and never two at once, on the workers and on the joining
// thread; join() returns once every one has run, and what they wrote is seen then.
TEST(ForkJoin, EachLaneRunsItsJobsInOrderOneAtATimeAndJoinHelps)
{
    ForkJoin pool(3, 2);
    ASSERT_EQ(pool.workers(), 3);
    ASSERT_EQ(pool.lanes(), 8); // two for each worker and for the joining thread
    constexpr int kLanes = 8;
    std::set<std::thread::id> ranOn;
    for (int round = 0; round < 200; ++round) {
        std::vector<int> order[kLanes]; // each written by its lane's jobs only
        std::atomic<int> inside[kLanes] = {};
        std::atomic<bool> overlapped{false};
        std::vector<std::thread::id> threads[kLanes];
        for (int job = 0; job < 80; ++job) {
            const int lane = job % kLanes;
            pool.post(lane, [&, lane, job] {
                if (inside[lane].fetch_add(1) != 0)
                    overlapped = true;
                order[lane].push_back(job);
                threads[lane].push_back(std::this_thread::get_id());
                // Long enough that the joining thread finds jobs still queued.
                std::this_thread::sleep_for(std::chrono::microseconds(job % 3 == 0 ? 50 : 0));
                inside[lane].fetch_sub(1);
            });
        }
        pool.join();
        ASSERT_FALSE(overlapped);
        for (int lane = 0; lane < kLanes; ++lane) {
            ASSERT_EQ(order[lane].size(), 10u);
            ASSERT_TRUE(std::is_sorted(order[lane].begin(), order[lane].end()));
            ranOn.insert(threads[lane].begin(), threads[lane].end());
        }
    }
    // The workers ran jobs, and so did the thread that joined.
    EXPECT_TRUE(ranOn.contains(std::this_thread::get_id()));
    EXPECT_GE(ranOn.size(), 3u);
    // The pool ends what was posted before its threads stop.
    std::atomic<int> ran{0};
    {
        ForkJoin one(0, 0); // one worker and one lane each at least
        ASSERT_EQ(one.workers(), 1);
        ASSERT_EQ(one.lanes(), 2);
        for (int i = 0; i < 50; ++i)
            one.post(i, [&] { ++ran; });
    }
    EXPECT_EQ(ran, 50);
}
