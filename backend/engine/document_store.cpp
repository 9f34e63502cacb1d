#include "backend/engine/document_store.h"

namespace veltrana::backend {

std::vector<GroupedBatchResult> DocumentStore::commitGroup(std::vector<GroupedBatch> batches)
{
    std::vector<GroupedBatchResult> results(batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        try {
            results[i].commitTime = commitWith(batches[i].caller, batches[i].writes, batches[i].prepare);
        } catch (...) {
            results[i].error = std::current_exception();
        }
    }
    return results;
}

} // namespace veltrana::backend
