// A project board of 2,000 tasks in 8 columns, against the in-process engine (SQLite in
// memory, access rules, triggers), painted offscreen at 1400 x 900:
//   open      from binding a new board store until the column board's first frame is
//             painted with every task;
//   drag      the time of each frame while a card is dragged from the first column across
//             all the others and back (one pointer move a frame, 12 pixels apart): p50, p99
//             and the slowest, twice: once with the whole board repainted every frame (the
//             worst a frame can be), once as the window paints it (the pointer move, then
//             the pending events, which paint what the move left to be painted);
//   drop      from releasing the card over another column until the board has painted it
//             there (the store's move, the engine's write, the live query's answer and the
//             repaint), over several drops: the first apart, then the others;
// Besides the wall-clock times, the CPU time of each frame (the main thread's) and of each
// drop (the whole process's): the machine may be busy with other work, which stretches the
// wall-clock times but not these.
//   calendar  and timeline: from switching the board to that view until its first frame.
// Tasks have titles of a few lengths, some with due dates, labels, sub-tasks and assignees.
// Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build/rel/bench/screens/bench_board_screen [--tasks N]

#include "bench/support/bench_workspace.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/verdict.h"

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/typed_documents.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/screens/board/board_view.h"
#include "app/screens/board/project_calendar_view.h"
#include "app/screens/board/project_timeline_view.h"
#include "app/stores/board_store.h"
#include "app/ui/theme/theme.h"
#include "lib/async/spawn.h"
#include "lib/rx/reaction.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

using namespace veltrana;

