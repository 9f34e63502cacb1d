/*
 * Runs a board store's edits against a backend with two signed-in people: tasks, sub-tasks,
 * labels, custom fields, comments, tasks placed on a second board, archiving, and task references
 * posted to conversations. An edit is awaited for a bool, while the board's own copy changes when
 * its live listening brings the write back, so the tests wait for that copy before they read it or
 * edit from it. What was really written is checked past the store, through the fixture's stored
 * lookups or the repositories. Some failures are kept in the store's exception, others show only
 * as false and a log line, and the tests tell these apart.
 */
#include "app/stores/board_store.h"

#include "app/core/errors/veltrana_exception.h"
#include "app/data/repositories/conversation_repository.h"
#include "app/data/repositories/message_repository.h"
#include "lib/async/timeout.h"
#include "tests/app/stores/store_fixture.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace veltrana {
namespace {

using test::await;

// Timers run for real, but dates come from the fixture's clock, which moves when a test advances
// it. That is why times can be compared exactly with fakeNow().
class BoardStoreEditsTest : public ::testing::Test, public test::StoreFixture
{
protected:
    BoardStoreEditsTest() : StoreFixture({.timers = Timers::real, .acme = true}) {}
    // Waits until the board's copy of the task satisfies check; returns it.
    static ProjectTask waitForTask(const BoardStore &store, const QString &taskId,
                                   const std::function<bool(const ProjectTask &)> &check)
    {
        // Each poll takes a fresh copy, and the last one is judged again after the wait. A
        // time-out is therefore reported with the task's id, and the caller still gets that last
        // copy, or an empty task if the board has none. ASSERT macros cannot be used here, because
        // the function returns a value.
        std::optional<ProjectTask> task;
        test::waitUntil([&] {
            task = store.taskById(taskId);
            return task && check(*task);
        });
        EXPECT_TRUE(task && check(*task)) << "task " << taskId.toStdString();
        return task ? *task : ProjectTask{};
    }
};

TEST_F(BoardStoreEditsTest, CreatesTasksAtTheTopAndEditsThem)
{
    const Project p = newProject("P");
    const QString todo = p.columns[0].id, me = QString::fromStdString(ann.client.uid);

    auto unbound = BoardStore::create();
    // Without a bound project the edit is turned down, and busy must not be left on.
    EXPECT_FALSE(await(unbound->createTask(todo, "x", me)));
    EXPECT_FALSE(unbound->busy.peek());

    auto board = openBoard(p, 0);
    ASSERT_TRUE(await(board->createTask(todo, "first", me)));
    ASSERT_TRUE(test::waitUntil([&] { return board->tasks.peek().size() == 1; }));
    // The first task of an empty column gets order 1024. The next one goes 1024 lower, to 0, and
    // the list sorts by order, so "second" comes first.
    EXPECT_EQ(board->tasks.peek()[0]->order, 1024);
    ASSERT_TRUE(await(board->createTask(todo, "second", me)));
    ASSERT_TRUE(test::waitUntil([&] { return board->tasks.peek().size() == 2; }));
    EXPECT_EQ(board->tasks.peek()[0]->title, "second");
    EXPECT_EQ(board->tasks.peek()[0]->order, 0);
    const QString id = board->tasks.peek()[0]->id;

    // Completion.
    ASSERT_TRUE(await(board->toggleTaskComplete(*board->taskById(id))));
    // The toggle works from the task it is given, so the completed copy has to reach the board
    // before the second toggle can undo it.
    EXPECT_EQ(waitForTask(*board, id, [](const auto &t) { return t.completedAt.has_value(); }).completedAt, fakeNow());
    ASSERT_TRUE(await(board->toggleTaskComplete(*board->taskById(id))));
    waitForTask(*board, id, [](const auto &t) { return !t.completedAt; });

    // Sub-tasks.
    EXPECT_FALSE(await(board->addSubtask(*board->taskById(id), "   ")));
    // Titles are trimmed: the three spaces above leave nothing and are refused, while " Draft " is
    // stored as "Draft".
    ASSERT_TRUE(await(board->addSubtask(*board->taskById(id), " Draft ")));
    ProjectTask t = waitForTask(*board, id, [](const auto &t) { return t.subtasks.size() == 1; });
    EXPECT_EQ(t.subtasks[0].title, "Draft");
    EXPECT_EQ(t.subtasks[0].order, 1024);
    // From here t is replaced by the board's newest copy after each edit, so the next edit starts
    // from the current sub-tasks. The second one is put 1024 after the first, at 2048.
    ASSERT_TRUE(await(board->addSubtask(t, "Review")));
    t = waitForTask(*board, id, [](const auto &t) { return t.subtasks.size() == 2; });
    EXPECT_EQ(t.subtasks[1].order, 2048);
    ASSERT_TRUE(await(board->toggleSubtask(t, t.subtasks[0].id)));
    t = waitForTask(*board, id, [](const auto &t) { return t.subtasks[0].isDone; });
    EXPECT_FALSE(t.subtasks[1].isDone);
    ASSERT_TRUE(await(board->deleteSubtask(t, t.subtasks[0].id)));
    t = waitForTask(*board, id, [](const auto &t) { return t.subtasks.size() == 1; });
    EXPECT_EQ(t.subtasks[0].title, "Review");

    // Labels on the task.
    ASSERT_TRUE(await(board->addLabelToTask(t, "bug")));
    t = waitForTask(*board, id, [](const auto &t) { return t.labelIds == QStringList{"bug"}; });
    const auto before = storedTask(t)->updatedAt;
    // With the clock moved on, a write would leave a later updatedAt. Adding a label that is there
    // and removing one that is not both count as success, yet the stored time stays the same.
    clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(await(board->addLabelToTask(t, "bug")));
    EXPECT_TRUE(await(board->removeLabelFromTask(t, "idea")));
    EXPECT_EQ(storedTask(t)->updatedAt, before) << "nothing written";
    ASSERT_TRUE(await(board->removeLabelFromTask(t, "bug")));
    t = waitForTask(*board, id, [](const auto &t) { return t.labelIds.isEmpty(); });

    ASSERT_TRUE(await(board->deleteTask(t)));
    ASSERT_TRUE(test::waitUntil([&] { return board->tasks.peek().size() == 1; }));
    EXPECT_FALSE(board->busy.peek());
    EXPECT_EQ(board->exception.peek(), nullptr);

    // Updating a task that is gone: kept in exception.
    t.title = "again";
    EXPECT_FALSE(await(board->updateTask(t)));
    ASSERT_TRUE(board->exceptionMessage());
    EXPECT_NE(board->exceptionMessage()->find("Failed to update task"), std::string::npos);
    EXPECT_EQ(log.printedCount("BoardStore.updateTask error"), 1);
}

TEST_F(BoardStoreEditsTest, UpdateWritesOnlyWhatTheEditorChanged)
{
    const Project p = newProject("P");
    const ProjectTask task = newTask(p, 0, 1024, "Old title");
    auto board = openBoard(p, 1);

    // Bob renames the task while Ann's board still shows the old copy.
    TaskRepository bobTasks(*bob.client.database, *bob.client.auth, sl().getShared<spdlog::logger>());
    ProjectTask renamed = task;
    renamed.title = "Bob's title";
    // The second argument is the copy the edit started from, which lets the repository tell what
    // was changed.
    await(bobTasks.updateTask(renamed, task));

    // There is no wait for Bob's rename, so this copy may still hold "Old title". Writing the
    // whole task would then put the old title back; sending just the changed priority lets both
    // edits stand.
    ProjectTask edited = *board->taskById(task.id);
    edited.priority = TaskPriority::high;
    ASSERT_TRUE(await(board->updateTask(edited)));
    const auto stored = storedTask(task);
    EXPECT_EQ(stored->title, "Bob's title");
    EXPECT_EQ(stored->priority, TaskPriority::high);
}

TEST_F(BoardStoreEditsTest, RefusesABlockerThatClosesACycle)
{
    const Project p = newProject("P");
    const ProjectTask a = newTask(p, 0, 1024, "a"), b = newTask(p, 0, 2048, "b"), c = newTask(p, 0, 3072, "c");
    auto board = openBoard(p, 3);

    // a waits on b, b on c.
    ProjectTask edited = *board->taskById(a.id);
    edited.blockedByIds = {b.id};
    ASSERT_TRUE(await(board->updateTask(edited)));
    edited = *board->taskById(b.id);
    edited.blockedByIds = {c.id};
    ASSERT_TRUE(await(board->updateTask(edited)));
    // Both links have to be on the board's copies before the refusals are tried, so that the chain
    // from a over b to c is complete there.
    waitForTask(*board, b.id, [](const auto &t) { return !t.blockedByIds.isEmpty(); });
    waitForTask(*board, a.id, [](const auto &t) { return !t.blockedByIds.isEmpty(); });

    // With a as blocker the chain runs c, a, b and back to c; with c it is a loop of one task.
    // Both are refused before anything is stored, so c ends with no blockers.
    for (const ProjectTask &blocker : {a, c}) {
        // c waiting on a closes the cycle; c waiting on itself too.
        edited = *board->taskById(c.id);
        edited.blockedByIds = {blocker.id};
        EXPECT_FALSE(await(board->updateTask(edited))) << blocker.title.toStdString();
        ASSERT_TRUE(board->exceptionMessage());
        EXPECT_NE(board->exceptionMessage()->find("wait on each other"), std::string::npos);
        EXPECT_TRUE(storedTask(c)->blockedByIds.isEmpty());
    }
    // A blocker already there stays allowed when other fields change.
    edited = *board->taskById(a.id);
    edited.title = "a2";
    EXPECT_TRUE(await(board->updateTask(edited)));
    // This success also clears the exception that the refusals above had left.
    EXPECT_EQ(board->exception.peek(), nullptr);
}

TEST_F(BoardStoreEditsTest, LabelsAndCustomFieldsOfTheProject)
{
    const Project p = newProject("P");
    auto board = openBoard(p, 0);
    EXPECT_FALSE(await(board->addProjectLabel("  ", 1)));
    ASSERT_TRUE(await(board->addProjectLabel(" Bug ", 0xFFFF0000)));
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->labels.size() == 1; }));
    // The id is kept from here on, because renaming changes the label's name and colour but not
    // its id, by which tasks refer to it.
    const TaskLabel bug = board->project.peek()->labels[0];
    EXPECT_EQ(bug.name, "Bug");
    EXPECT_FALSE(await(board->renameProjectLabel(bug.id, "   ", 2)));
    ASSERT_TRUE(await(board->renameProjectLabel(bug.id, "Defect", 0xFF0000FF)));
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->labels[0].name == "Defect"; }));
    EXPECT_EQ(board->project.peek()->labels[0].colorValue, 0xFF0000FF);

    // Three tasks carry the label; deleting it takes it off each.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(await(board->createTask(p.columns[0].id, QString("t%1").arg(i), QString::fromStdString(ann.client.uid))));
        // New tasks go to the top, so once the count has reached i + 1 the task at index 0 is the
        // one just created. Without this wait the label could go to the task before it, or the
        // list could still be empty.
        ASSERT_TRUE(test::waitUntil([&] { return board->tasks.peek().size() == std::size_t(i + 1); }));
        ASSERT_TRUE(await(board->addLabelToTask(board->tasks.peek()[0], bug.id)));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(board->tasks.peek().begin(), board->tasks.peek().end(),
                           [&](const ProjectTask &t) { return t.labelIds.contains(bug.id); });
    }));
    ASSERT_TRUE(await(board->deleteProjectLabel(bug.id)));
    // The project and its tasks are separate documents whose changes may arrive at different
    // moments, so one condition waits for all of them.
    ASSERT_TRUE(test::waitUntil([&] {
        return board->project.peek()->labels.isEmpty()
               && std::none_of(board->tasks.peek().begin(), board->tasks.peek().end(),
                               [&](const ProjectTask &t) { return t.labelIds.contains(bug.id); });
    }));

    ASSERT_TRUE(await(board->addCustomField(CustomFieldDefinition::create("Size", {"S", "M"}, CustomFieldType::dropdown))));
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->customFields.size() == 1; }));
    // The given list replaces the whole set, so an empty one removes "Size".
    ASSERT_TRUE(await(board->updateCustomFields({})));
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->customFields.isEmpty(); }));
    EXPECT_FALSE(board->busy.peek());
    // The refused blank names are ordinary answers and not errors, so they leave no log line.
    EXPECT_EQ(log.printedCount("BoardStore"), 0);
}

