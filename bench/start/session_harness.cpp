// The desktop program in use: its memory and its idle wake-ups, with the program's own window
// and App in this process, against veltrana-backend on loopback (a process of its own).
//
// The backend's data folder is seeded first, by this program started again with --seed (so
// that this process never holds the engine): a workspace of 200 conversations (each channel
// with 30 messages), 20 projects and a channel of 10,000 messages (bench/support/
// desktop_seed.h). This process then starts as the program does (host/main.cpp: the main
// window handing itself to the App's entry), with the user's session in its session file (a
// fresh home folder), and waits for the signed-in frame. Then:
//   idle     the window open and nothing happening, for --idle-seconds (default 30): each
//            timer's wake-ups per second on the main thread (the timer events, by receiver),
//            and each thread's wake-ups (its context switches); the first 5 s after the
//            frame shows are not counted;
//   big      the 10,000-message channel opened (newest page painted), then scrolled up until
//            every message is loaded: resident memory at each point, and a second after leaving
//            it (also as a share of before opening);
//   rounds   --rounds (default 600) openings of 100 conversations and boards in turn (60
//            channels, 20 direct messages, 20 boards), each waited for until loaded and painted: resident
//            memory and the heap in use every --every (default 50) openings; growth after the
//            first --warm-up (default 200) openings.
// A phase that could not do its work (the signed-in frame not shown, a conversation or board
// that did not open, the big channel not loaded to its oldest message) fails the run: the
// harness says why and ends with 1. Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build/rel/bench/start/bench_desktop_session [--only idle|big|rounds]

#include "bench/support/backend_process.h"
#include "bench/support/desktop_seed.h"
#include "bench/support/harness_command_line.h"
#include "tools/harness/event_pump.h"

#include "app/core/locator/sl.h"
#include "app/core/services/route_service.h"
#include "app/screens/board/project_board_screen.h"
#include "app/screens/conversation/conversation_screen.h"
#include "app/screens/conversation/message_list_view.h"
#include "app/shell/app_main.h"
#include "app/shell/main/main_screen.h"
#include "app/stores/board_store.h"
#include "app/stores/messages_store.h"
#include "backend/client/remote/remote_connection.h"
#include "host/main_window.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <stdexcept>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

// Qt's table of hooks (QtCore exports it): slot 3 is called with each QObject made, slot 4
// with each one destroyed.
extern quintptr Q_CORE_EXPORT qtHookData[];

using namespace veltrana;

namespace {

struct Memory
{
    double residentMb = 0;
    double heapMb = 0; // in use by malloc
};

Memory memoryNow()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                memory.residentMb = line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    memory.heapMb = double(mallinfo2().uordblks) / (1024.0 * 1024.0);
    return memory;
}

// Every QObject alive, counted by class: what each opening leaves behind shows as classes
// whose count grows from round to round.
class LiveObjects
{
public:
    static void install()
    {
        qtHookData[3] = reinterpret_cast<quintptr>(&LiveObjects::added);
        qtHookData[4] = reinterpret_cast<quintptr>(&LiveObjects::removed);
    }

    static std::map<std::string, int> byClass()
    {
        std::map<std::string, int> counts;
        const std::lock_guard lock(mutex());
        for (QObject *object : objects())
            ++counts[object->metaObject()->className()];
        return counts;
    }

