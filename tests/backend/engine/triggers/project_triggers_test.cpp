/*
 * Deletes projects through a backend with triggers and checks that a job clears away their tasks,
 * comments and files in limited steps. The data is seeded beneath the triggers, the backend works
 * through a wrapper that measures its commits, and the results are read from the store at the
 * bottom. The stores belong to the fixture and outlive a backend, so a second backend can pick up
 * the job left by the first. Jobs run only when a test calls runDue() or drain().
 */
#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/project_triggers.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace veltrana::backend {
namespace {

using test_values::doc;

namespace fs = std::filesystem;

// Passes everything to the store beneath and remembers the largest batch.
class BatchSizes final : public DocumentStore
{
public:
    // Keeps a reference and not a copy, so the inner store must outlive this wrapper; the fixture
    // declares it first for that reason.
    explicit BatchSizes(DocumentStore &inner) : _inner(inner) {}
    // Never goes back down. Seeding bypasses this wrapper, so large seed batches don't count
    // towards it.
    std::size_t largest = 0;

    DocumentResult get(const CallerContext &caller, const DocumentPath &path) override { return _inner.get(caller, path); }
    QueryResult run(const CallerContext &caller, const Query &query) override { return _inner.run(caller, query); }
    Timestamp commit(const CallerContext &caller, const std::vector<Write> &writes) override
    {
        largest = std::max(largest, writes.size());
        return _inner.commit(caller, writes);
    }
    // What the hook makes of the batch is what is stored.
    Timestamp commitWith(const CallerContext &caller, const std::vector<Write> &writes, const CommitHook &hook) override
    {
        // Without a hook the batch goes through commit(), which does the measuring.
        if (!hook)
            return commit(caller, writes);
        // Wraps the caller's hook to measure its result. The size of the incoming batch would miss
        // writes that the hook adds, such as a queued job.
        return _inner.commitWith(caller, writes, [&](const std::vector<Write> &given, Timestamp commitTime) {
            auto stored = hook(given, commitTime);
            largest = std::max(largest, stored.size());
            return stored;
        });
    }
    ListenerHandle listen(const CallerContext &caller, const DocumentPath &path, DocumentListener listener) override
    {
        return _inner.listen(caller, path, std::move(listener));
    }
    ListenerHandle listen(const CallerContext &caller, const Query &query, QueryListener listener) override
    {
        return _inner.listen(caller, query, std::move(listener));
    }

private:
    DocumentStore &_inner;
};

// One running backend over a store and an object store that outlive it (a restart makes
// a new one over the same data).
struct RunningBackend
{
    // Connects queue and store in both directions and installs the triggers. There is no push
    // channel, and the queue's callback does nothing, so the test decides when a step runs.
    RunningBackend(DocumentStore &store, ObjectStore &objects, const Clock &clock)
        : triggered(store)
        , jobs(triggered, clock, [](std::function<void()>) {})
    {
        triggered.setJobQueue(&jobs);
        installBackendTriggers(TriggerServices{triggered, jobs, clock, objects, nullptr});
    }