TEST_F(BoardStoreEditsTest, DeletingALabelStopsAtTheFirstRefusedTask)
{
    Project p = newProject("P");
    const TaskLabel bug = TaskLabel::create("Bug", 0xFFFF0000);
    p.labels = {bug};
    await(sl().get<ProjectRepository>().updateProject(p));
    std::vector<ProjectTask> carrying;
    for (int i = 0; i < 3; ++i) {
        // The orders 1024, 2048 and 3072 fix the sequence t0, t1, t2. The expectations below count
        // on it: t0 is written before the refused t1, and t2 would come after it.
        ProjectTask task = newTask(p, 0, 1024.0 * (i + 1), QString("t%1").arg(i));
        task.labelIds = {bug.id};
        await(sl().get<TaskRepository>().updateTask(task, *storedTask(task)));
        carrying.push_back(task);
    }
    auto board = openBoard(p, 3);
    // The label has to be visible on the project and on its three tasks before the delete, since
    // the test is about a delete that has all of them to clear.
    ASSERT_TRUE(test::waitUntil([&] {
        return board->project.peek()->labels.size() == 1
               && std::all_of(board->tasks.peek().begin(), board->tasks.peek().end(),
                              [&](const ProjectTask &t) { return t.labelIds.contains(bug.id); });
    }));

    // The second task's write is refused: the result is false, the project has lost the
    // label, the first task too, and the third keeps it.
    refuseWrites([&](const backend::Write &write) { return writesTo(write, carrying[1].id); });
    EXPECT_FALSE(await(board->deleteProjectLabel(bug.id)));
    EXPECT_EQ(log.printedCount("BoardStore.deleteProjectLabel error"), 1);
    EXPECT_FALSE(board->busy.peek());
    // Unlike a failed updateTask, this failure is not kept in exception: the caller learns of it
    // from the false result and the log.
    EXPECT_EQ(board->exception.peek(), nullptr);
    EXPECT_TRUE(storedTask(carrying[0])->labelIds.isEmpty());
    EXPECT_EQ(storedTask(carrying[1])->labelIds, QList<QString>{bug.id});
    EXPECT_EQ(storedTask(carrying[2])->labelIds, QList<QString>{bug.id});
    // What was written before the refusal is not rolled back. The project has lost the label
    // although t1 and t2 still carry its id.
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->labels.isEmpty(); }));
}