    // The live queries the connection to the backend holds open.
    static std::size_t backendListeners()
    {
        std::size_t count = 0;
        const std::lock_guard lock(mutex());
        for (QObject *object : objects())
            if (auto *connection = dynamic_cast<backend::RemoteConnection *>(object))
                count += connection->listenerCount();
        return count;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static std::unordered_set<QObject *> &objects()
    {
        static std::unordered_set<QObject *> instance;
        return instance;
    }
    static void added(QObject *object)
    {
        const std::lock_guard lock(mutex());
        objects().insert(object);
    }
    static void removed(QObject *object)
    {
        const std::lock_guard lock(mutex());
        objects().erase(object);
    }
};

// Prints the classes whose live objects grew between two counts.
void printObjectGrowth(const std::map<std::string, int> &before, const std::map<std::string, int> &after)
{
    std::vector<std::pair<int, std::string>> grown;
    for (const auto &[name, count] : after) {
        const auto at = before.find(name);
        const int growth = count - (at == before.end() ? 0 : at->second);
        if (growth > 0)
            grown.emplace_back(growth, name);
    }
    std::sort(grown.rbegin(), grown.rend());
    if (grown.empty())
        std::printf("  no class has more live objects than then\n");
    for (std::size_t i = 0; i < grown.size() && i < 80; ++i)
        std::printf("  %+6d  %s\n", grown[i].first, grown[i].second.c_str());
}

// Each thread's context switches (voluntary and not), by thread id, with its name.
std::map<QString, std::pair<QString, qint64>> threadSwitches()
{
    std::map<QString, std::pair<QString, qint64>> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile status(tasks.filePath(tid + QStringLiteral("/status")));
        if (!comm.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly))
            continue;
        qint64 switches = 0;
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        out[tid] = {QString::fromUtf8(comm.readAll().trimmed()), switches};
    }
    return out;
}

// What a timer event's receiver is: its class and name, and those of its owners up to the
// window.
QString describeReceiver(QObject *object)
{
    QStringList chain;
    for (QObject *at = object; at && chain.size() < 4; at = at->parent()) {
        QString part = QString::fromLatin1(at->metaObject()->className());
        if (!at->objectName().isEmpty())
            part += QLatin1Char('"') + at->objectName() + QLatin1Char('"');
        chain << part;
    }
    return chain.join(QStringLiteral(" < "));
}

// Counts the timer events of the main thread by receiver while on.
class TimerCount final : public QObject
{
public:
    bool on = false;
    std::map<QString, int> counts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (on && event->type() == QEvent::Timer)
            ++counts[describeReceiver(watched)];
        return false;
    }
};

// Runs the event loop as the program would, for `milliseconds`.
void runFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

template<typename T>
T *visibleChild(QWidget *root, const std::function<bool(T *)> &match)
{
    for (T *widget : root->findChildren<T *>())
        if (widget->isVisible() && match(widget))
            return widget;
    return nullptr;
}

// Runs the event loop as the program does until done() holds (checked every millisecond), at
// most timeoutMs; false on timing out.
bool runUntil(const std::function<bool()> &done, int timeoutMs)
{
    return harness::pumpUntil(done, timeoutMs, 1);
}

// Navigates from inside the event loop, as a click does.
void navigate(const QString &route, const QMap<QString, QString> &parameters)
{
    bool gone = false;
    QTimer::singleShot(0, qApp, [&] {
        sl().get<RouteService>().goNamed(route, parameters);
        gone = true;
    });
    runUntil([&] { return gone; }, 30000);
}

// Opens the conversation and waits until its messages show and are painted.
ConversationScreen *openConversation(QWidget *window, const QString &id)
{
    navigate(QStringLiteral("conversation"), {{QStringLiteral("conversationId"), id}});
    ConversationScreen *screen = nullptr;
    runUntil(
        [&] {
            screen = visibleChild<ConversationScreen>(
                window, [&](ConversationScreen *s) { return s->conversationId() == id; });
            return screen && !screen->store()->loading.peek() &&
                   screen->listState() != ConversationScreen::ListState::loading;
        },
        30000);
    if (screen)
        window->repaint();
    return screen;
}

// Opens the project's board and waits until the board shows and is painted.
ProjectBoardScreen *openBoard(QWidget *window, const QString &id)
{
    navigate(QStringLiteral("projectBoard"), {{QStringLiteral("projectId"), id}});
    ProjectBoardScreen *screen = nullptr;
    runUntil(
        [&] {
            screen = visibleChild<ProjectBoardScreen>(window, [&](ProjectBoardScreen *s) { return s->projectId() == id; });
            return screen && !screen->store()->loading.peek() && screen->store()->project.peek().has_value() &&
                   screen->boardView() != nullptr;
        },
        30000);
    if (screen)
        window->repaint();
    return screen;
}

void printMemory(const char *what, const Memory &memory)
{
    std::printf("%-44s resident %7.1f MiB, heap in use %7.1f MiB\n", what, memory.residentMb, memory.heapMb);
    std::fflush(stdout);
}

