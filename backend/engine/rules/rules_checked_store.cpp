#include "backend/engine/rules/rules_checked_store.h"

#include "backend/common/errors.h"
#include "backend/engine/binary_codec.h"
#include "backend/engine/rules/access_rules.h"

#include <memory>
#include <utility>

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

RulesCheckedDocumentStore::RulesCheckedDocumentStore(DocumentStore &inner, std::int64_t maxAccountBytes)
    : _inner(inner)
    , _maxAccountBytes(maxAccountBytes)
{
}

void RulesCheckedDocumentStore::_checkAccountBytes(
    const CallerContext &caller, const std::vector<Write> &batch,
    const std::vector<std::pair<std::optional<Map>, std::optional<Map>>> &steps)
{
    const auto stored = [](const DocumentPath &path, const std::optional<Map> &data) {
        return data ? std::int64_t(encodedDocumentSize(*data) + path.toString().size()) : std::int64_t{0};
    };
    std::int64_t growth = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (access_rules::isAccountPlace(caller.uid, batch[i].path))
            growth += stored(batch[i].path, steps[i].second) - stored(batch[i].path, steps[i].first);
    }
    if (growth <= 0)
        return; // what shrinks or keeps its size always passes
    // What the places take as the commit meets them, before this batch.
    const DocumentPath user = DocumentPath::fromSegments({"users", caller.uid});
    std::int64_t total = growth + stored(user, [&]() -> std::optional<Map> {
        auto current = _inner.get(CallerContext::system(), user).document;
        return current ? std::optional<Map>(std::move(current->data)) : std::nullopt;
    }());
    for (const auto &collection : access_rules::accountCollections(caller.uid))
        total += _inner.collectionBytes(collection);
    if (total > _maxAccountBytes)
        throw BackendError(ErrorCode::ResourceExhausted,
                           "Your own documents (preferences and the like) would take " + std::to_string(total)
                               + " bytes, more than the " + std::to_string(_maxAccountBytes)
                               + " an account may keep; remove some first");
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

CommitHook RulesCheckedDocumentStore::_checking(const CallerContext &caller, CommitHook then, bool keepCaller)
{
    // Inside the commit, before anything else sees the batch: each write is checked against
    // the state it will really meet (the stored document as the earlier writes of the batch
    // leave it); the rules' reads see the store as the commit meets it, and getAfter() what
    // the whole batch leaves. The reader's request time is the commit time, the value of
    // every server timestamp of the batch, so a rule can tell one from a value the client
    // chose. A write that cannot apply (nothing to update, a document that exists already,
    // a result over the limits) fails as "permission-denied" for a caller who may not read
    // its document: a refusal tells nothing of a document one may not see.
    auto kept = keepCaller ? std::make_shared<const CallerContext>(caller) : nullptr;
    const CallerContext *who = kept ? kept.get() : &caller;
    return [this, who, kept = std::move(kept), then = std::move(then)](const std::vector<Write> &batch,
                                                                       Timestamp commitTime) {
        const CallerContext &caller = *who;
        PathKeyed<std::optional<Map>> after;
        std::vector<std::pair<std::optional<Map>, std::optional<Map>>> steps;
        steps.reserve(batch.size());
        for (const auto &write : batch) {
            std::optional<Map> *state = after.find(write.path);
            if (!state) {
                auto current = _inner.get(ruleReadsCaller(), write.path).document;
                state = &after.add(write.path, current ? std::optional<Map>(std::move(current->data)) : std::nullopt);
            }
            std::optional<Map> next;
            try {
                next = applyWrite(write, *state, commitTime);
            } catch (const BackendError &) {
                // A missing document to update, one that exists already, a result over the
                // size limit: a caller who may not read the document learns none of that.
                access_rules::require(access_rules::canReadDocument(caller, write.path, StoreRuleReader(_inner)));
                throw;
            }
            steps.emplace_back(*state, next);
            *state = std::move(next);
        }
        const BatchRuleReader reader(_inner, after, commitTime);
        for (std::size_t i = 0; i < batch.size(); ++i)
            access_rules::require(
                access_rules::canWriteDocument(caller, batch[i].path, steps[i].first, steps[i].second, reader));
        _checkAccountBytes(caller, batch, steps);
        return then ? then(batch, commitTime) : batch;
    };
}

Timestamp RulesCheckedDocumentStore::commit(const CallerContext &caller, const std::vector<Write> &writes)
{
    return commitWith(caller, writes, {});
}

Timestamp RulesCheckedDocumentStore::commitWith(const CallerContext &caller, const std::vector<Write> &writes,
                                                const CommitHook &hook)
{
    if (caller.privileged)
        return _inner.commitWith(caller, writes, hook);
    return _inner.commitWith(caller, writes, _checking(caller, hook, false));
}

// Each batch is checked inside the group, against what the batches before it left.
std::vector<GroupedBatchResult> RulesCheckedDocumentStore::commitGroup(std::vector<GroupedBatch> batches)
{
    for (auto &batch : batches) {
        if (!batch.caller.privileged)
            batch.prepare = _checking(batch.caller, std::move(batch.prepare), true);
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
    checked.onRead = std::exchange(listener.onRead, nullptr);
    checked.onResult = [inner = &_inner, caller, query, ended, listener](QueryResult result) {
        if (*ended)
            return;
        if (auto error = refusal(access_rules::canRunQuery(caller, query, StoreRuleReader(*inner)))) {
            *ended = true;
            listener.onError(error);
            return;
        }
        listener.onResult(std::move(result));
    };
    checked.onError = [ended, listener](std::exception_ptr error) {
        if (!*ended)
            listener.onError(std::move(error));
    };
    return _inner.listen(caller, query, std::move(checked));
}

} // namespace veltrana::backend
