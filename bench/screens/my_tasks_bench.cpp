// My tasks with 5,000 tasks assigned to the user across 50 boards, against the in-process
// engine (SQLite in memory, access rules, triggers), the rows painted offscreen at 900 x 900
// as the my-tasks page paints them (TaskRowsView over a TaskListModel fed by the session's
// MyTasksStore, each row with its project's name and labels):
//   first     from binding the store until the first page (40 rows and "Load more") is painted;
//   page      from "Load more" until the grown window is painted, for every page up to all
//             5,000: p50, p99 and the slowest, and the last (the whole list);
//   scroll    the time of each frame while scrolling the whole list by 120 pixels a frame:
//             p50, p99 and the slowest.
// Build in Release and run by hand:
//   QT_QPA_PLATFORM=offscreen build/rel/bench/screens/bench_my_tasks [--tasks N] [--boards N]

#include "bench/support/bench_workspace.h"
#include "bench/support/elapsed.h"
#include "bench/support/harness_command_line.h"
#include "bench/support/percentile.h"
#include "bench/support/verdict.h"

#include "app/data/typed_documents.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/screens/shared/task_card.h"
#include "app/screens/shared/task_list_view.h"
#include "app/stores/my_tasks_store.h"
#include "app/ui/theme/theme.h"
#include "lib/rx/reaction.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <QApplication>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

using namespace veltrana;
using veltrana::bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;
using bench::millisSince;

// Cycles through four titles of different lengths and appends the index, so repeated titles stay
// distinct: 6 gives index 2, the long onboarding title, ending in " #6". The index must not be
// negative.
QString myTaskTitle(int i)
{
    static const QStringList titles = {
        QStringLiteral("Fix login"),
        QStringLiteral("Write the release notes for the spring update"),
        QStringLiteral("Review the onboarding copy with design and make sure every screen reads well in Filipino"),
        QStringLiteral("QA"),
    };
    return titles[i % titles.size()] + QStringLiteral(" #%1").arg(i);
}

} // namespace