void idlePhase(TimerCount &timers, int seconds)
{
    runFor(5000); // what the start left running settles
    const auto before = threadSwitches();
    timers.counts.clear();
    timers.on = true;
    runFor(seconds * 1000);
    timers.on = false;
    const auto after = threadSwitches();
    std::printf("idle for %d s: main-thread timer events by receiver (per second)\n", seconds);
    int total = 0;
    for (const auto &[receiver, count] : timers.counts) {
        total += count;
        std::printf("  %7.2f /s  %s\n", double(count) / seconds, qPrintable(receiver));
    }
    std::printf("  %7.2f /s  all timers (the harness's own end counts once)\n", double(total) / seconds);
    std::printf("idle for %d s: wake-ups by thread (context switches per second)\n", seconds);
    double all = 0;
    for (const auto &[tid, entry] : after) {
        const auto at = before.find(tid);
        const qint64 switches = entry.second - (at == before.end() ? 0 : at->second.second);
        all += double(switches) / seconds;
        if (switches > 0)
            std::printf("  %7.2f /s  %s (%s)\n", double(switches) / seconds, qPrintable(entry.first), qPrintable(tid));
    }
    std::printf("  %7.2f /s  all threads\n", all);
    std::fflush(stdout);
}

bool bigPhase(QWidget *window, const QString &bigId, int bigMessages, const QString &elsewhere)
{
    const Memory before = memoryNow();
    printMemory("before opening the big channel:", before);
    ConversationScreen *screen = openConversation(window, bigId);
    if (!screen) {
        std::fprintf(stderr, "the big channel did not open\n");
        return false;
    }
    printMemory("big channel open (newest page):", memoryNow());
    // Up to the oldest message, a screenful at a time; the list pages back on its own.
    MessageListView *list = screen->messageList();
    QScrollBar *bar = list->verticalScrollBar();
    const auto &store = screen->store();
    for (int guard = 0; guard < 100000; ++guard) {
        if (bar->value() == bar->minimum()) {
            if (!store->hasMore.get() && !store->loading.peek())
                break;
            const std::size_t loaded = store->messages.peek().size();
            if (!runUntil([&] { return store->messages.peek().size() > loaded || !store->hasMore.get(); }, 60000)) {
                std::fprintf(stderr, "the big channel's page after %zu messages did not come within 60 s\n", loaded);
                return false;
            }
        }
        bar->setValue(bar->value() - list->viewport()->height());
        QApplication::processEvents();
        list->viewport()->repaint();
    }
    const std::size_t loaded = store->messages.peek().size();
    std::printf("big channel: %zu messages loaded\n", loaded);
    if (loaded != std::size_t(bigMessages)) {
        std::fprintf(stderr, "the big channel holds %d messages, %zu were loaded\n", bigMessages, loaded);
        return false;
    }
    printMemory("big channel open (all loaded):", memoryNow());
    if (!openConversation(window, elsewhere)) {
        std::fprintf(stderr, "the conversation opened after the big channel did not open\n");
        return false;
    }
    runFor(1000);
    const Memory left = memoryNow();
    printMemory("big channel left:", left);
    std::printf("resident after leaving: %.1f MiB, %.0f %% of before opening (%.1f MiB)\n", left.residentMb,
                100.0 * left.residentMb / before.residentMb, before.residentMb);
    return true;
}

