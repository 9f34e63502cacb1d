#include "backend/engine/rules/rules_checked_store.h"

#include "backend/engine/rules/access_rules.h"

#include <map>
#include <memory>

namespace veltrana::backend {

namespace {

std::exception_ptr refusal(const RuleDecision &decision)
{
    try {
        access_rules::require(decision);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

} // namespace

RulesCheckedDocumentStore::RulesCheckedDocumentStore(DocumentStore &inner)
    : _inner(inner)
{
}

DocumentResult RulesCheckedDocumentStore::get(const CallerContext &caller, const DocumentPath &path)
{
    access_rules::require(access_rules::canReadDocument(caller, path, StoreRuleReader(_inner)));
    return _inner.get(caller, path);
}

QueryResult RulesCheckedDocumentStore::run(const CallerContext &caller, const Query &query)
{
    access_rules::require(access_rules::canRunQuery(caller, query, StoreRuleReader(_inner)));
    return _inner.run(caller, query);
}

void RulesCheckedDocumentStore::_check(const CallerContext &caller, const std::vector<Write> &writes)
{
    if (caller.privileged)
        return;
    validateBatch(writes);
    // Each write is checked against the state it will really meet (the document as the
    // earlier writes of the batch leave it); rules may also look at the state the whole
    // batch leaves. Server timestamps are estimated with the current time; a rule may
    // compare a field with that estimate (the reader's requestTime) to tell a server
    // timestamp from a value the client chose.
    const Timestamp estimate = Timestamp::now();
    std::map<DocumentPath, std::optional<Map>> after;
    std::vector<std::pair<std::optional<Map>, std::optional<Map>>> steps;
    steps.reserve(writes.size());
    for (const auto &write : writes) {
        auto it = after.find(write.path);
        if (it == after.end()) {
            auto current = _inner.get(CallerContext::system(), write.path).document;
            it = after.emplace(write.path, current ? std::optional<Map>(current->data) : std::nullopt).first;
        }
        std::optional<Map> next = applyWrite(write, it->second, estimate);
        steps.emplace_back(it->second, next);
        it->second = std::move(next);
    }
    const BatchRuleReader reader(_inner, after, estimate);
    for (std::size_t i = 0; i < writes.size(); ++i)
        access_rules::require(
            access_rules::canWriteDocument(caller, writes[i].path, steps[i].first, steps[i].second, reader));
}

Timestamp RulesCheckedDocumentStore::commit(const CallerContext &caller, const std::vector<Write> &writes)
{
    _check(caller, writes);
    return _inner.commit(caller, writes);
}

// Each batch is checked inside the group, against what the batches before it left.
std::vector<GroupedBatchResult> RulesCheckedDocumentStore::commitGroup(std::vector<GroupedBatch> batches)
{
    for (auto &batch : batches) {
        if (batch.caller.privileged)
            continue;
        batch.prepare = [this, next = std::move(batch.prepare)](GroupedBatch &b) {
            _check(b.caller, b.writes);
            if (next)
                next(b);
        };
    }
    return _inner.commitGroup(std::move(batches));
}

// Access may end while a listener runs (a member removed from a workspace): every result is
// checked again before it is delivered, and the first refused one ends the listening with
// "permission-denied" instead.
ListenerHandle RulesCheckedDocumentStore::listen(const CallerContext &caller, const DocumentPath &path,
                                                 DocumentListener listener)
{
    access_rules::require(access_rules::canReadDocument(caller, path, StoreRuleReader(_inner)));
    if (caller.privileged)
        return _inner.listen(caller, path, std::move(listener));
    auto ended = std::make_shared<bool>(false);
    DocumentListener checked;
    checked.onResult = [inner = &_inner, caller, path, ended, listener](const DocumentResult &result) {
        if (*ended)
            return;
        if (auto error = refusal(access_rules::canReadDocument(caller, path, StoreRuleReader(*inner)))) {
            *ended = true;
            listener.onError(error);
            return;
        }
        listener.onResult(result);
    };
    checked.onError = [ended, listener](std::exception_ptr error) {
        if (!*ended)
            listener.onError(std::move(error));
    };
    return _inner.listen(caller, path, std::move(checked));
}

ListenerHandle RulesCheckedDocumentStore::listen(const CallerContext &caller, const Query &query,
                                                 QueryListener listener)
{
    access_rules::require(access_rules::canRunQuery(caller, query, StoreRuleReader(_inner)));
    if (caller.privileged)
        return _inner.listen(caller, query, std::move(listener));
    auto ended = std::make_shared<bool>(false);
    QueryListener checked;
    checked.onResult = [inner = &_inner, caller, query, ended, listener](const QueryResult &result) {
        if (*ended)
            return;
        if (auto error = refusal(access_rules::canRunQuery(caller, query, StoreRuleReader(*inner)))) {
            *ended = true;
            listener.onError(error);
            return;
        }
        listener.onResult(result);
    };
    checked.onError = [ended, listener](std::exception_ptr error) {
        if (!*ended)
            listener.onError(std::move(error));
    };
    return _inner.listen(caller, query, std::move(checked));
}

} // namespace veltrana::backend
