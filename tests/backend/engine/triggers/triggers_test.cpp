/*
 * Exercises the trigger layer over an in-memory SQLite store: hooks that read and alter a batch
 * before it is committed, and a queue whose jobs are stored with the batch that caused them.
 * Commits go through the triggered store, which runs the hooks, while the checks read the inner
 * store to see what really landed. The job tests enqueue from a hook and then drive the queue by
 * hand, through runDue, drain or a manual dispatcher, advancing a manual clock where time matters.
 * A second queue over the same store plays a restarted backend or another process.
 */
#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/job_queue.h"
#include "backend/engine/triggers/triggered_store.h"
#include "backend/engine/triggers/application_indexes.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include <QCoreApplication>

namespace veltrana::backend {
namespace {

using test_values::doc;

// Reads as the system caller and copies the data out. A missing document gives nullopt, so a test
// can check for absence with EXPECT_FALSE.
std::optional<Map> dataOf(DocumentStore &store, std::string_view path)
{
    auto document = store.get(CallerContext::system(), doc(path)).document;
    return document ? std::optional<Map>(document->data) : std::nullopt;
}

// Runs queued calls at once, in order, when the test asks.
struct ManualDispatcher
{
    std::shared_ptr<std::vector<std::function<void()>>> queue = std::make_shared<std::vector<std::function<void()>>>();
    Dispatcher dispatcher()
    {
        // The returned callable holds its own reference to the vector and not to this struct, so a
        // call posted late still has somewhere to go.
        auto q = queue;
        return [q](std::function<void()> f) { q->push_back(std::move(f)); };
    }
    void run()
    {
        // The calls are moved out before they run because a call may post another one, and growing
        // the vector during the loop would invalidate it. Calls posted meanwhile wait for the next
        // run().
        auto pending = std::move(*queue);
        queue->clear();
        for (auto &f : pending)
            f();
    }
};

class TriggersTest : public ::testing::Test
{
protected:
    TriggersTest()
        : inner(SqliteDocumentStore::Options::inMemory(applicationIndexes()))
        , triggered(inner)
        , jobs(triggered, clock, manual.dispatcher())
    {
        // The two objects refer to each other: the queue takes the store in its constructor, so
        // the store can only be told of the queue once both exist.
        triggered.setJobQueue(&jobs);
    }