TEST_F(BoardStoreEditsTest, CommentsOfATaskNotShownYetLiveUnderItsHomeBoard)
{
    const Project home = newProject("Home");
    const Project other = newProject("Other");
    ProjectTask shared = newTask(home, 0, 1024, "shared");
    {
        // After this block the shared task has its home on Home and a placement on Other, which is
        // what the store below has to find out.
        auto homeBoard = openBoard(home, 1);
        ASSERT_TRUE(await(homeBoard->addTaskToProject(shared, other.columns[0].id, other.id)));
    }
    const ProjectTask own = newTask(other, 0, 2048, "own");
    const QString annUid = QString::fromStdString(ann.client.uid);
    // Returns the comments' texts, not their ids. It reads the first list under the given
    // project's own path, past any board store, and so shows where a comment was really written.
    const auto commentIds = [&](const Project &board, const ProjectTask &task) {
        const auto comments = await(async::firstValue(
            sl().get<TaskRepository>().listenToComments("w1", board.id, task.id), async::Duration(5000)));
        QStringList texts;
        for (const auto &comment : comments)
            texts << comment.text;
        return texts;
    };

    // A board store bound to the other board, asked before its tasks have arrived: the
    // shared task's comments are read and written under its home board, the board's own
    // task's under the board itself.
    for (const ProjectTask &task : {shared, own}) {
        auto store = BoardStore::create();
        // Listening returns before any task has arrived, and the assertion below makes sure of it.
        // Otherwise the store could simply look up the home board in its list, and the early case
        // would go untested.
        store->listen("w1", other.id);
        ASSERT_FALSE(store->taskById(task.id)) << "asked before the board shows the task";
        store->listenToComments(task.id);
        ASSERT_TRUE(await(store->addComment(annUid, QString("Ann"), task.id, "on " + task.title)));
        ASSERT_TRUE(test::waitUntil([&] { return store->activeTaskComments.peek().size() == 1; }))
            << store->toString();
        EXPECT_EQ(store->activeTaskComments.peek()[0].text, "on " + task.title);
        // The store was created by hand and not through openBoard, so it is disposed here before
        // the next one starts.
        await(store->dispose());
    }
    EXPECT_EQ(commentIds(home, shared), QStringList{"on shared"});
    EXPECT_TRUE(commentIds(other, shared).isEmpty());
    EXPECT_EQ(commentIds(other, own), QStringList{"on own"});

    // A task on neither board: nothing is listened to or written, and it is logged.
    const ProjectTask stranger = newTask(home, 0, 4096, "stranger");
    auto store = openBoard(other, 2);
    store->listenToComments(stranger.id);
    ASSERT_TRUE(test::waitUntil([&] { return log.printedCount("BoardStore.comments error") == 1; }));
    EXPECT_TRUE(store->activeTaskComments.peek().empty());
    // Listening and adding are logged under different names, so each of the two failures is
    // counted once.
    EXPECT_FALSE(await(store->addComment(annUid, QString("Ann"), stranger.id, "lost")));
    EXPECT_EQ(log.printedCount("BoardStore.addComment error"), 1);
    EXPECT_TRUE(commentIds(home, stranger).isEmpty());
    EXPECT_TRUE(commentIds(other, stranger).isEmpty());
}

