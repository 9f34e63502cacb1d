/*
 * Runs the project, task and my-tasks repositories against an in-process backend with several
 * signed-in clients, so refusals and cleanup jobs are exercised along with the data. A test
 * usually writes through a repository, then either reads the raw stored map as the system caller
 * or waits for a live listener to deliver the expected state. Listeners deliver on their own time,
 * so checks on their latest value follow a wait. Failures are checked by the start of their
 * message and by the captured log, which all repositories of a test share.
 */
#include "app/core/errors/veltrana_exception.h"
#include "app/data/repositories/my_tasks_repository.h"
#include "app/data/repositories/project_repository.h"
#include "app/data/repositories/task_repository.h"
#include "app/data/typed_documents.h"
#include "tests/support/in_process_backend.h"
#include "tests/support/live_values.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <fstream>

namespace veltrana {
namespace {

using backend::Array;
using backend::CallerContext;
using backend::DocumentPath;
using backend::Map;
using backend::Value;
using test::Live;

// Turns a thrown VeltranaException into "message | error | source", or gives "none" if the action
// succeeds. Other exception types pass through and fail the test. The details must be a map with
// text under "error". Callers compare a prefix that ends in a space, which can be the first
// character of " | ": "Failed to update project " is 25 characters, hence substr(0, 25).
std::string errorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const VeltranaException &e) {
        return e.message() + " | " + e.details().asMap().find("error")->asString() + " | "
               + (e.source().text() ? *e.source().text() : "");
    }
    return "none";
}

// Milliseconds after a fixed base instant. Tests use small offsets to choose the creation order
// themselves instead of relying on how fast the writes run.
QDateTime atMillis(qint64 millis)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + millis, QTimeZone::utc());
}

const QString kWs = QStringLiteral("w1");

// GoogleTest builds a new fixture for each test, so each one starts with its own backend and log,
// holding just the workspace made in the constructor.
class ProjectRepositoriesTest : public ::testing::Test
{
protected:
    ProjectRepositoriesTest()
    {
        // Ann is the owner and Bob a plain member, both in memberIds and in members. Eve has an
        // account but is in neither, which makes her the outsider in the refusal checks.
        const std::string a = ann.uid, b = bob.uid;
        serverWrite("workspaces/w1",
                    Map{{"id", Value("w1")},
                        {"name", Value("Acme")},
                        {"ownerId", Value(a)},
                        {"memberIds", Value(Array{Value(a), Value(b)})},
                        {"members", Value(Map{{a, Value(Map{{"uid", Value(a)}, {"role", Value("owner")}})},
                                              {b, Value(Map{{"uid", Value(b)}, {"role", Value("member")}})}})},
                        {"createdAt", Value(backend::Timestamp::fromMillis(1))}});
    }

    // Writes as the system caller and past the repositories, so a test can store documents that
    // the repositories would not produce, such as a task without a title.
    void serverWrite(const std::string &path, Map data)
    {
        backend.serverStore().commit(CallerContext::system(), {backend::Write::set(DocumentPath::parse(path), std::move(data))});
    }
    // Gives the raw map rather than a decoded record, so a test can tell a null field from an
    // absent one. The result is empty if there is no such document.
    std::optional<Map> stored(const std::string &path)
    {
        auto document = backend.serverStore().get(CallerContext::system(), DocumentPath::parse(path)).document;
        return document ? std::optional<Map>(document->data) : std::nullopt;
    }
    // Looks under the task's home project, whichever other boards show it: sharing adds to that
    // one document and makes no copy.
    std::optional<Map> storedTask(const ProjectTask &task)
    {
        return stored("workspaces/w1/projects/" + task.projectId.toStdString() + "/tasks/" + task.id.toStdString());
    }

    // Waits for the write, so the project is stored on return. The returned record is the local
    // one, not a copy read back, and the listener test compares deliveries with it.
    Project newProject(const QString &name, qint64 createdAt = 0)
    {
        Project project = Project::initial(kWs, name, std::nullopt, 0xFF336699, QString::fromStdString(ann.uid));
        project.createdAt = atMillis(createdAt);
        test::await(projects.createProject(project));
        return project;
    }
    // Puts the task in the first column and returns it as read back from the backend, including
    // what createTask stamped on it, so it can serve as the base of a later change.
    ProjectTask newTask(const Project &board, const QString &title, qint64 createdAt = 0)
    {
        ProjectTask task = ProjectTask::initial(kWs, board.id, board.columns[0].id, 1024.0, title,
                                                QString::fromStdString(ann.uid));
        task.createdAt = atMillis(createdAt);
        test::await(tasks.createTask(task));
        return *test::await(tasks.fetchTask(kWs, board.id, task.id));
    }

