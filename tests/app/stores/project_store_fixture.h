#pragma once

// A workspace "w1" with members Ann (owner) and Bob on the in-process backend, the project
// repositories registered in sl as Ann sees them, helpers to set up boards and tasks and to
// open board stores (disposed at the end), and a fake clock for the App's "now".

#include "app/core/locator/sl.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/stores/board_store.h"
#include "backend/common/errors.h"
#include "backend/engine/triggers/triggered_store.h"
#include "lib/async/fake_clock.h"
#include "tests/app/stores/store_test_support.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/test_support.h"

#include <spdlog/logger.h>

#include <QTimeZone>

#include <gtest/gtest.h>

namespace veltrana::test {

class ProjectStoreFixture
{
public:
    ~ProjectStoreFixture()
    {
        for (auto &store : _boards)
            await(store->dispose());
    }

    ProjectStoreFixture()
    {
        backend.writeWorkspace({"w1", "Acme", {{ann.uid, "owner", "Ann"}, {bob.uid, "member", "Bob"}}});
        auto logger = sl().getShared<spdlog::logger>();
        sl().registerSingleton<ProjectRepository>(std::make_shared<ProjectRepository>(*ann.database, logger));
        sl().registerSingleton<TaskRepository>(std::make_shared<TaskRepository>(*ann.database, *ann.auth, logger));
        sl().registerSingleton<MyTasksRepository>(std::make_shared<MyTasksRepository>(*ann.database, logger));
        static_cast<backend::TriggeredDocumentStore &>(backend.serverStore())
            .addHook("refused writes", [this](backend::BatchEditor &batch) {
                if (!_refuse)
                    return;
                for (std::size_t i = 0; i < batch.writerCount(); ++i)
                    if (_refuse(batch.writes()[i]))
                        throw backend::BackendError(backend::ErrorCode::Unavailable, "refused by the test");
            });
    }

    // From now on the backend fails every batch with a write for which refuse answers
    // true (as an unreachable backend would); an empty function accepts everything again.
    void refuseWrites(std::function<bool(const backend::Write &)> refuse) { _refuse = std::move(refuse); }
    // Whether the write is to the document of that task or that project.
    static bool writesTo(const backend::Write &write, const QString &id)
    {
        return write.path.id() == id.toStdString();
    }

    void serverWrite(const std::string &path, backend::Map data)
    {
        backend.serverStore().commit(backend::CallerContext::system(),
                                     {backend::Write::set(backend::DocumentPath::parse(path), std::move(data))});
    }
    std::optional<backend::Map> stored(const std::string &path) { return backend.stored(path); }
    std::optional<ProjectTask> storedTask(const ProjectTask &task)
    {
        return await(sl().get<TaskRepository>().fetchTask(task.workspaceId, task.projectId, task.id));
    }

    Project newProject(const QString &name, int columns = 3)
    {
        Project project = Project::initial("w1", name, std::nullopt, 0xFF336699, QString::fromStdString(ann.uid));
        project.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + ++_created, QTimeZone::utc());
        while (project.columns.size() > columns)
            project.columns.removeLast();
        await(sl().get<ProjectRepository>().createProject(project));
        return project;
    }
    ProjectTask newTask(const Project &board, int column, double order, const QString &title)
    {
        ProjectTask task =
            ProjectTask::initial("w1", board.id, board.columns[column].id, order, title, QString::fromStdString(ann.uid));
        task.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + ++_created, QTimeZone::utc());
        await(sl().get<TaskRepository>().createTask(task));
        return task;
    }

    // A board store bound to the board, once its project and `expectedTasks` tasks are in.
    std::shared_ptr<BoardStore> openBoard(const Project &board, std::size_t expectedTasks)
    {
        auto store = BoardStore::create();
        _boards.push_back(store);
        store->listen("w1", board.id);
        EXPECT_TRUE(waitUntil([&] {
            return !store->loading.peek() && store->project.peek() && store->tasks.peek().size() == expectedTasks;
        })) << store->toString();
        return store;
    }

    // The fake clock's time, as the App stamps it.
    QDateTime fakeNow() const
    {
        return QDateTime::fromMSecsSinceEpoch(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count(),
            QTimeZone::utc());
    }

    RegisteredLogCapture log; // first: registers the logger, resets sl last
    InProcessBackend backend;
    InProcessBackend::Client &ann = backend.client("ann@example.com");
    InProcessBackend::Client &bob = backend.client("bob@example.com");

    async::FakeClock clock;
    async::ScopedTimeOverride time{clock, async::timers()};

private:
    std::function<bool(const backend::Write &)> _refuse;
    qint64 _created = 0;
    std::vector<std::shared_ptr<BoardStore>> _boards;
};

} // namespace veltrana::test
