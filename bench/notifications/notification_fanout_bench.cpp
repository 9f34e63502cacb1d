// Notification fan-out of a message in a public channel, end to end, against
// veltrana-backend (a child process on loopback, SQLite in its data folder).
//
// One workspace of --members members (500) and one public channel, "general", that every
// member is in. Every member has a push registration (users/{uid}/messagingTokens/{token},
// as the App writes it) and default notification settings: every message in a channel
// notifies every member but its sender. --connected members (499: every recipient) have a
// desktop connected the way the App connects one: signed in with a refresh token, the
// connection naming the device token, and the member's inbox listened to (the App's
// first window: the newest 40 of users/{uid}/notifications). Those clients are cheap Asio WebSocket clients on
// --threads threads, so that the bench process does not slow what it measures. The
// first member sends every message through MessageRepository.sendMessage over the App's
// remote client.
//
// For each message, from just before it is sent:
//   ack    the send's commit acknowledged to the sender
//   inbox  the notification shown in the last connected recipient's inbox listener (the
//          last of the recipients' notification documents written and delivered)
//   push   the last push frame received by the connected recipients
// Rounds: --messages messages one after another (the next once every notification and
// push of the one before arrived, and --gap-ms later), then --bursts bursts of --burst
// messages sent back to back. Each prints p50/p99/max, how many notifications and pushes
// were lost, and the backend's CPU seconds (also per message) and RSS. A lost send, notification
// or push fails the run: the bench says so and ends with 1.
//
// Usage: bench_notification_fanout [--members 500] [--connected 499] [--messages 50]
//                                  [--burst 10] [--bursts 2] [--gap-ms 20] [--threads 4]
//                                  [--backend <veltrana-backend of another build, e.g. Release>]

#include "app/data/repositories/message_repository.h"
#include "backend/client/remote/remote_auth_session.h"
#include "backend/client/remote/remote_database.h"
#include "backend/common/wire/frame.h"
#include "backend/server/backend_services.h"
#include "bench/support/backend_process.h"
#include "bench/support/elapsed.h"
#include "bench/support/frame_text.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/io_pool.h"
#include "bench/support/loopback_websocket.h"
#include "bench/support/percentile.h"
#include "bench/support/process_usage.h"
#include "bench/support/seeding_options.h"
#include "bench/support/verdict.h"
#include "lib/async/spawn.h"
#include "tools/harness/event_pump.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace veltrana;
using namespace veltrana::backend;
namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using Steady = std::chrono::steady_clock;