    // Members are built in this order and destroyed in reverse. The clients come from the backend,
    // and the repositories use the clients and the log, so each must stay below what it depends
    // on.
    test::InProcessBackend backend;
    test::InProcessBackend::Client &ann = backend.client("ann@example.com");
    test::InProcessBackend::Client &bob = backend.client("bob@example.com");
    test::InProcessBackend::Client &eve = backend.client("eve@example.com");
    test::LogCapture log;
    ProjectRepository projects{*ann.database, log.logger};
    TaskRepository tasks{*ann.database, *ann.auth, log.logger};
    // Same workspace, but signed in as Bob, so writes made through it carry his uid in updatedBy.
    TaskRepository bobTasks{*bob.database, *bob.auth, log.logger};
};

TEST_F(ProjectRepositoriesTest, ProjectsArriveOldestFirstAndChangeAsAsked)
{
    Live<std::vector<Project>> list(projects.listenToProjects(kWs));
    // The project with the later createdAt is written first, so the expected order can come only
    // from createdAt and not from the order of arrival.
    const Project later = newProject("Later", 2000);
    const Project first = newProject("First", 1000);
    ASSERT_TRUE(list.waitFor([](const auto &all) { return all.size() == 2; }));
    EXPECT_EQ(list.values.back()[0], first);
    EXPECT_EQ(list.values.back()[1], later);

    Live<std::optional<Project>> one(projects.listenToProject(kWs, first.id));
    // An empty optional clears the field rather than leaving it alone: the project was created
    // with a colour and has none afterwards. Columns are not part of this update and stay.
    test::await(projects.updateProjectDetails(kWs, first.id, "Ship", std::nullopt, std::nullopt));
    ASSERT_TRUE(one.waitFor([](const auto &p) { return p && p->name == "Ship"; }));
    EXPECT_EQ(one.values.back()->description, std::nullopt);
    EXPECT_EQ(one.values.back()->colorValue, std::nullopt);
    EXPECT_TRUE(one.values.back()->updatedAt.has_value());
    EXPECT_EQ(one.values.back()->columns, first.columns);

    // Built from the first record, which still has its colour, so the full update brings back the
    // colour that the details update cleared. The stored project must equal this record in
    // everything but updatedAt, which the write stamps.
    const Project labelled = records::copyWith(first, records::change(&Project::name, QStringLiteral("Ship")),
                                               records::change(&Project::labels, QList<TaskLabel>{TaskLabel::create("Bug", 1)}));
    test::await(projects.updateProject(labelled));
    ASSERT_TRUE(one.waitFor([](const auto &p) { return p && p->labels.size() == 1; }));
    EXPECT_EQ(records::copyWith(*one.values.back(), records::change(&Project::updatedAt, std::optional<QDateTime>())),
              labelled);

    // The listener reports a deleted project as an empty value and keeps working. Updating it
    // afterwards fails instead of creating it again.
    test::await(projects.deleteProject(kWs, first.id));
    ASSERT_TRUE(one.waitFor([](const auto &p) { return !p.has_value(); }));
    EXPECT_EQ(errorOf([&] { test::await(projects.updateProject(first)); }).substr(0, 25), "Failed to update project ");
    EXPECT_EQ(log.count(spdlog::level::err, "ProjectRepository.update error"), 1u);

    // An outsider writes nothing.
    ProjectRepository outsider(*eve.database, log.logger);
    const std::string refused = errorOf([&] {
        test::await(outsider.createProject(Project::initial(kWs, "Mine", std::nullopt, 0, QString::fromStdString(eve.uid))));
    });
    EXPECT_NE(refused.find("Failed to create project | "), std::string::npos) << refused;
    EXPECT_NE(refused.find("permission"), std::string::npos) << refused;
    EXPECT_NE(refused.find("| ProjectRepository"), std::string::npos) << refused;
}

