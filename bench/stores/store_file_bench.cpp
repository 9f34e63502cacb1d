// The SQLite document store on a file, as the server keeps one: N messages in C conversations
// (the bench conversations' messages, each conversation's interleaved with the others'), then
//   write   one message's commit, as the server commits a message (each of the last W: 1,000)
//   newest  the newest 60 messages of a conversation (its createdAt index)
//   path    one message read by its path
//   scan    a whole conversation, in id order
//   bytes   what a conversation takes (its rows summed)
// and the bytes the process wrote for each of the timed commits: the log's pages, and their
// copies into the file when the log is copied back.
// Prints the median, the mean and the slowest of each. --rowid-layout makes the file's documents
// table, before the store opens it, an ordinary table with row ids beside an index of its key
// (the store keeps the table a file holds; its own is the key's tree, each row whole in the
// key's order): the layout to measure against. --page-size P makes the file with P-byte pages
// rather than the store's own choice. Ends with 1 when a read finds other than what was
// written. Build in Release and run by hand (the file goes to the temporary folder):
//   build-rel/bench/stores/bench_store_file [--messages N] [--conversations C] [--writes W] [--rowid-layout]
//                                           [--page-size P]
// (Under callgrind, two runs with the same N - W and different W give a commit's instructions.)

#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "bench/support/bench_conversations.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/verdict.h"
#include "lib/sqlite/connection.h"
#include "store_bench_support.h"

#include <QFile>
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
// The page size the store gives a file it makes.
constexpr int kStoreNewFilePageSize = 2048;

// Message `number` of the run, in conversation number % conversations.
Write storeFileMessage(std::int64_t number, int conversations)
{
    return bench::benchMessageWrite(std::size_t(number % conversations), "u", number,
                                    Timestamp::fromMillis(kFirstSentMillis + number));
}

// The bytes this process has written so far (all its threads), or -1 when unknown.
long long storeFileBytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    int total = 100000;
    int conversations = 100;
    int pageSize = 0;
    int timedWrites = 1000;
    bool rowidLayout = false;
    bench::HarnessCommandLine commandLine(
        "bench_store_file",
        "usage: bench_store_file [--messages N] [--conversations C] [--writes W] [--rowid-layout] [--page-size P]\n"
        "  The SQLite document store on a file of N messages (100,000) in C conversations (100), the last\n"
        "  W of them (1,000, at most a tenth) one commit each: a message's commit, the newest 60 of a\n"
        "  conversation, a message by path, a conversation's scan and its size. --rowid-layout: the\n"
        "  documents table an ordinary one with row ids beside an index of its key; --page-size: a file\n"
        "  of P-byte pages (512 to 65536) rather than the store's own choice.\n");
    commandLine.option("--messages", [&](const std::string &value) { total = std::max(1, std::stoi(value)); });
    commandLine.option("--conversations",
                       [&](const std::string &value) { conversations = std::max(1, std::stoi(value)); });
    commandLine.option("--writes", [&](const std::string &value) { timedWrites = std::max(1, std::stoi(value)); });
    commandLine.option("--page-size", [&](const std::string &value) { pageSize = std::stoi(value); });
    commandLine.flag("--rowid-layout", [&] { rowidLayout = true; });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    bench::Verdict verdict("bench_store_file");
    const auto caller = CallerContext::system();

    QTemporaryDir dir;
    if (!verdict.expect(dir.isValid(), "cannot make a temporary folder"))
        return verdict.exitCode();
    const std::string file = dir.filePath(QStringLiteral("documents.sqlite")).toStdString();
    if (rowidLayout || pageSize) {
        // The file's first table fixes its page size: the one asked for, else the store's own
        // for a new file.
        sqlite::OpenOptions options;
        options.newFilePageSize = pageSize ? pageSize : kStoreNewFilePageSize;
        sqlite::Connection(file, options)
            .execute(rowidLayout ? "CREATE TABLE documents(collection_id TEXT NOT NULL, parent TEXT NOT NULL,"
                                   " doc_id TEXT NOT NULL, data BLOB NOT NULL, create_time INTEGER NOT NULL,"
                                   " update_time INTEGER NOT NULL, PRIMARY KEY(collection_id, parent, doc_id))"
                                 : "CREATE TABLE bench_page_size(unused)");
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
    const long long bytesBefore = storeFileBytesWritten();
    while (written < total) {
        const auto begin = bench::Clock::now();
        store.commit(caller, {storeFileMessage(written++, conversations)});
        writes.push_back(bench::millisSince(begin));
    }

    const long long bytesAfter = storeFileBytesWritten();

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
    std::int64_t filePageSize = 0;
    {
        sqlite::Connection raw(file);
        auto s = raw.prepare("PRAGMA page_size");
        if (s.step())
            filePageSize = s.integer(0);
    }
    std::printf("store file of %d messages in %d conversations, documents table %s, pages of %lld bytes\n", total,
                conversations, rowidLayout ? "with row ids beside its key's index" : "the key's tree (the store's own)",
                static_cast<long long>(filePageSize));
    bench::reportMicros("write", writes);
    if (bytesBefore >= 0 && bytesAfter >= bytesBefore)
        std::printf("written %.0f bytes a commit (the log's pages, their copies into the file)\n",
                    double(bytesAfter - bytesBefore) / double(writes.size()));
    bench::reportMicros("newest", newest);
    bench::reportMicros("path", paths);
    bench::reportMicros("scan", scans);
    bench::reportMicros("bytes", sizes);
    return verdict.exitCode();
}