    // Must stay above the queue, which is built on it; destruction goes the other way, so the
    // queue is gone before its store.
    TriggeredDocumentStore triggered;
    JobQueue jobs;
};

class ProjectTriggersTest : public ::testing::Test
{
protected:
    // The object store is created in the body, once its directory exists. The small file written
    // last is the content of each object that put() stores.
    ProjectTriggersTest()
        : dir(fs::temp_directory_path() / ("veltrana-projects-" + crypto::randomAlphanumeric(8)))
        , inner(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , sizes(inner)
    {
        fs::create_directories(dir);
        objects = std::make_unique<ObjectStore>(dir / "data", clock, ObjectStoreOptions{}, ":memory:");
        std::ofstream(dir / "file.bin") << "bytes";
    }
    // The object store is closed before its directory is deleted; this is why it is held by a
    // pointer that can be reset here.
    ~ProjectTriggersTest() override
    {
        objects.reset();
        fs::remove_all(dir);
    }

    void put(const std::string &path) { objects->put(ObjectPath::parse(path), dir / "file.bin", {}, ""); }

    // Writes through the store beneath the triggers, in batches the store takes.
    void seed(std::vector<Write> writes)
    {
        // Takes slices of at most kMaxBatchWrites. The minimum keeps the last, shorter slice
        // inside the vector, and an empty vector commits nothing.
        for (std::size_t at = 0; at < writes.size(); at += kMaxBatchWrites) {
            const auto end = writes.begin() + std::ptrdiff_t(std::min(writes.size(), at + kMaxBatchWrites));
            inner.commit(CallerContext::system(), std::vector<Write>(writes.begin() + std::ptrdiff_t(at), end));
        }
    }

    // The path names the project that owns the task; the other boards it appears on are listed in
    // shared, each with its position in placements.
    static Write task(const std::string &workspaceId, const std::string &projectId, const std::string &id,
                      Array shared = {}, Map placements = {})
    {
        return Write::set(doc("workspaces/" + workspaceId + "/projects/" + projectId + "/tasks/" + id),
                          Map{{"id", Value(id)}, {"projectId", Value(projectId)}, {"workspaceId", Value(workspaceId)},
                              {"sharedProjectIds", Value(std::move(shared))}, {"placements", Value(std::move(placements))}});
    }

    // The board is the one the comment was written on. For a shared task it can differ from the
    // owning project, so a task's comments may lie under several boards.
    static Write comment(const std::string &workspaceId, const std::string &board, const std::string &taskId,
                         const std::string &id)
    {
        return Write::set(doc("workspaces/" + workspaceId + "/projects/" + board + "/tasks/" + taskId + "/comments/" + id),
                          Map{{"id", Value(id)}, {"taskId", Value(taskId)}, {"workspaceId", Value(workspaceId)}});
    }

    std::size_t count(const Query &query) { return inner.run(CallerContext::system(), query).documents.size(); }
    std::size_t count(const std::string &collection) { return count(Query::collection(CollectionPath::parse(collection))); }
    // An absent document gives no value, so the tests use this both to check existence and to read
    // fields.
    std::optional<Map> data(const std::string &path)
    {
        auto document = inner.get(CallerContext::system(), doc(path)).document;
        return document ? std::optional<Map>(document->data) : std::nullopt;
    }

    // Never advanced in this file, so the jobs must be due as soon as they are queued.
    ManualClock clock;
    fs::path dir;
    SqliteDocumentStore inner;
    BatchSizes sizes;
    std::unique_ptr<ObjectStore> objects;
};

// Seeds more than one step can remove, deletes the project, runs a single step, discards the
// backend and lets a new one finish the work. Look-alike data around the project shows that
// nothing else is taken along.
TEST_F(ProjectTriggersTest, DeletingAProjectRemovesItsTreeInBoundedStepsThatResumeAfterARestart)
{
    std::vector<Write> writes{
        Write::set(doc("workspaces/w1/projects/p1"), Map{{"id", Value("p1")}}),
        Write::set(doc("workspaces/w1/projects/p2"), Map{{"id", Value("p2")}}),
        // p2's own task, shared onto p1, with comments written on both boards.
        task("w1", "p2", "u1", Array{Value("p1")},
             Map{{"p1", Value(Map{{"columnId", Value("c1")}, {"order", Value(1.0)}})}}),
        comment("w1", "p1", "u1", "on-p1"),
        comment("w1", "p2", "u1", "on-p2"),
        // The same ids in another workspace stay untouched.
        Write::set(doc("workspaces/w2/projects/p1"), Map{{"id", Value("p1")}}),
        task("w2", "p1", "t0"),
        comment("w2", "p1", "t0", "k0"),
    };
    // 600 tasks of p1; t0 carries 700 comments, more than one step takes, and t1 one
    // comment written on p2 where it is shared.
    for (int i = 0; i < 600; ++i)
        writes.push_back(task("w1", "p1", "t" + std::to_string(i)));
    for (int i = 0; i < 700; ++i)
        writes.push_back(comment("w1", "p1", "t0", "k" + std::to_string(i)));
    writes.push_back(comment("w1", "p2", "t1", "shared-board"));
    seed(std::move(writes));
    // Two files belong to the deleted project; the other two must survive.
    put("workspaces/w1/projects/p1/tasks/t0/plan.pdf");
    put("workspaces/w1/projects/p1/tasks/t1/photo.png");
    put("workspaces/w1/projects/p2/tasks/u1/keep.png");
    put("workspaces/w1/projects/p10/tasks/x/keep.png"); // a board whose id starts like p1's

    {
        RunningBackend first(sizes, *objects, clock);
        // Deleted as an ordinary user and not as the system, and only the project document itself:
        // everything beneath it is left to the job.
        first.triggered.commit(CallerContext{"ann", {}, false}, {Write::remove(doc("workspaces/w1/projects/p1"))});
        ASSERT_EQ(first.jobs.pendingJobs().size(), 1u) << "the job is committed with the deletion";
        EXPECT_EQ(first.jobs.runDue(), 1);
        EXPECT_GT(count("workspaces/w1/projects/p1/tasks/t0/comments"), 0u) << "one step did part of the work";
        // The backend stops here.
    }
    // The first backend is gone, together with its queue object. What remains is the job in the
    // document store, from which this one carries on.
    RunningBackend restarted(sizes, *objects, clock);
    // The 600 tasks and their 701 comments are 1,301 deletions; at 499 a step they can't be done
    // in fewer than three steps, so plenty is left after the first.
    EXPECT_GE(restarted.jobs.drain(), 3);
    EXPECT_TRUE(restarted.jobs.pendingJobs().empty());
    // Covers the commits of both backends, including the first deletion with its queued job.
    EXPECT_LE(sizes.largest, kMaxJobStepWrites + 1) << "each step commits at most 499 writes and its cursor";

    // Nothing of p1 is left in w1: tasks, comments (on any board), files.
    EXPECT_EQ(count("workspaces/w1/projects/p1/tasks"), 0u);
    // A collection-group query finds comments of t0 under any board. The workspace filter is
    // needed because w2 has a task with the same id, whose comment has to stay.
    EXPECT_EQ(count(Query::collectionGroup("comments").whereEqualTo("workspaceId", Value("w1")).whereEqualTo("taskId", Value("t0"))), 0u);
    // This comment belongs to a deleted task but was written on the surviving board p2, so
    // clearing p1's own tree would not reach it.
    EXPECT_EQ(count("workspaces/w1/projects/p2/tasks/t1/comments"), 0u);
    // The opposite case: the task survives, but this comment was written on the deleted board and
    // goes with it.
    EXPECT_EQ(count("workspaces/w1/projects/p1/tasks/u1/comments"), 0u);
    EXPECT_TRUE(objects->pathsUnder(ObjectPath::parse("workspaces/w1/projects/p1"), 10).empty());

    // p2's task is no longer on p1 and keeps its own comment and file.
    const auto u1 = data("workspaces/w1/projects/p2/tasks/u1");
    ASSERT_TRUE(u1);
    // Both fields stay in the document and become empty; only the entry for p1 is taken out of
    // each.
    EXPECT_EQ(*u1->find("sharedProjectIds"), Value(Array{}));
    EXPECT_EQ(*u1->find("placements"), Value(Map{}));
    EXPECT_TRUE(data("workspaces/w1/projects/p2/tasks/u1/comments/on-p2"));
    EXPECT_TRUE(objects->find(ObjectPath::parse("workspaces/w1/projects/p2/tasks/u1/keep.png")));
    EXPECT_TRUE(objects->find(ObjectPath::parse("workspaces/w1/projects/p10/tasks/x/keep.png")));
    // The other workspace is untouched.
    EXPECT_TRUE(data("workspaces/w2/projects/p1/tasks/t0"));
    EXPECT_TRUE(data("workspaces/w2/projects/p1/tasks/t0/comments/k0"));
}

// Three commits that mention a removal without ending in the loss of an existing project; none may
// queue a job.
TEST_F(ProjectTriggersTest, OnlyTheDeletionOfAnExistingProjectStartsTheRemoval)
{
    seed({Write::set(doc("workspaces/w1/projects/p1"), Map{{"id", Value("p1")}}), task("w1", "p1", "t1")});
    RunningBackend backend(sizes, *objects, clock);
    // Deleting a project that does not exist, a task, or deleting and writing a project
    // again in one batch leaves the tree alone.
    backend.triggered.commit(CallerContext::system(), {Write::remove(doc("workspaces/w1/projects/p9"))});
    backend.triggered.commit(CallerContext::system(), {Write::remove(doc("workspaces/w1/projects/p1/tasks/t9"))});
    // The project exists before and after this batch, so the outcome of the whole batch counts and
    // not the single removal inside it.
    backend.triggered.commit(CallerContext::system(), {Write::remove(doc("workspaces/w1/projects/p1")),
                                                       Write::set(doc("workspaces/w1/projects/p1"), Map{})});
    EXPECT_TRUE(backend.jobs.pendingJobs().empty());
    // Run even though nothing is pending, so the last check would also notice work that the list
    // of pending jobs did not show.
    backend.jobs.drain();
    EXPECT_TRUE(data("workspaces/w1/projects/p1/tasks/t1"));
}

} // namespace
} // namespace veltrana::backend