TEST_F(ProjectRepositoriesTest, TasksAreStampedAndReadSkippingBadDocuments)
{
    const Project board = newProject("Board");
    ProjectTask task = ProjectTask::initial(kWs, board.id, board.columns[0].id, 2048.0, "Write", QString::fromStdString(ann.uid));
    // Bob is added before Ann, and the test never sets assigneeIds. The stored list must therefore
    // be derived from the assignees, in the order they were added.
    task.assignees.set(QString::fromStdString(bob.uid), "Bob");
    task.assignees.set(QString::fromStdString(ann.uid), "Ann");
    test::await(tasks.createTask(task));
    const auto written = storedTask(task);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written->find("assigneeIds"), Value(Array{Value(bob.uid), Value(ann.uid)}));
    EXPECT_EQ(*written->find("updatedBy"), Value(ann.uid));
    // Creation stamps who wrote the task but leaves updatedAt null.
    EXPECT_TRUE(written->find("updatedAt")->isNull());

    // Nobody signed in: "updatedBy" is null.
    backend::InProcessAuth signedOut(backend.accounts(), {});
    // The database acts as the system caller because there is no user to write as. The stamp still
    // comes from the auth object, so it stays null even though the write succeeds.
    backend::InProcessDatabase server(backend.serverStore(), CallerContext::system());
    TaskRepository signedOutTasks(server, signedOut, log.logger);
    const ProjectTask anonymous = ProjectTask::initial(kWs, board.id, board.columns[0].id, 1024.0, "Anon", "x");
    test::await(signedOutTasks.createTask(anonymous));
    EXPECT_TRUE(storedTask(anonymous)->find("updatedBy")->isNull());

    // One document without "order", one without "title".
    serverWrite("workspaces/w1/projects/" + board.id.toStdString() + "/tasks/no-order",
                Map{{"id", Value("no-order")}, {"title", Value("x")}});
    serverWrite("workspaces/w1/projects/" + board.id.toStdString() + "/tasks/no-title",
                Map{{"id", Value("no-title")}, {"order", Value(1.0)}});
    // Four tasks are stored but two arrive. The one without a title is skipped with a warning
    // instead of ending the stream, and the one without an order is absent from the sorted list
    // too. Anon (1024) comes before Write (2048).
    Live<std::vector<SharedTask>> list(tasks.listenToTasks(kWs, board.id));
    ASSERT_TRUE(list.waitFor([](const auto &all) { return all.size() == 2; }));
    EXPECT_EQ(list.values.back()[0]->title, "Anon") << "ordered by order";
    EXPECT_EQ(list.values.back()[1]->title, "Write");
    EXPECT_EQ(log.count(spdlog::level::warn, "TaskRepository.tasks: skipping undecodable doc no-title"), 1u);

    // A change to one task brings a new object for it alone: the other is the one already
    // delivered.
    const std::vector<SharedTask> first = list.values.back();
    // Edits a copy, because the delivered object may be shared with others. The update takes both
    // the changed task and the one it started from.
    ProjectTask renamed = *first[1];
    renamed.title = "Write more";
    test::await(tasks.updateTask(renamed, *first[1]));
    ASSERT_TRUE(list.waitFor([](const auto &all) { return all.size() == 2 && all[1]->title == "Write more"; }));
    EXPECT_EQ(list.values.back()[0], first[0]);
    EXPECT_NE(list.values.back()[1], first[1]);
    EXPECT_EQ(first[1]->title, "Write") << "a delivered task never changes";

    // A missing task and one that cannot be decoded both come back empty. Only the second is
    // logged as an error, so the count is checked between the two calls.
    EXPECT_EQ(test::await(tasks.fetchTask(kWs, board.id, "missing")), std::nullopt);
    EXPECT_EQ(log.errorCount(), 0u);
    EXPECT_EQ(test::await(tasks.fetchTask(kWs, board.id, "no-order")), std::nullopt);
    EXPECT_EQ(log.count(spdlog::level::err, "TaskRepository.fetchTask error for " + board.id.toStdString() + "/no-order"), 1u);

    // An outsider's read fails and is logged, not raised.
    TaskRepository outsider(*eve.database, *eve.auth, log.logger);
    EXPECT_TRUE(test::await(outsider.fetchTasks(kWs, board.id)).empty());
    EXPECT_EQ(log.count(spdlog::level::err, "TaskRepository.fetchTasks error for " + board.id.toStdString()), 1u);
}

