#pragma once

// Gathers the commits that reach the engine in one turn of its event loop and commits them
// as one group (DocumentStore::commitGroup): SQLite then writes them in one transaction, one
// savepoint per commit, which is what makes many small commits (message sends) cheap. Each
// commit keeps its own result: committed at its own time, or refused with its own error,
// nothing of it written, the others unaffected.
//
// A group holds at most kMaxGroup commits: the one that fills it flushes it at once.
//
// Order: the group commits in the order the commits were added. Whoever reads the documents
// flushes first (flush() before any other request is handled), so a reader sees every commit
// that came before it; the engine queue flushes at the end of each turn, so a commit waits
// for no later event.
//
// Thread rules: the engine thread only.

#include "backend/engine/document_store.h"

#include <exception>
#include <functional>
#include <vector>

namespace veltrana::backend {

class CommitGrouper
{
public:
    // Called with the commit time, or with the error (commitTime then unset).
    using Done = std::function<void(const Timestamp &commitTime, std::exception_ptr error)>;

    static constexpr std::size_t kMaxGroup = 64;

    explicit CommitGrouper(DocumentStore &store) : _store(store) {}
    CommitGrouper(const CommitGrouper &) = delete;
    CommitGrouper &operator=(const CommitGrouper &) = delete;

    // Queues a commit; `done` runs when the group is committed.
    void add(CallerContext caller, std::vector<Write> writes, Done done);
    // Commits what is queued, then runs each commit's `done` in order. Commits added by a
    // `done` go into the next group.
    void flush();
    bool empty() const { return _pending.empty(); }

private:
    DocumentStore &_store;
    std::vector<GroupedBatch> _pending;
    std::vector<Done> _done;
    std::vector<GroupedBatchResult> _results; // room for a group's results, between groups
};

} // namespace veltrana::backend
