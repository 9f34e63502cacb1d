#include "backend/engine/triggers/triggered_store.h"

#include "backend/engine/accounts/crypto_util.h"
#include "backend/engine/triggers/job_queue.h"

#include <algorithm>

namespace veltrana::backend {

BatchEditor::BatchEditor(DocumentStore &store, const CallerContext &caller, std::vector<Write> writes, Timestamp time)
    : _store(store)
    , _caller(caller)
    , _writes(std::move(writes))
    , _writerCount(_writes.size())
    , _time(time)
{
}

BatchEditor::Read &BatchEditor::_read(const DocumentPath &path) const
{
    if (Read *read = _reads.find(path))
        return *read;
    Read read;
    if (auto document = _store.get(CallerContext::system(), path).document)
        read.before = std::move(document->data);
    return _reads.add(path, std::move(read));
}

std::optional<Map> BatchEditor::before(const DocumentPath &path) const
{
    return _read(path).before;
}

std::optional<Map> BatchEditor::after(const DocumentPath &path) const
{
    Read &read = _read(path);
    if (read.afterVersion == _writesVersion)
        return read.after;
    std::optional<Map> state = read.before;
    for (const auto &write : _writes) {
        if (!(write.path == path))
            continue;
        // The limits of a document are the commit's to check: a batch that breaks them is
        // refused with all that hooks made of it, so a look here need not weigh the result.
        try {
            state = applyWriteUnchecked(write, state, _time);
        } catch (const BackendError &) {
            // The commit will refuse this batch; what it would leave is what came before.
            break;
        }
    }
    read.after = state;
    read.afterVersion = _writesVersion;
    return state;
}

void BatchEditor::enqueueJob(JobSpec job)
{
    const std::string id = job.id ? *job.id : "j-" + crypto::randomAlphanumeric(24);
    Map data{{"kind", Value(std::move(job.kind))},
             {"payload", Value(std::move(job.payload))},
             {"cursor", Value()},
             {"runAt", Value(job.runAt ? *job.runAt : Timestamp{})}, // the epoch: as soon as possible
             {"attempts", Value(std::int64_t(0))},
             {"status", Value("pending")},
             {"error", Value()}};
    add(Write::set(DocumentPath::fromSegments({kJobsCollection, id}), std::move(data)));
    _jobsAdded = true;
}

TriggeredDocumentStore::TriggeredDocumentStore(DocumentStore &inner)
    : _inner(inner)
{
}

void TriggeredDocumentStore::addHook(std::string name, BatchHook hook)
{
    _hooks.emplace_back(std::move(name), std::move(hook));
}

DocumentResult TriggeredDocumentStore::get(const CallerContext &caller, const DocumentPath &path)
{
    return _inner.get(caller, path);
}

QueryResult TriggeredDocumentStore::run(const CallerContext &caller, const Query &query)
{
    return _inner.run(caller, query);
}

bool TriggeredDocumentStore::_concernsHooks(const std::vector<Write> &writes) const
{
    // The queue's own bookkeeping (a job's cursor or failure) concerns no hook.
    const bool onlyJobs = std::all_of(writes.begin(), writes.end(), [](const Write &write) {
        return write.path.segments().size() == 2 && write.path.segments()[0] == kJobsCollection;
    });
    return !_hooks.empty() && !writes.empty() && !onlyJobs;
}

CommitHook TriggeredDocumentStore::_triggering(const CallerContext &caller, CommitHook given,
                                               std::shared_ptr<bool> jobsAdded, bool keepCaller)
{
    // Inside the commit, behind the access rules (the given hook): what the hooks read still
    // holds when their writes are stored, whichever process commits next. What they add is
    // the server's and may take the batch up to kMaxServerBatchWrites.
    auto kept = keepCaller ? std::make_shared<const CallerContext>(caller) : nullptr;
    const CallerContext *who = kept ? kept.get() : &caller;
    return [this, who, kept = std::move(kept), given = std::move(given),
            jobsAdded = std::move(jobsAdded)](const std::vector<Write> &writes, Timestamp commitTime) {
        BatchEditor batch(_inner, *who, given ? given(writes, commitTime) : writes, commitTime);
        for (auto &[name, added] : _hooks)
            added(batch);
        if (batch._jobsAdded)
            *jobsAdded = true;
        return std::move(batch._writes);
    };
}

Timestamp TriggeredDocumentStore::commit(const CallerContext &caller, const std::vector<Write> &writes)
{
    return commitWith(caller, writes, {});
}

Timestamp TriggeredDocumentStore::commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                                             const CommitHook &hook)
{
    if (!_concernsHooks(writes))
        return _inner.commitWith(caller, writes, hook);
    auto jobsAdded = std::make_shared<bool>(false);
    const Timestamp time = _inner.commitWith(caller, writes, _triggering(caller, hook, jobsAdded, false));
    if (*jobsAdded && _jobs)
        _jobs->wake();
    return time;
}

// The hooks of each batch run inside the group, on what the batches before it left.
std::vector<GroupedBatchResult> TriggeredDocumentStore::commitGroup(std::vector<GroupedBatch> batches)
{
    auto jobsAdded = std::make_shared<bool>(false);
    for (auto &batch : batches) {
        if (_concernsHooks(batch.writes))
            batch.prepare = _triggering(batch.caller, std::move(batch.prepare), jobsAdded, true);
    }
    auto results = _inner.commitGroup(std::move(batches));
    if (*jobsAdded && _jobs)
        _jobs->wake();
    return results;
}

ListenerHandle TriggeredDocumentStore::listen(const CallerContext &caller, const DocumentPath &path,
                                              DocumentListener listener)
{
    return _inner.listen(caller, path, std::move(listener));
}

ListenerHandle TriggeredDocumentStore::watchWrites(WriteWatcher watcher)
{
    return _inner.watchWrites(std::move(watcher));
}

ListenerHandle TriggeredDocumentStore::listen(const CallerContext &caller, const Query &query, QueryListener listener)
{
    return _inner.listen(caller, query, std::move(listener));
}

} // namespace veltrana::backend