TEST_F(ProjectRepositoriesTest, FetchTasksGivesTheNewest200)
{
    const Project board = newProject("Board");
    std::vector<backend::Write> writes;
    // The loop index is title, order and creation offset in one. The newest 200 of 0 to 249 are
    // 249 down to 50, since 250 - 200 = 50. Sorting by order from the lowest would put "0" in
    // front instead.
    for (int i = 0; i < 250; ++i) {
        ProjectTask task = ProjectTask::initial(kWs, board.id, "c", i, QString::number(i), "ann");
        task.createdAt = atMillis(i);
        writes.push_back(backend::Write::set(
            DocumentPath::parse("workspaces/w1/projects/" + board.id.toStdString() + "/tasks/" + task.id.toStdString()),
            documentConverter<ProjectTask>().write(task)));
    }
    backend.serverStore().commit(CallerContext::system(), writes);
    const auto newest = test::await(tasks.fetchTasks(kWs, board.id));
    ASSERT_EQ(newest.size(), 200u);
    EXPECT_EQ(newest.front().title, "249");
    EXPECT_EQ(newest.back().title, "50");
}

TEST_F(ProjectRepositoriesTest, AMovedTaskKeepsItsColumnAndOrderPerBoard)
{
    const Project home = newProject("Home");
    const Project other = newProject("Other");
    const ProjectTask task = newTask(home, "Move me");
    const QString otherColumn = other.columns[1].id;

    // Adding twice replaces the placement but lists the board once, so sharedProjectIds must not
    // gain a duplicate.
    test::await(tasks.addToProject(task, other.columns[0].id, other.id, 5000.0));
    test::await(tasks.addToProject(task, otherColumn, other.id, 6000.0)); // already there: overwritten
    auto data = storedTask(task);
    EXPECT_EQ(*data->find("sharedProjectIds"), Value(Array{Value(other.id.toStdString())}));

    Live<std::vector<SharedTask>> onHome(tasks.listenToTasks(kWs, home.id));
    // Bob listens on the other board, although the document lies under the home board. The shared
    // listener has to find it there.
    Live<std::vector<SharedTask>> onOther(bobTasks.listenToSharedTasks(kWs, other.id));

    // On the home board: the home column and order, nothing else but the stamps.
    const Map beforeHomeMove = *storedTask(task);
    test::await(tasks.moveTask(task, home.columns[2].id, home.id, 512.0));
    const Map afterHomeMove = *storedTask(task);
    // Goes through the keys that are stored rather than a fixed list, so a field added to tasks
    // later is compared as well.
    for (const auto &[key, value] : afterHomeMove) {
        if (key != "columnId" && key != "order" && key != "updatedAt" && key != "updatedBy") {
            EXPECT_EQ(value, *beforeHomeMove.find(key)) << key;
        }
    }
    EXPECT_EQ(*afterHomeMove.find("updatedBy"), Value(ann.uid));

    // On the shared board: that board's placement only; by another member.
    test::await(bobTasks.moveTask(task, otherColumn, other.id, 42.0));
    EXPECT_EQ(*storedTask(task)->find("updatedBy"), Value(bob.uid));

    ASSERT_TRUE(onOther.waitFor([&](const auto &all) { return all.size() == 1 && all[0]->orderOn(other.id) == 42.0; }));
    EXPECT_EQ(onOther.values.back()[0]->columnIdOn(other.id), otherColumn);
    ASSERT_TRUE(onHome.waitFor([&](const auto &all) { return all.size() == 1 && all[0]->placements.size() == 1; }));
    const ProjectTask seenHome = onHome.values.back()[0];
    // One document serves both boards: the home place comes from the task's own column and order,
    // the other from its placement.
    EXPECT_EQ(seenHome.columnIdOn(home.id), home.columns[2].id);
    EXPECT_EQ(seenHome.orderOn(home.id), 512.0);
    EXPECT_EQ(seenHome.orderOn(other.id), 42.0);

    // The home board is no other board: adding or removing it writes nothing.
    const auto updatedAt = *storedTask(task)->find("updatedAt");
    test::await(tasks.addToProject(task, home.columns[0].id, home.id, 1.0));
    test::await(tasks.removeFromProject(task, home.id));
    EXPECT_EQ(*storedTask(task)->find("updatedAt"), updatedAt);

    // Leaving a board takes away both the id and the placement. The emptied fields stay in the
    // document as an empty list and an empty map.
    test::await(tasks.removeFromProject(task, other.id));
    ASSERT_TRUE(onOther.waitFor([](const auto &all) { return all.empty(); }));
    data = storedTask(task);
    EXPECT_EQ(*data->find("sharedProjectIds"), Value(Array{}));
    EXPECT_EQ(*data->find("placements"), Value(Map{}));

    // A task that is gone fails each write with its own message.
    test::await(tasks.deleteTask(task));
    // The record in hand outlives its document, so each call below starts from a task that no
    // longer exists and must fail rather than bring it back.
    EXPECT_EQ(errorOf([&] { test::await(tasks.moveTask(task, "c", home.id, 1.0)); }).substr(0, 20), "Failed to move task ");
    EXPECT_EQ(log.count(spdlog::level::err, "TaskRepository.move error"), 1u);
    EXPECT_EQ(errorOf([&] { test::await(tasks.addToProject(task, "c", other.id, 1.0)); }).substr(0, 37),
              "Could not add the task to that board ");
    EXPECT_EQ(errorOf([&] { test::await(tasks.removeFromProject(task, other.id)); }).substr(0, 42),
              "Could not remove the task from that board ");
    EXPECT_EQ(log.errorCount(), 1u) << "sharing failures are left to the caller to log";
}

