#include "backend/engine/rules/rule_reader.h"

#include "backend/engine/document_store.h"

namespace veltrana::backend {

StoreRuleReader::StoreRuleReader(DocumentStore &store)
    : _store(store)
{
}

std::optional<Map> StoreRuleReader::get(const DocumentPath &path) const
{
    auto it = _cache.find(path);
    if (it == _cache.end()) {
        auto document = _store.get(CallerContext::system(), path).document;
        it = _cache.emplace(path, document ? std::optional<Map>(std::move(document->data)) : std::nullopt).first;
    }
    return it->second;
}

BatchRuleReader::BatchRuleReader(DocumentStore &store, const std::map<DocumentPath, std::optional<Map>> &after,
                                 std::optional<Timestamp> requestTime)
    : StoreRuleReader(store)
    , _after(after)
    , _requestTime(requestTime)
{
}

std::optional<Map> BatchRuleReader::getAfter(const DocumentPath &path) const
{
    const auto it = _after.find(path);
    return it != _after.end() ? it->second : get(path);
}

} // namespace veltrana::backend