    // The declaration order matters. The clock, the dispatcher and the stores are built before the
    // queue that refers to them, and are destroyed after it.
    ManualClock clock;
    ManualDispatcher manual;
    SqliteDocumentStore inner;
    TriggeredDocumentStore triggered;
    JobQueue jobs;
};

TEST_F(TriggersTest, HooksReplaceAndAddWritesInsideTheCommit)
{
    // The backend decides a note's "audience" and keeps a count of notes per board.
    triggered.addHook("audience", [](BatchEditor &batch) {
        for (std::size_t i = 0; i < batch.writerCount(); ++i) {
            Write &write = batch.write(i);
            // A note's path, such as boards/b1/notes/n1, has four segments, and the one at index 2
            // names the subcollection.
            if (write.path.segments().size() == 4 && write.path.segments()[2] == "notes" && write.kind == Write::Kind::Set)
                write.data.set("audience", Value("public"));
        }
    });
    triggered.addHook("count", [](BatchEditor &batch) {
        std::int64_t added = 0;
        // Only notes that did not exist before the batch count. In the first commit n1 and n2 are
        // both new, so added is 2 and the merge below writes notes = 2 on the board.
        for (std::size_t i = 0; i < batch.writerCount(); ++i)
            if (batch.writes()[i].path.segments().size() == 4 && !batch.before(batch.writes()[i].path))
                ++added;
        if (added)
            batch.add(Write::merge(doc("boards/b1"), Map{{"notes", Value(added)}}));
    });

    triggered.commit(CallerContext{"ann", {}, false}, {Write::set(doc("boards/b1/notes/n1"), Map{{"audience", Value("mine")}}),
                                                     Write::set(doc("boards/b1/notes/n2"), Map{})});
    EXPECT_EQ(*dataOf(inner, "boards/b1/notes/n1")->find("audience"), Value("public")) << "the client's value is replaced";
    EXPECT_EQ(*dataOf(inner, "boards/b1")->find("notes"), Value(std::int64_t(2)));

    // A batch that fails commits nothing, what hooks added included.
    EXPECT_THROW(triggered.commit(CallerContext{"ann", {}, false},
                                  {Write::set(doc("boards/b1/notes/n3"), Map{}), Write::update(doc("boards/b1/notes/missing"), {})}),
                 BackendError);
    // The set of n3 was valid and came before the failing update, so its absence shows that the
    // batch is all or nothing.
    EXPECT_FALSE(dataOf(inner, "boards/b1/notes/n3"));
    EXPECT_EQ(*dataOf(inner, "boards/b1")->find("notes"), Value(std::int64_t(2)));
}

// What a hook reads of the batch's result follows every change the hooks before it (and it
// itself) made: a write changed in place, a write added, a job queued.
TEST_F(TriggersTest, EachHookReadsTheBatchAsItStandsAfterEveryChange)
{
    const DocumentPath note = doc("boards/b1/notes/n1");
    // Folds a missing document, a missing key and a value that is not a string into "(absent)", so
    // the readings can be compared as plain text.
    const auto field = [](const std::optional<Map> &data, std::string_view key) {
        const Value *value = data ? data->find(key) : nullptr;
        return value && value->isString() ? value->asString() : std::string("(absent)");
    };
    std::vector<std::pair<std::string, std::string>> seen;
    triggered.addHook("first", [&](BatchEditor &batch) {
        seen.emplace_back("as written", field(batch.after(note), "audience"));
        // Changes the write through a reference, with no call that announces it; the next after()
        // must still show "public" and not repeat the earlier reading.
        batch.write(0).data.set("audience", Value("public"));
        seen.emplace_back("changed in place", field(batch.after(note), "audience"));
        // The caller sent one write, so this update becomes write 1. It is applied on top of the
        // set at index 0, which turns "public" into "team".
        batch.add(Write::update(note, {FieldChange::set("audience", Value("team"))}));
        seen.emplace_back("an update added", field(batch.after(note), "audience"));
    });
    triggered.addHook("second", [&](BatchEditor &batch) {
        seen.emplace_back("in the next hook", field(batch.after(note), "audience"));
        // Write 1 is the update the first hook added, and front() is its only field change.
        batch.write(1).changes.front() = FieldChange::set("audience", Value("board"));
        seen.emplace_back("the added write changed", field(batch.after(note), "audience"));
        seen.emplace_back("nothing changed since", field(batch.after(note), "audience"));
        seen.emplace_back("before the batch", field(batch.before(note), "audience"));
    });
    triggered.commit(CallerContext{"ann", {}, false}, {Write::set(note, Map{{"title", Value("hi")}})});

    const std::vector<std::pair<std::string, std::string>> expected{
        {"as written", "(absent)"},  {"changed in place", "public"},   {"an update added", "team"},
        {"in the next hook", "team"}, {"the added write changed", "board"}, {"nothing changed since", "board"},
        {"before the batch", "(absent)"}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(field(dataOf(inner, "boards/b1/notes/n1"), "audience"), "board");
}

TEST_F(TriggersTest, AReadKeepsToItsOwnDocumentWhileOthersChange)
{
    // Reads of several documents, and changes that each concern one of them, the last one
    // giving a write another document.
    const DocumentPath note = doc("boards/b1/notes/n1");
    const DocumentPath other = doc("boards/b1/notes/n2");
    const DocumentPath board = doc("boards/b1");
    // Committed before the hook is registered, so the reader hook sees only the second commit,
    // with the board already titled "plans".
    triggered.commit(CallerContext::system(), {Write::set(board, Map{{"title", Value("plans")}})});
    const auto field = [](const std::optional<Map> &data, std::string_view key) {
        const Value *value = data ? data->find(key) : nullptr;
        return value && value->isString() ? value->asString() : std::string("(absent)");
    };
    std::vector<std::string> seen;
    // Records the titles of the note, the other note and the board in one string, such as
    // "first/two/plans", so a change that leaks into the wrong document shows up.
    const auto look = [&](const BatchEditor &batch) {
        seen.push_back(field(batch.after(note), "title") + "/" + field(batch.after(other), "title") + "/"
                       + field(batch.after(board), "title"));
    };
    triggered.addHook("reader", [&](BatchEditor &batch) {
        look(batch);
        batch.write(1).data.set("title", Value("second"));
        look(batch);
        batch.add(Write::update(board, {FieldChange::set("title", Value("ideas"))}));
        look(batch);
        // Moves write 1 from n2 to n1, which changes the result of two documents at once. n1 is
        // now set twice and the later "second" wins, while n2 falls back to its state before the
        // batch, which is absent.
        batch.write(1).path = note;
        look(batch);
    });
    triggered.commit(CallerContext::system(), {Write::set(note, Map{{"title", Value("first")}}),
                                               Write::set(other, Map{{"title", Value("two")}})});

    const std::vector<std::string> expected{"first/two/plans", "first/second/plans", "first/second/ideas",
                                            "second/(absent)/ideas"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(field(dataOf(inner, "boards/b1/notes/n1"), "title"), "second");
    EXPECT_FALSE(dataOf(inner, "boards/b1/notes/n2"));
    EXPECT_EQ(field(dataOf(inner, "boards/b1"), "title"), "ideas");
}

TEST_F(TriggersTest, RulesSeeTheWritersBatchAndHooksRunBehindThem)
{
    // The rules wrap the triggered store, so a batch is judged as the caller sent it and reaches
    // the hooks only if it passes.
    RulesCheckedDocumentStore checked(triggered);
    int hookRuns = 0;
    triggered.addHook("count", [&](BatchEditor &) { ++hookRuns; });
    EXPECT_THROW(checked.commit(CallerContext{"ann", {}, false}, {Write::set(doc("users/bob/preferences/y"), Map{})}), BackendError);
    EXPECT_EQ(hookRuns, 0) << "a refused batch never reaches the hooks";
    checked.commit(CallerContext{"ann", {}, false}, {Write::set(doc("users/ann/preferences/y"), Map{})});
    EXPECT_EQ(hookRuns, 1);
}

TEST_F(TriggersTest, AJobIsCommittedWithItsCauseAndResumesFromItsLastStep)
{
    // A job that writes one document per step, three steps in all.
    std::vector<std::string> ran;
    const auto handler = [&](const Job &job) {
        // The cursor holds the last finished step and is null on the first run, so the steps come
        // out as 0, 1 and 2, and step 2 ends the job.
        const std::int64_t next = job.cursor.isNull() ? 0 : job.cursor.asInteger() + 1;
        ran.push_back(job.kind + "#" + std::to_string(next));
        JobStep step;
        step.writes.push_back(Write::set(doc("out/" + std::to_string(next)), Map{{"from", Value(job.payload)}}));
        step.done = next == 2;
        step.cursor = Value(next);
        return step;
    };
    jobs.handle("copy", handler);
    triggered.addHook("enqueue", [](BatchEditor &batch) {
        // Hooks run for other batches too, so the path test keeps this job from being enqueued by
        // anything but its cause.
        if (batch.writes().front().path.toString() == "in/a")
            batch.enqueueJob(JobSpec{"copy", Map{{"source", Value("in/a")}}, std::nullopt, std::nullopt});
    });

    triggered.commit(CallerContext::system(), {Write::set(doc("in/a"), Map{})});
    ASSERT_EQ(jobs.pendingJobs().size(), 1u) << "the job was written with its cause";
    EXPECT_EQ(manual.queue->size(), 1u) << "the queue was woken";

    // One call runs one step, not the whole job: step 0 is done here, which leaves two for the
    // drain below.
    EXPECT_EQ(jobs.runDue(), 1);
    // The backend stops here; a new queue over the same store takes the job up at its cursor.
    {
        JobQueue restarted(triggered, clock, manual.dispatcher());
        // Handlers are code and are not stored with the job, so a new queue must register them
        // again before it can resume.
        restarted.handle("copy", handler);
        EXPECT_EQ(restarted.drain(), 2);
        EXPECT_TRUE(restarted.pendingJobs().empty());
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"copy#0", "copy#1", "copy#2"}));
    EXPECT_TRUE(dataOf(inner, "out/0") && dataOf(inner, "out/1") && dataOf(inner, "out/2"));
}

TEST_F(TriggersTest, TwoProcessesSharingTheJobsRunEachStepOnce)
{
    // A second queue on the same store stands for another backend process. While this one
    // runs the first job, the other runs what is due: it finds the first job claimed and
    // runs the second; this one then finds the second done and leaves it.
    JobQueue other(triggered, clock, manual.dispatcher());
    std::map<std::string, int> runs;
    const auto step = [&](const Job &job) {
        ++runs[job.kind];
        JobStep done;
        // arrayUnion appends each kind to the same field, so the array keeps the order in which
        // the steps were committed.
        done.writes.push_back(Write::update(doc("in/c"), {FieldChange::arrayUnion("ran", Array{Value(job.kind)})}));
        return done;
    };
    bool otherRan = false;
    jobs.handle("first", [&](const Job &job) {
        // exchange sets the flag before the nested call and returns the old value, so the other
        // queue is run only the first time.
        if (!std::exchange(otherRan, true)) {
            EXPECT_EQ(other.runDue(), 1);
        }
        return step(job);
    });
    jobs.handle("second", step);
    other.handle("first", step);
    other.handle("second", step);
    triggered.addHook("enqueue", [](BatchEditor &batch) {
        // The steps also write in/c, but as updates. Testing for a set keeps such a batch from
        // enqueuing the two jobs again.
        if (batch.writes().front().path.toString() != "in/c" || batch.writes().front().kind != Write::Kind::Set)
            return;
        batch.enqueueJob(JobSpec{"first", {}, std::nullopt, "j1"});
        batch.enqueueJob(JobSpec{"second", {}, std::nullopt, "j2"});
    });
    triggered.commit(CallerContext::system(), {Write::set(doc("in/c"), Map{})});

    jobs.runDue();
    EXPECT_EQ(runs, (std::map<std::string, int>{{"first", 1}, {"second", 1}}));
    EXPECT_TRUE(jobs.pendingJobs().empty());
    // "second" comes first because the other queue commits it while the handler of "first" is
    // still running; the step of "first" is committed only after that handler returns.
    EXPECT_EQ(*dataOf(inner, "in/c")->find("ran"), Value(Array{Value("second"), Value("first")}));
}

TEST_F(TriggersTest, AProcessHearsOfJobsAnotherOneAdds)
{
    // The other process was started with nothing to do; this one adds a job and then stops
    // before running it.
    ManualDispatcher otherLoop;
    // This queue has a dispatcher of its own, so what it schedules stays apart from the fixture's
    // queue, which is never run in this test.
    JobQueue other(triggered, clock, otherLoop.dispatcher());
    int ran = 0;
    other.handle("mail", [&](const Job &) {
        ++ran;
        return JobStep{};
    });
    other.start();
    // Delivers the Qt events posted so far without an event loop, so whatever start() posted is
    // handled before the job exists.
    QCoreApplication::sendPostedEvents();
    triggered.addHook("enqueue", [](BatchEditor &batch) {
        if (batch.writes().front().path.toString() == "in/d")
            batch.enqueueJob(JobSpec{"mail", {}, std::nullopt, std::nullopt});
    });
    triggered.commit(CallerContext::system(), {Write::set(doc("in/d"), Map{})});
    // Delivers what the commit posted. The other queue then has its work waiting in otherLoop, and
    // no runDue() call is needed.
    QCoreApplication::sendPostedEvents();
    otherLoop.run();
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(other.pendingJobs().empty());
}

TEST_F(TriggersTest, JobsWaitForTheirTimeAndFailingOnesAreRetriedThenKept)
{
    int attempts = 0;
    jobs.handle("flaky", [&](const Job &) -> JobStep {
        ++attempts;
        throw std::runtime_error("backend busy");
    });
    jobs.handle("later", [&](const Job &) { return JobStep{}; });
    triggered.addHook("enqueue", [&](BatchEditor &batch) {
        if (batch.writes().front().path.toString() != "in/b")
            return;
        // Due 60,000 ms ahead, so the first runDue() passes it over. The id comes from jobIdFor,
        // which lets the test find a job's document later with the same call.
        batch.enqueueJob(JobSpec{"later", {}, Timestamp::fromMillis(clock.nowMillis() + 60'000), jobIdFor("later")});
        batch.enqueueJob(JobSpec{"flaky", {}, std::nullopt, jobIdFor("flaky")});
    });
    triggered.commit(CallerContext::system(), {Write::set(doc("in/b"), Map{})});

    EXPECT_EQ(jobs.runDue(), 1) << "only the flaky job is due";
    EXPECT_EQ(attempts, 1);
    // Starts at 1 because one attempt is already made. Each round moves the clock 11 minutes,
    // which must outlast the wait before a retry; the first round also passes the minute the later
    // job waits for.
    for (int i = 1; i < kMaxJobAttempts; ++i) {
        clock.advanceMillis(11 * 60 * 1000);
        jobs.runDue();
    }
    EXPECT_EQ(attempts, kMaxJobAttempts);
    // A job that has used up its attempts stays stored with its status and last error, though
    // pendingJobs() no longer lists it.
    const auto failed = dataOf(inner, std::string(kJobsCollection) + "/" + jobIdFor("flaky"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed->find("status"), Value("failed"));
    EXPECT_EQ(*failed->find("error"), Value("backend busy"));
    EXPECT_TRUE(jobs.pendingJobs().empty()) << "the later job ran once its time came";
}

} // namespace
} // namespace veltrana::backend
