// The message list of a conversation of 10,000 messages, against the in-process engine
// (SQLite in memory, access rules, triggers), painted offscreen at 1000 x 800:
//   open    from binding a new messages store until the list's first frame is painted with
//           the newest window (60 messages);
//   scroll  the time of each frame while scrolling from the newest message up to the oldest
//           by 120 pixels a frame (the list pages back on its own as the top comes near;
//           the waits for the engine's pages are not frames and are not counted): p50, p99
//           and the slowest, and apart the frames in which an older page arrived;
//   memory  the process's resident size with the conversation open, after the whole
//           history was scrolled through (all 10,000 messages loaded), and its peak.
// Messages are sentences of a few lengths, some with mentions, links, bold and code, a
// header every few messages and a day divider every 200. Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build-release/bench/screens/bench_message_list [--messages N]

#include "app/screens/conversation/message_list_view.h"
#include "app/stores/messages_store.h"
#include "app/ui/theme/theme.h"
#include "bench/support/conversation_seed.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/verdict.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace veltrana;

namespace {

using Clock = std::chrono::steady_clock;
using bench::millisSince;

// Resident now and at its peak, in MiB (VmRSS, VmHWM).
std::pair<double, double> residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double now = 0, peak = 0;
    if (!status.open(QIODevice::ReadOnly))
        return {0, 0};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            now = line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
        if (line.startsWith("VmHWM:"))
            peak = line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
    return {now, peak};
}

class BenchSource final : public MessageTileSource
{
public:
    std::optional<QString> memberName(const QString &uid) const override
    {
        return uid == QLatin1String("u1") ? QStringLiteral("Ana Reyes") : QStringLiteral("Marco Bellini");
    }
    std::optional<QString> photoUrl(const QString &, const Message &) const override { return std::nullopt; }
    std::optional<QString> statusEmoji(const QString &) const override { return std::nullopt; }
    bool isPinned(const QString &) const override { return false; }
    std::optional<QString> taskTitle(const QString &, const QString &) const override { return std::nullopt; }
    QString viewerUid() const override { return QStringLiteral("u1"); }
    quint64 generation() const override { return 1; }
};

QString benchText(int i)
{
    static const QStringList texts = {
        QStringLiteral("Sounds good, thanks!"),
        QStringLiteral("I moved the release checklist to the shared board, @[u1] can you look at the last two items "
                       "before tomorrow's review?"),
        QStringLiteral("The build is green again: `npm run build` passes on the new runners. See "
                       "[the report](https://ci.example.com/runs/4312) for details."),
        QStringLiteral("**Heads up**: the staging database restarts at 18:00 today 🎉"),
        QStringLiteral("ok"),
        QStringLiteral("Here is what I found while going through the customer feedback from last week. Most of it "
                       "is about the onboarding flow, and a few people asked for keyboard shortcuts in the board "
                       "view. I grouped the notes by theme in the doc https://docs.example.com/feedback/q3."),
    };
    return texts[i % texts.size()];
}

} // namespace

int main(int argc, char **argv)
{
    int total = 10000;
    bool openOnly = false;
    bench::HarnessCommandLine commandLine(
        "bench_message_list",
        "usage: bench_message_list [--messages N] [--open-only]\n"
        "  A conversation of N messages (10,000; at least 200) painted offscreen: the first frame, the\n"
        "  frames of a scroll through the whole history, the memory held.\n"
        "  --open-only  stop after the first frame (for profiling the open)\n"
        "  Set QT_QPA_PLATFORM=offscreen.\n");
    commandLine.option("--messages", [&](const std::string &value) { total = std::max(200, std::stoi(value)); });
    commandLine.flag("--open-only", [&] { openOnly = true; });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    bench::Verdict verdict("bench_message_list");

    test::InProcessBackend backend;
    const std::string uid = backend.client(bench::kSeedEmail).uid;
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    const Conversation channel = bench::seedBenchConversation(backend, total, [&](int i, Message &m) {
        m.senderId = (i / 3) % 2 ? QStringLiteral("u1") : QStringLiteral("u2");
        m.content = TextMessageContent{benchText(i), {}, {}};
        m.createdAt = start.addSecs(qint64(i) * 432); // 200 a day
    });
    const auto [baseline, baselinePeak] = residentMiB();

    // Open: bind, wait for the window, show, paint.
    BenchSource source;
    const auto begin = Clock::now();
    auto store = MessagesStore::create();
    store->listen(QStringLiteral("w1"), channel.id, std::nullopt, QString::fromStdString(uid));
    auto view = std::make_unique<MessageListView>(store, &source);
    view->resize(1000, 800);
    view->show();
    if (!verdict.expect(
            test::waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 60; }, 60000),
            "the newest 60 messages did not load within 60 s"))
        return verdict.exitCode();
    QApplication::processEvents();
    view->viewport()->repaint();
    const double open = millisSince(begin);
    if (openOnly) {
        std::printf("open     first frame %8.2f ms\n", open);
        std::fflush(stdout);
        std::_Exit(0);
    }

    // Scroll from the newest to the oldest, 120 pixels a frame.
    std::vector<double> frames;
    std::vector<double> pageFrames; // those in which an older page arrived
    QScrollBar *bar = view->verticalScrollBar();
    for (int guard = 0; guard < 200000; ++guard) {
        if (bar->value() == bar->minimum()) {
            if (!store->hasMore.get() && !store->loading.peek())
                break;
            // The next page is on its way: wait for the engine (not a frame).
            const std::size_t loaded = store->messages.peek().size();
            if (!verdict.expect(test::waitUntil([&] { return store->messages.peek().size() > loaded
                                                             || !store->hasMore.get(); },
                                                60000),
                                "the page after " + std::to_string(loaded) + " messages did not come within 60 s"))
                break;
        }
        const std::size_t loadedBefore = store->messages.peek().size();
        const auto frame = Clock::now();
        bar->setValue(bar->value() - 120);
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        view->viewport()->repaint();
        frames.push_back(millisSince(frame));
        if (store->messages.peek().size() != loadedBefore)
            pageFrames.push_back(frames.back());
    }
    const auto [resident, peak] = residentMiB();
    std::printf("messages %d (loaded %zu), rows painted at 1000 x 800\n", total, store->messages.peek().size());
    std::printf("open     first frame %8.2f ms\n", open);
    std::printf("scroll   p50 %6.2f ms   p99 %6.2f ms   slowest %6.2f ms   (%zu frames)\n", bench::percentile(frames, 0.5),
                bench::percentile(frames, 0.99), bench::percentile(frames, 1.0), frames.size());
    if (!pageFrames.empty())
        std::printf("  of which a page arrived in  p50 %6.2f ms   slowest %6.2f ms   (%zu frames)\n",
                    bench::percentile(pageFrames, 0.5), bench::percentile(pageFrames, 1.0), pageFrames.size());
    std::printf("memory   resident %.1f MiB with it open (%.1f MiB before opening), peak %.1f MiB\n", resident,
                baseline, peak);
    verdict.expect(store->messages.peek().size() == std::size_t(total),
                   "scrolled to the oldest message, " + std::to_string(store->messages.peek().size()) + " of "
                       + std::to_string(total) + " messages were loaded");
    view.reset();
    test::await(store->dispose());
    return verdict.exitCode();
}