TEST_F(ProjectRepositoriesTest, TwoEditorsChangingDifferentFieldsKeepBothChanges)
{
    const Project board = newProject("Board");
    ProjectTask original = ProjectTask::initial(kWs, board.id, board.columns[0].id, 1024.0, "Draft", QString::fromStdString(ann.uid));
    original.assignees.set(QString::fromStdString(ann.uid), "Ann");
    original.customFieldValues.set("f1", Value(1));
    test::await(tasks.createTask(original));
    // This copy is the common base. Each update passes it beside the edited task, so what an
    // editor changed can be told from what was merely read.
    const ProjectTask read = *test::await(tasks.fetchTask(kWs, board.id, original.id));

    // Both start from the same task. Bob writes first.
    ProjectTask bobs = read;
    bobs.description = QStringLiteral("Details");
    bobs.assignees.set(QString::fromStdString(bob.uid), "Bob");
    bobs.customFieldValues.set("f2", Value("x"));
    test::await(bobTasks.updateTask(bobs, read));

    // Ann's copy knows nothing of Bob's write: it has no description, no Bob among the assignees
    // and no f2. Writing it whole would undo all three.
    ProjectTask anns = read;
    anns.title = QStringLiteral("Final");
    // Traced by key: the base has Ann, and Bob's write makes it Ann and Bob. Ann's change removes
    // Ann and adds Carl, which leaves Bob and Carl. Replacing the whole map would leave Carl
    // alone.
    anns.assignees = {{QStringLiteral("carl"), QStringLiteral("Carl")}}; // Ann hands it over
    anns.customFieldValues.set("f1", Value(2));
    test::await(tasks.updateTask(anns, read));

    const ProjectTask result = *test::await(tasks.fetchTask(kWs, board.id, original.id));
    EXPECT_EQ(result.title, "Final");
    EXPECT_EQ(result.description, QStringLiteral("Details"));
    EXPECT_EQ(result.assignees, (records::OrderedMap<QString, QString>{{QString::fromStdString(bob.uid), "Bob"},
                                                                      {QStringLiteral("carl"), QStringLiteral("Carl")}}));
    // Compared as sets, so this checks who is listed but not in which order.
    EXPECT_EQ(QSet<QString>(result.assigneeIds.begin(), result.assigneeIds.end()),
              (QSet<QString>{QString::fromStdString(bob.uid), QStringLiteral("carl")}));
    // Custom values merge by key as well: f1 takes Ann's 2, and f2 survives although her copy
    // lacks it.
    EXPECT_EQ(*result.customFieldValues.find("f1"), Value(2));
    EXPECT_EQ(*result.customFieldValues.find("f2"), Value("x"));
    EXPECT_EQ(result.updatedBy, QString::fromStdString(ann.uid));
    EXPECT_TRUE(result.updatedAt.has_value());
    EXPECT_EQ(result.createdAt, original.createdAt);

    // Clearing an optional field writes it as null.
    ProjectTask cleared = result;
    // The base still has a description, so going from text to nothing counts as a change and is
    // written, unlike a field that is empty in both.
    cleared.description = std::nullopt;
    test::await(bobTasks.updateTask(cleared, result));
    EXPECT_EQ(test::await(tasks.fetchTask(kWs, board.id, original.id))->description, std::nullopt);

    test::await(tasks.deleteTask(result));
    EXPECT_EQ(errorOf([&] { test::await(tasks.updateTask(anns, read)); }).substr(0, 22), "Failed to update task ");
    EXPECT_EQ(log.count(spdlog::level::err, "TaskRepository.update error"), 1u);
}