TEST_F(BoardStoreEditsTest, SharedTasksCommentsAndOtherBoards)
{
    const Project home = newProject("Home");
    const Project other = newProject("Other");
    const ProjectTask task = newTask(home, 0, 1024, "shared");
    auto homeBoard = openBoard(home, 1);
    auto otherBoard = openBoard(other, 0);

    // Already on its home board: nothing to do; its home board cannot be left.
    EXPECT_TRUE(await(otherBoard->addTaskToProject(task, home.columns[0].id, home.id)));
    EXPECT_FALSE(await(homeBoard->removeTaskFromProject(task, home.id)));
    ASSERT_TRUE(await(homeBoard->addTaskToProject(task, other.columns[0].id, other.id)));
    ASSERT_TRUE(test::waitUntil([&] { return otherBoard->tasks.peek().size() == 1; }));
    const auto placed = storedTask(task);
    EXPECT_EQ(placed->sharedProjectIds, QStringList{other.id});
    ASSERT_TRUE(placed->placements.find(other.id));
    // The order on the second board is the clock's time in milliseconds. That is far above orders
    // counted in steps of 1024, so an added task sorts below such tasks.
    EXPECT_EQ(*placed->placements.find(other.id),
              (TaskPlacement{other.columns[0].id, double(fakeNow().toMSecsSinceEpoch())}));

    // A comment written from the other board shows on both.
    homeBoard->listenToComments(task.id);
    otherBoard->listenToComments(task.id);
    ASSERT_TRUE(await(otherBoard->addComment(QString::fromStdString(ann.client.uid), QString("Ann"), task.id, "from other")));
    ASSERT_TRUE(await(homeBoard->addComment(QString::fromStdString(ann.client.uid), QString("Ann"), task.id, "from home")));
    for (const auto &board : {homeBoard, otherBoard}) {
        ASSERT_TRUE(test::waitUntil([&] { return board->activeTaskComments.peek().size() == 2; }))
            << board->toString();
    }
    // Whichever comment comes first in the other board's list, it is stored under Home's path: a
    // shared task has one set of comments, and the boards read the same one.
    EXPECT_TRUE(stored("workspaces/w1/projects/" + home.id.toStdString() + "/tasks/" + task.id.toStdString()
                       + "/comments/" + otherBoard->activeTaskComments.peek()[0].id.toStdString()));
    // The list is emptied within the call, with no wait for the backend.
    otherBoard->stopListeningToComments();
    EXPECT_TRUE(otherBoard->activeTaskComments.peek().empty());

    // The local task was copied before it was shared and knows nothing of Other, so the board's
    // current copy is passed instead.
    ASSERT_TRUE(await(otherBoard->removeTaskFromProject(*otherBoard->taskById(task.id), other.id)));
    ASSERT_TRUE(test::waitUntil([&] { return otherBoard->tasks.peek().empty(); }));
    EXPECT_TRUE(storedTask(task)->placements.empty());
}