int main(int argc, char **argv)
{
    int total = 5000;
    int boards = 50;
    bench::HarnessCommandLine commandLine(
        "bench_my_tasks",
        "usage: bench_my_tasks [--tasks N] [--boards N]\n"
        "  My tasks with N tasks (5,000; at least 80) across N boards (50) painted offscreen: the first\n"
        "  page, each further page, the frames of a scroll. Set QT_QPA_PLATFORM=offscreen.\n");
    // A smaller request is raised to 80, which leaves tasks to fetch after a first page of 40, so
    // the paging loop has something to time.
    commandLine.option("--tasks", [&](const std::string &value) { total = std::max(80, std::stoi(value)); });
    // At least one board, because the seeding below divides by this count and takes remainders of
    // it.
    commandLine.option("--boards", [&](const std::string &value) { boards = std::max(1, std::stoi(value)); });
    if (auto exitCode = commandLine.parse(argc, argv))
        return *exitCode;
    QApplication app(argc, argv);
    Theme::install();
    bench::Verdict verdict("bench_my_tasks");

    test::InProcessBackend backend;
    auto &ann = backend.client(bench::kSeedEmail);
    const std::string uid = bench::seedBenchWorkspace(backend);
    const QString me = QString::fromStdString(uid);
    auto logger = sharedLogger();
    auto &db = *ann.database;
    // Both repositories are registered ahead of MyTasksStore::create(), which is handed none
    // itself.
    sl().registerSingleton<MyTasksRepository>(std::make_shared<MyTasksRepository>(db, logger));
    sl().registerSingleton<TaskRepository>(std::make_shared<TaskRepository>(db, *ann.auth, logger));

    // The boards, each with two labels; the tasks spread over them, every one assigned to Ann.
    std::map<QString, Project> projects;
    const auto projectConverter = documentConverter<Project>();
    const auto taskConverter = documentConverter<ProjectTask>();
    std::vector<backend::Write> writes;
    // Keeps the boards in creation order for picking by index; the map is sorted by id and serves
    // the row lookups by projectId.
    std::vector<Project> order;
    for (int b = 0; b < boards; ++b) {
        Project project = Project::initial(QStringLiteral("w1"), QStringLiteral("Board %1").arg(b + 1), std::nullopt,
                                           0xFF5C6BC0, me);
        project.labels = {TaskLabel::create(QStringLiteral("Bug"), 0xFFE53935),
                          TaskLabel::create(QStringLiteral("Design"), 0xFF8E24AA)};
        projects[project.id] = project;
        order.push_back(project);
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/projects/" + project.id.toStdString()),
            projectConverter.write(project)));
    }
    // The exchange hands the batch over and leaves an empty vector, so the task loop starts
    // without the board writes.
    backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Deals the tasks out in turn. With 50 boards, task 57 goes to board index 7 and column 57 % 3
    // = 0, and its number is 1024 * (57 / 50 + 1) = 2048, the integer division counting the rounds
    // already dealt. Each board needs at least three columns.
    for (int i = 0; i < total; ++i) {
        const Project &project = order[std::size_t(i % boards)];
        ProjectTask task = ProjectTask::initial(QStringLiteral("w1"), project.id, project.columns[i % 3].id,
                                                1024.0 * (i / boards + 1), myTaskTitle(i), me);
        // Zero padding makes the ids sort as text in index order up to 99,999: 42 becomes t00042.
        task.id = QStringLiteral("t%1").arg(i, 5, 10, QLatin1Char('0'));
        task.createdAt = now.addSecs(-i);
        task.priority = TaskPriority(i % 4);
        // The documents are written directly to the server store, so the assignee map and the id
        // list are both filled here and must name the same user.
        task.assignees.set(me, QStringLiteral("Ann"));
        task.assigneeIds = {me};
        // Spreads due dates on both sides of now, from 10 days ago to 32 days ahead: task 0 gives
        // -10, task 48 gives 48 % 45 - 10 = -7, task 42 gives 32.
        if (i % 3 == 0)
            task.dueDate = now.addDays(i % 45 - 10);
        // Alternates the two labels among the labelled tasks: task 7 gets the second, task 14 the
        // first.
        if (i % 7 == 0)
            task.labelIds = {project.labels[i % 2].id};
        if (i % 11 == 0)
            task.completedAt = now;
        writes.push_back(backend::Write::set(
            backend::DocumentPath::parse("workspaces/w1/projects/" + project.id.toStdString() + "/tasks/" +
                                         task.id.toStdString()),
            taskConverter.write(task)));
        // Commits in batches of 200; the second condition flushes a shorter last batch, so 450
        // tasks go in as 200, 200 and 50.
        if (writes.size() == 200 || i + 1 == total)
            backend.serverStore().commit(backend::CallerContext::system(), std::exchange(writes, {}));
    }

    // The page: the rows as the my-tasks page builds them, following the store.
    auto store = MyTasksStore::create();
    // The callback holds projects by reference, so the map must outlive the model. A task whose
    // project is not found still gets a row, without a project name.
    auto *model = new TaskListModel([&](const SharedTask &task) {
        const auto found = projects.find(task->projectId);
        const std::optional<Project> project =
            found == projects.end() ? std::nullopt : std::optional<Project>(found->second);
        return TaskListTileData{.task = task,
                                .labels = resolvedTaskLabels(*task, project),
                                .projectName = project ? std::optional<QString>(project->name) : std::nullopt};
    });
    auto view = std::make_unique<TaskRowsView>(model);
    // The view becomes the model's owner, so view.reset() at the end deletes both.
    model->setParent(view.get());
    view->resize(900, 900);
    // Reading through get() ties this reaction to the store, so each loaded page reaches the model
    // without a call from the loops below. It uses the raw model pointer and must be disposed
    // before the view goes.
    auto watch = rx::autorun("bench.myTasks", [&] {
        model->setTasks(store->filteredSortedTasks.get());
        model->setFooter(store->hasMore.get() ? QStringLiteral("Load more") : QString());
    });
    view->show();
    // Pending events are handled first, so the layout is current; repaint() then paints at once,
    // where update() would only schedule it and leave painting out of the timings.
    const auto paint = [&] {
        QApplication::processEvents();
        view->viewport()->repaint();
    };

    // The clock starts after the seeding and after the empty view is shown, so neither counts
    // towards the first page.
    const auto begin = Clock::now();
    store->bindWorkspace(QStringLiteral("w1"), me);
    if (!verdict.expect(
            test::waitUntil([&] { return store->tasks.peek().size() == std::size_t(MyTasksStore::kPageSize); }, 60000),
            "the first page of tasks did not load within 60 s"))
        return verdict.exitCode();
    paint();
    const double first = millisSince(begin);

    std::vector<double> pages;
    while (store->hasMore.get()) {
        // The target is capped at the total for a short last page: with 100 tasks and pages of 40
        // the targets are 80, then 100.
        const std::size_t wanted = std::min<std::size_t>(std::size_t(total), store->tasks.peek().size() +
                                                                                  std::size_t(MyTasksStore::kPageSize));
        const auto page = Clock::now();
        store->fetchMore();
        if (!verdict.expect(
                test::waitUntil([&] { return store->tasks.peek().size() >= wanted && !store->loading.peek(); }, 60000),
                "the page after " + std::to_string(wanted - std::size_t(MyTasksStore::kPageSize))
                    + " tasks did not load within 60 s"))
            break;
        // Brings the newly loaded rows into the viewport, so the timed paint covers them and not
        // rows painted before.
        view->scrollToBottom();
        paint();
        pages.push_back(millisSince(page));
        // Should hasMore still be true with everything loaded, another pass would find its target
        // already met and add a misleadingly short sample.
        if (store->tasks.peek().size() == std::size_t(total) && wanted == std::size_t(total))
            break;
    }

    // A shortfall does not stop the run: the scroll is still measured over what loaded, and the
    // exit code comes from the verdict at the end.
    verdict.expect(store->tasks.peek().size() == std::size_t(total),
                   std::to_string(store->tasks.peek().size()) + " of " + std::to_string(total) + " tasks loaded");
    std::vector<double> frames;
    // The jump back to the top is painted before timing starts, so the first frame measures only
    // its own step.
    view->scrollToTop();
    paint();
    QScrollBar *bar = view->verticalScrollBar();
    while (bar->value() < bar->maximum()) {
        const auto frame = Clock::now();
        // The scroll bar clamps to its maximum, which ends the loop: with a maximum of 1000 the
        // ninth step goes from 960 to 1000.
        bar->setValue(bar->value() + 120);
        paint();
        frames.push_back(millisSince(frame));
    }

    std::printf("my tasks  %d tasks on %d boards, rows painted at 900 x 900\n", total, boards);
    std::printf("first     first page painted %8.2f ms\n", first);
    std::printf("page      p50 %6.2f ms   p99 %6.2f ms   slowest %6.2f ms   last %6.2f ms   (%zu pages)\n",
                percentile(pages, 0.5), percentile(pages, 0.99), percentile(pages, 1.0),
                pages.empty() ? 0.0 : pages.back(), pages.size());
    std::printf("scroll    p50 %6.2f ms   p99 %6.2f ms   slowest %6.2f ms   (%zu frames)\n", percentile(frames, 0.5),
                percentile(frames, 0.99), percentile(frames, 1.0), frames.size());
    // Order matters: the reaction stops before the view deletes the model it writes to, and the
    // store is disposed while the backend, declared earlier in main, still exists.
    watch.dispose();
    view.reset();
    test::await(store->dispose());
    return verdict.exitCode();
}
