#pragma once

// Durable background work of the backend: what a trigger cannot do inside the batch that
// caused it (recomputing thousands of documents, deleting a project's tree, sending a
// scheduled message at its time, delivering notifications).
//
// A job is a document "backendJobs/{id}" written in the same batch as its cause
// (BatchEditor::enqueueJob), so it exists exactly when its cause was committed. The queue
// runs due jobs on the event loop, one step at a time: a step returns at most
// kMaxJobStepWrites writes, committed in one batch together with the job's new cursor (or
// its removal when done), so after a crash every job resumes from its last committed step
// and no step is applied twice. A step that throws is retried with growing delays; after
// kMaxJobAttempts it is kept with status "failed" and its error, and logged.
// Jobs left by a stopped backend run at start().
//
// Several backend processes may share the jobs (one PostgreSQL database): a process runs a
// step only under a claim it committed first (claimedBy, claimedUntil: a few minutes of the
// store's commit clock, so a claim left by a process that died runs out), and commits the
// step only while the claim and the job's cursor are still as it found them, so a step
// runs in one process and is applied once.
//
// Job documents: {kind, payload, cursor, runAt (timestamp; the epoch for "as soon as
// possible"), attempts, status ("pending" or "failed"), error, claimedBy, claimedUntil}.
// No access rule opens them to clients. Times are the backend Clock's, but for claims.
//
// Thread rules: the store's thread; the store must outlive the queue.

#include "backend/engine/accounts/clock.h"
#include "backend/engine/document_store.h"
#include "backend/engine/triggers/triggered_store.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace veltrana::backend {

inline constexpr const char *kJobsCollection = "backendJobs";
inline constexpr std::size_t kMaxJobStepWrites = 499;
inline constexpr int kMaxJobAttempts = 8;

struct Job
{
    std::string id;
    std::string kind;
    Map payload;
    Value cursor;   // null on the first step
    Timestamp runAt;
    int attempts = 0;
};

struct JobStep
{
    std::vector<Write> writes;  // at most kMaxJobStepWrites
    bool done = true;           // false: run again with `cursor`
    Value cursor;
    std::optional<Timestamp> runAt; // when to run the next step (absent: as soon as possible)
};

class JobQueue
{
public:
    using Handler = std::function<JobStep(const Job &job)>;

    // Commits go through `store` as the server (so hooks see job writes too).
    JobQueue(DocumentStore &store, const Clock &clock, Dispatcher dispatcher = {});
    ~JobQueue();
    JobQueue(const JobQueue &) = delete;
    JobQueue &operator=(const JobQueue &) = delete;

    // Registers the handler of a kind (before start()).
    void handle(std::string kind, Handler handler);

    // Runs what is due and arms a timer for the next job; called once the backend is up.
    // From then on it also listens for jobs other backend processes add.
    void start();
    // Schedules a run on the event loop (after a commit that added jobs).
    void wake();
    // Runs one step of every job that is due now; returns how many steps ran here (not
    // counting jobs another process had). Tests call it
    // after moving a manual clock.
    int runDue();
    // Runs due steps until none is left (tests).
    int drain(int maxSteps = 100000);

    // Pending jobs (not failed), for tests and diagnostics.
    std::vector<Job> pendingJobs() const;

private:
    void _arm();
    void _armFor(const std::vector<Document> &next);
    // False when another process has the job.
    bool _runStep(const Job &job);
    // Commits `writes` only while the job is as `job` found it and, when `claimed`, claimed
    // by this queue; false when another process has it. `atCommit` may finish the writes
    // with the commit time.
    bool _commitIfStill(const Job &job, bool claimed, const std::vector<Write> &writes,
                        const std::function<void(std::vector<Write> &, Timestamp)> &atCommit = {});

    DocumentStore &_store;
    const Clock &_clock;
    Dispatcher _dispatcher;
    std::map<std::string, Handler> _handlers;
    std::unique_ptr<QTimer> _timer;
    ListenerHandle _listening;
    bool _wakePosted = false;
    bool _started = false;
    const std::string _owner; // this queue's name in claims
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

// The id of a job document for a subject ("project:w1/p1"): stable, valid as a document id.
std::string jobIdFor(std::string_view subject);

} // namespace veltrana::backend
