/*
 * Looks up documents for access rules in the store under the system caller, keeping each answer,
 * with a batch's resulting states laid over them for getAfter().
 */
#include "backend/engine/rules/rule_reader.h"

#include "backend/engine/document_store.h"

namespace veltrana::backend {

const CallerContext &ruleReadsCaller()
{
    static const CallerContext caller = CallerContext::system();
    return caller;
}

StoreRuleReader::StoreRuleReader(DocumentStore &store)
    : _store(store)
{
}

std::optional<Map> StoreRuleReader::get(const DocumentPath &path) const
{
    // A missing document is kept too, as an empty optional, so a repeated lookup skips the store.
    if (const auto *kept = _cache.find(path))
        return *kept;
    auto document = _store.get(ruleReadsCaller(), path).document;
    return _cache.add(path, document ? std::optional<Map>(std::move(document->data)) : std::nullopt);
}

BatchRuleReader::BatchRuleReader(DocumentStore &store, const PathKeyed<std::optional<Map>> &after,
                                 std::optional<Timestamp> requestTime)
    : StoreRuleReader(store)
    , _after(after)
    , _requestTime(requestTime)
{
}

std::optional<Map> BatchRuleReader::getAfter(const DocumentPath &path) const
{
    // A document the batch deletes is found with an empty state; falling back to get() there would
    // bring it back.
    const auto *state = _after.find(path);
    return state ? *state : get(path);
}

} // namespace veltrana::backend
