// The messages store on a conversation of 10,000 messages, against the in-process engine
// (SQLite in memory, access rules, triggers):
//   open    listen() until the first window (60 newest) is in `messages`;
//   page    fetchMore() until the window of 120 is in;
//   memory  heap held once all 10,000 messages are loaded (paging to the end), measured
//           as the allocator's bytes in use before and after, and the process's peak
//           resident size.
// Prints the median and the slowest of the runs and the page / open ratio. Build in
// Release and run by hand: build-release/bench/stores/bench_messages [--messages N]

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/stores/messages_store.h"
#include "store_bench_support.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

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
    QCoreApplication app(argc, argv);
    int total = 10000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--messages") == 0)
            total = std::max(121, std::atoi(argv[i + 1]));

    test::InProcessBackend backend;
    auto &ann = backend.client("ann@example.com");
    const std::string uid = ann.uid;
    using backend::Value;
    backend.serverStore().commit(
        backend::CallerContext::system(),
        {backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1"),
            backend::Map{{"id", Value("w1")},
                         {"name", Value("Bench")},
                         {"ownerId", Value(uid)},
                         {"memberIds", Value(backend::Array{Value(uid)})},
                         {"members", Value(backend::Map{{uid, Value(backend::Map{{"uid", Value(uid)},
                                                                                  {"role", Value("owner")}})}})},
                         {"createdAt", Value(backend::Timestamp::fromMillis(1))}})});
    auto logger = sharedLogger();
    sl().registerSingleton<spdlog::logger>(logger);
    auto &db = *ann.database;
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(db, logger));
    sl().registerSingleton<ConversationRepository>(std::make_shared<ConversationRepository>(db, logger));
    sl().registerSingleton<TypingRepository>(std::make_shared<TypingRepository>(db, logger));
    sl().registerSingleton<ScheduledMessageRepository>(std::make_shared<ScheduledMessageRepository>(db, logger));
    sl().registerSingleton<ConversationAssetRepository>(std::make_shared<ConversationAssetRepository>(db, logger));

    Conversation::ChannelFields fields;
    fields.createdBy = QString::fromStdString(uid);
    fields.memberIds = {QString::fromStdString(uid)};
    fields.name = QStringLiteral("bench");
    fields.workspaceId = QStringLiteral("w1");
    const Conversation channel = Conversation::channel(std::move(fields));
    test::await(sl().get<ConversationRepository>().createConversation(channel));

    // Written by the server in batches, as an import would.
    const auto converter = documentConverter<Message>();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    std::vector<backend::Write> writes;
    for (int i = 0; i < total; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
        m.conversationId = channel.id;
        m.workspaceId = QStringLiteral("w1");
        m.senderId = QString::fromStdString(uid);
        m.senderName = QStringLiteral("Ann");
        m.content = TextMessageContent{QStringLiteral("Message number %1 of the bench, with a few more words").arg(i), {}, {}};
        m.createdAt = start.addSecs(i);
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/conversations/" + channel.id.toStdString() + "/messages/"
                                         + m.id.toStdString()),
            converter.write(m)));
        if (writes.size() == 200 || i + 1 == total)
            backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    }

    std::vector<double> opens, pages;
    for (int run = 0; run < kRuns; ++run) {
        auto store = MessagesStore::create();
        auto begin = Clock::now();
        store->listen("w1", channel.id, std::nullopt, QString::fromStdString(uid));
        test::waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 60; }, 60000);
        opens.push_back(millisSince(begin));
        begin = Clock::now();
        store->fetchMore();
        test::waitUntil([&] { return !store->loading.peek() && store->messages.peek().size() == 120; }, 60000);
        pages.push_back(millisSince(begin));
        if (store->messages.peek().size() != 120) {
            std::fprintf(stderr, "window incomplete: %zu messages\n", store->messages.peek().size());
            return 1;
        }
        test::await(store->dispose());
    }

    // Everything loaded: page to the end, measure what the store then holds.
    const std::size_t heapBefore = heapInUse();
    auto store = MessagesStore::create();
    const auto loadStart = Clock::now();
    store->listen("w1", channel.id, std::nullopt, QString::fromStdString(uid));
    while (true) {
        test::waitUntil([&] { return !store->loading.peek(); }, 60000);
        if (!store->hasMore.get())
            break;
        store->fetchMore();
    }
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
    return loaded == std::size_t(total) ? 0 : 1;
}
