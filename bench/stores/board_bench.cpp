// The board store on a board of 2,000 tasks (--tasks), against the in-process engine (SQLite in
// memory, access rules, triggers):
//   open   listen() until the own tasks are in `tasks` and filteredSortedTasks is computed
//          (what the board screen needs for its first frame);
//   move   moveTask() of one task between two others, until the board shows it there.
// Prints the median and the slowest of the runs, and the move's ratio to the open. A board
// that does not load whole or a move that fails or does not show ends the run with 1, saying
// why.

#include "app/core/locator/sl.h"
#include "app/core/logging/shared_logger.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/data/typed_documents.h"
#include "app/stores/board_store.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/verdict.h"
#include "store_bench_support.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace veltrana;

namespace {

constexpr int kColumns = 4;
constexpr int kRuns = 15;

using bench::Clock;
using bench::millisSince;
using bench::report;

} // namespace

int main(int argc, char **argv)
{
    int taskCount = 2000;
    bench::HarnessCommandLine commandLine(
        "bench_board",
        "usage: bench_board [--tasks N]\n"
        "  The board store on a board of N tasks (2,000; at least 8) in 4 columns: open to the first\n"
        "  data, one move.\n");
    commandLine.option("--tasks",
                       [&](const std::string &value) { taskCount = std::max(2 * kColumns, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QCoreApplication app(argc, argv);
    bench::Verdict verdict("bench_board");
    test::InProcessBackend backend;
    auto &ann = backend.client("ann@example.com");
    const std::string uid = ann.uid;
    backend.serverStore().commit(
        backend::CallerContext::system(),
        {backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1"),
            backend::Map{{"id", backend::Value("w1")},
                         {"name", backend::Value("Bench")},
                         {"ownerId", backend::Value(uid)},
                         {"memberIds", backend::Value(backend::Array{backend::Value(uid)})},
                         {"members", backend::Value(backend::Map{
                                         {uid, backend::Value(backend::Map{{"uid", backend::Value(uid)},
                                                                           {"role", backend::Value("owner")}})}})},
                         {"createdAt", backend::Value(backend::Timestamp::fromMillis(1))}})});
    auto logger = sharedLogger();
    sl().registerSingleton<spdlog::logger>(logger);
    sl().registerSingleton<ProjectRepository>(std::make_shared<ProjectRepository>(*ann.database, logger));
    sl().registerSingleton<TaskRepository>(std::make_shared<TaskRepository>(*ann.database, *ann.auth, logger));

    Project project = Project::initial("w1", "Bench", std::nullopt, 0, QString::fromStdString(uid));
    project.columns.append(KanbanColumn::create("Review"));
    test::await(sl().get<ProjectRepository>().createProject(project));
    // Written by the server in batches, as an import would.
    const auto converter = documentConverter<ProjectTask>();
    std::vector<backend::Write> writes;
    for (int i = 0; i < taskCount; ++i) {
        ProjectTask task = ProjectTask::initial("w1", project.id, project.columns[i % kColumns].id,
                                                1024.0 * (i + 1), QString("Task %1").arg(i), QString::fromStdString(uid));
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/projects/" + project.id.toStdString() + "/tasks/"
                                         + task.id.toStdString()),
            converter.write(task)));
        if (writes.size() == 400 || i + 1 == taskCount)
            backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    }

    std::vector<double> opens, moves;
    for (int run = 0; run < kRuns; ++run) {
        auto store = BoardStore::create();
        auto start = Clock::now();
        store->listen("w1", project.id);
        test::waitUntil([&] { return !store->loading.peek() && store->tasks.peek().size() == std::size_t(taskCount); },
                        60000);
        const auto visible = store->filteredSortedTasks.get();
        opens.push_back(millisSince(start));
        if (!verdict.expect(visible.size() == std::size_t(taskCount),
                            "board incomplete: " + std::to_string(visible.size()) + " of " + std::to_string(taskCount)
                                + " tasks within 60 s"))
            return verdict.exitCode();

        // Move the last task of column 0 between the first two of column 1.
        const QString target = project.columns[1].id;
        const auto column = store->tasksIn(target);
        const ProjectTask moved = store->tasksIn(project.columns[0].id).back();
        start = Clock::now();
        const bool moveDone = test::await(store->moveTask(moved, target, *column[1]));
        const bool shown = test::waitUntil([&] {
            const auto now = store->tasksIn(target);
            return now.size() > 2 && now[1]->id == moved.id;
        });
        moves.push_back(millisSince(start));
        if (!verdict.expect(moveDone, "the move failed") || !verdict.expect(shown, "the moved task did not show in "
                                                                                  "its new place within 5 s"))
            return verdict.exitCode();
        // Put it back for the next run.
        test::await(store->moveTask(*store->taskById(moved.id), project.columns[0].id));
        test::await(store->dispose());
    }
    std::printf("board of %d tasks in %d columns, in-process engine\n", taskCount, kColumns);
    report("open", opens);
    report("move", moves);
    std::sort(opens.begin(), opens.end());
    std::sort(moves.begin(), moves.end());
    std::printf("move / open (medians): %.3f\n", moves[moves.size() / 2] / opens[opens.size() / 2]);
    return 0;
}
