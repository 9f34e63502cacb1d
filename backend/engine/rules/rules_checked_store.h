#pragma once

// A DocumentStore that checks every call against the access rules before handing it to
// the store it wraps. Client-facing paths (the in-process Database and the server's
// front) go through it with the caller the verified token named; server-side code may
// use the inner store directly or pass a privileged caller.
//
// A refused call throws BackendError "permission-denied" and changes nothing (so does a write
// that cannot apply, for a caller who may not read its document: not-found, already-exists
// and the size of a document stay hidden from those who may not see it); a batch
// is checked whole inside its commit (each write against the document as the stored state
// and the earlier writes of the batch leave it, with the rules' reads seeing the store the
// commit meets), so no other process changes anything in between. A listener's results are
// checked again before each delivery; once refused, the listener gets "permission-denied"
// and nothing more. Thread rules: those of the wrapped store, which must outlive every
// listener opened through this one.

#include "backend/engine/document_store.h"

#include <cstdint>
#include <limits>

namespace veltrana::backend {

class RulesCheckedDocumentStore final : public DocumentStore
{
public:
    // `inner` must outlive this object. A client batch that would leave the places its
    // account fills as it likes (access_rules::accountCollections, its user document)
    // taking more than maxAccountBytes in all, as stored, is refused with
    // "resource-exhausted" (one that shrinks them or keeps their size passes).
    explicit RulesCheckedDocumentStore(DocumentStore &inner,
                                       std::int64_t maxAccountBytes = std::numeric_limits<std::int64_t>::max());

    DocumentResult get(const CallerContext &caller, const DocumentPath &path) override;
    QueryResult run(const CallerContext &caller, const Query &query) override;
    Timestamp commit(const CallerContext &caller, const std::vector<Write> &writes) override;
    Timestamp commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                         const CommitHook &hook) override;
    // Each client batch is checked inside the group against what the earlier ones left; a
    // refused batch fails alone with "permission-denied".
    std::vector<GroupedBatchResult> commitGroup(std::vector<GroupedBatch> batches) override;
    ListenerHandle listen(const CallerContext &caller, const DocumentPath &path,
                          DocumentListener listener) override;
    ListenerHandle listen(const CallerContext &caller, const Query &query,
                          QueryListener listener) override;

private:
    // The check of a client batch, run inside its commit (commitWith) or inside the group
    // (commitGroup): throws "permission-denied" unless every write is allowed, then passes
    // the batch on to `then`. The hook of a commit refers to its caller, who outlives it;
    // that of a group keeps a copy (`keepCaller`).
    CommitHook _checking(const CallerContext &caller, CommitHook then, bool keepCaller);

    // Throws when the batch's steps (each document before and after a write) grow the
    // caller's own places past maxAccountBytes.
    void _checkAccountBytes(const CallerContext &caller, const std::vector<Write> &batch,
                            const std::vector<std::pair<std::optional<Map>, std::optional<Map>>> &steps);

    DocumentStore &_inner;
    std::int64_t _maxAccountBytes;
};

} // namespace veltrana::backend
