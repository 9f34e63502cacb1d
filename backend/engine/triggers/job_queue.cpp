/*
 * Runs stored jobs one step at a time and keeps their state in their documents. The timer, the
 * listener and wake() all lead to runDue, which reads a page of pending jobs, gives each due one
 * to _runStep and then arms the timer for the next. _runStep claims the job, calls its handler and
 * commits the outcome together with the job's new state. These commits go through _commitIfStill,
 * which reads the job again inside the commit. Handlers have to be registered before start(),
 * because a due job without one is marked failed at its first run.
 */
#include "backend/engine/triggers/job_queue.h"

#include "backend/engine/accounts/crypto_util.h"

#include <QTimer>

#include <spdlog/spdlog.h>

#include <algorithm>

namespace veltrana::backend {

namespace {

// One run reads at most this many jobs. When more are due, _arm finds the next one already due and
// wakes the queue again.
constexpr std::int64_t kPageSize = 100;
// Five minutes. The first factor is 64 bits wide because the product, 300,000,000,000, does not
// fit in 32.
constexpr std::int64_t kClaimNanos = std::int64_t(5) * 60 * 1'000'000'000;
// Caps the timer as well as the retry delay: for a job due in three hours the timer fires every
// ten minutes, finds nothing due and is armed again. The cap also keeps the delay within an int.
constexpr std::int64_t kMaxRetryDelayMillis = 10 * 60 * 1000;

// The order by runAt lets runDue stop at the first job of the future and lets _arm look at a
// single document. Failed jobs drop out by their status.
Query pendingJobsQuery()
{
    return Query::collection(CollectionPath::parse(kJobsCollection))
        .whereEqualTo("status", Value("pending"))
        .orderBy("runAt")
        .limit(kPageSize);
}

// A field that is absent or of another type leaves the default in Job, so reading a job never
// fails on the shape of its document.
Job jobFrom(const Document &document)
{
    Job job;
    job.id = document.path.id();
    const Map &data = document.data;
    if (const Value *kind = data.find("kind"); kind && kind->isString())
        job.kind = kind->asString();
    if (const Value *payload = data.find("payload"); payload && payload->isMap())
        job.payload = payload->asMap();
    if (const Value *cursor = data.find("cursor"))
        job.cursor = *cursor;
    if (const Value *runAt = data.find("runAt"); runAt && runAt->isTimestamp())
        job.runAt = runAt->asTimestamp();
    if (const Value *attempts = data.find("attempts"); attempts && attempts->isInteger())
        job.attempts = int(attempts->asInteger());
    return job;
}

DocumentPath jobPath(const std::string &id)
{
    return DocumentPath::fromSegments({kJobsCollection, id});
}

// An exception_ptr can only be read by rethrowing it. It must not be null; _runStep sets it on
// both paths that lead here.
std::string errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace

std::string jobIdFor(std::string_view subject)
{
    // A subject may contain a path, whose slashes cannot stand in a document id; the hash takes
    // them out and bounds the length.
    return "j-" + crypto::hashHex(subject).substr(0, 40);
}

// The owner name is drawn anew for each queue, so after a restart a claim left by the earlier run
// counts as another's and has to run out first.
JobQueue::JobQueue(DocumentStore &store, const Clock &clock, Dispatcher dispatcher)
    : _store(store)
    , _clock(clock)
    , _dispatcher(dispatcher ? std::move(dispatcher) : eventLoopDispatcher())
    , _timer(std::make_unique<QTimer>())
    , _owner(crypto::randomAlphanumeric(20))
{
    _timer->setSingleShot(true);
    QObject::connect(_timer.get(), &QTimer::timeout, [this] { runDue(); });
}

// Posted wakes and listener calls check this flag through a weak pointer, so one that arrives late
// does nothing. The timer needs no check, as it is destroyed with the queue.
JobQueue::~JobQueue()
{
    *_alive = false;
}

void JobQueue::handle(std::string kind, Handler handler)
{
    // A second handler for the same kind replaces the first.
    _handlers[std::move(kind)] = std::move(handler);
}

void JobQueue::start()
{
    _started = true;
    runDue();
    // Jobs another process adds (or whose time it moves) arm the timer here too.
    std::weak_ptr<bool> alive = _alive;
    // The earliest pending job is enough to listen to, since _armFor uses only the first document.
    _listening = _store.listen(CallerContext::system(), pendingJobsQuery().limit(1),
                               QueryListener{[this, alive](const QueryResult &next) {
                                                 const auto token = alive.lock();
                                                 if (token && *token)
                                                     _armFor(next.documents);
                                             },
                                             {}});
}

void JobQueue::wake()
{
    // Several commits before the event loop comes round share one posted run.
    if (_wakePosted)
        return;
    _wakePosted = true;
    std::weak_ptr<bool> alive = _alive;
    _dispatcher([this, alive] {
        const auto token = alive.lock();
        if (!token || !*token)
            return;
        // Cleared before the run, so that a job added by one of its steps can post the next run.
        _wakePosted = false;
        runDue();
    });
}

std::vector<Job> JobQueue::pendingJobs() const
{
    std::vector<Job> jobs;
    for (const auto &document : _store.run(CallerContext::system(), pendingJobsQuery().limit(1000000)).documents)
        jobs.push_back(jobFrom(document));
    return jobs;
}

int JobQueue::runDue()
{
    const Timestamp now = Timestamp::fromMillis(_clock.nowMillis());
    int steps = 0;
    // The page is read once, so a job gets at most one step per run and a long job cannot keep the
    // others waiting.
    for (const auto &document : _store.run(CallerContext::system(), pendingJobsQuery()).documents) {
        const Job job = jobFrom(document);
        if (job.runAt > now)
            break;
        if (_runStep(job))
            ++steps;
    }
    _arm();
    return steps;
}

// The limit is checked between runs, not between steps: with three jobs due, drain(1) runs all
// three and returns 3.
int JobQueue::drain(int maxSteps)
{
    int total = 0;
    while (total < maxSteps) {
        const int steps = runDue();
        if (steps == 0)
            break;
        total += steps;
    }
    return total;
}

void JobQueue::_arm()
{
    _armFor(_store.run(CallerContext::system(), pendingJobsQuery().limit(1)).documents);
}

void JobQueue::_armFor(const std::vector<Document> &next)
{
    if (next.empty()) {
        _timer->stop();
        return;
    }
    const std::int64_t delay = jobFrom(next.front()).runAt.toMillis() - _clock.nowMillis();
    if (delay <= 0) {
        // Posted instead of calling runDue directly, because runDue itself ends in _arm and the
        // two would call each other ever deeper.
        wake();
        return;
    }
    _timer->start(int(std::min<std::int64_t>(delay, kMaxRetryDelayMillis)));
}

bool JobQueue::_commitIfStill(const Job &job, bool claimed, const std::vector<Write> &writes,
                              const std::function<void(std::vector<Write> &, Timestamp)> &atCommit)
{
    try {
        _store.commitWith(CallerContext::system(), writes,
                          [&](const std::vector<Write> &given, Timestamp commitTime) {
                              // Read inside the commit, not before it, so that the check and the
                              // writes belong together.
                              const auto stored = _store.get(CallerContext::system(), jobPath(job.id)).document;
                              const Map *data = stored ? &stored->data : nullptr;
                              const auto field = [&](const char *name) {
                                  const Value *v = data ? data->find(name) : nullptr;
                                  return v ? *v : Value();
                              };
                              const Value owner = field("claimedBy");
                              const Value until = field("claimedUntil");
                              const bool ours = owner == Value(_owner);
                              const bool heldByAnother = !owner.isNull() && !ours && until.isTimestamp()
                                                         && until.asTimestamp() > commitTime;
                              // A changed cursor or attempt count shows that a step or a failed
                              // try was recorded after this copy of the job was read.
                              const bool moved = !stored || field("status") != Value("pending")
                                                 || jobFrom(*stored).cursor != job.cursor
                                                 || jobFrom(*stored).attempts != job.attempts;
                              // Before claiming, only a running claim of another queue stands in
                              // the way: one until 10:05 stops a commit at 10:04 but not one at
                              // 10:05. After claiming, the name must still be ours, though the
                              // time may have run out if nobody took the job over.
                              if (moved || (claimed ? !ours : heldByAnother))
                                  throw BackendError(ErrorCode::Aborted, "another backend process has the job");
                              std::vector<Write> out = given;
                              if (atCommit)
                                  atCommit(out, commitTime);
                              return out;
                          });
        return true;
    } catch (const BackendError &error) {
        // Aborted means the job went to someone else, which is no failure of the job. Other errors
        // go on to the caller.
        if (error.code() == ErrorCode::Aborted)
            return false;
        throw;
    }
}

bool JobQueue::_runStep(const Job &job)
{
    // The claim first: the handler runs in one process only.
    const bool claimed = _commitIfStill(
        job, false, {Write::update(jobPath(job.id), {FieldChange::set("claimedBy", Value(_owner))})},
        [](std::vector<Write> &writes, Timestamp commitTime) {
            // Added up in nanoseconds and split again, so the fraction is kept: a commit at 1000 s
            // and 700,000,000 ns gives a claim until 1300 s and 700,000,000 ns.
            const std::int64_t until = commitTime.seconds * 1'000'000'000 + commitTime.nanos + kClaimNanos;
            writes.front().changes.push_back(FieldChange::set(
                "claimedUntil", Value(Timestamp{until / 1'000'000'000, std::int32_t(until % 1'000'000'000)})));
        });
    if (!claimed)
        return false;
    // Dropping the claim in the update that records the outcome lets any process take the next
    // step at once instead of waiting for the claim to run out.
    const auto release = [](std::vector<FieldChange> changes) {
        changes.push_back(FieldChange::remove("claimedBy"));
        changes.push_back(FieldChange::remove("claimedUntil"));
        return changes;
    };
    const auto handler = _handlers.find(job.kind);
    std::exception_ptr failure;
    if (handler == _handlers.end()) {
        failure = std::make_exception_ptr(
            BackendError(ErrorCode::Unimplemented, "No handler for jobs of kind \"" + job.kind + "\""));
    } else {
        try {
            JobStep step = handler->second(job);
            // The job's own update or removal is added below, so the batch holds at most 500
            // writes.
            if (step.writes.size() > kMaxJobStepWrites)
                throw BackendError(ErrorCode::Internal, "A job step returned more writes than one batch takes");
            std::vector<Write> batch = std::move(step.writes);
            if (step.done) {
                batch.push_back(Write::remove(jobPath(job.id)));
            } else {
                const Timestamp runAt = step.runAt ? *step.runAt : Timestamp::fromMillis(_clock.nowMillis());
                // Attempts go back to zero after a good step, so the limit counts failures in a
                // row and not over the job's whole life.
                batch.push_back(Write::update(jobPath(job.id), release({FieldChange::set("cursor", step.cursor),
                                                                        FieldChange::set("runAt", Value(runAt)),
                                                                        FieldChange::set("attempts", Value(std::int64_t(0)))})));
            }
            // The result is not needed: when the job was taken over meanwhile, the step's writes
            // were dropped together with the job's update.
            _commitIfStill(job, true, batch);
            return true;
        } catch (...) {
            failure = std::current_exception();
        }
    }

