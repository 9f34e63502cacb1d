// MemoryReturn: the heap goes back to the system once enough connections have closed, once
// per wave of departures.

#include "backend/server/memory_return.h"
#include "tests/support/test_support.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using veltrana::backend::MemoryReturn;
using namespace std::chrono_literals;

TEST(MemoryReturn, ReleasesOnceAWaveOfClosesHasPassed)
{
    struct Case
    {
        const char *name;
        int closes;         // before waiting
        int laterCloses;    // after the first release (then waiting again)
        int releases;       // in all
        int pendingAtEnd;
    };
    const Case cases[] = {
        {"below the threshold: nothing", 2, 0, 0, 2},
        {"at the threshold: one release", 3, 0, 1, 0},
        {"a wave far over it: still one", 40, 0, 1, 0},
        {"the count starts again after a release", 3, 2, 1, 2},
        {"a second wave: a second release", 3, 3, 2, 0},
    };
    // Runs the event loop until a timer due well after the delay has fired: the release's own
    // timer, started before it and due earlier, has had its turn, however busy the machine.
    const auto passTheDelay = [] {
        QTimer after;
        after.setSingleShot(true);
        after.start(80);
        return veltrana::harness::pumpUntil([&] { return !after.isActive(); }, 30000);
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int released = 0;
        MemoryReturn memory(3, 20ms, 10s, [&] { ++released; });
        for (int i = 0; i < c.closes; ++i)
            memory.connectionClosed();
        ASSERT_TRUE(passTheDelay());
        for (int i = 0; i < c.laterCloses; ++i)
            memory.connectionClosed();
        ASSERT_TRUE(passTheDelay());
        EXPECT_EQ(released, c.releases);
        EXPECT_EQ(memory.pending(), c.pendingAtEnd);
    }
}

TEST(MemoryReturn, WaitsForTheWaveToPassButNotForever)
{
    // Closes every 50 ms for 800 ms: a delay of 400 ms waits for their end; a longest wait
    // of 300 ms does not.
    struct Case
    {
        const char *name;
        std::chrono::milliseconds longest;
        bool releasedDuringTheWave;
    };
    const Case cases[] = {{"waits for the end", 10s, false}, {"not forever", 300ms, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int released = 0;
        MemoryReturn memory(2, 400ms, c.longest, [&] { ++released; });
        // A busy machine may leave a longer gap between two closes than the delay: the wave
        // did pass then, and a release during it is right.
        QElapsedTimer gap;
        qint64 longestGap = 0;
        for (int i = 0; i < 16; ++i) {
            if (i > 0)
                longestGap = std::max(longestGap, gap.elapsed());
            memory.connectionClosed();
            gap.start();
            veltrana::harness::pumpUntil([] { return false; }, 50);
        }
        if (c.releasedDuringTheWave || longestGap < 400) {
            EXPECT_EQ(released > 0, c.releasedDuringTheWave) << "longest gap " << longestGap << " ms";
        }
        EXPECT_TRUE(veltrana::test::waitUntil([&] { return released >= 1; }, 3000));
    }
}

TEST(MemoryReturn, ReleasesOnceLargeRepliesHaveAddedUp)
{
    // Replies of a megabyte and more leave the allocator holding their size: past the bound of
    // such replies since the last release (here 3 MiB), the pages go back once; small replies
    // are not counted, however many; the count then starts again.
    constexpr std::int64_t kMiB = 1024 * 1024;
    struct Case
    {
        const char *name;
        std::vector<std::int64_t> replies;
        int releases;
        int releasesAfter2MiBMore; // the count goes on below the bound, starts again after a release
    };
    const Case cases[] = {
        {"below the bound: nothing", {kMiB, kMiB}, 0, 1},
        {"past it: one release", {kMiB, kMiB, 2 * kMiB}, 1, 1},
        {"one reply past it alone", {4 * kMiB}, 1, 1},
        {"small replies are not counted", std::vector<std::int64_t>(100, 64 * 1024), 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int released = 0;
        MemoryReturn memory(1000, 20ms, 10s, [&] { ++released; }, 3 * kMiB);
        for (const auto bytes : c.replies)
            memory.replyMade(bytes);
        QTimer after;
        after.setSingleShot(true);
        after.start(80);
        ASSERT_TRUE(veltrana::harness::pumpUntil([&] { return !after.isActive(); }, 30000));
        EXPECT_EQ(released, c.releases);
        memory.replyMade(2 * kMiB);
        QTimer again;
        again.setSingleShot(true);
        again.start(80);
        ASSERT_TRUE(veltrana::harness::pumpUntil([&] { return !again.isActive(); }, 30000));
        EXPECT_EQ(released, c.releasesAfter2MiBMore);
    }
}