namespace {

using Clock = std::chrono::steady_clock;
using bench::millisSince;

// CPU time of the calling thread, or of the whole process, in milliseconds.
double cpuMillis(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}


QString benchTitle(int i)
{
    static const QStringList titles = {
        QStringLiteral("Fix login"),
        QStringLiteral("Write the release notes for the spring update"),
        QStringLiteral("Review the onboarding copy with design and make sure every screen reads well in Filipino"),
        QStringLiteral("QA"),
        QStringLiteral("Move the staging database to the new cluster before the end of the month"),
    };
    return titles[i % titles.size()] + QStringLiteral(" #%1").arg(i);
}

void send(QWidget *widget, QEvent::Type type, QPoint global)
{
    const QPoint local = widget->mapFromGlobal(global);
    QMouseEvent event(type, local, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

int main(int argc, char **argv)
{
    int total = 2000;
    bench::HarnessCommandLine commandLine(
        "bench_board_screen",
        "usage: bench_board_screen [--tasks N]\n"
        "  A board of N tasks (2,000; at least 96) in 8 columns painted offscreen: the first frame, the\n"
        "  frames of a card dragged across the columns, drops, the calendar's and the timeline's first\n"
        "  frames. Set QT_QPA_PLATFORM=offscreen.\n");
    commandLine.option("--tasks", [&](const std::string &value) { total = std::max(96, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    bench::Verdict verdict("bench_board_screen");
    constexpr int kColumns = 8;

    test::InProcessBackend backend;
    auto &ann = backend.client(bench::kSeedEmail);
    const std::string uid = bench::seedBenchWorkspace(backend);
    auto logger = sharedLogger();
    auto &db = *ann.database;
    sl().registerSingleton<ProjectRepository>(std::make_shared<ProjectRepository>(db, logger));
    sl().registerSingleton<TaskRepository>(std::make_shared<TaskRepository>(db, *ann.auth, logger));

    Project project = Project::initial(QStringLiteral("w1"), QStringLiteral("Bench board"), std::nullopt, 0xFF5C6BC0,
                                       QString::fromStdString(uid));
    project.columns.clear();
    for (int c = 0; c < kColumns; ++c)
        project.columns.append(KanbanColumn::create(QStringLiteral("Column %1").arg(c + 1)));
    project.labels = {TaskLabel::create(QStringLiteral("Bug"), 0xFFE53935),
                      TaskLabel::create(QStringLiteral("Design"), 0xFF8E24AA)};
    test::await(sl().get<ProjectRepository>().createProject(project));

    const auto converter = documentConverter<ProjectTask>();
    const QDateTime start = QDateTime::currentDateTime().addDays(-20);
    std::vector<backend::Write> writes;
    for (int i = 0; i < total; ++i) {
        ProjectTask task = ProjectTask::initial(QStringLiteral("w1"), project.id, project.columns[i % kColumns].id,
                                                1024.0 * (i / kColumns + 1), benchTitle(i), QString::fromStdString(uid));
        task.id = QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0'));
        task.priority = TaskPriority(i % 4);
        if (i % 3 == 0)
            task.dueDate = start.addDays(i % 45);
        if (i % 5 == 0)
            task.startDate = start.addDays(i % 40);
        if (i % 7 == 0)
            task.labelIds = {project.labels[i % 2].id};
        if (i % 6 == 0)
            task.subtasks = {Subtask::create(QStringLiteral("one"), 1), Subtask::create(QStringLiteral("two"), 2)};
        if (i % 4 == 0)
            task.assignees.set(QString::fromStdString(uid), QStringLiteral("Ann"));
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/projects/" + project.id.toStdString() + "/tasks/" +
                                         task.id.toStdString()),
            converter.write(task)));
        if (writes.size() == 200 || i + 1 == total)
            backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    }
    // The backend's jobs for the seeded tasks run now, not inside what is measured next.
    backend.jobs().drain();

    // Open: bind, wait for every task, show, paint.
    const auto begin = Clock::now();
    auto store = BoardStore::create();
    store->listen(QStringLiteral("w1"), project.id, project);
    auto board = std::make_unique<BoardView>(store);
    board->resize(1400, 900);
    auto watch = rx::autorun("bench.board", [&] {
        board->setContent(store->project.get(), store->filteredSortedTasks.get(), store->sortBy.get());
    });
    board->show();
    if (!verdict.expect(test::waitUntil([&] { return store->tasks.peek().size() == std::size_t(total); }, 60000),
                        std::to_string(store->tasks.peek().size()) + " of " + std::to_string(total)
                            + " tasks loaded within 60 s"))
        return verdict.exitCode();
    QApplication::processEvents();
    board->viewport()->repaint();
    for (BoardColumnWidget *column : board->columns())
        column->cards()->viewport()->repaint();
    const double open = millisSince(begin);

    // Drag a card of the first column across the board and back, one move a frame, 11 times (the
    // first column holds at least 12 cards).
    std::vector<double> frames;
    std::vector<double> frameCpu;
    std::vector<double> dirtyFrames;
    std::vector<double> dirtyFrameCpu;
    std::vector<double> drops;
    std::vector<double> dropCpu;
    BoardColumnView *first = board->columns().front()->cards();
    for (int round = 0; round < 11; ++round) {
        const ProjectTask task = first->tasks().front();
        const QPoint pressed = first->viewport()->mapToGlobal(first->cardRect(task.id).center());
        send(first->viewport(), QEvent::MouseButtonPress, pressed);
        QPoint at = pressed;
        const int across = board->viewport()->width() - 80;
        // The first round repaints everything each frame, the second paints what is due.
        const bool repaintAll = round == 0;
        const bool record = round < 2;
        for (int step = 0; step < 2 * across / 12; ++step) {
            at += QPoint(step < across / 12 ? 12 : -12, step % 2 ? 1 : -1);
            const auto frame = Clock::now();
            const double cpu = cpuMillis(CLOCK_THREAD_CPUTIME_ID);
            send(first->viewport(), QEvent::MouseMove, at);
            QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            if (repaintAll) {
                board->viewport()->repaint();
                for (BoardColumnWidget *column : board->columns())
                    if (column->isVisible())
                        column->cards()->viewport()->repaint();
            }
            if (record) {
                (repaintAll ? frames : dirtyFrames).push_back(millisSince(frame));
                (repaintAll ? frameCpu : dirtyFrameCpu).push_back(cpuMillis(CLOCK_THREAD_CPUTIME_ID) - cpu);
            }
        }
        // Drop on the second column's free space (its end) and wait for it to be painted there.
        BoardColumnView *second = board->columns()[1]->cards();
        const QPoint target = second->viewport()->mapToGlobal(QPoint(100, second->viewport()->height() - 6));
        send(first->viewport(), QEvent::MouseMove, target);
        const auto drop = Clock::now();
        const double cpu = cpuMillis(CLOCK_PROCESS_CPUTIME_ID);
        send(first->viewport(), QEvent::MouseButtonRelease, target);
        if (!verdict.expect(test::waitUntil([&] { return second->taskIds().contains(task.id); }, 60000),
                            "drop " + std::to_string(round + 1) + ": the card did not show in the second column "
                                                                  "within 60 s"))
            return verdict.exitCode();
        second->viewport()->repaint();
        first->viewport()->repaint();
        drops.push_back(millisSince(drop));
        dropCpu.push_back(cpuMillis(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    }

    // The calendar and the timeline over the same store.
    const auto calendarBegin = Clock::now();
    auto calendar = std::make_unique<ProjectCalendarView>(store);
    calendar->resize(1400, 900);
    calendar->show();
    QApplication::processEvents();
    calendar->repaint();
    calendar->grid()->repaint();
    const double calendarOpen = millisSince(calendarBegin);
    calendar.reset();
    const auto timelineBegin = Clock::now();
    auto timeline = std::make_unique<ProjectTimelineView>(store);
    timeline->resize(1400, 900);
    timeline->show();
    QApplication::processEvents();
    timeline->repaint();
    const double timelineOpen = millisSince(timelineBegin);
    timeline.reset();

    std::printf("tasks %d in %d columns, board painted at 1400 x 900\n", total, kColumns);
    std::printf("open      first frame %8.2f ms\n", open);
    const auto row = [](const char *what, const std::vector<double> &times, const char *unit) {
        std::printf("%-30s p50 %6.2f ms   p99 %6.2f ms   slowest %6.2f ms   (%zu %s)\n", what,
                    bench::percentile(times, 0.5), bench::percentile(times, 0.99), bench::percentile(times, 1.0),
                    times.size(), unit);
    };
    row("drag, all repainted", frames, "frames");
    row("drag, all repainted, CPU", frameCpu, "frames");
    row("drag, as painted", dirtyFrames, "frames");
    row("drag, as painted, CPU", dirtyFrameCpu, "frames");
    // The first drop pays for pages the process touches for the first time; it is shown apart.
    std::printf("%-30s %6.2f ms   CPU %6.2f ms\n", "first drop to painted", drops.front(), dropCpu.front());
    const std::vector<double> laterDrops(drops.begin() + 1, drops.end());
    const std::vector<double> laterDropCpu(dropCpu.begin() + 1, dropCpu.end());
    row("later drops to painted", laterDrops, "drops");
    row("later drops to painted, CPU", laterDropCpu, "drops");
    std::printf("calendar  first frame %8.2f ms\n", calendarOpen);
    std::printf("timeline  first frame %8.2f ms\n", timelineOpen);
    watch.dispose();
    board.reset();
    test::await(store->dispose());
    return verdict.exitCode();
}