namespace {

// Fixed ids shared by the seeding and the sender: seed() writes the documents under them, and
// messageNumber() addresses its messages to the same pair, so changing one of them keeps both
// sides in step.
constexpr const char *kWorkspace = "w1";
constexpr const char *kChannel = "general";
// Every message's text carries its number after this marker; notifications and pushes
// carry the text as their body.
constexpr std::string_view kMarker = "fan-out #";

// A steady clock cannot jump when the wall clock is set. Send, acknowledgement and arrival times
// all come from here in one process, so they can be subtracted directly; the results are divided
// by 1e6 to give milliseconds.
std::int64_t nowNs()
{
    return Steady::now().time_since_epoch().count();
}

// ---- the members ------------------------------------------------------------------------

struct Member
{
    // What seed() hands on for one member: the uid names its inbox, the refresh token signs it in
    // later without its password, and the device token must equal the id of its messagingTokens
    // document for the connection to match the registration.
    std::string uid;
    std::string refreshToken;
    std::string deviceToken;
};

// The index makes each token distinct and the fixed tail makes it long: member 7 gets
// "bench-device-7-" followed by the hexadecimal digits.
std::string deviceTokenOf(int i)
{
    return "bench-device-" + std::to_string(i) + "-0123456789abcdef0123456789abcdef";
}

// Users, the workspace, the channel and the push registrations, written before the
// backend starts.
std::vector<Member> seed(const std::string &dataFolder, int members)
{
    const BackendServicesOptions options = veltrana::bench::seedingOptions(dataFolder);
    // Local to this function, so the services are destroyed on return and have let go of the data
    // folder before main() starts the backend on it.
    BackendServices services(options);
    std::vector<Member> out;
    Array ids;
    Map entries, names;
    // Member 0 becomes the owner here and is the one main() uses as sender; the members from 1 on
    // are the recipients. The returned vector keeps this order, which main() relies on when it
    // pairs clients with members.
    for (int i = 0; i < members; ++i) {
        NewUser user;
        user.email = "member" + std::to_string(i) + "@example.com";
        user.password = "bench password";
        Member member;
        member.uid = services.accounts().createUser(user).uid;
        // Signing in here leaves only the refresh token to be used once the backend runs, so the
        // clients start from a token, not from a password.
        member.refreshToken = services.accounts().signInWithPassword(user.email, user.password).refreshToken;
        member.deviceToken = deviceTokenOf(i);
        const std::string name = "Member " + std::to_string(i);
        ids.emplace_back(member.uid);
        names.set(member.uid, Value(name));
        entries.set(member.uid, Value(Map{{"displayName", Value(name)}, {"role", Value(i == 0 ? "owner" : "member")}}));
        out.push_back(std::move(member));
    }
    // One timestamp for the workspace, the channel and the registrations, so the seeded documents
    // agree on when they were made.
    const Timestamp created = Timestamp::fromMillis(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const auto system = CallerContext::system();
    // The workspace and its channel go in one commit, with the same list of member ids in both. A
    // member missing from the channel's list would not be a recipient, and its desktop would show
    // up as lost arrivals.
    services.serverDocuments().commit(
        system,
        {Write::set(DocumentPath::fromSegments({"workspaces", kWorkspace}),
                    Map{{"id", Value(kWorkspace)}, {"name", Value("Bench")}, {"ownerId", Value(out.front().uid)},
                        {"memberIds", Value(ids)}, {"members", Value(entries)}, {"createdAt", Value(created)}}),
         Write::set(DocumentPath::fromSegments({"workspaces", kWorkspace, "conversations", kChannel}),
                    Map{{"id", Value(kChannel)}, {"workspaceId", Value(kWorkspace)}, {"type", Value("channel")},
                        {"name", Value(kChannel)}, {"topic", Value()}, {"description", Value()},
                        {"isPrivate", Value(false)}, {"createdBy", Value(out.front().uid)}, {"memberIds", Value(ids)},
                        {"memberNames", Value(names)}, {"pinnedMessageIds", Value(Array{})},
                        {"bookmarks", Value(Array{})}, {"lastMessagePreview", Value()},
                        {"lastMessageSenderName", Value()}, {"lastMessageSenderId", Value()},
                        {"lastMessageAt", Value()}, {"createdAt", Value(created)}, {"updatedAt", Value()}})});
    // Registrations are committed in batches instead of one huge commit. With 500 members the
    // first commit holds 400 writes and the second the remaining 100.
    std::vector<Write> registrations;
    for (const auto &member : out) {
        registrations.push_back(Write::set(
            DocumentPath::fromSegments({"users", member.uid, "messagingTokens", member.deviceToken}),
            Map{{"token", Value(member.deviceToken)}, {"platform", Value("linux")}, {"updatedAt", Value(created)}}));
        // The address comparison spots the last member, so a partly filled batch is still written.
        // It works because the loop variable is a reference into the vector; with a copy the
        // addresses would never match and the tail would be left out.
        if (registrations.size() == 400 || &member == &out.back()) {
            services.serverDocuments().commit(system, registrations);
            registrations.clear();
        }
    }
    return out;
}

// ---- what arrived -------------------------------------------------------------------------

// First arrival times (steady nanoseconds) of each message's notification and push at each
// connected client; a client's slots are written only on its strand.
struct Arrivals
{
    // The vectors get their full size here and are never resized, since atomics cannot be moved.
    // Slots start at 0, which stands for "not arrived".
    Arrivals(int clients, int messages)
        : messages(messages)
        , inboxNs(std::size_t(clients) * std::size_t(messages))
        , pushNs(std::size_t(clients) * std::size_t(messages))
        , inboxCount(std::size_t(messages))
        , pushCount(std::size_t(messages))
    {
    }

    // Stores one arrival and counts it once per client and message. Called with either the inbox
    // pair or the push pair of vectors, from the strand of the given client.
    void record(std::vector<std::atomic<std::int64_t>> &at, std::vector<std::atomic<int>> &count, int client,
                std::int64_t message, std::int64_t ns)
    {
        // The number was read out of received text, so it is checked before it is used as an
        // index.
        if (message < 0 || message >= messages)
            return;
        // One row per client, one column per message. With 73 messages, client 2 and message 5 use
        // slot 2 * 73 + 5 = 151.
        auto &slot = at[std::size_t(client) * std::size_t(messages) + std::size_t(message)];
        // A repeated sighting, such as a notification that appears again in a later inbox result,
        // is ignored: the first time stays and the count does not grow. Load followed by store is
        // enough because only this client's strand writes the slot.
        if (slot.load() != 0)
            return;
        // The time is stored before the count is raised. Once the main thread sees the count reach
        // the number of clients, the times it reads in lastMs() are there. The count itself is
        // raised from several strands, hence atomic.
        slot.store(ns);
        ++count[std::size_t(message)];
    }
    // The latest arrival of a message over all clients, in ms after `sentNs`; -1 for none.
    double lastMs(const std::vector<std::atomic<std::int64_t>> &at, int clients, std::int64_t message,
                  std::int64_t sentNs) const
    {
        // Clients that received nothing hold 0 and so do not affect the maximum. A message that
        // reached only some clients still gets a time, that of the latest who did receive it; the
        // missing ones appear in the lost counts instead.
        std::int64_t last = 0;
        for (int c = 0; c < clients; ++c)
            last = std::max(last, at[std::size_t(c) * std::size_t(messages) + std::size_t(message)].load());
        return last == 0 ? -1 : double(last - sentNs) / 1e6;
    }

    const int messages;
    std::vector<std::atomic<std::int64_t>> inboxNs, pushNs;
    std::vector<std::atomic<int>> inboxCount, pushCount;
};

// ---- a connected desktop ------------------------------------------------------------------

struct Desktop
{
    // The socket's executor is a strand of its own, so one client's handlers do not overlap even
    // though several threads run the io_context.
    explicit Desktop(asio::io_context &ioc) : ws(asio::make_strand(ioc)) {}
    bench::LoopbackWebSocket ws;
};

// The inbox's first window, as the notifications store asks for it.
Query inboxOf(const std::string &uid)
{
    return Query::collection(CollectionPath::fromSegments({"users", uid, "notifications"}))
        .orderBy("createdAt", Direction::Descending)
        .limit(40);
}

// Connects, signs in, names the device token and listens to the inbox; ready once the
// token is taken and the inbox's first result came. Then records what arrives.
asio::awaitable<void> runDesktop(Desktop &desktop, std::uint16_t port, const Member &member, int index,
                                 Arrivals &arrivals, std::atomic<int> &ready, std::atomic<int> &failed)
{
    // The reference parameters are kept in the coroutine frame across suspensions, so the desktop,
    // member, arrivals and counters must outlive the coroutine.
    error_code ec = co_await bench::openLoopbackWebSocket(desktop.ws, port);
    if (ec) {
        ++failed;
        co_return;
    }
    desktop.ws.text(true);
    // The three opening frames are sent without waiting for replies between them. Their ids 1, 2
    // and 3 let the replies be told apart; id 2 is looked for below. The vector owns the encoded
    // text while the writes are in progress.
    std::vector<std::string> opening;
    opening.push_back(wire::encodeFrame(wire::Frame{1, "refresh", Map{{"refreshToken", Value(member.refreshToken)}}}));
    opening.push_back(wire::encodeFrame(wire::Frame{2, "pushToken", Map{{"token", Value(member.deviceToken)}}}));
    opening.push_back(
        wire::encodeFrame(wire::Frame{3, "listen", Map{{"query", wire::encodeQuery(inboxOf(member.uid))}}}));
    for (const std::string &text : opening) {
        co_await desktop.ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            ++failed;
            co_return;
        }
    }
    // A client is ready when both flags are set. "counted" limits it to one tally, either ready or
    // failed, so the sum main() waits for cannot exceed the number of clients.
    bool tokenTaken = false, listening = false, counted = false;
    beast::flat_buffer buffer;
    for (;;) {
        co_await desktop.ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        // Taken straight after the read completes, so the text search that follows does not add to
        // the measured latency.
        const std::int64_t at = nowNs();
        const auto data = buffer.data();
        // A view into the buffer, valid only until the consume at the end of the loop. Frames are
        // recognised by searching for substrings instead of parsing the JSON, which keeps the
        // client cheap.
        const std::string_view text(static_cast<const char *>(data.data()), data.size());
        if (text.find(R"("type":"push")") != std::string_view::npos) {
            bench::forEachNumberAfter(text, kMarker, [&](std::int64_t n) {
                arrivals.record(arrivals.pushNs, arrivals.pushCount, index, n, at);
            });
        } else if (text.find(R"("type":"listenResult")") != std::string_view::npos) {
            // The first result only tells that the listener is in place. Results after it are
            // scanned for message numbers, and one frame may hold several of them, as in a burst.
            if (!listening)
                listening = true; // the inbox as it was: empty
            else
                bench::forEachNumberAfter(text, kMarker, [&](std::int64_t n) {
                    arrivals.record(arrivals.inboxNs, arrivals.inboxCount, index, n, at);
                });
        } else if (text.find(R"("type":"error")") != std::string_view::npos
                   || text.find(R"("type":"listenError")") != std::string_view::npos) {
            // The view is not null-terminated, so the length is passed explicitly; long frames are
            // cut at 300 characters.
            std::fprintf(stderr, "member %d: %.*s\n", index, int(std::min<std::size_t>(text.size(), 300)),
                         text.data());
            if (!counted) {
                counted = true;
                ++failed;
            }
        } else if (text.find(R"("id":2,)") != std::string_view::npos) {
            tokenTaken = true;
        }
        if (!counted && tokenTaken && listening) {
            counted = true;
            ++ready;
        }
        // Empties the buffer for the next frame. Without it the next read would append, and the
        // old text would be searched again and could decide the frame's type.
        buffer.consume(buffer.size());
    }
}

// ---- the sender ---------------------------------------------------------------------------

struct Sender
{
    // Declaration order matters: the session and the database refer to the connection, and the
    // repository to the database. Members are destroyed in reverse, so each goes before what it
    // refers to.
    std::unique_ptr<RemoteConnection> connection;
    std::unique_ptr<RemoteAuthSession> auth;
    std::unique_ptr<RemoteDatabase> database;
    std::unique_ptr<MessageRepository> messages;
};

// Started by main() and driven by its event loop. The flag is set only after both waits succeed;
// if one throws, it stays false and main() reports the sender as not signed in.
QCoro::Task<> signIn(Sender *sender, std::string refreshToken, bool *signedIn)
{
    auto connected = sender->connection->waitConnected(std::chrono::seconds(30));
    co_await std::move(connected);
    auto signIn = sender->auth->signInWithRefreshToken(std::move(refreshToken));
    *signedIn = co_await std::move(signIn);
}

// The acknowledgement time is stored only when sendMessage completes. If it throws, the slot stays
// 0, so arrived() remains false and report() counts the send as lost.
QCoro::Task<> sendOne(MessageRepository *messages, Message message, std::atomic<std::int64_t> *ackNs)
{
    auto send = messages->sendMessage(std::move(message));
    co_await std::move(send);
    ackNs->store(nowNs());
}

// The number goes into both the document id and the text. For n = 7 the id is "m7" and the text
// contains "fan-out #7:", which is what the clients find through kMarker.
Message messageNumber(const std::string &sender, std::int64_t n)
{
    Message m;
    m.id = QStringLiteral("m%1").arg(n);
    m.conversationId = QString::fromLatin1(kChannel);
    m.workspaceId = QString::fromLatin1(kWorkspace);
    m.senderId = QString::fromStdString(sender);
    m.senderName = QStringLiteral("Member 0");
    m.content = TextMessageContent{QStringLiteral("Notification fan-out #%1: shall we move the review to Thursday?").arg(n),
                                   {}, {}};
    m.createdAt = QDateTime::currentDateTimeUtc();
    return m;
}

// ---- rounds -------------------------------------------------------------------------------

struct Run
{
    // State of the whole run, shared by warm-up and rounds. Message numbers only go up, so a round
    // is a half-open range of them and the rounds cannot mix. Both vectors have one slot per
    // planned message and keep their size, since sendOne() holds a pointer into ackNs.
    Sender &sender;
    std::string senderUid;
    Arrivals &arrivals;
    int connected = 0;
    std::vector<std::int64_t> sentNs;
    std::vector<std::atomic<std::int64_t>> ackNs;
    std::int64_t next = 0;
    pid_t backendPid = 0;

