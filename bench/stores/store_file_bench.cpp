// The SQLite document store on a file, as the server keeps one: N messages in C conversations
// (the bench conversations' messages, each conversation's interleaved with the others'), then
//   write   one message's commit, as the server commits a message (each of the last W: 1,000)
//   newest  the newest 60 messages of a conversation (its createdAt index)
//   path    one message read by its path
//   scan    a whole conversation, in id order
//   bytes   what a conversation takes (its rows summed)
// Prints the median and the slowest of each. --older-layout makes the file as builds before
// row ids did (its documents table the key's own tree); --page-size P makes it with P-byte
// pages rather than the store's own choice. Ends with 1 when a read finds other than what was
// written. Build in Release and run by hand (the file goes to the temporary folder):
//   build-rel/bench/stores/bench_store_file [--messages N] [--conversations C] [--writes W] [--older-layout]
//                                           [--page-size P]
// (Under callgrind, two runs with the same N - W and different W give a commit's instructions.)

#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "bench/support/bench_conversations.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/verdict.h"
#include "store_bench_support.h"
#include "tests/backend/engine/older_store_layout.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace veltrana;
using namespace veltrana::backend;

namespace {

constexpr int kReadRuns = 200;
constexpr int kScanRuns = 20;
constexpr std::int64_t kFirstSentMillis = 1'700'000'000'000;

// Message `number` of the run, in conversation number % conversations.
Write storeFileMessage(std::int64_t number, int conversations)
{
    return bench::benchMessageWrite(std::size_t(number % conversations), "u", number,
                                    Timestamp::fromMillis(kFirstSentMillis + number));
}

} // namespace

int main(int argc, char **argv)
{
    int total = 100000;
    int conversations = 100;
    int pageSize = 0;
    int timedWrites = 1000;
    bool olderLayout = false;
    bench::HarnessCommandLine commandLine(
        "bench_store_file",
        "usage: bench_store_file [--messages N] [--conversations C] [--writes W] [--older-layout] [--page-size P]\n"
        "  The SQLite document store on a file of N messages (100,000) in C conversations (100), the last\n"
        "  W of them (1,000, at most a tenth) one commit each: a message's commit, the newest 60 of a\n"
        "  conversation, a message by path, a conversation's scan and its size. --older-layout: a file\n"
        "  laid out as builds before row ids made it; --page-size: a file of P-byte pages (512 to 65536)\n"
        "  rather than the store's own choice.\n");
    commandLine.option("--messages", [&](const std::string &value) { total = std::max(1, std::stoi(value)); });
    commandLine.option("--conversations",
                       [&](const std::string &value) { conversations = std::max(1, std::stoi(value)); });
    commandLine.option("--writes", [&](const std::string &value) { timedWrites = std::max(1, std::stoi(value)); });
    commandLine.option("--page-size", [&](const std::string &value) { pageSize = std::stoi(value); });
    commandLine.flag("--older-layout", [&] { olderLayout = true; });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    bench::Verdict verdict("bench_store_file");
    const auto caller = CallerContext::system();

    QTemporaryDir dir;
    if (!verdict.expect(dir.isValid(), "cannot make a temporary folder"))
        return verdict.exitCode();
    const std::string file = dir.filePath(QStringLiteral("documents.sqlite")).toStdString();
    if (olderLayout) {
        test::makeStoreFileOfTheOlderLayout(file, pageSize);
    } else if (pageSize) {
        // Any table fixes the file's page size before the store makes its own.
        sqlite::OpenOptions options;
        options.newFilePageSize = pageSize;
        sqlite::Connection(file, options).execute("CREATE TABLE bench_page_size(unused)");
    }
    SqliteDocumentStore store({file, applicationIndexes(), {}});

    // Filled a conversation's turn at a time, then the last messages one commit each.
    const int timed = std::min(timedWrites, std::max(1, total / 10));
    std::int64_t written = 0;
    while (written < total - timed) {
        std::vector<Write> batch;
        for (int i = 0; i < conversations && written < total - timed; ++i)
            batch.push_back(storeFileMessage(written++, conversations));
        store.commit(caller, batch);
    }
    std::vector<double> writes;
    while (written < total) {
        const auto begin = bench::Clock::now();
        store.commit(caller, {storeFileMessage(written++, conversations)});
        writes.push_back(bench::millisSince(begin));
    }

    // Conversation c holds the numbers c, c + C, ...: its count and its newest.
    const auto countOf = [&](int c) { return c < total ? (total - 1 - c) / conversations + 1 : 0; };
    const auto newestOf = [&](int c) { return std::int64_t(countOf(c) - 1) * conversations + c; };
    std::vector<double> newest, paths, scans, sizes;
    for (int run = 0; run < kReadRuns; ++run) {
        const int c = run % std::min(conversations, total);
        const CollectionPath messages = bench::benchMessagesPath(std::size_t(c));
        auto begin = bench::Clock::now();
        const auto latest =
            store.run(caller, Query::collection(messages).orderBy("createdAt", Direction::Descending).limit(60));
        newest.push_back(bench::millisSince(begin));
        if (!verdict.expect(latest.documents.size() == std::size_t(std::min(60, countOf(c)))
                                && latest.documents.front().path.id() == "m" + std::to_string(newestOf(c)),
                            "the newest 60 of conversation " + std::to_string(c) + " came back wrong"))
            break;
        const std::int64_t number = std::int64_t(run % countOf(c)) * conversations + c;
        begin = bench::Clock::now();
        const auto one = store.get(caller, messages.document("m" + std::to_string(number)));
        paths.push_back(bench::millisSince(begin));
        if (!verdict.expect(one.document.has_value(), "message " + std::to_string(number) + " is missing"))
            break;
        begin = bench::Clock::now();
        const std::int64_t bytes = store.collectionBytes(messages);
        sizes.push_back(bench::millisSince(begin));
        if (!verdict.expect(bytes > 0, "conversation " + std::to_string(c) + " takes no bytes"))
            break;
        if (run >= kScanRuns)
            continue;
        begin = bench::Clock::now();
        const auto all = store.run(caller, Query::collection(messages));
        scans.push_back(bench::millisSince(begin));
        if (!verdict.expect(all.documents.size() == std::size_t(countOf(c)),
                            "conversation " + std::to_string(c) + " scanned " + std::to_string(all.documents.size())
                                + " of " + std::to_string(countOf(c)) + " messages"))
            break;
    }
    if (verdict.failed())
        return verdict.exitCode();
    const bool withoutRowIds = test::documentsTableHasNoRowIds(file);
    std::printf("store file of %d messages in %d conversations, documents table %s%s\n", total, conversations,
                withoutRowIds ? "of the older layout (no row ids)" : "with row ids",
                pageSize ? (", pages of " + std::to_string(pageSize) + " bytes").c_str() : ", the store's page size");
    bench::reportMicros("write", writes);
    bench::reportMicros("newest", newest);
    bench::reportMicros("path", paths);
    bench::reportMicros("scan", scans);
    bench::reportMicros("bytes", sizes);
    verdict.expect(withoutRowIds == olderLayout, "the file's documents table is not of the layout asked for");
    return verdict.exitCode();
}
