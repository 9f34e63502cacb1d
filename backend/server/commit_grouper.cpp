/*
 * Keeps each commit's batch and callback at the same index of two queues, so that results can be
 * matched to callbacks by position. A flush takes both queues, has the store commit the batches,
 * then answers the callbacks in order. An exception from the store becomes the error of every
 * callback in that flush.
 */
#include "backend/server/commit_grouper.h"

#include "backend/common/errors.h"
#include "backend/common/kept_buffer.h"

#include <spdlog/spdlog.h>

#include <utility>

namespace veltrana::backend {

void CommitGrouper::add(CallerContext caller, std::vector<Write> writes, Done done)
{
    _pending.push_back(GroupedBatch{std::move(caller), std::move(writes), {}});
    _done.push_back(std::move(done));
    if (_pending.size() >= kMaxGroup)
        flush();
}

void CommitGrouper::flush()
{
    if (_pending.empty())
        return;
    // Emptied before any callback runs, so an add() from a callback cannot disturb the vectors
    // being looped over.
    auto batches = std::exchange(_pending, {});
    auto done = std::exchange(_done, {});
    KeptBuffer results(_results, kMaxGroup);
    std::exception_ptr failure;
    try {
        if (batches.size() == 1) {
            // Alone: a plain commit does the same with less bookkeeping.
            results->push_back(
                GroupedBatchResult{_store.commit(batches.front().caller, batches.front().writes), nullptr});
        } else {
            *results = _store.commitGroup(std::move(batches));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::size_t i = 0; i < done.size(); ++i) {
        std::exception_ptr error = failure;
        // With 3 commits and 2 results, the third gets this error instead of a read past the end.
        if (!error && i >= results->size())
            error = std::make_exception_ptr(BackendError(ErrorCode::Internal, "The commit got no result"));
        if (!error)
            error = (*results)[i].error;
        // Caught per callback, so the later commits still get their answers.
        try {
            done[i](error ? Timestamp{} : (*results)[i].commitTime, error);
        } catch (const std::exception &e) {
            spdlog::error("answering a commit failed: {}", e.what());
        }
    }
    // The queues' room serves the next group, unless a `done` has started new queues.
    if (_pending.capacity() == 0) {
        batches.clear();
        _pending = std::move(batches);
    }
    if (_done.capacity() == 0) {
        // clear() destroys the callbacks but keeps the capacity.
        done.clear();
        _done = std::move(done);
    }
}

} // namespace veltrana::backend
