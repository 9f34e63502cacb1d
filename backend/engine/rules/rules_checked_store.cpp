#include "backend/engine/rules/rules_checked_store.h"

#include "backend/engine/rules/access_rules.h"

#include <map>

namespace veltrana::backend {

RulesCheckedDocumentStore::RulesCheckedDocumentStore(DocumentStore &inner)
    : _inner(inner)
{
}

DocumentResult RulesCheckedDocumentStore::get(const CallerContext &caller, const DocumentPath &path)
{
    access_rules::require(access_rules::canReadDocument(caller, path));
    return _inner.get(caller, path);
}

QueryResult RulesCheckedDocumentStore::run(const CallerContext &caller, const Query &query)
{
    access_rules::require(access_rules::canRunQuery(caller, query));
    return _inner.run(caller, query);
}

Timestamp RulesCheckedDocumentStore::commit(const CallerContext &caller,
                                            const std::vector<Write> &writes)
{
    if (!caller.privileged) {
        validateBatch(writes);
        // Documents as the batch leaves them so far, to check each write against the
        // state it will really meet. Server timestamps are estimated with the current time;
        // no rule depends on their value.
        std::map<DocumentPath, std::optional<Map>> state;
        const Timestamp estimate = Timestamp::now();
        for (const auto &write : writes) {
            auto it = state.find(write.path);
            if (it == state.end()) {
                auto current = _inner.get(CallerContext::system(), write.path).document;
                it = state.emplace(write.path,
                                   current ? std::optional<Map>(current->data) : std::nullopt)
                         .first;
            }
            std::optional<Map> after = applyWrite(write, it->second, estimate);
            access_rules::require(
                access_rules::canWriteDocument(caller, write.path, it->second, after));
            it->second = std::move(after);
        }
    }
    return _inner.commit(caller, writes);
}

ListenerHandle RulesCheckedDocumentStore::listen(const CallerContext &caller,
                                                 const DocumentPath &path,
                                                 DocumentListener listener)
{
    access_rules::require(access_rules::canReadDocument(caller, path));
    return _inner.listen(caller, path, std::move(listener));
}

ListenerHandle RulesCheckedDocumentStore::listen(const CallerContext &caller, const Query &query,
                                                 QueryListener listener)
{
    access_rules::require(access_rules::canRunQuery(caller, query));
    return _inner.listen(caller, query, std::move(listener));
}

} // namespace veltrana::backend