TEST_F(ProjectRepositoriesTest, CommentsOldestFirstAndMyTasksNewestFirst)
{
    const Project board = newProject("Board");
    const Project other = newProject("Other");
    const ProjectTask task = newTask(board, "Discuss", 10);

    // Stored first but created later than the other comment (200 against 100), so the listener
    // must sort by createdAt.
    TaskComment second = TaskComment::create(QString::fromStdString(ann.uid), "Ann", {}, task.id, "Second", kWs);
    second.createdAt = atMillis(200);
    TaskComment first = TaskComment::create(QString::fromStdString(bob.uid), "Bob",
                                            {MessageMention{QString::fromStdString(ann.uid), "Ann"}}, task.id,
                                            "@[" + QString::fromStdString(ann.uid) + "] first", kWs);
    first.createdAt = atMillis(100);
    Live<std::vector<TaskComment>> comments(tasks.listenToComments(kWs, board.id, task.id));
    test::await(tasks.addComment(board.id, second));
    test::await(bobTasks.addComment(board.id, first));
    ASSERT_TRUE(comments.waitFor([](const auto &all) { return all.size() == 2; }));
    EXPECT_EQ(comments.values.back()[0], first);
    EXPECT_EQ(comments.values.back()[1], second);
    // Written in another member's name: refused.
    const TaskComment forged = TaskComment::create(QString::fromStdString(bob.uid), "Bob", {}, task.id, "Forged", kWs);
    EXPECT_EQ(errorOf([&] { test::await(tasks.addComment(board.id, forged)); }).substr(0, 22), "Failed to add comment ");
    EXPECT_EQ(log.count(spdlog::level::err, "TaskRepository.addComment error"), 1u);

    // My tasks: across boards, newest first, only mine, within the limit.
    const auto assign = [&](const Project &on, const QString &title, qint64 createdAt, const std::string &uid) {
        ProjectTask t = ProjectTask::initial(kWs, on.id, on.columns[0].id, 1.0, title, QString::fromStdString(ann.uid));
        t.createdAt = atMillis(createdAt);
        t.assignees.set(QString::fromStdString(uid), "someone");
        test::await(tasks.createTask(t));
    };
    assign(board, "old", 100, ann.uid);
    assign(other, "new", 300, ann.uid);
    assign(other, "bobs", 200, bob.uid);
    MyTasksRepository myTasks(*ann.database, log.logger);
    Live<std::vector<ProjectTask>> mine(myTasks.listenToMyTasks(kWs, QString::fromStdString(ann.uid), 10));
    ASSERT_TRUE(mine.waitFor([](const auto &all) { return all.size() == 2; }));
    EXPECT_EQ(mine.values.back()[0].title, "new");
    EXPECT_EQ(mine.values.back()[1].title, "old");
    // The limit applies after sorting: with room for one task the newest is kept, not the first
    // one written.
    Live<std::vector<ProjectTask>> firstPage(myTasks.listenToMyTasks(kWs, QString::fromStdString(ann.uid), 1));
    ASSERT_TRUE(firstPage.waitFor([](const auto &all) { return all.size() == 1; }));
    EXPECT_EQ(firstPage.values.back()[0].title, "new");

    // An outsider's query is refused on the stream.
    MyTasksRepository outsider(*eve.database, log.logger);
    Live<std::vector<ProjectTask>> refused(outsider.listenToMyTasks(kWs, QString::fromStdString(eve.uid), 10));
    // The refusal arrives later through the listener and is not thrown by the call, so the test
    // polls for it. No value may come before it.
    ASSERT_TRUE(test::waitUntil([&] { return refused.error != nullptr; }));
    EXPECT_TRUE(refused.values.empty());
}

