#include "backend/engine/rules/rules_checked_store.h"
#include "backend/engine/sqlite_store.h"
#include "backend/engine/triggers/job_queue.h"
#include "backend/engine/triggers/triggered_store.h"
#include "tests/backend/engine/engine_test_values.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace veltrana::backend {
namespace {

using test_values::doc;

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
        auto q = queue;
        return [q](std::function<void()> f) { q->push_back(std::move(f)); };
    }
    void run()
    {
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
        : inner(SqliteDocumentStore::Options{})
        , triggered(inner)
        , jobs(triggered, clock, manual.dispatcher())
    {
        triggered.setJobQueue(&jobs);
    }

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
            if (write.path.segments().size() == 4 && write.path.segments()[2] == "notes" && write.kind == Write::Kind::Set)
                write.data.set("audience", Value("public"));
        }
    });
    triggered.addHook("count", [](BatchEditor &batch) {
        std::int64_t added = 0;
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
    EXPECT_FALSE(dataOf(inner, "boards/b1/notes/n3"));
    EXPECT_EQ(*dataOf(inner, "boards/b1")->find("notes"), Value(std::int64_t(2)));
}

TEST_F(TriggersTest, RulesSeeTheWritersBatchAndHooksRunBehindThem)
{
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
        if (batch.writes().front().path.toString() == "in/a")
            batch.enqueueJob(JobSpec{"copy", Map{{"source", Value("in/a")}}, std::nullopt, std::nullopt});
    });

    triggered.commit(CallerContext::system(), {Write::set(doc("in/a"), Map{})});
    ASSERT_EQ(jobs.pendingJobs().size(), 1u) << "the job was written with its cause";
    EXPECT_EQ(manual.queue->size(), 1u) << "the queue was woken";

    EXPECT_EQ(jobs.runDue(), 1);
    // The backend stops here; a new queue over the same store takes the job up at its cursor.
    {
        JobQueue restarted(triggered, clock, manual.dispatcher());
        restarted.handle("copy", handler);
        EXPECT_EQ(restarted.drain(), 2);
        EXPECT_TRUE(restarted.pendingJobs().empty());
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"copy#0", "copy#1", "copy#2"}));
    EXPECT_TRUE(dataOf(inner, "out/0") && dataOf(inner, "out/1") && dataOf(inner, "out/2"));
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
        batch.enqueueJob(JobSpec{"later", {}, Timestamp::fromMillis(clock.nowMillis() + 60'000), jobIdFor("later")});
        batch.enqueueJob(JobSpec{"flaky", {}, std::nullopt, jobIdFor("flaky")});
    });
    triggered.commit(CallerContext::system(), {Write::set(doc("in/b"), Map{})});

    EXPECT_EQ(jobs.runDue(), 1) << "only the flaky job is due";
    EXPECT_EQ(attempts, 1);
    for (int i = 1; i < kMaxJobAttempts; ++i) {
        clock.advanceMillis(11 * 60 * 1000);
        jobs.runDue();
    }
    EXPECT_EQ(attempts, kMaxJobAttempts);
    const auto failed = dataOf(inner, std::string(kJobsCollection) + "/" + jobIdFor("flaky"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed->find("status"), Value("failed"));
    EXPECT_EQ(*failed->find("error"), Value("backend busy"));
    EXPECT_TRUE(jobs.pendingJobs().empty()) << "the later job ran once its time came";
}

} // namespace
} // namespace veltrana::backend
