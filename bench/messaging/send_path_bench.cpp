// The message send path, measured in one run. Build in Release and run by hand:
//   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build-release bench_messaging
//   build-release/bench/messaging/bench_messaging [--sends 4000] [--group 16]
//
// 1. Send batches per second for the same rows (the message, its conversation's summary and
//    two assets), on a database file: raw SQLite (one table, one transaction per send), the
//    engine committing each send alone, the engine committing groups of sends (one
//    transaction, one savepoint per send, as the server groups the commits of one turn of
//    its event loop) and raw SQLite with the same grouping.
// 2. The send path end to end in one process: MessageRepository.sendMessage through the
//    access rules and the backend's triggers into the engine, to a second member's live
//    list of the conversation (MessageRepository.listenToMessages).
// 3. Send to delivery over loopback: veltrana-backend as a child process, a sending and a
//    listening client on WebSockets, p50 and p99 from the send to the message's arrival in
//    the listener's list.
// A send that fails or never reaches its listener, or a SQLite call that fails, fails the run:
// the bench says why and ends with 1.

#include "app/data/repositories/message_repository.h"
#include "backend/client/in_process/in_process_database.h"
#include "backend/client/remote/remote_auth_session.h"
#include "backend/client/remote/remote_database.h"
#include "backend/engine/binary_codec.h"
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "backend/engine/triggers/backend_triggers.h"
#include "backend/engine/triggers/job_queue.h"
#include "backend/server/backend_services.h"
#include "bench/support/backend_process.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/seeding_options.h"
#include "bench/support/verdict.h"
#include "lib/async/spawn.h"
#include "tools/harness/event_pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimeZone>

#include <spdlog/sinks/null_sink.h>
// SQLite itself, past lib/sqlite: rawSendsPerSecond is the floor the send path is measured against.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace veltrana;
using backend::Array;
using backend::CallerContext;
using backend::DocumentPath;
using backend::FieldChange;
using backend::Map;
using backend::Timestamp;
using backend::Value;
using backend::Write;
using bench::percentile;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Base of the fixed times in milliseconds. Send n is stamped kEpoch + n, so rows are the same in
// each run and no two sends share a time.
constexpr std::int64_t kEpoch = 1'700'000'000'000;

using harness::pumpUntil;

