#pragma once

// The backend's own reactions to writes, run inside the commit that causes them.
//
// TriggeredDocumentStore wraps the store every writer goes through (clients behind the
// access rules, functions, jobs). Inside the commit, before the batch is applied (see
// CommitHook: what a hook reads is still so when the batch is stored, whichever backend
// process commits next), each registered hook sees it
// and may change its writes (replace a field the client may not choose, such as a message's
// audience) or add writes (a conversation's summary, a job for work too large for one
// batch); the batch is then committed as one, so what a hook adds is never lost on its own
// and never half-applied. Work that cannot be done inside the batch goes into the JobQueue
// (job_queue.h) through BatchEditor::enqueueJob, whose job document is part of the batch.
//
// Hooks run on the store's thread, in registration order, once per commit (but not for a
// batch of the job queue's own bookkeeping); they must not commit themselves. A hook that throws refuses the whole batch (BackendError reaches the
// writer unchanged). Writes added by hooks are the server's: they are not checked by the
// access rules, and a batch may grow up to kMaxServerBatchWrites with them.
//
// Reads, queries and listeners pass through unchanged. Thread rules: those of the inner
// store, which must outlive this one.

#include "backend/engine/document_store.h"
#include "backend/engine/path_keyed.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrana::backend {

class JobQueue;

// What a job asks for; see JobQueue.
struct JobSpec
{
    std::string kind;
    Map payload;
    // When to run it (absent: at once). A job that must not run twice for one subject can
    // name its id: a later job with the same id replaces the earlier one.
    std::optional<Timestamp> runAt;
    std::optional<std::string> id;
};

class BatchEditor
{
public:
    const CallerContext &caller() const { return _caller; }
    // The batch as it stands: the writer's writes, then those hooks added.
    const std::vector<Write> &writes() const { return _writes; }
    std::size_t size() const { return _writes.size(); }
    // The writer's writes are [0, writerCount()).
    std::size_t writerCount() const { return _writerCount; }
    // A write to change in place. What after() found is forgotten here: change the write
    // before asking after() again, and take it again (not a reference kept from before)
    // to change it once more.
    Write &write(std::size_t index)
    {
        ++_writesVersion;
        return _writes.at(index);
    }
    void add(Write write)
    {
        ++_writesVersion;
        _writes.push_back(std::move(write));
    }
    void enqueueJob(JobSpec job);

    // A document as stored before the batch, and as the batch (as it stands) leaves it.
    // Several hooks ask after() for the same documents: the answer is kept until the
    // writes change.
    std::optional<Map> before(const DocumentPath &path) const;
    std::optional<Map> after(const DocumentPath &path) const;
    // The commit time (the value server timestamps will get).
    Timestamp time() const { return _time; }

private:
    friend class TriggeredDocumentStore;
    BatchEditor(DocumentStore &store, const CallerContext &caller, std::vector<Write> writes, Timestamp time);

    DocumentStore &_store;
    const CallerContext &_caller;
    std::vector<Write> _writes;
    std::size_t _writerCount;
    Timestamp _time;
    bool _jobsAdded = false;
    // What was read of a document: as stored, and as the writes left it at `afterVersion`.
    struct Read
    {
        std::optional<Map> before;
        std::optional<Map> after;
        std::uint64_t afterVersion = 0; // 0: not worked out yet
    };
    Read &_read(const DocumentPath &path) const;

    std::uint64_t _writesVersion = 1; // grows with every change of the writes
    mutable PathKeyed<Read> _reads;
};

using BatchHook = std::function<void(BatchEditor &batch)>;

class TriggeredDocumentStore final : public DocumentStore
{
public:
    // `inner` must outlive this object.
    explicit TriggeredDocumentStore(DocumentStore &inner);

    void addHook(std::string name, BatchHook hook);
    // The queue told after a commit that added jobs; set once at start.
    void setJobQueue(JobQueue *jobs) { _jobs = jobs; }
    DocumentStore &inner() { return _inner; }

    DocumentResult get(const CallerContext &caller, const DocumentPath &path) override;
    QueryResult run(const CallerContext &caller, const Query &query) override;
    std::int64_t collectionBytes(const CollectionPath &collection) override { return _inner.collectionBytes(collection); }
    Timestamp commit(const CallerContext &caller, const std::vector<Write> &writes) override;
    Timestamp commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                         const CommitHook &hook) override;
    // The hooks of each batch run inside the group, on what the batches before it left; a
    // hook that throws refuses its batch alone.
    std::vector<GroupedBatchResult> commitGroup(std::vector<GroupedBatch> batches) override;
    ListenerHandle listen(const CallerContext &caller, const DocumentPath &path, DocumentListener listener) override;
    ListenerHandle listen(const CallerContext &caller, const Query &query, QueryListener listener) override;
    ListenerHandle watchWrites(WriteWatcher watcher) override;

private:
    // Whether the registered hooks have anything to see in the batch.
    bool _concernsHooks(const std::vector<Write> &writes) const;
    // Runs the hooks on a batch inside its commit (commitWith) or inside the group
    // (commitGroup), after `given`; sets *jobsAdded when they added jobs. The hook of a commit
    // refers to its caller, who outlives it; that of a group keeps a copy (`keepCaller`).
    CommitHook _triggering(const CallerContext &caller, CommitHook given, std::shared_ptr<bool> jobsAdded,
                           bool keepCaller);

    DocumentStore &_inner;
    std::vector<std::pair<std::string, BatchHook>> _hooks;
    JobQueue *_jobs = nullptr;
};

} // namespace veltrana::backend
