// Document store benchmarks. Build in Release and run by hand:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-release bench_engine
//   scripts/with-postgres build-release/bench/engine/bench_engine
// The send and listener benchmarks run on SQLite and, when VELTRANA_TEST_POSTGRES names a
// database (scripts/with-postgres starts a throw-away one), on PostgreSQL beside it.
// The 1,000,000-message data set is built once into $TMPDIR/veltrana-bench-1m.db and reused.
// A case that cannot take its figure (a wrong result, a listener that hears nothing, a failing
// SQLite call, no PostgreSQL for the PostgreSQL cases) reports an error, and the bench then
// ends with 1 (bench/support/google_benchmark_run.h): run the SQLite cases alone with
// --benchmark_filter=sqlite|Sqlite|Newest|GroupQuery when there is no PostgreSQL.

#include "backend/engine/binary_codec.h"
#include "backend/engine/postgres/postgres_store.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "bench/support/google_benchmark_run.h"
#include "tools/harness/event_pump.h"
#include "tests/backend/engine/postgres_test_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
// SQLite itself, past lib/sqlite: BM_RawSqliteInserts is the floor the store is measured against.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace veltrana::backend;

namespace {

// Commits and queries in the cases below run as this system caller, except the timed commit of
// BM_AccountGrowingCommit, which goes through the access rules as a member.
const CallerContext kCaller = CallerContext::system();

// Numbers are not padded, so as text m10 sorts before m2. Anything that needs send order has to
// use createdAt and not the id.
std::string label(const char *prefix, std::int64_t n)
{
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// The audience is taken by value and moved into the map, so a caller may pass a temporary or give
// up its own array. Every other field except the ids and the time is the same for each message,
// which keeps the stored size nearly constant between iterations.
Map messageData(const std::string &ws, const std::string &conv, const std::string &id, std::int64_t ms, Array audience)
{
    return Map{
        {"id", id},
        {"workspaceId", ws},
        {"conversationId", conv},
        {"senderId", "user-0001"},
        {"senderName", "Ada Lovelace"},
        {"createdAt", Timestamp::fromMillis(ms)},
        {"content", Map{{"contentType", "text"},
                        {"text", "Shall we move the release review to Thursday afternoon? The build is green again."}}},
        {"audienceIds", std::move(audience)},
        {"reactions", Map{}},
        {"mentions", Array{}},
        {"editedAt", Value()},
        {"deletedAt", Value()},
        {"deletedBy", Value()},
    };
}

std::string messagePath(const std::string &ws, const std::string &conv, const std::string &id)
{
    return "workspaces/" + ws + "/conversations/" + conv + "/messages/" + id;
}

// The four rows of one message send: the message, the conversation summary, two assets.
struct SendRows
{
    // The paths stay plain strings here, so the raw SQLite case can bind them as they are while
    // the store case parses them into a DocumentPath.
    std::string messagePath, conversationPath, asset0Path, asset1Path;
    Map message, conversationUpdate, asset0, asset1;
};

// Derives every row from n alone, so the store and raw SQLite cases write the same data. For n = 7
// the id is m7, the assets end in /assets/m7_f0 and /assets/m7_l0, and all times are the base plus
// 7 ms. The conversation path is the same for every n, so each send touches that one row again.
SendRows sendRows(std::int64_t n)
{
    const std::string id = label("m", n);
    SendRows r;
    r.messagePath = messagePath("w1", "c1", id);
    r.conversationPath = "workspaces/w1/conversations/c1";
    r.asset0Path = r.conversationPath + "/assets/" + id + "_f0";
    r.asset1Path = r.conversationPath + "/assets/" + id + "_l0";
    r.message = messageData("w1", "c1", id, 1'700'000'000'000 + n, {"public"});
    r.conversationUpdate = Map{{"lastMessagePreview", "Shall we move the release review"},
                               {"lastMessageSenderName", "Ada Lovelace"},
                               {"lastMessageSenderId", "user-0001"},
                               {"lastMessageAt", Timestamp::fromMillis(1'700'000'000'000 + n)},
                               {"updatedAt", Timestamp::fromMillis(1'700'000'000'000 + n)}};
    r.asset0 = Map{{"id", id + "_f0"}, {"messageId", id}, {"kind", "file"}, {"name", "plan.pdf"},
                   {"createdAt", Timestamp::fromMillis(1'700'000'000'000 + n)}};
    r.asset1 = Map{{"id", id + "_l0"}, {"messageId", id}, {"kind", "link"}, {"url", "https://example.org/x"},
                   {"createdAt", Timestamp::fromMillis(1'700'000'000'000 + n)}};
    return r;
}

// Selects the store that openStore builds; the cases registered below pass it as a captured
// argument.
enum class Engine { Sqlite, Postgres };

// A new store on a file in `dir` or in a fresh PostgreSQL schema; null (and the benchmark
// skipped) when there is no PostgreSQL to use.
std::unique_ptr<DocumentStore> openStore(Engine engine, const QTemporaryDir &dir, benchmark::State &state,
                                         const std::string &connection = {})
{
    // The file name is fixed, so two calls with the same directory name the same database file.
    // Each benchmark run therefore brings its own QTemporaryDir, which must outlive the store.
    if (engine == Engine::Sqlite) {
        SqliteDocumentStore::Options options{dir.filePath("store.db").toStdString(), applicationIndexes(), {}};
        options.totalledCollections = applicationTotalledCollections();
        return std::make_unique<SqliteDocumentStore>(std::move(options));
    }
    // The skip is recorded on the state before null is returned, so a caller only has to return
    // when it gets null.
    if (!veltrana::backend::test::testPostgresUrl()) {
        state.SkipWithError("no PostgreSQL: run under scripts/with-postgres");
        return nullptr;
    }
    PostgresDocumentStore::Options options;
    options.indexes = applicationIndexes();
    options.totalledCollections = applicationTotalledCollections();
    // An empty connection asks for a fresh schema. A caller that needs two stores on the same data
    // must create the schema once and pass the same connection to both, as BM_ListenerLatency
    // does.
    options.connection = connection.empty() ? veltrana::backend::test::freshPostgresSchema() : connection;
    return std::make_unique<PostgresDocumentStore>(std::move(options));
}

// Times one commit of four writes per iteration. Building the rows and parsing the paths happen
// inside the timed loop too, so the figure covers more than the commit itself; BM_RawSqliteInserts
// also builds its rows while timed.
void BM_MessageSendBatch(benchmark::State &state, Engine engine)
{
    QTemporaryDir dir;
    const auto opened = openStore(engine, dir, state);
    if (!opened)
        return;
    DocumentStore &store = *opened;
    // The conversation has to be there before the loop, because each send changes it with
    // Write::update and not with Write::set.
    store.commit(kCaller, {Write::set(DocumentPath::parse("workspaces/w1/conversations/c1"), Map{{"type", "channel"}})});
    std::int64_t n = 0;
    for (auto _ : state) {
        // The counter lives outside the loop, so each iteration writes a new message and two new
        // assets; only the conversation row is written repeatedly.
        SendRows r = sendRows(n++);
        // The summary becomes single field changes, so the update names just these five fields and
        // not the whole conversation document.
        std::vector<FieldChange> update;
        for (const auto &[k, v] : r.conversationUpdate)
            update.push_back(FieldChange::set(k, v));
        store.commit(kCaller, {Write::set(DocumentPath::parse(r.messagePath), std::move(r.message)),
                               Write::update(DocumentPath::parse(r.conversationPath), std::move(update)),
                               Write::set(DocumentPath::parse(r.asset0Path), std::move(r.asset0)),
                               Write::set(DocumentPath::parse(r.asset1Path), std::move(r.asset1))});
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because a commit can spend much of its time waiting for the disk or the
// database server, which the CPU time of this thread would not show.
BENCHMARK_CAPTURE(BM_MessageSendBatch, sqlite, Engine::Sqlite)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_MessageSendBatch, postgres, Engine::Postgres)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the same four rows written by hand into one key-value table, one transaction
// per send, same journal settings, no indexes beyond the primary key.
void BM_RawSqliteInserts(benchmark::State &state)
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    // The setup is one chain that stops at the first failure. Statements not reached stay null,
    // which the sqlite3_finalize calls at the end accept as a no-op.
    bool ok = sqlite3_open(dir.filePath("raw.db").toStdString().c_str(), &db) == SQLITE_OK
              && sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                                  "CREATE TABLE docs(path TEXT PRIMARY KEY, data BLOB NOT NULL);",
                              nullptr, nullptr, nullptr)
                     == SQLITE_OK;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *begin = nullptr, *commit = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO docs(path, data) VALUES(?1, ?2)", -1, &insert, nullptr)
                   == SQLITE_OK
         && sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr) == SQLITE_OK
         && sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) == SQLITE_OK;
    // Runs a prepared statement once; false when it did not complete.
    auto step = [](sqlite3_stmt *statement) {
        // The result is kept from sqlite3_step before the reset. The reset is needed after each
        // run so that the same prepared statement can be bound and stepped again.
        const int code = sqlite3_step(statement);
        sqlite3_reset(statement);
        return code == SQLITE_DONE;
    };
    // Because of INSERT OR REPLACE, the conversation row, whose path is the same in each send, is
    // replaced and not refused as a duplicate key. SQLITE_TRANSIENT makes SQLite copy both values,
    // so no binding points into blob once this lambda has returned.
    auto put = [&](const std::string &path, const Map &data) {
        const std::string blob = encodeDocument(data);
        sqlite3_bind_text(insert, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        return step(insert);
    };
    // sqlite3_open usually hands back a handle even when it fails, and that handle carries the
    // message; it is null only when none could be allocated.
    if (!ok)
        state.SkipWithError(db ? sqlite3_errmsg(db) : "cannot open the database");
    std::int64_t n = 0;
    for (auto _ : state) {
        if (!ok)
            break;
        const SendRows r = sendRows(n++);
        // One send is BEGIN, four puts and COMMIT, joined so that the first failing step ends it.
        // After a failure the transaction is left open and the loop ends; closing the connection
        // below rolls it back.
        ok = step(begin) && put(r.messagePath, r.message) && put(r.conversationPath, r.conversationUpdate)
             && put(r.asset0Path, r.asset0) && put(r.asset1Path, r.asset1) && step(commit);
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Statements are finalized before the connection is closed, since sqlite3_close refuses with
    // SQLITE_BUSY while prepared statements remain.
    sqlite3_finalize(insert);
    sqlite3_finalize(begin);
    sqlite3_finalize(commit);
    sqlite3_close(db);
}
BENCHMARK(BM_RawSqliteInserts)->Unit(benchmark::kMicrosecond);

// A member's commit that grows their own documents, with those already filling 0, 50 and
// ~100 % of the backend's default bound (1 MiB) in small preferences (about 50 bytes each as
// stored, some 20,000 at the bound): what checking the bound costs each such commit. Each
// round grows one preference and, untimed, shrinks it back, so every timed commit grows the
// account by the same bytes against the same rows. A refused or failed commit is an error.
void BM_AccountGrowingCommit(benchmark::State &state, Engine engine)
{
    // The bound is 1,048,576 bytes and is passed to the checked store explicitly, so the fill
    // computed below and the limit being tested come from the same constant.
    constexpr std::int64_t kBound = 1024 * 1024;
    QTemporaryDir dir;
    const auto opened = openStore(engine, dir, state);
    if (!opened)
        return;
    DocumentStore &store = *opened;
    RulesCheckedDocumentStore checked(store, kBound);
    const CallerContext member{"member-1", {}, false, "member-1@example.org", true};
    const auto preference = [](const std::string &id) {
        return DocumentPath::parse("users/member-1/preferences/" + id);
    };
    // Counts a document as its encoded size plus the length of its path. The 100 % case depends on
    // this being no smaller than what the bound counts, otherwise the timed commit would be
    // refused and the case would end in an error.
    const auto stored = [](const DocumentPath &path, const Map &data) {
        return std::int64_t(encodedDocumentSize(data) + path.toString().size());
    };
    // The two versions differ only in the length of v, 1 against 64 characters, so each timed
    // commit adds 63 characters of text.
    const Map small{{"v", "x"}};
    const Map grown{{"v", std::string(64, 'x')}};
    const DocumentPath growing = preference("growing");
    // The filled part leaves room for the growing preference at its larger size.
    const std::int64_t target = (kBound - stored(growing, grown)) * state.range(0) / 100;
    std::int64_t filled = 0, rows = 0;
    std::vector<Write> batch;
    for (;;) {
        const DocumentPath path = preference(label("p", rows));
        Map data{{"theme", "dark"}, {"n", rows}};
        // Tested before the row is added, so filled never goes above target and the grown
        // preference still fits at 100 %.
        if (filled + stored(path, data) > target)
            break;
        filled += stored(path, data);
        ++rows;
        batch.push_back(Write::set(path, std::move(data)));
        // Committing in parts keeps each fill batch at 400 writes or fewer; what is left over is
        // committed after the loop.
        if (batch.size() == 400) {
            store.commit(kCaller, batch);
            batch.clear();
        }
    }
    store.commit(kCaller, batch);
    // The growing preference starts small, so the first timed commit grows it by the same amount
    // as all later ones.
    store.commit(kCaller, {Write::set(growing, small)});
    for (auto _ : state) {
        try {
            // This is the only write that passes the rules and the bound. The fill and the
            // shrinking go straight to the store as the system caller.
            checked.commit(member, {Write::set(growing, grown)});
        } catch (const std::exception &error) {
            state.SkipWithError((std::string("the growing commit failed: ") + error.what()).c_str());
            break;
        }
        // Shrinking is untimed but still has to happen in each round; without it the second commit
        // would write the same size again and no longer be a growing one.
        state.PauseTiming();
        store.commit(kCaller, {Write::set(growing, small)});
        state.ResumeTiming();
    }
    // The row count includes the growing preference, while the filled bytes leave it out.
    state.counters["rows"] = double(rows + 1);
    state.counters["filled"] = double(filled);
    state.SetItemsProcessed(state.iterations());
}
// The number of iterations is fixed, so all three fill levels do the same 200 rounds and the
// library does not search for a count while each round also carries untimed work.
BENCHMARK_CAPTURE(BM_AccountGrowingCommit, sqlite, Engine::Sqlite)
    ->Arg(0)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AccountGrowingCommit, postgres, Engine::Postgres)
    ->Arg(0)
    ->Arg(50)
    ->Arg(100)
    ->Iterations(200)
    ->Unit(benchmark::kMicrosecond);

