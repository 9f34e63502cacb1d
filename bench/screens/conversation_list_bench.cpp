// The chats list of the messaging home with 2,000 conversations (1,400 channels, 600 direct
// messages, every fifth one unread, a few favourites), against the in-process engine (SQLite
// in memory, access rules, triggers), painted offscreen at 360 x 900 (the master pane):
//   build   from binding new conversations and read stores until the list's first frame is
//           painted with every conversation in its section;
//   rows    building the rows from what the stores hold, again (no engine), and applying them
//           to the model as a change of one conversation (a new message moves it up);
//   scroll  the time of each frame while scrolling from the top to the bottom and back by 120
//           pixels a frame: p50, p99 and the slowest;
//   memory  the process's resident size with the list open, and its peak.
// Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build/rel/bench/screens/bench_conversation_list [--conversations N]

#include "bench/support/bench_workspace.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/verdict.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/typed_documents.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "app/data/repositories/messaging_side_repositories.h"
#include "app/data/repositories/workspace_preferences_repository.h"
#include "app/screens/shared/conversation_list.h"
#include "app/stores/conversation_read_store.h"
#include "app/stores/conversations_store.h"
#include "app/ui/theme/theme.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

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

} // namespace

int main(int argc, char **argv)
{
    int total = 2000;
    bench::HarnessCommandLine commandLine(
        "bench_conversation_list",
        "usage: bench_conversation_list [--conversations N]\n"
        "  The chats list with N conversations (2,000; at least 20) painted offscreen: building it, a\n"
        "  change, the frames of a scroll, the memory held. Set QT_QPA_PLATFORM=offscreen.\n");
    commandLine.option("--conversations", [&](const std::string &value) { total = std::max(20, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    bench::Verdict verdict("bench_conversation_list");

    test::InProcessBackend backend;
    auto &ann = backend.client(bench::kSeedEmail);
    const std::string uid = bench::seedBenchWorkspace(backend);
    const QString me = QString::fromStdString(uid);
    auto logger = sharedLogger();
    auto &db = *ann.database;
    sl().registerSingleton<MessageRepository>(std::make_shared<MessageRepository>(db, logger));
    sl().registerSingleton<ConversationRepository>(std::make_shared<ConversationRepository>(db, logger));
    sl().registerSingleton<WorkspacePreferencesRepository>(std::make_shared<WorkspacePreferencesRepository>(db, logger));
    sl().registerSingleton<ReadStateRepository>(std::make_shared<ReadStateRepository>(db, logger));

    // The conversations, written straight into the engine.
    const auto converter = documentConverter<Conversation>();
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, QTimeZone::utc());
    const int channels = total * 7 / 10;
    std::vector<backend::Write> writes;
    QList<QString> pinned;
    for (int i = 0; i < total; ++i) {
        Conversation c;
        c.workspaceId = QStringLiteral("w1");
        c.createdBy = me;
        c.createdAt = start.addSecs(i);
        if (i < channels) {
            c.id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
            c.type = ConversationType::channel;
            c.name = QStringLiteral("channel-%1-%2").arg(i).arg(i % 3 ? QStringLiteral("team") : QStringLiteral("design-reviews"));
            c.topic = QStringLiteral("What channel %1 is about").arg(i);
            c.isPrivate = i % 9 == 0;
            c.memberIds = {me};
        } else {
            const QString other = QStringLiteral("u%1").arg(i);
            c.type = ConversationType::directMessage;
            c.memberIds = {me, other};
            std::sort(c.memberIds.begin(), c.memberIds.end());
            c.id = Conversation::directMessageId(c.memberIds);
            c.memberNames.set(me, QStringLiteral("Ann"));
            c.memberNames.set(other, QStringLiteral("Teammate %1").arg(i));
        }
        if (i % 2 == 0) {
            c.lastMessageAt = start.addSecs(3600 + i * 60);
            c.lastMessagePreview = QStringLiteral("The build is green again, see the report for details");
            c.lastMessageSenderName = QStringLiteral("Marco");
            c.lastMessageSenderId = i % 5 == 0 ? QStringLiteral("marco") : me; // every fifth is unread
        }
        if (i % 400 == 7)
            pinned << c.id;
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/conversations/" + c.id.toStdString()), converter.write(c)));
        if (writes.size() == 200 || i + 1 == total)
            backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    }
    test::await(sl().get<WorkspacePreferencesRepository>().save(me, QStringLiteral("w1"), WorkspacePreferences{pinned}));
    // The backend's jobs for the seeded conversations run now, not inside what is measured next.
    backend.jobs().drain();
    const auto [baseline, baselinePeak] = residentMiB();

    // Build: bind the stores, wait for every conversation, show the list, paint.
    const auto begin = Clock::now();
    auto conversations = ConversationsStore::create();
    auto reads = ConversationReadStore::create();
    reads->listenMyCursors(me);
    conversations->bindWorkspace(QStringLiteral("w1"), me);
    ConversationListModel model(
        [&]() {
            ConversationListInput input;
            input.myUid = me;
            input.channels = conversations->unpinnedChannels.get();
            input.directMessages = conversations->unpinnedDirectMessages.get();
            input.favorites = conversations->favoriteConversations.get();
            input.editingFavorites = conversations->editingFavorites.get();
            input.loading = conversations->loading.get();
            input.isUnread = [&](const Conversation &c) { return reads->isUnread(c, me); };
            return input;
        });
    model.setShowAllChannels(true);
    ConversationListView view(&model);
    view.resize(360, 900);
    view.show();
    if (!verdict.expect(test::waitUntil(
                            [&] {
                                return conversations->channels.peek().size()
                                           + conversations->directMessages.peek().size()
                                           == std::size_t(total)
                                       && conversations->preferences.peek().pinnedConversationIds.size()
                                           == pinned.size();
                            },
                            60000),
                        "the conversations and pinned ones did not all load within 60 s"))
        return verdict.exitCode();
    QApplication::processEvents();
    view.viewport()->repaint();
    const double build = millisSince(begin);
    const int rows = model.rowCount();

    // Rows again from what the stores hold, and one conversation moving up.
    const auto rowsBegin = Clock::now();
    const ConversationListInput input = [&] {
        ConversationListInput in;
        in.myUid = me;
        in.channels = conversations->unpinnedChannels.get();
        in.directMessages = conversations->unpinnedDirectMessages.get();
        in.favorites = conversations->favoriteConversations.get();
        in.isUnread = [&](const Conversation &c) { return reads->isUnread(c, me); };
        in.showAllChannels = true;
        return in;
    }();
    const std::vector<ConversationListRow> built = buildConversationListRows(input);
    const double rowsTime = millisSince(rowsBegin);

    Conversation moved = conversations->directMessages.peek().back();
    moved.lastMessageAt = start.addYears(1);
    moved.lastMessageSenderId = QStringLiteral("someone");
    moved.lastMessagePreview = QStringLiteral("New!");
    const auto moveBegin = Clock::now();
    // Someone else's message: written by the server, as its fan-out would (a client may only
    // name itself as the last sender).
    backend.serverStore().commit(
        backend::CallerContext::system(),
        {backend::Write::set(backend::DocumentPath::parse("workspaces/w1/conversations/" + moved.id.toStdString()),
                             converter.write(moved))});
    verdict.expect(
        test::waitUntil([&] { return model.tileRowOf(moved.id) >= 0 && model.row(model.tileRowOf(moved.id)).unread; },
                        60000),
        "the conversation with a new message did not show unread within 60 s");
    QApplication::processEvents();
    view.viewport()->repaint();
    const double moveTime = millisSince(moveBegin);

    // Scroll down to the bottom and back up, 120 pixels a frame.
    std::vector<double> frames;
    QScrollBar *bar = view.verticalScrollBar();
    for (int direction : {1, -1}) {
        for (int guard = 0; guard < 100000; ++guard) {
            if ((direction > 0 && bar->value() == bar->maximum()) || (direction < 0 && bar->value() == bar->minimum()))
                break;
            const auto frame = Clock::now();
            bar->setValue(bar->value() + direction * 120);
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            view.viewport()->repaint();
            frames.push_back(millisSince(frame));
        }
    }
    const auto [resident, peak] = residentMiB();
    std::printf("conversations %d (%d rows), list painted at 360 x 900\n", total, rows);
    std::printf("build    first frame %8.2f ms (binding the stores, the engine's answers, the rows, the paint)\n",
                build);
    std::printf("rows     %8.2f ms to build %zu rows from the stores' lists\n", rowsTime, built.size());
    std::printf("change   %8.2f ms from a new message of a direct message to the repainted list\n", moveTime);
    std::printf("scroll   p50 %6.2f ms   p99 %6.2f ms   slowest %6.2f ms   (%zu frames)\n", bench::percentile(frames, 0.5),
                bench::percentile(frames, 0.99), bench::percentile(frames, 1.0), frames.size());
    std::printf("memory   resident %.1f MiB with it open (%.1f MiB before), peak %.1f MiB\n", resident, baseline,
                peak);
    test::await(conversations->dispose());
    test::await(reads->dispose());
    return verdict.exitCode();
}