TEST_F(BoardStoreEditsTest, ArchivesAndDeletesTheProject)
{
    const Project p = newProject("P");
    auto board = openBoard(p, 0);
    ASSERT_TRUE(await(board->setProjectArchived(true)));
    ASSERT_TRUE(test::waitUntil([&] { return board->project.peek()->archivedAt.has_value(); }));
    EXPECT_EQ(board->project.peek()->archivedAt, fakeNow());
    ASSERT_TRUE(await(board->setProjectArchived(false)));
    ASSERT_TRUE(test::waitUntil([&] { return !board->project.peek()->archivedAt.has_value(); }));
    ASSERT_TRUE(await(board->deleteProject()));
    EXPECT_FALSE(stored("workspaces/w1/projects/" + p.id.toStdString()));
    // The deletion reaches the board through its listening, as a flag of its own. The last known
    // project stays readable beside it, so projectDeleted and not an empty project tells that it
    // is gone.
    ASSERT_TRUE(test::waitUntil([&] { return board->projectDeleted.peek(); }));
    ASSERT_TRUE(board->project.peek());
    EXPECT_EQ(board->project.peek()->id, p.id);

    // A store that was never bound answers false to each of these, whatever the arguments.
    auto empty = BoardStore::create();
    EXPECT_FALSE(await(empty->setProjectArchived(true)));
    EXPECT_FALSE(await(empty->deleteProject()));
    EXPECT_FALSE(await(empty->addProjectLabel("x", 1)));
    EXPECT_FALSE(await(empty->addComment("u", std::nullopt, "t", "x")));
}