    Run(Sender &s, std::string uid, Arrivals &a, int clients, pid_t pid)
        : sender(s), senderUid(std::move(uid)), arrivals(a), connected(clients), sentNs(std::size_t(a.messages)),
          ackNs(std::size_t(a.messages)), backendPid(pid)
    {
    }

    // Starts one send and returns its number without waiting for it. There is no bounds check: the
    // caller must not send more messages than Arrivals was built for.
    std::int64_t send()
    {
        const std::int64_t n = next++;
        // Set before the task is spawned, so the measured time includes the work done in building
        // and starting the send.
        sentNs[std::size_t(n)] = nowNs();
        async::spawn(sendOne(sender.messages.get(), messageNumber(senderUid, n), &ackNs[std::size_t(n)]),
                     "bench send");
        return n;
    }
    // True once the sender has its acknowledgement and the connected clients have both
    // notification and push. With no connected clients the counts compare as 0 >= 0, so only the
    // acknowledgement matters.
    bool arrived(std::int64_t n) const
    {
        return ackNs[std::size_t(n)].load() != 0 && arrivals.inboxCount[std::size_t(n)].load() >= connected
               && arrivals.pushCount[std::size_t(n)].load() >= connected;
    }
};

// Prints and judges the messages from first up to but not including end. The usage samples must be
// taken around the same messages, since their difference is divided by that count.
void report(const char *name, Run &run, std::int64_t first, std::int64_t end, const bench::Usage &before,
            const bench::Usage &after, double seconds, bench::Verdict &verdict)
{
    std::vector<double> ack, inbox, push;
    long long lostInbox = 0, lostPush = 0;
    for (std::int64_t n = first; n < end; ++n) {
        const std::int64_t sent = run.sentNs[std::size_t(n)];
        // An unacknowledged message adds no value to the percentiles; the shortfall in the size of
        // this list is what the verdict later counts as lost sends.
        if (const std::int64_t acked = run.ackNs[std::size_t(n)].load())
            ack.push_back(double(acked - sent) / 1e6);
        // Counted per client, not per message: if 497 of 499 clients got a notification, this adds
        // 2.
        lostInbox += run.connected - run.arrivals.inboxCount[std::size_t(n)].load();
        lostPush += run.connected - run.arrivals.pushCount[std::size_t(n)].load();
        if (const double ms = run.arrivals.lastMs(run.arrivals.inboxNs, run.connected, n, sent); ms >= 0)
            inbox.push_back(ms);
        if (const double ms = run.arrivals.lastMs(run.arrivals.pushNs, run.connected, n, sent); ms >= 0)
            push.push_back(ms);
    }
    const auto messages = double(end - first);
    std::printf("%s: %lld messages in %.2f s\n", name, static_cast<long long>(end - first), seconds);
    const auto line = [](const char *what, const std::vector<double> &values) {
        std::printf("  %-13s p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", what, bench::percentile(values, 0.5),
                    bench::percentile(values, 0.99), bench::percentile(values, 1.0));
    };
    line("ack", ack);
    line("inbox (last)", inbox);
    line("push (last)", push);
    std::printf("  lost: %lld of %lld notifications, %lld of %lld pushes\n", lostInbox,
                static_cast<long long>(messages) * run.connected, lostPush,
                static_cast<long long>(messages) * run.connected);
    // A round's name may begin with a newline to leave a blank line in the printout; it is
    // stripped for the verdict's messages.
    const std::string round = std::string(name).substr(std::string(name).find_first_not_of('\n'));
    verdict.expectNoneLost(round + ": acknowledged sends", static_cast<long long>(messages) - std::ssize(ack),
                           static_cast<long long>(messages));
    verdict.expectNoneLost(round + ": notifications", lostInbox, static_cast<long long>(messages) * run.connected);
    verdict.expectNoneLost(round + ": pushes", lostPush, static_cast<long long>(messages) * run.connected);
    verdict.expect(after.rssMb > 0, round + ": the backend's memory could not be read (did it end?)");
    // CPU time is cumulative for the process, so the round's share is the difference. For example,
    // 1.5 s over 50 messages is 30 ms per message.
    const double cpu = after.cpuSeconds - before.cpuSeconds;
    std::printf("  backend CPU %.2f s (%.1f ms per message), RSS %.1f MB (%.1f MB before)\n", cpu,
                messages > 0 ? cpu * 1000.0 / messages : 0.0, after.rssMb, before.rssMb);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    int members = 500, spaced = 50, burst = 10, bursts = 2, gapMs = 20, threads = 4;
    // Left unset unless given, because the default depends on --members, which may come later on
    // the command line.
    std::optional<int> connectedAsked;
    std::string backendProgram = VELTRANA_BACKEND_EXECUTABLE;
    bench::HarnessCommandLine commandLine(
        "bench_notification_fanout",
        "usage: bench_notification_fanout [--members 500] [--connected 499] [--messages 50]\n"
        "                                 [--burst 10] [--bursts 2] [--gap-ms 20] [--threads 4]\n"
        "                                 [--backend <veltrana-backend of another build, e.g. Release>]\n"
        "  A message in a public channel of --members members, its notifications written and pushed to\n"
        "  --connected desktops (every recipient by default), end to end over loopback.\n");
    // Registers an option whose value is clamped rather than refused: --members 1 becomes 2, which
    // leaves at least one recipient. The target is captured by reference and written during
    // parse().
    const auto number = [&](const char *name, int &target, int lowest, int highest) {
        commandLine.option(name, [&target, lowest, highest](const std::string &value) {
            target = std::clamp(std::stoi(value), lowest, highest);
        });
    };
    number("--members", members, 2, 5000);
    commandLine.option("--connected", [&](const std::string &value) { connectedAsked = std::stoi(value); });
    number("--messages", spaced, 1, 10000);
    number("--burst", burst, 1, 1000);
    number("--bursts", bursts, 0, 100);
    number("--gap-ms", gapMs, 0, 10000);
    number("--threads", threads, 1, 16);
    commandLine.option("--backend", [&](const std::string &value) { backendProgram = value; });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    // The sender is not a recipient, so at most members - 1 can connect. With --members 100, both
    // no --connected and --connected 499 give 99.
    const int connected = std::clamp(connectedAsked.value_or(members - 1), 0, members - 1);
    QCoreApplication app(argc, argv);
    bench::Verdict verdict("bench_notification_fanout");
    constexpr int kWarmUp = 3;

    // Each client needs a socket here and another in the backend, so the soft limit on open files
    // is raised to the hard one before the backend is started.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit); // the backend inherits it

    // Declared before the backend, hence destroyed after it: the folder is removed only once the
    // backend object is gone.
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    const auto seedStart = Steady::now();
    const std::vector<Member> team = seed(data.toStdString(), members);
    std::printf("machine: %u cores, load average ", std::thread::hardware_concurrency());
    {
        std::ifstream load("/proc/loadavg");
        std::string line;
        std::getline(load, line);
        std::printf("%s\n", line.c_str());
    }
    std::printf("%d members in one workspace and its public channel (seeded in %.1f s), %d recipients per message, "
                "%d of them connected (Asio clients on %d threads)\n",
                members, std::chrono::duration<double>(Steady::now() - seedStart).count(), members - 1, connected,
                threads);

    const QString program = QString::fromStdString(backendProgram);
    std::printf("backend: %s\n", program.toLocal8Bit().constData());
    // The clients all come from the one loopback address, so the per-address limit is set far
    // above the 5000 connections the largest run opens. The other two values likewise keep limits
    // from interfering with the measurement.
    bench::BenchBackend backend(program, data,
                                  {QStringLiteral("--max-connections-per-address"), QStringLiteral("100000"),
                                   QStringLiteral("--max-listeners-per-user"), QStringLiteral("100000"),
                                   QStringLiteral("--sign-in-deadline-seconds"), QStringLiteral("3600")});
    if (backend.port == 0) {
        verdict.fail("veltrana-backend did not start");
        return verdict.exitCode();
    }
    const pid_t backendPid = pid_t(backend.processId());

    // Must cover each send made below, as it sizes the arrival tables and the send times. The
    // defaults give 3 + 50 + 10 * 2 = 73.
    const int total = kWarmUp + spaced + burst * bursts;
    Arrivals arrivals(connected, total);
    bench::IoPool pool(threads);
    std::atomic<int> ready{0}, failed{0};
    std::vector<std::unique_ptr<Desktop>> desktops;
    for (int c = 0; c < connected; ++c) {
        // Held by pointer so that a desktop keeps its address while the vector grows; the
        // coroutines already started hold references to it.
        desktops.push_back(std::make_unique<Desktop>(pool.ioc));
        // Started on the socket's strand, which is what gives each row of Arrivals a single
        // writer. Client c is member c + 1, because member 0 sends.
        asio::co_spawn(desktops.back()->ws.get_executor(),
                       runDesktop(*desktops.back(), backend.port, team[std::size_t(c + 1)], c, arrivals, ready,
                                  failed),
                       asio::detached);
    }

    Sender sender;
    RemoteConnectionOptions connectionOptions;
    connectionOptions.url = QUrl(backend.url());
    sender.connection = std::make_unique<RemoteConnection>(connectionOptions);
    sender.auth = std::make_unique<RemoteAuthSession>(*sender.connection);
    sender.database = std::make_unique<RemoteDatabase>(*sender.connection);
    // The logger discards its output, so logging does not mix with the results.
    sender.messages = std::make_unique<MessageRepository>(
        *sender.database, std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    sender.connection->open();
    bool signedIn = false;
    async::spawn(signIn(&sender, team.front().refreshToken, &signedIn), "bench sign-in");

    const auto connectStart = Steady::now();
    // Sending must wait for this: a desktop that is not yet listening would miss messages. The
    // wait ends when each client has reported either way, and a single failure stops the run,
    // since the expected arrivals could then not be reached.
    if (!harness::pumpUntil([&] { return signedIn && ready + failed >= connected; }, 120'000) || failed > 0) {
        verdict.fail(std::to_string(int(ready)) + " of " + std::to_string(connected) + " desktops ready, "
                     + std::to_string(int(failed)) + " failed; sender signed in: " + (signedIn ? "yes" : "no"));
        return verdict.exitCode();
    }
    std::printf("%d desktops connected, signed in and listening after %.1f s; backend RSS %.1f MB\n\n", connected,
                std::chrono::duration<double>(Steady::now() - connectStart).count(), bench::usageOf(backendPid).rssMb);

    Run run(sender, team.front().uid, arrivals, connected, backendPid);
    // Pumps the event loop until message n has fully arrived. After 30 s it gives up and the run
    // goes on; in the measured rounds report() then finds the gaps and counts them as lost.
    const auto settle = [&](std::int64_t n) {
        if (!harness::pumpUntil([&] { return run.arrived(n); }, 30'000))
            std::fprintf(stderr, "message %lld: not everything arrived within 30 s\n", static_cast<long long>(n));
        // The warm-up's messages are not reported: their losses fail the run here.
        if (n < kWarmUp)
            verdict.expect(run.arrived(n),
                           "warm-up message " + std::to_string(n) + ": its send, notifications or pushes were lost");
    };
    // The condition is never true, so this runs the event loop for the full gap instead of
    // blocking the thread, and the sender's connection is still served.
    const auto pause = [&] { harness::pumpUntil([] { return false; }, gapMs); };

    // Three messages, numbers 0 to 2, pass through the whole path before the first usage sample,
    // so first-use costs stay out of the rounds.
    for (int i = 0; i < kWarmUp; ++i) {
        settle(run.send());
        pause();
    }

    {
        const std::int64_t first = run.next;
        const bench::Usage before = bench::usageOf(backendPid);
        const auto start = Steady::now();
        for (int i = 0; i < spaced; ++i) {
            settle(run.send());
            pause();
        }
        // Includes the pauses: 50 messages with a 20 ms gap account for about 1 s of it. The
        // latencies are not affected, as they are measured per message.
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        report("one message at a time", run, first, run.next, before, bench::usageOf(backendPid), seconds, verdict);
    }

    if (bursts > 0) {
        const std::int64_t first = run.next;
        const bench::Usage before = bench::usageOf(backendPid);
        const auto start = Steady::now();
        std::vector<double> wholeBurst;
        for (int b = 0; b < bursts; ++b) {
            const std::int64_t from = run.next;
            const auto burstStart = Steady::now();
            // The whole burst is started before the event loop is pumped again, so its messages
            // are in flight together. Waiting for them begins only in the next loop.
            for (int i = 0; i < burst; ++i)
                run.send();
            for (std::int64_t n = from; n < run.next; ++n)
                settle(n);
            // Taken before the pause, so the gap is left out. It covers acknowledgements as well
            // as arrivals, and a message that never arrives adds the 30 s that settle() waits.
            wholeBurst.push_back(veltrana::bench::millisSince(burstStart));
            pause();
        }
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        char name[96];
        std::snprintf(name, sizeof name, "\n%d bursts of %d messages sent back to back", bursts, burst);
        report(name, run, first, run.next, before, bench::usageOf(backendPid), seconds, verdict);
        std::printf("  whole burst, first send to last arrival: p50 %.1f ms  max %.1f ms\n",
                    bench::percentile(wholeBurst, 0.5), bench::percentile(wholeBurst, 1.0));
    }

    sender.connection->close();
    // Each socket is closed on its own strand, where its coroutine runs. The pending read then
    // ends with an error and the client's loop exits; the short wait that follows gives this time
    // to happen while the desktops still exist.
    for (auto &desktop : desktops)
        asio::post(desktop->ws.get_executor(), [&desktop] { beast::get_lowest_layer(desktop->ws).close(); });
    harness::pumpUntil([] { return false; }, 200);
    return verdict.exitCode();
}