TEST_F(ProjectRepositoriesTest, ADeletedProjectLeavesNoTaskCommentOrFile)
{
    const Project doomed = newProject("Doomed");
    const Project other = newProject("Other");
    // The two tasks meet on the doomed board but differ in home. This one lives there and must go
    // with it. The visitor lives on the other board, so it must lose only its placement there.
    const ProjectTask task = newTask(doomed, "Goes");
    const ProjectTask visitor = newTask(other, "Visits");
    test::await(tasks.addToProject(visitor, doomed.columns[0].id, doomed.id, 1.0));
    test::await(bobTasks.addComment(doomed.id, TaskComment::create(QString::fromStdString(bob.uid), "Bob", {}, task.id, "On home", kWs)));
    // Stored under the visitor's home board, so deleting the board it visits must not touch it.
    test::await(bobTasks.addComment(other.id, TaskComment::create(QString::fromStdString(bob.uid), "Bob", {}, visitor.id, "Stays", kWs)));

    const auto file = backend.folder() / "attachment.txt";
    std::ofstream(file) << "notes";
    // The task's document path is also the folder for its files, which lets the checks after the
    // deletion look for both below the same prefix.
    const auto folder = "workspaces/w1/projects/" + doomed.id.toStdString() + "/tasks/" + task.id.toStdString();
    test::await(bob.storage->putFile(backend::StorageReference::fromPath(folder + "/notes.txt"), file).result());
    // No file for a task that does not exist, nor from an outsider.
    EXPECT_THROW(test::await(bob.storage->putFile(backend::StorageReference::fromPath(
                                                      "workspaces/w1/projects/" + doomed.id.toStdString() + "/tasks/none/x.txt"),
                                                  file).result()),
                 backend::BackendError);
    EXPECT_THROW(test::await(eve.storage->putFile(backend::StorageReference::fromPath(folder + "/eve.txt"), file).result()),
                 backend::BackendError);

    test::await(projects.deleteProject(kWs, doomed.id));
    // Runs the queued jobs to the end, so that cleanup left to them is finished before anything is
    // checked.
    backend.jobs().drain();

    EXPECT_FALSE(storedTask(task));
    EXPECT_TRUE(test::await(tasks.fetchTasks(kWs, doomed.id)).empty());
    EXPECT_TRUE(backend.serverStore()
                    .run(CallerContext::system(), backend::Query::collection(backend::CollectionPath::parse(folder + "/comments")))
                    .documents.empty());
    // Searches by the comment's own fields across all comment collections, so a leftover would be
    // found even outside the path checked above.
    EXPECT_TRUE(backend.serverStore()
                    .run(CallerContext::system(), backend::Query::collectionGroup("comments")
                                                      .whereEqualTo("workspaceId", Value("w1"))
                                                      .whereEqualTo("taskId", Value(task.id.toStdString())))
                    .documents.empty());
    EXPECT_TRUE(backend.objects().pathsUnder(backend::ObjectPath::parse("workspaces/w1/projects/" + doomed.id.toStdString()), 10).empty());
    // The visitor is read again because the local copy predates both the sharing and the deletion.
    // Its list and its placements must both be empty, or it would still point to a board that is
    // gone.
    const ProjectTask stays = *test::await(tasks.fetchTask(kWs, other.id, visitor.id));
    EXPECT_TRUE(stays.sharedProjectIds.isEmpty());
    EXPECT_TRUE(stays.placements.empty());
    Live<std::vector<TaskComment>> kept(tasks.listenToComments(kWs, other.id, visitor.id));
    ASSERT_TRUE(kept.waitFor([](const auto &all) { return all.size() == 1; }));

    // Nothing new lands on the deleted board.
    EXPECT_EQ(errorOf([&] { test::await(tasks.addToProject(visitor, "c", doomed.id, 2.0)); }).substr(0, 37),
              "Could not add the task to that board ");
}

} // namespace
} // namespace veltrana