// Writes count public messages to one conversation, one millisecond apart, so createdAt gives a
// strict order. Full batches go out at kMaxBatchWrites and the rest after the loop.
void fillConversation(SqliteDocumentStore &store, int count)
{
    std::vector<Write> batch;
    for (int i = 0; i < count; ++i) {
        const std::string id = label("m", i);
        batch.push_back(Write::set(DocumentPath::parse(messagePath("w1", "c1", id)),
                                   messageData("w1", "c1", id, 1'700'000'000'000 + i, {"public"})));
        if (batch.size() == kMaxBatchWrites) {
            store.commit(kCaller, batch);
            batch.clear();
        }
    }
    if (!batch.empty())
        store.commit(kCaller, batch);
}

// The conversation is filled before the timed loop, so only the query is measured. The newest 60
// of the 100,000 are m99999 down to m99940.
void BM_Newest60Of100k(benchmark::State &state)
{
    QTemporaryDir dir;
    SqliteDocumentStore store({dir.filePath("conv.db").toStdString(), applicationIndexes(), {}});
    fillConversation(store, 100'000);
    const auto query = Query::collection(CollectionPath::parse("workspaces/w1/conversations/c1/messages"))
                           .orderBy("createdAt", Direction::Descending)
                           .limit(60);
    for (auto _ : state) {
        auto r = store.run(kCaller, query);
        // A short result would make the query look fast, so it ends the case with an error and
        // gives no figure.
        if (r.documents.size() != 60) {
            state.SkipWithError("wrong result size");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Newest60Of100k)->Unit(benchmark::kMicrosecond);

// 1,000,000 messages: 20 workspaces x 50 conversations x 1,000 messages; a third of them
// public, the rest addressed to one of 30 users.
std::string bigDataSet()
{
    const std::string path = QDir::temp().filePath("veltrana-bench-1m.db").toStdString();
    // The marker is a separate file written after the last commit. A build that was interrupted
    // leaves a database without a marker, and the next run starts again. Only its existence is
    // tested, so a change to the shape of the data takes effect once the marker has been removed.
    const std::string ready = path + ".ready";
    if (QFile::exists(QString::fromStdString(ready)))
        return path;
    QFile::remove(QString::fromStdString(path));
    std::fprintf(stderr, "building %s (once)...\n", path.c_str());
    // The third option drops every function it is handed; nothing in this function listens to the
    // store.
    SqliteDocumentStore store({path, applicationIndexes(), [](std::function<void()>) {}});
    std::vector<Write> batch;
    std::int64_t n = 0;
    // Messages are the outermost loop, so consecutive times are spread over all conversations and
    // each one gets a message every 1,000 ms. For n = 4,187 the loops stand at message 4,
    // workspace w3 and conversation c37.
    for (int m = 0; m < 1000; ++m) {
        for (int w = 0; w < 20; ++w) {
            for (int c = 0; c < 50; ++c) {
                const std::string ws = label("w", w), conv = label("c", c);
                const std::string id = label("m", n);
                // A message that is not public names two users, seven apart. For n = 4,187, n % 3
                // is 2, so the audience is u17 and u24.
                Array audience = n % 3 == 0 ? Array{"public"} : Array{label("u", n % 30), label("u", (n + 7) % 30)};
                batch.push_back(Write::set(DocumentPath::parse(messagePath(ws, conv, id)),
                                           messageData(ws, conv, id, 1'700'000'000'000 + n, std::move(audience))));
                ++n;
                if (batch.size() == kMaxBatchWrites) {
                    store.commit(kCaller, batch);
                    batch.clear();
                }
            }
        }
    }
    if (!batch.empty())
        store.commit(kCaller, batch);
    QFile f(QString::fromStdString(ready));
    // Opening for writing is enough to create the empty marker.
    f.open(QIODevice::WriteOnly);
    return path;
}

// Asks for the newest 120 messages of one workspace across its 50 conversations. The first call of
// bigDataSet may build the data, which happens before the timed loop.
void BM_GroupQueryOver1M(benchmark::State &state)
{
    SqliteDocumentStore store({bigDataSet(), applicationIndexes(), {}});
    // Argument 0 selects the public messages, about 16,700 of the 50,000 in w3. Argument 1 selects
    // those naming u11, where n % 30 is 4 or 11, about 3,300. Both leave far more matches than the
    // limit of 120.
    const bool publicAudience = state.range(0) == 0;
    const auto query = Query::collectionGroup("messages")
                           .whereEqualTo("workspaceId", "w3")
                           .whereArrayContains("audienceIds", publicAudience ? "public" : "u11")
                           .orderBy("createdAt", Direction::Descending)
                           .limit(120);
    for (auto _ : state) {
        auto r = store.run(kCaller, query);
        if (r.documents.size() != 120) {
            state.SkipWithError("wrong result size");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetLabel(publicAudience ? "audience public" : "audience one user");
}
BENCHMARK(BM_GroupQueryOver1M)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Commit-to-callback latency of a listener on one conversation while 10,000 listeners wait
// on other conversations. On PostgreSQL the listener is either in the committing process
// or in another one (a second store on the same database, hearing the commit through the
// change log), the one the listeners of a scaled-out backend mostly are in.
enum class ListenerPlace { SameProcess, OtherProcess };

// Each iteration commits one message through writer and pumps the event loop until the listener on
// the same conversation has been called. Only the time stamps taken by hand give the percentiles;
// the library's own time also covers building the message and the pumping.
void BM_ListenerLatency(benchmark::State &state, Engine engine, ListenerPlace place)
{
    QTemporaryDir dir;
    // The schema is created here, not in openStore, so that both stores get the same one. Without
    // PostgreSQL the string stays empty and openStore does the skipping.
    const std::string connection =
        engine == Engine::Postgres && veltrana::backend::test::testPostgresUrl() ? veltrana::backend::test::freshPostgresSchema() : "";
    const auto writer = openStore(engine, dir, state, connection);
    if (!writer)
        return;
    // The other process is stood for by a second store object in this process, with its own
    // connection to the same schema.
    const auto other = place == ListenerPlace::OtherProcess ? openStore(engine, dir, state, connection) : nullptr;
    DocumentStore &listening = other ? *other : *writer;
    // The handles are held until the function ends, so the idle listeners are there for the whole
    // measurement.
    std::vector<ListenerHandle> idle;
    for (int i = 0; i < 10'000; ++i) {
        idle.push_back(listening.listen(kCaller,
                                        Query::collection(CollectionPath::parse("workspaces/w1/conversations/" + label("idle", i) + "/messages"))
                                            .orderBy("createdAt", Direction::Descending)
                                            .limit(30),
                                        QueryListener{[](const QueryResult &) {}, {}}));
    }
    // Both variables are captured by reference in the callback, so they are declared before the
    // live handle and outlive it.
    bool arrived = false;
    std::chrono::steady_clock::time_point arrivedAt;
    auto live = listening.listen(kCaller,
                                 Query::collection(CollectionPath::parse("workspaces/w1/conversations/c1/messages"))
                                     .orderBy("createdAt", Direction::Descending)
                                     .limit(30),
                                 QueryListener{[&](const QueryResult &) {
                                                   arrived = true;
                                                   arrivedAt = std::chrono::steady_clock::now();
                                               },
                                               {}});
    // The first result is awaited before the loop; otherwise that initial delivery could be taken
    // for the arrival of the first commit.
    if (!veltrana::harness::pumpUntil([&] { return arrived; }, 30'000, 1)) {
        state.SkipWithError("the listener had no first result within 30 s");
        return;
    }
    std::vector<double> fromStart, fromReturn;
    std::int64_t n = 0;
    for (auto _ : state) {
        // Cleared before the commit and not after it, so that a callback that runs while the
        // commit is still going on is not lost.
        arrived = false;
        const std::string id = label("m", n);
        const auto start = std::chrono::steady_clock::now();
        writer->commit(kCaller, {Write::set(DocumentPath::parse(messagePath("w1", "c1", id)),
                                            messageData("w1", "c1", id, 1'700'000'000'000 + n, {"public"}))});
        const auto returned = std::chrono::steady_clock::now();
        ++n;
        if (!veltrana::harness::pumpUntil([&] { return arrived; }, 30'000, 1)) {
            state.SkipWithError("a commit did not reach the listener within 30 s");
            break;
        }
        // The first figure includes the commit and the second only what follows its return, so the
        // second is negative if the callback ran before commit returned.
        fromStart.push_back(std::chrono::duration<double, std::micro>(arrivedAt - start).count());
        fromReturn.push_back(std::chrono::duration<double, std::micro>(arrivedAt - returned).count());
    }
    // Sorts its own copy, so the samples stay in order of arrival. With 2,000 samples p50 reads
    // index 1000 and p99 index 1980; the minimum keeps p = 1 inside the vector, and no samples
    // give 0.
    auto percentile = [](std::vector<double> v, double p) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
    };
    state.counters["p50_us"] = percentile(fromStart, 0.50);
    state.counters["p99_us"] = percentile(fromStart, 0.99);
    state.counters["p50_after_commit_us"] = percentile(fromReturn, 0.50);
    state.counters["p99_after_commit_us"] = percentile(fromReturn, 0.99);
    // The count is read from the store that holds the listeners, which is not the writer in the
    // other process case.
    if (auto *sqlite = dynamic_cast<SqliteDocumentStore *>(&listening))
        state.counters["reruns"] = static_cast<double>(sqlite->listenerRerunCount());
    if (auto *postgres = dynamic_cast<PostgresDocumentStore *>(&listening))
        state.counters["reruns"] = static_cast<double>(postgres->listenerRerunCount());
}
BENCHMARK_CAPTURE(BM_ListenerLatency, sqlite, Engine::Sqlite, ListenerPlace::SameProcess)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK_CAPTURE(BM_ListenerLatency, postgres, Engine::Postgres, ListenerPlace::SameProcess)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);
BENCHMARK_CAPTURE(BM_ListenerLatency, postgres_other_process, Engine::Postgres, ListenerPlace::OtherProcess)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

} // namespace

// The benchmarks are registered by static objects before main runs. The QCoreApplication has to
// exist before them because the listener cases pump its event loop.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Takes the flags it knows out of argv and lowers argc, so the call below sees only the rest.
    benchmark::Initialize(&argc, argv);
    return veltrana::bench::runGoogleBenchmarks("bench_engine", argc, argv);
}
