/*
 * Gives the store's base class its fallback behaviour, built on the virtual run() and commitWith()
 * that each engine supplies.
 */
#include "backend/engine/document_store.h"

#include "backend/engine/binary_codec.h"

namespace veltrana::backend {

std::int64_t DocumentStore::collectionBytes(const CollectionPath &collection)
{
    std::int64_t bytes = 0;
    for (const auto &document : run(CallerContext::system(), Query::collection(collection)).documents)
        bytes += std::int64_t(encodedDocumentSize(document.data) + document.path.toString().size());
    return bytes;
}

std::vector<GroupedBatchResult> DocumentStore::commitGroup(std::vector<GroupedBatch> batches)
{
    std::vector<GroupedBatchResult> results(batches.size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
        try {
            results[i].commitTime = commitWith(batches[i].caller, batches[i].writes, batches[i].prepare);
        } catch (...) {
            // Kept instead of thrown, so that the batches after a failed one still run.
            results[i].error = std::current_exception();
        }
    }
    return results;
}

ListenerHandle DocumentStore::watchWrites(WriteWatcher)
{
    // The empty handle tells the caller that nothing is being watched.
    return {};
}

} // namespace veltrana::backend