TEST_F(BoardStoreEditsTest, SharesATaskIntoAConversation)
{
    auto logger = sl().getShared<spdlog::logger>();
    const QString a = QString::fromStdString(ann.client.uid), b = QString::fromStdString(bob.client.uid);
    // Creates a private room through the creator's own database, so the creator acts with their
    // own rights. Bob can in this way make a room that Ann is not in. Uids stand in for the
    // members' names.
    const auto channel = [&](test::InProcessBackend::Client &creator, const QList<QString> &members) {
        Conversation::ChannelFields fields;
        fields.createdBy = QString::fromStdString(creator.uid);
        fields.isPrivate = true;
        fields.memberIds = members;
        for (const auto &m : members)
            fields.memberNames.set(m, m);
        fields.name = QStringLiteral("room");
        fields.workspaceId = QStringLiteral("w1");
        const Conversation c = Conversation::channel(std::move(fields));
        await(ConversationRepository(*creator.database, logger).createConversation(c));
        return c;
    };
    // Reads as the given person. Bob reading what Ann posted shows that it reached another member,
    // and Bob's own room has to be read by Bob.
    const auto messagesIn = [&](test::InProcessBackend::Client &reader, const Conversation &c) {
        return await(MessageRepository(*reader.database, logger).fetchRecentMessages("w1", c.id));
    };
    const Conversation ours = channel(ann.client, {a, b});
    const Conversation bobs = channel(bob.client, {b});

    // A task of "Home" shown on "Other", completed; shared from "Other".
    const Project home = newProject("Home");
    const Project other = newProject("Other");
    const ProjectTask open = newTask(home, 0, 1024, "Ship it");
    ProjectTask task = open;
    task.completedAt = fakeNow();
    // The task is completed and placed through the repositories before the board opens, so the
    // board's first copy already has both. That copy then replaces the local one, which lacks the
    // placement.
    await(sl().get<TaskRepository>().updateTask(task, open));
    await(sl().get<TaskRepository>().addToProject(task, other.columns[1].id, other.id, 1024));
    auto board = openBoard(other, 1);
    task = *board->taskById(task.id);

    // Two shares a second apart (the conversation lists its messages newest first).
    const QDateTime firstAt = fakeNow();
    ASSERT_TRUE(await(board->shareTaskToConversation("   ", ours.id, a, QString("Ann"), std::nullopt, task)));
    // Without this second the two messages would have the same time, and their order in the list
    // could not be relied on.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(await(board->shareTaskToConversation(" have a look ", ours.id, a, QString("Ann"),
                                                     QString("https://p.example/ann.png"), task)));
    const auto posted = messagesIn(bob.client, ours);
    ASSERT_EQ(posted.size(), 2u);
    // The reference combines two boards: the id is that of Home, where the task lives, while the
    // name is that of Other, from which it was shared. The true stands for the completed task.
    const auto expected = [&](std::optional<QString> comment) {
        return TaskRefMessageContent{task.id, home.id, QString("Other"), "Ship it", true, comment};
    };
    // The newest message is first, so the share with the blank comment is at index 1. Its spaces
    // become no comment at all, while " have a look " is stored trimmed.
    const auto *blank = posted[1].content.as<TaskRefMessageContent>();
    const auto *noted = posted[0].content.as<TaskRefMessageContent>();
    ASSERT_TRUE(blank && noted);
    EXPECT_TRUE(*blank == expected(std::nullopt)) << blank->comment.value_or("(none)").toStdString();
    EXPECT_TRUE(*noted == expected(QString("have a look"))) << noted->comment.value_or("(none)").toStdString();
    EXPECT_EQ(posted[1].createdAt, firstAt);
    EXPECT_EQ(posted[0].createdAt, fakeNow());
    EXPECT_EQ(posted[1].senderPhotoUrl, std::nullopt);
    EXPECT_EQ(posted[0].senderPhotoUrl, "https://p.example/ann.png");
    for (const auto &m : posted) {
        EXPECT_EQ(m.conversationId, ours.id);
        EXPECT_EQ(m.workspaceId, "w1");
        EXPECT_EQ(m.senderId, a);
        EXPECT_EQ(m.senderName, "Ann");
        EXPECT_FALSE(m.isAiBot);
        EXPECT_FALSE(m.repliedMessage);
        EXPECT_TRUE(m.reactions.empty());
        EXPECT_EQ(QUuid::fromString(m.id).version(), QUuid::Random) << m.id.toStdString();
    }
    EXPECT_NE(posted[0].id, posted[1].id);
    EXPECT_EQ(log.printedCount("BoardStore"), 0);

    // A conversation Ann is not in: refused, reported, the board as it was.
    const auto tasksBefore = board->tasks.peek();
    const auto projectBefore = board->project.peek();
    EXPECT_FALSE(await(board->shareTaskToConversation("psst", bobs.id, a, QString("Ann"), std::nullopt, task)));
    EXPECT_EQ(log.printedCount("BoardStore.shareTask error"), 1);
    EXPECT_TRUE(messagesIn(bob.client, bobs).empty());
    EXPECT_FALSE(board->busy.peek());
    // As with deleting a label, the refusal is logged and answered with false but not kept in
    // exception.
    EXPECT_FALSE(board->exception.peek());
    EXPECT_EQ(board->tasks.peek(), tasksBefore);
    EXPECT_EQ(board->project.peek(), projectBefore);

    // Unbound: nothing sent.
    auto unbound = BoardStore::create();
    EXPECT_FALSE(await(unbound->shareTaskToConversation("x", ours.id, a, QString("Ann"), std::nullopt, task)));
    EXPECT_FALSE(unbound->busy.peek());
    // Still the two messages from above: neither the refused share nor the unbound one has added
    // to this room.
    EXPECT_EQ(messagesIn(ann.client, ours).size(), 2u);

    // Bound to a board whose project never arrives: the reference names no project.
    auto gone = BoardStore::create();
    // Being bound is enough to share; the store does not wait for the project to load. The
    // project's id comes from the task itself and so is still Home's, and just the name is left
    // out.
    gone->listen("w1", "no-such-project");
    // The later time makes this message the newest, which is why it is looked for at index 0.
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(await(gone->shareTaskToConversation("x", ours.id, a, QString("Ann"), std::nullopt, task)));
    const auto latest = messagesIn(ann.client, ours);
    ASSERT_EQ(latest.size(), 3u);
    const auto *unnamed = latest[0].content.as<TaskRefMessageContent>();
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->projectName, std::nullopt);
    EXPECT_EQ(unnamed->projectId, home.id);
    await(gone->dispose());
}

} // namespace
} // namespace veltrana