    const int attempts = job.attempts + 1;
    const std::string error = errorText(failure);
    try {
        // The eighth failure in a row is final. A missing handler is final at once, as trying
        // again in this process would not find one.
        if (attempts >= kMaxJobAttempts || handler == _handlers.end()) {
            spdlog::error("Background job {} ({}) failed for good: {}", job.id, job.kind, error);
            _commitIfStill(job, true,
                           {Write::update(jobPath(job.id), release({FieldChange::set("status", Value("failed")),
                                                                    FieldChange::set("attempts", Value(std::int64_t(attempts))),
                                                                    FieldChange::set("error", Value(error))}))});
        } else {
            spdlog::warn("Background job {} ({}) failed, attempt {}: {}", job.id, job.kind, attempts, error);
            // The delay doubles with each failure: 2 s after the first, 4 s after the second, up
            // to 128 s after the seventh. The cursor is left alone, so the same step is tried
            // again.
            const std::int64_t delay = std::min<std::int64_t>(std::int64_t(1000) << attempts, kMaxRetryDelayMillis);
            _commitIfStill(job, true,
                           {Write::update(jobPath(job.id),
                                          release({FieldChange::set("attempts", Value(std::int64_t(attempts))),
                                                   FieldChange::set("runAt", Value(Timestamp::fromMillis(_clock.nowMillis() + delay))),
                                                   FieldChange::set("error", Value(error))}))});
        }
    } catch (const std::exception &e) {
        // Logged and not thrown, so that the run goes on with the other jobs.
        spdlog::error("Background job {} could not record its failure: {}", job.id, e.what());
    }
    return true;
}

} // namespace veltrana::backend
