// The messages store on a conversation of 10,000 messages, against the in-process engine
// (SQLite in memory, access rules, triggers):
//   open    listen() until the first window (60 newest) is in `messages`;
//   page    fetchMore() until the window of 120 is in;
//   memory  heap held once all 10,000 messages are loaded (paging to the end), measured
//           as the allocator's bytes in use before and after, and the process's peak
//           resident size.
// Prints the median and the slowest of the runs and the page / open ratio. Build in
// Release and run by hand: build-release/bench/stores/bench_messages [--messages N]

#include "app/stores/messages_store.h"
#include "bench/support/conversation_seed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/verdict.h"
#include "store_bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimeZone>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace veltrana;

namespace {

constexpr int kRuns = 15;

using bench::Clock;
using bench::millisSince;
using bench::median;
using bench::report;

std::size_t heapInUse()
{
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// The process's peak resident size in KiB (VmHWM), or 0 when unknown.
long peakResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int total = 10000;
    bench::HarnessCommandLine commandLine(
        "bench_messages",
        "usage: bench_messages [--messages N]\n"
        "  The messages store on a conversation of N messages (10,000; at least 121): the first window,\n"
        "  one page, the heap held with every message loaded.\n");
    commandLine.option("--messages", [&](const std::string &value) { total = std::max(121, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QCoreApplication app(argc, argv);
    bench::Verdict verdict("bench_messages");

    test::InProcessBackend backend;
    const std::string uid = backend.client(bench::kSeedEmail).uid;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    const Conversation channel = bench::seedBenchConversation(backend, total, [&](int i, Message &m) {
        m.senderId = QString::fromStdString(uid);
        m.senderName = QStringLiteral("Ann");
        m.content = TextMessageContent{QStringLiteral("Message number %1 of the bench, with a few more words").arg(i), {}, {}};
        m.createdAt = start.addSecs(i);
    });

    std::vector<double> opens, pages;
    for (int run = 0; run < kRuns; ++run) {
        auto store = MessagesStore::create();
        auto begin = Clock::now();
        store->listen("w1", channel.id, std::nullopt, QString::fromStdString(uid));
        const bool opened =
            test::waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 60; }, 60000);
        opens.push_back(millisSince(begin));
        if (!verdict.expect(opened, "the first window of 60 messages did not load within 60 s"))
            return verdict.exitCode();
        begin = Clock::now();
        store->fetchMore();
        test::waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 120; }, 60000);
        pages.push_back(millisSince(begin));
        if (!verdict.expect(store->messages.peek().size() == 120,
                            "window incomplete after a page: " + std::to_string(store->messages.peek().size())
                                + " messages"))
            return verdict.exitCode();
        test::await(store->dispose());
    }

    // Everything loaded: page to the end, measure what the store then holds.
    const std::size_t heapBefore = heapInUse();
    auto store = MessagesStore::create();
    const auto loadStart = Clock::now();
    store->listen("w1", channel.id, std::nullopt, QString::fromStdString(uid));
    while (verdict.expect(test::waitUntil([&] { return !store->loading.peek(); }, 60000),
                          "a page did not load within 60 s")
           && store->hasMore.get())
        store->fetchMore();
    const double loadAll = millisSince(loadStart);
    const std::size_t heapAfter = heapInUse();
    const std::size_t loaded = store->messages.peek().size();

    std::printf("conversation of %d messages, in-process engine\n", total);
    report("open", opens);
    report("page", pages);
    std::printf("page / open (medians): %.3f\n", median(pages) / median(opens));
    std::printf("all %zu loaded by paging: %.0f ms; heap held %.1f MiB (%.0f bytes a message); peak RSS %.1f MiB\n",
                loaded, loadAll, double(heapAfter - std::min(heapAfter, heapBefore)) / (1024.0 * 1024.0),
                double(heapAfter - std::min(heapAfter, heapBefore)) / double(std::max<std::size_t>(loaded, 1)),
                double(peakResidentKiB()) / 1024.0);
    test::await(store->dispose());
    verdict.expect(loaded == std::size_t(total),
                   "paged to the end, " + std::to_string(loaded) + " of " + std::to_string(total) + " messages loaded");
    return verdict.exitCode();
}