bool roundsPhase(QWidget *window, const bench::DesktopSeed &seed, int rounds, int every, int warmUp)
{
    // 60 channels and 20 direct messages (the seed lists the channels first), 20 boards.
    std::vector<std::pair<bool, QString>> places; // board?, id
    const std::size_t conversations = seed.conversationIds.size();
    for (std::size_t i = 0; i < 60 && i < conversations; ++i)
        places.emplace_back(false, seed.conversationIds[i]);
    for (std::size_t i = conversations > 20 ? conversations - 20 : 0; i < conversations; ++i)
        places.emplace_back(false, seed.conversationIds[i]);
    for (const QString &project : seed.projectIds)
        places.emplace_back(true, project);
    Memory warm{};
    Memory last{};
    std::map<std::string, int> warmObjects;
    QElapsedTimer clock;
    clock.start();
    for (int round = 1; round <= rounds; ++round) {
        const auto &[board, id] = places[std::size_t(round - 1) % places.size()];
        const bool opened = board ? openBoard(window, id) != nullptr : openConversation(window, id) != nullptr;
        if (!opened) {
            std::fprintf(stderr, "opening %s %s failed at round %d\n", board ? "board" : "conversation", qPrintable(id),
                         round);
            return false;
        }
        if (round % every == 0 || round == warmUp) {
            last = memoryNow();
            std::printf("round %5d (%6.1f s): resident %7.1f MiB, heap in use %7.1f MiB, %zu live queries\n", round,
                        double(clock.elapsed()) / 1000.0, last.residentMb, last.heapMb,
                        LiveObjects::backendListeners());
            std::fflush(stdout);
        }
        if (round == warmUp) {
            warm = last;
            warmObjects = LiveObjects::byClass();
        }
    }
    if (!warmObjects.empty()) {
        std::printf("live objects grown since the warm-up, by class:\n");
        printObjectGrowth(warmObjects, LiveObjects::byClass());
    }
    if (warm.residentMb > 0 && last.residentMb > 0)
        std::printf("growth after %d warm-up openings: resident %+.1f %% (%+.1f MiB), heap in use %+.1f %% "
                    "(%+.1f MiB)\n",
                    warmUp, 100.0 * (last.residentMb - warm.residentMb) / warm.residentMb,
                    last.residentMb - warm.residentMb, 100.0 * (last.heapMb - warm.heapMb) / warm.heapMb,
                    last.heapMb - warm.heapMb);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The seeding child: the data folder and the big channel's size are the arguments after --seed.
    if (argc == 4 && std::string(argv[1]) == "--seed") {
        QCoreApplication seeding(argc, argv);
        const bench::DesktopSeed seed = bench::seedDesktopWorkspace(
            argv[2], {.conversations = 200, .projects = 20, .bigChannelMessages = std::stoi(argv[3]),
                      .messagesPerChannel = 30});
        // The token, then the places to open: "c <conversation id>" and "p <project id>".
        std::printf("%s\n", seed.refreshToken.c_str());
        for (const QString &id : seed.conversationIds)
            if (id != seed.bigChannelId)
                std::printf("c %s\n", qPrintable(id));
        for (const QString &id : seed.projectIds)
            std::printf("p %s\n", qPrintable(id));
        return 0;
    }
    int idleSeconds = 30, rounds = 600, every = 50, warmUp = 200, bigMessages = 10000;
    std::string only;
    {
        QCoreApplication parsing(argc, argv);
        bench::HarnessCommandLine commandLine(
            "bench_desktop_session",
            "usage: bench_desktop_session [--only idle|big|rounds] [--idle-seconds N] [--rounds N] [--every N]\n"
            "                             [--warm-up N] [--big-messages N]\n"
            "  The program signed in to a workspace of 200 conversations and 20 projects: idle wake-ups, the\n"
            "  memory with a channel of N messages (10,000) open, the memory over N openings of\n"
            "  conversations and boards. Set QT_QPA_PLATFORM=offscreen or run under a display server.\n");
        commandLine.option("--only", [&](const std::string &value) {
            if (value != "idle" && value != "big" && value != "rounds")
                throw std::invalid_argument("one of idle, big, rounds");
            only = value;
        });
        commandLine.option("--big-messages",
                           [&](const std::string &value) { bigMessages = std::clamp(std::stoi(value), 1, 99999); });
        commandLine.option("--idle-seconds", [&](const std::string &value) { idleSeconds = std::max(1, std::stoi(value)); });
        commandLine.option("--rounds", [&](const std::string &value) { rounds = std::max(1, std::stoi(value)); });
        commandLine.option("--every", [&](const std::string &value) { every = std::max(1, std::stoi(value)); });
        commandLine.option("--warm-up", [&](const std::string &value) { warmUp = std::max(1, std::stoi(value)); });
        if (auto exitCode = commandLine.parse(argc, argv))
            return *exitCode;
    }

    // A fresh home for the program, and the backend's data folder seeded by a child.
    QTemporaryDir home;
    const QString homePath = home.path();
    qputenv("HOME", homePath.toUtf8());
    qputenv("XDG_CONFIG_HOME", (homePath + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (homePath + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (homePath + QStringLiteral("/.cache")).toUtf8());
    qputenv("XDG_STATE_HOME", (homePath + QStringLiteral("/.local/state")).toUtf8());
    qunsetenv("DBUS_SESSION_BUS_ADDRESS"); // no keychain: the session file is read
    qunsetenv("VELTRANA_START_PROBE");
    const QString data = homePath + QStringLiteral("/backend");
    QProcess seeding;
    seeding.start(QString::fromLocal8Bit(argv[0]), {QStringLiteral("--seed"), data, QString::number(bigMessages)});
    if (!seeding.waitForFinished(600000) || seeding.exitCode() != 0) {
        std::fprintf(stderr, "seeding failed: %s\n", seeding.readAllStandardError().constData());
        return 1;
    }
    const QList<QByteArray> seeded = seeding.readAllStandardOutput().trimmed().split('\n');
    const std::string refreshToken = seeded.front().toStdString();
    bench::DesktopSeed seed;
    for (const QByteArray &line : seeded.mid(1)) {
        if (line.startsWith("c "))
            seed.conversationIds.push_back(QString::fromUtf8(line.mid(2)));
        if (line.startsWith("p "))
            seed.projectIds.push_back(QString::fromUtf8(line.mid(2)));
    }
    seed.bigChannelId = QStringLiteral("big");
    const QString folder = homePath + QStringLiteral("/.local/share/Veltrana/Veltrana");
    QDir().mkpath(folder);
    QFile token(folder + QStringLiteral("/session-token"));
    if (!token.open(QIODevice::WriteOnly) || token.write(QByteArray::fromStdString(refreshToken + "\n")) <= 0) {
        std::fprintf(stderr, "cannot write the session file\n");
        return 1;
    }
    token.close();
    token.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    LiveObjects::install();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Veltrana"));
    QApplication::setApplicationName(QStringLiteral("Veltrana"));
    bench::BenchBackend backend(QStringLiteral(VELTRANA_BACKEND_EXECUTABLE), data);
    if (backend.port == 0) {
        std::fprintf(stderr, "veltrana-backend did not start\n");
        return 1;
    }
    qputenv("VELTRANA_BACKEND_URL", backend.url().toUtf8());

    TimerCount timers;
    app.installEventFilter(&timers);
    const Memory beforeStart = memoryNow();
    QSettings settings;
    host::MainWindow window(settings, &veltranaAppMain);
    window.show();
    QElapsedTimer started;
    started.start();
    if (!runUntil([&] { return window.findChild<MainScreen *>() && window.findChild<MainScreen *>()->isVisible(); },
                          60000)) {
        std::fprintf(stderr, "the signed-in frame did not show\n");
        return 1;
    }
    window.repaint();
    std::printf("signed-in frame after %lld ms (in process)\n", static_cast<long long>(started.elapsed()));
    printMemory("before the window:", beforeStart);
    printMemory("signed-in frame shown:", memoryNow());

    if (only.empty() || only == "idle")
        idlePhase(timers, idleSeconds);
    if ((only.empty() || only == "big")
        && !bigPhase(&window, seed.bigChannelId, bigMessages, seed.conversationIds.front())) {
        std::fprintf(stderr, "bench_desktop_session: the big channel phase failed (see above)\n");
        return 1;
    }
    if ((only.empty() || only == "rounds") && !roundsPhase(&window, seed, rounds, every, warmUp)) {
        std::fprintf(stderr, "bench_desktop_session: the rounds phase failed (see above)\n");
        return 1;
    }
    std::fflush(stdout);
    // The teardown is not measured, so the program's objects are not destroyed; the backend and
    // the temporary home (tens of MiB of stores) go here, since their destructors will not run.
    backend.terminate();
    home.remove();
    std::_Exit(0);
}