// The task's result once it ends within 60 s; none when it does not (it may still end later:
// what it leaves is kept by the task itself, never written into a frame that is gone).
template<typename T>
std::optional<T> run(QCoro::Task<T> task)
{
    // Held through a shared pointer by both this call and the spawned coroutine, so it lives until
    // the later of the two is done with it.
    struct Outcome
    {
        std::optional<T> result;
        std::exception_ptr error;
        bool finished = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    // The task and the outcome are parameters and not captures, because parameters are copied into
    // the coroutine frame. The lambda object itself is gone after this statement, and captures
    // would be gone with it while the coroutine is still suspended.
    async::spawn([](QCoro::Task<T> t, std::shared_ptr<Outcome> into) -> QCoro::Task<> {
        try {
            into->result.emplace(co_await std::move(t));
        } catch (...) {
            // An exception is stored rather than left to leave the spawned coroutine, so that the
            // caller of run gets it from the rethrow below.
            into->error = std::current_exception();
        }
        // Set last, so whoever sees finished also finds the result or the error in place.
        into->finished = true;
    }(std::move(task), outcome));
    // The coroutine goes on only while the event loop turns, so waiting means pumping it.
    if (!pumpUntil([&] { return outcome->finished; }, 60'000, 1))
        return std::nullopt;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    return std::move(outcome->result);
}

// ---- 1. the rows of one send ----------------------------------------------------------

struct SendRows
{
    // Paths are already parsed here. The raw SQLite path turns them back into text when binding,
    // and the engine path hands them to Write as they are.
    DocumentPath message, conversation, asset0, asset1;
    Map messageData, summary, asset0Data, asset1Data;
};

// Builds the four rows from n alone, so the raw and the engine runs store the same content. For n
// = 3 the message is m3, the assets are m3_f0 and m3_l0, and all times are kEpoch + 3. The
// conversation is c1 for every n.
SendRows sendRows(std::int64_t n)
{
    const std::string id = "m" + std::to_string(n);
    const std::string conversation = "workspaces/w1/conversations/c1";
    const Timestamp at = Timestamp::fromMillis(kEpoch + n);
    SendRows r;
    r.message = DocumentPath::parse(conversation + "/messages/" + id);
    r.conversation = DocumentPath::parse(conversation);
    r.asset0 = DocumentPath::parse(conversation + "/assets/" + id + "_f0");
    r.asset1 = DocumentPath::parse(conversation + "/assets/" + id + "_l0");
    r.messageData = Map{{"id", id}, {"conversationId", "c1"}, {"workspaceId", "w1"}, {"senderId", "u1"},
                        {"senderName", "Ada Lovelace"}, {"senderPhotoUrl", Value()},
                        {"content", Map{{"contentType", "files"},
                                        {"files", Array{Map{{"url", "https://files.example/plan.pdf"}, {"name", "plan.pdf"}}}},
                                        {"caption", "Shall we move the review to Thursday? https://example.org/x"},
                                        {"mentions", Array{}}, {"taskMentions", Array{}}}},
                        {"repliedMessage", Value()}, {"reactions", Map{}}, {"audienceIds", Array{"public"}},
                        {"createdAt", at}, {"editedAt", Value()}, {"deletedAt", Value()}, {"deletedBy", Value()},
                        {"scheduledAt", Value()}, {"isAiBot", false}};
    r.summary = Map{{"lastMessagePreview", "Shall we move the review to Thursday? https://example.org/x"},
                    {"lastMessageSenderName", "Ada Lovelace"}, {"lastMessageSenderId", "u1"},
                    {"lastMessageAt", at}, {"updatedAt", at}};
    r.asset0Data = Map{{"id", id + "_f0"}, {"workspaceId", "w1"}, {"conversationId", "c1"}, {"messageId", id},
                       {"type", "file"}, {"url", "https://files.example/plan.pdf"}, {"name", "plan.pdf"},
                       {"contentType", Value()}, {"sizeBytes", Value()}, {"addedBy", "u1"},
                       {"addedByName", "Ada Lovelace"}, {"createdAt", at}};
    // The link starts as a copy of the file row and changes three fields, so the two assets have
    // the same set of fields and nearly the same size.
    r.asset1Data = r.asset0Data;
    r.asset1Data.set("id", id + "_l0");
    r.asset1Data.set("type", "link");
    r.asset1Data.set("url", "https://example.org/x");
    return r;
}

// Takes the rows by value so that the three documents can be moved into the writes. The summary
// goes as field changes, which leaves the other fields of the conversation document out of the
// write.
std::vector<Write> sendWrites(SendRows r)
{
    std::vector<FieldChange> summary;
    for (const auto &[key, value] : r.summary)
        summary.push_back(FieldChange::set(key, value));
    return {Write::set(r.message, std::move(r.messageData)), Write::update(r.conversation, std::move(summary)),
            Write::set(r.asset0, std::move(r.asset0Data)), Write::set(r.asset1, std::move(r.asset1Data))};
}

// Needs at least one member, because the first one becomes createdBy. Each id also serves as its
// own display name. The summary fields start without a value and are filled by the sends.
Map conversationDocument(const std::vector<std::string> &members, bool isPrivate)
{
    Array ids;
    Map names;
    for (const auto &m : members) {
        ids.push_back(m);
        names.set(m, m);
    }
    return Map{{"id", "c1"}, {"workspaceId", "w1"}, {"type", "channel"}, {"name", "general"}, {"topic", Value()},
               {"description", Value()}, {"isPrivate", isPrivate}, {"createdBy", members.front()},
               {"memberIds", ids}, {"memberNames", names}, {"pinnedMessageIds", Array{}}, {"bookmarks", Array{}},
               {"lastMessagePreview", Value()}, {"lastMessageSenderName", Value()}, {"lastMessageSenderId", Value()},
               {"lastMessageAt", Value()}, {"createdAt", Timestamp::fromMillis(kEpoch)}, {"updatedAt", Value()}};
}

// Raw SQLite: the rows of each send put into one key-value table (the summary as the whole
// conversation document), with the engine's journal settings; `group` sends per
// transaction, each in a savepoint when grouped.
// Throws when `code` is not `expected`, naming the step and SQLite's message.
void checkSqlite(sqlite3 *db, int code, int expected, const char *what)
{
    // The expected code is a parameter because success differs by call: SQLITE_OK for open, exec
    // and prepare, SQLITE_DONE for a finished insert.
    if (code != expected)
        throw std::runtime_error(std::string("raw SQLite: ") + what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Returns sends per second including the last COMMIT, with opening, table creation and preparing
// left out. Any failing SQLite call throws, and main turns that into a failed verdict.
double rawSendsPerSecond(const QString &file, int sends, int group)
{
    sqlite3 *db = nullptr;
    checkSqlite(db, sqlite3_open(file.toStdString().c_str(), &db), SQLITE_OK, "open");
    // Declared before the statement's guard, so on any exit, a throw included, the statement is
    // finalized first and the connection closed after it.
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closing(db, sqlite3_close);
    const auto exec = [&](const char *sql) {
        checkSqlite(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK, sql);
    };
    // This runs before the timer starts. Write-ahead logging with synchronous=NORMAL does not sync
    // the log at every commit, so the figure is not dominated by one disk sync per transaction.
    exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-65536;"
         "CREATE TABLE docs(path TEXT PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID;");
    sqlite3_stmt *put = nullptr;
    checkSqlite(db, sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO docs(path, data) VALUES(?1, ?2)", -1, &put, nullptr),
                SQLITE_OK, "prepare");
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> finalizing(put, sqlite3_finalize);
    const auto write = [&](const DocumentPath &path, const Map &data) {
        const std::string blob = backend::encodeDocument(data);
        // SQLITE_TRANSIENT has SQLite copy the text during the call, which is needed because blob,
        // bound the same way, goes away when this lambda returns while its binding stays.
        sqlite3_bind_text(put, 1, path.toString().data(), int(path.toString().size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(put, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
        // The code is taken from the step and the statement is reset before the check, so it is
        // already reset when the check throws.
        const int stepped = sqlite3_step(put);
        sqlite3_reset(put);
        checkSqlite(db, stepped, SQLITE_DONE, "insert");
    };
    // Kept across sends, since the table has no way to change single fields: each send sets the
    // summary fields in this map and writes the whole document again.
    Map conversation = conversationDocument({"u1"}, false);
    QElapsedTimer timer;
    timer.start();
    // Only the inner loop advances n, and it stops at the group size or at the last send. With 100
    // sends in groups of 16 there are six full transactions and one of 4.
    for (int n = 0; n < sends;) {
        exec("BEGIN");
        for (int k = 0; k < group && n < sends; ++k, ++n) {
            const SendRows r = sendRows(n);
            // The same savepoint name can be used for every send because each is released before
            // the next one opens. A group of 1 skips it, as the transaction already covers just
            // that send.
            if (group > 1)
                exec("SAVEPOINT s");
            write(r.message, r.messageData);
            for (const auto &[key, value] : r.summary)
                conversation.set(key, value);
            write(r.conversation, conversation);
            write(r.asset0, r.asset0Data);
            write(r.asset1, r.asset1Data);
            if (group > 1)
                exec("RELEASE s");
        }
        exec("COMMIT");
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return sends / seconds;
}

// Measures the same rows as rawSendsPerSecond, but through the store with the application's
// indexes. Opening the store and writing the conversation happen before the timer starts.
double engineSendsPerSecond(const QString &file, int sends, int group)
{
    const auto system = CallerContext::system();
    // The callback discards every function it is given; this run registers no listeners.
    backend::SqliteDocumentStore store({file.toStdString(), backend::applicationIndexes(), [](std::function<void()>) {}});
    // Each send updates this conversation, so it has to exist before the first one.
    store.commit(system, {Write::set(DocumentPath::parse("workspaces/w1/conversations/c1"), conversationDocument({"u1"}, false))});
    QElapsedTimer timer;
    timer.start();
    for (int n = 0; n < sends;) {
        // A group of 1 takes the ordinary commit path and not a group with one batch, so the two
        // printed engine figures compare the two entry points.
        if (group == 1) {
            store.commit(system, sendWrites(sendRows(n++)));
            continue;
        }
        // Each send is its own batch with its own caller, so the group can report an outcome per
        // send. The last group may be smaller, as in the raw loop.
        std::vector<backend::GroupedBatch> batches;
        for (int k = 0; k < group && n < sends; ++k, ++n)
            batches.push_back(backend::GroupedBatch{system, sendWrites(sendRows(n)), {}});
        // A batch can fail without commitGroup throwing, so every result is looked at. The first
        // failure is thrown on, since a rate that counted sends that were not stored would mean
        // nothing.
        for (const auto &result : store.commitGroup(std::move(batches))) {
            if (!result.committed())
                std::rethrow_exception(result.error);
        }
    }
    return sends / (double(timer.nsecsElapsed()) / 1e9);
}

// ---- 2. repository to listener, in one process ----------------------------------------

Message benchMessage(const std::string &sender, int n, const QDateTime &at)
{
    // The id is e followed by n, so the caller can recognize the message in the list. The text is
    // the same each time and contains a link.
    Message m;
    m.id = QStringLiteral("e%1").arg(n);
    m.conversationId = QStringLiteral("c1");
    m.workspaceId = QStringLiteral("w1");
    m.senderId = QString::fromStdString(sender);
    m.senderName = QStringLiteral("Ada Lovelace");
    m.content = TextMessageContent{QStringLiteral("Shall we move the review to Thursday? https://example.org/x"), {}, {}};
    m.createdAt = at;
    return m;
}

// What sendAndWatch gives back, complete or not: a run that stops early returns the samples it has
// so far.
struct Latencies
{
    // One entry per message that arrived, in send order. Callers compare its size with the number
    // of sends to learn whether any was lost.
    std::vector<double> ms;
    // Wall time of the whole loop, including the wait for a message that did not arrive.
    double seconds = 0;
};

// Sends one message after another through `sender`; each counts from the call until it is
// in `listener`'s live list of the conversation.
Latencies sendAndWatch(MessageRepository &sender, MessageRepository &listener, const std::string &uid, int sends)
{
    // Written by the subscription's callback through a reference, so it is declared before the
    // subscription. An empty list gives an empty string, which equals no message id.
    QString newest;
    bool listenerFailed = false;
    auto subscription = listener.listenToMessages(QStringLiteral("w1"), QStringLiteral("c1"), 60).listen(
        [&](const std::vector<Message> &messages) { newest = messages.empty() ? QString() : messages.front().id; },
        [&listenerFailed](std::exception_ptr error) {
            // Set before the error is unpacked, so the waiting loop ends at its next check and
            // does not sit out its full timeout.
            listenerFailed = true;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "the listener failed: %s\n", e.what());
            }
        });
    // The condition is never true, so this simply turns the event loop for 200 ms. That gives the
    // subscription time to get going before the first send is timed.
    pumpUntil([&] { return false; }, 200, 1);
    Latencies out;
    QElapsedTimer total;
    total.start();
    // Times are spaced one millisecond apart from this start, so each message is newer than the
    // one before even when several are sent within a millisecond. This matters because the
    // callback looks only at the front of the list.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int n = 0; n < sends; ++n) {
        const Message m = benchMessage(uid, n, start.addMSecs(n));
        const auto t0 = SteadyClock::now();
        // The send is started and not awaited; what is timed is the arrival at the listener. The
        // next send begins only after that, so there is one message under way at a time and the
        // printed sends per second follow from the latency, not from a saturated store.
        async::spawn(sender.sendMessage(m));
        // The wait ends on arrival, on a listener error or after 10 s. The last two stop the run,
        // which leaves fewer samples than sends.
        if (!pumpUntil([&] { return newest == m.id || listenerFailed; }, 10'000, 1) || listenerFailed) {
            std::fprintf(stderr, "message %d did not arrive\n", n);
            break;
        }
        out.ms.push_back(veltrana::bench::millisSince(t0));
    }
    out.seconds = double(total.nsecsElapsed()) / 1e9;
    return out;
}

// True when every send arrived.
bool inProcessEndToEnd(const QString &file, int sends, const std::shared_ptr<spdlog::logger> &quiet)
{
    // The objects below refer to those above them, so their order here is also what lets them be
    // destroyed in reverse without one outliving what it uses.
    backend::ManualClock clock;
    backend::SqliteDocumentStore store({file.toStdString(), backend::applicationIndexes(), {}});
    // Writes pass through the layers from the outside in: the repository's database, then the
    // rules in checked, then the triggers, then the store.
    backend::TriggeredDocumentStore triggered(store);
    backend::RulesCheckedDocumentStore checked(triggered);
    backend::JobQueue jobs(triggered, clock);
    // The queue is built on the triggered store and the triggered store needs the queue, so this
    // half of the link is made after both exist. It comes before the triggers are installed and
    // before the first commit.
    triggered.setJobQueue(&jobs);
    QTemporaryDir objectsFolder;
    backend::ObjectStore objects(objectsFolder.path().toStdString(), clock, {}, ":memory:");
    backend::installBackendTriggers(backend::TriggerServices{triggered, jobs, clock, objects, nullptr});
    // The seed is committed below the rules layer as the system caller. Ada and Bob are both
    // members of the workspace and of the private conversation, so the repositories can act as
    // either of them.
    triggered.commit(CallerContext::system(),
                     {Write::set(DocumentPath::parse("workspaces/w1"),
                                 Map{{"ownerId", "ada"}, {"memberIds", Array{"ada", "bob"}}}),
                      Write::set(DocumentPath::parse("workspaces/w1/conversations/c1"), conversationDocument({"ada", "bob"}, true))});
    // Both databases share one checked store and differ only in the caller, so Bob's list is fed
    // by Ada's commits without any network between them.
    backend::InProcessDatabase adaDatabase(checked, CallerContext{"ada", {}, false});
    backend::InProcessDatabase bobDatabase(checked, CallerContext{"bob", {}, false});
    MessageRepository ada(adaDatabase, quiet), bob(bobDatabase, quiet);
    const Latencies result = sendAndWatch(ada, bob, "ada", sends);
    std::printf("  %zu sends in %.2f s: %.0f sends/s; send to listener p50 %.3f ms, p99 %.3f ms\n", result.ms.size(),
                result.seconds, double(result.ms.size()) / result.seconds, percentile(result.ms, 0.5),
                percentile(result.ms, 0.99));
    // sendAndWatch stops at the first loss, so equal counts mean that every send arrived.
    return result.ms.size() == std::size_t(sends);
}

// ---- 3. over loopback -----------------------------------------------------------------

struct RemoteClient
{
    // Declared first because the session and the database are built on a reference to it; members
    // are destroyed in reverse, so the connection goes last.
    std::unique_ptr<backend::RemoteConnection> connection;
    std::unique_ptr<backend::RemoteAuthSession> auth;
    std::unique_ptr<backend::RemoteDatabase> database;
};

// The token is taken by value, so the coroutine frame owns it across the suspensions. The client
// is a plain pointer and has to stay alive until the task ends.
QCoro::Task<bool> signIn(RemoteClient *client, std::string refreshToken)
{
    // Waits for the connection first, since signing in travels over it.
    auto connected = client->connection->waitConnected(std::chrono::seconds(30));
    co_await std::move(connected);
    auto signedIn = client->auth->signInWithRefreshToken(std::move(refreshToken));
    co_return co_await std::move(signedIn);
}

// Returned through a unique_ptr so that the address stays the same: signIn keeps a pointer to it.
// open only starts connecting, and signIn waits for the result.
std::unique_ptr<RemoteClient> remoteClient(const QString &url)
{
    auto client = std::make_unique<RemoteClient>();
    backend::RemoteConnectionOptions options;
    options.url = QUrl(url);
    client->connection = std::make_unique<backend::RemoteConnection>(options);
    client->auth = std::make_unique<backend::RemoteAuthSession>(*client->connection);
    client->database = std::make_unique<backend::RemoteDatabase>(*client->connection);
    client->connection->open();
    return client;
}

// Creates the accounts and the conversation directly in a data directory, then starts the backend
// on that directory and measures between two clients. Returns false if the backend does not start,
// a sign-in fails or a send does not arrive.
bool overLoopback(int sends, const std::shared_ptr<spdlog::logger> &quiet)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    std::string adaUid, adaToken, bobToken;
    {
        // The services live only in this block, so they are gone before the child process opens
        // the same directory.
        const backend::BackendServicesOptions options = veltrana::bench::seedingOptions(data.toStdString());
        backend::BackendServices services(options);
        std::vector<std::string> uids;
        for (const char *email : {"ada@example.com", "bob@example.com"}) {
            backend::NewUser user;
            user.email = email;
            user.password = "bench password";
            // The uid is stored first and the size tells whose token follows: after the first
            // account the size is 1 and the token is Ada's, after the second it is Bob's.
            uids.push_back(services.accounts().createUser(user).uid);
            (uids.size() == 1 ? adaToken : bobToken) =
                services.accounts().signInWithPassword(user.email, user.password).refreshToken;
        }
        adaUid = uids[0];
        // The documents name the members by the uids the accounts were given, so they can only be
        // written after both accounts exist.
        services.serverDocuments().commit(
            CallerContext::system(),
            {Write::set(DocumentPath::parse("workspaces/w1"),
                        Map{{"ownerId", uids[0]}, {"memberIds", Array{uids[0], uids[1]}}}),
             Write::set(DocumentPath::parse("workspaces/w1/conversations/c1"), conversationDocument(uids, true))});
    }

    bench::BenchBackend server(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data);
    // A port of 0 is how the helper reports that no backend is listening.
    if (server.port == 0) {
        std::printf("  veltrana-backend did not start\n");
        return false;
    }
    const QString url = server.url();
    auto ada = remoteClient(url);
    auto bob = remoteClient(url);
    // A sign-in that does not end within the time limit of run has no value and counts as a
    // failure. Bob's is not started when Ada's failed.
    bool ok = run(signIn(ada.get(), adaToken)).value_or(false) && run(signIn(bob.get(), bobToken)).value_or(false);
    if (ok) {
        MessageRepository sender(*ada->database, quiet), listener(*bob->database, quiet);
        // These 50 sends are left out of the printed figures, but losing one still fails the run.
        ok = sendAndWatch(sender, listener, adaUid, 50).ms.size() == 50; // warm up
        // Subscribes anew and numbers from e0 again, so the first ids repeat those of the warm-up.
        // Their times start later, which puts them in front of the warm-up messages.
        const Latencies result = sendAndWatch(sender, listener, adaUid, sends);
        std::printf("  %zu sends in %.2f s: %.0f sends/s; send to delivery p50 %.3f ms, p99 %.3f ms\n",
                    result.ms.size(), result.seconds, double(result.ms.size()) / result.seconds,
                    percentile(result.ms, 0.5), percentile(result.ms, 0.99));
        ok = ok && result.ms.size() == std::size_t(sends);
    } else {
        std::printf("  signing in failed\n");
    }
    // Closed while the backend is still running, as server is declared earlier and is destroyed
    // after both clients.
    ada->connection->close();
    bob->connection->close();
    return ok;
}

} // namespace

// Runs the three parts one after another and keeps going when one fails, so a single run reports
// all of them. The options are read before the application object is made, since a parse that
// yields an exit code ends the program at once.
int main(int argc, char **argv)
{
    int sends = 4000;
    int group = 16;
    bench::HarnessCommandLine commandLine(
        "bench_messaging",
        "usage: bench_messaging [--sends N] [--group N]\n"
        "  The message send path: N sends (4,000) against raw SQLite, committed alone and in groups of\n"
        "  N (16); repository to listener in one process; send to delivery over loopback.\n");
    // Values outside the range are moved to its edge, so --sends 50 runs 100.
    commandLine.option("--sends", [&](const std::string &value) { sends = std::clamp(std::stoi(value), 100, 1'000'000); });
    // The lower limit is 2 because a group of 1 is the ungrouped case, which is always measured as
    // well.
    commandLine.option("--group", [&](const std::string &value) { group = std::clamp(std::stoi(value), 2, 500); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QCoreApplication app(argc, argv);
    // Log lines of the repositories go to a sink that discards them, so they neither mix with the
    // figures nor add output time to the latencies.
    const auto quiet = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    QTemporaryDir dir;
    int file = 0;
    // Each call gives the next name, db0.sqlite, db1.sqlite and so on, so no measurement finds
    // rows left by the one before.
    const auto freshFile = [&] { return dir.filePath(QStringLiteral("db%1.sqlite").arg(file++)); };

    bench::Verdict verdict("bench_messaging");
    std::printf("1. Send batches per second, %d sends (message, summary, two assets each), database file\n", sends);
    // The functions of this part report failures by throwing. The catch turns that into a failed
    // verdict, so parts 2 and 3 still run.
    try {
        // The raw figures are taken in the same run as the engine's, so the percentages compare
        // the same machine in about the same state.
        const double raw = rawSendsPerSecond(freshFile(), sends, 1);
        const double rawGrouped = rawSendsPerSecond(freshFile(), sends, group);
        const double single = engineSendsPerSecond(freshFile(), sends, 1);
        const double grouped = engineSendsPerSecond(freshFile(), sends, group);
        std::printf("  raw SQLite, one transaction per send        %8.0f sends/s\n", raw);
        // With 20,000 raw sends per second and 8,000 through the engine this prints 40.0 %.
        std::printf("  engine, one commit per send                 %8.0f sends/s  %5.1f %% of raw\n", single,
                    100.0 * single / raw);
        std::printf("  engine, groups of %-3d in one transaction    %8.0f sends/s  %5.1f %% of raw\n", group, grouped,
                    100.0 * grouped / raw);
        // The engine's grouped rate is set against the grouped raw rate here, while the line above
        // sets it against raw SQLite with one transaction per send.
        std::printf("  raw SQLite, groups of %-3d                   %8.0f sends/s  (engine grouped: %.1f %% of it)\n",
                    group, rawGrouped, 100.0 * grouped / rawGrouped);
    } catch (const std::exception &error) {
        verdict.fail(std::string("send batches: ") + error.what());
    }

    std::printf("2. Repository to listener in one process (access rules, triggers, engine, listener)\n");
    // Messages go one at a time here, so the count is capped: the default of 4,000 becomes 2,000,
    // and smaller values are used as given.
    verdict.expect(inProcessEndToEnd(freshFile(), std::min(sends, 2000), quiet),
                   "repository to listener in one process: a send did not reach the listener");

    std::printf("3. Send to delivery over loopback (veltrana-backend, WebSocket clients)\n");
    verdict.expect(overLoopback(std::min(sends, 2000), quiet),
                   "send to delivery over loopback: the clients could not sign in or a send was not delivered");
    return verdict.exitCode();
}
