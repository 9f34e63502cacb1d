#include "backend/server/listen_hub.h"

#include "backend/common/json_codec.h"

#include <vector>

namespace veltrana::backend {

struct ListenHub::Group
{
    std::string target;
    bool isQuery = false;
    std::function<RuleDecision(const CallerContext &, const RuleReader &)> allowed;
    ListenerHandle handle;
    std::vector<Key> members; // in joining order
    bool haveResult = false;
    std::vector<Document> documents;        // query groups
    DocumentResult documentResult;          // document groups
    Timestamp readTime;
    std::shared_ptr<const std::string> full; // the current whole result, made when needed
};

ListenHub::ListenHub(DocumentStore &store, std::size_t maxResultText) : _store(store), _maxResultText(maxResultText) {}

ListenHub::~ListenHub()
{
    for (auto &[id, group] : _groups)
        group->handle.cancel();
}

ListenHub::Key ListenHub::addQuery(const Query &query, Member &member, std::int64_t listenId)
{
    // Appended rather than prefixed: "q" + text makes g++ 12 at -O3 warn of a memcpy bound
    // it cannot rule out.
    std::string target = "q";
    target += toJsonText(wire::encodeQuery(query));
    if (auto it = _groupByTarget.find(target); it != _groupByTarget.end())
        return _join(it->second, member, listenId);
    const std::uint64_t id = _nextGroup++;
    auto group = std::make_unique<Group>();
    group->target = target;
    group->isQuery = true;
    group->allowed = [query](const CallerContext &caller, const RuleReader &reader) {
        return access_rules::canRunQuery(caller, query, reader);
    };
    group->handle = _store.listen(CallerContext::system(), query,
                                  QueryListener{[this, id](QueryResult result) { _queryResult(id, std::move(result)); },
                                                [this, id](std::exception_ptr error) { _failed(id, error); }});
    _groups.emplace(id, std::move(group));
    _groupByTarget.emplace(std::move(target), id);
    return _join(id, member, listenId);
}

ListenHub::Key ListenHub::addDocument(const DocumentPath &path, Member &member, std::int64_t listenId)
{
    std::string target = "d" + path.toString();
    if (auto it = _groupByTarget.find(target); it != _groupByTarget.end())
        return _join(it->second, member, listenId);
    const std::uint64_t id = _nextGroup++;
    auto group = std::make_unique<Group>();
    group->target = target;
    group->allowed = [path](const CallerContext &caller, const RuleReader &reader) {
        return access_rules::canReadDocument(caller, path, reader);
    };
    group->handle = _store.listen(
        CallerContext::system(), path,
        DocumentListener{[this, id](const DocumentResult &result) { _documentResult(id, result); },
                         [this, id](std::exception_ptr error) { _failed(id, error); }});
    _groups.emplace(id, std::move(group));
    _groupByTarget.emplace(std::move(target), id);
    return _join(id, member, listenId);
}

ListenHub::Key ListenHub::_join(std::uint64_t group, Member &member, std::int64_t listenId)
{
    const Key key = _nextKey++;
    _memberships.emplace(key, Membership{&member, listenId, group, false, false});
    _groups.at(group)->members.push_back(key);
    return key;
}

void ListenHub::remove(Key key)
{
    auto it = _memberships.find(key);
    if (it == _memberships.end())
        return;
    const std::uint64_t groupId = it->second.group;
    _memberships.erase(it);
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    Group &group = *found->second;
    std::erase(group.members, key);
    if (group.members.empty()) {
        group.handle.cancel();
        _groupByTarget.erase(group.target);
        _groups.erase(found);
    }
}

std::shared_ptr<const std::string> ListenHub::_fullBody(std::uint64_t groupId, Group &group)
{
    if (group.full)
        return group.full;
    ++_encoded;
    if (!group.isQuery) {
        group.full = std::make_shared<const std::string>(wire::encodeDocumentResultText(group.documentResult));
        return group.full;
    }
    QueryResult whole;
    whole.documents = group.documents;
    whole.readTime = group.readTime;
    whole.changes.reserve(group.documents.size());
    for (const auto &document : group.documents)
        whole.changes.push_back(DocumentChange{DocumentChange::Type::Added, document});
    try {
        group.full = std::make_shared<const std::string>(wire::encodeQueryResultText(whole, _maxResultText));
    } catch (const BackendError &) {
        _failed(groupId, std::current_exception());
        return nullptr;
    }
    return group.full;
}

void ListenHub::_send(Membership &membership, const std::shared_ptr<const std::string> &body, SendBatch &batch)
{
    membership.member->deliver(
        OutFrame{wire::kListenResultLead, wire::listenResultHead(membership.listenId), body, wire::kListenResultTail},
        batch);
}

void ListenHub::resync(Key key)
{
    auto it = _memberships.find(key);
    if (it == _memberships.end())
        return;
    Membership &membership = it->second;
    const std::uint64_t groupId = membership.group;
    Group &group = *_groups.at(groupId);
    if (!group.haveResult)
        return; // the group's first result goes to every member when it comes
    if (membership.sentFirst && !membership.stale)
        return; // up to date
    if (!membership.member->canDeliver()) {
        membership.stale = true;
        return;
    }
    if (!_stillAllowed(group, key, StoreRuleReader(_store))) {
        _dropIfEmpty(groupId);
        return;
    }
    const auto body = _fullBody(groupId, group);
    if (!body)
        return;
    membership.stale = false;
    membership.sentFirst = true;
    SendBatch batch;
    _send(membership, body, batch);
}

template <typename Update>
void ListenHub::_deliver(std::uint64_t groupId, Group &group, const Update &update)
{
    SendBatch batch;
    const StoreRuleReader reader(_store); // documents the rules read, read once for all
    LastDecision last;
    const std::vector<Key> members = group.members; // a delivery may end memberships
    for (const Key key : members) {
        auto it = _memberships.find(key);
        if (it == _memberships.end())
            continue;
        Membership &membership = it->second;
        if (membership.stale)
            continue;
        if (!membership.member->canDeliver()) {
            membership.stale = true;
            continue;
        }
        if (!_stillAllowed(group, key, reader, &last))
            continue;
        // The first result is whole; after it, what update() makes. A failed whole result
        // has ended the group: nothing is left to deliver.
        const std::shared_ptr<const std::string> body = membership.sentFirst ? update() : _fullBody(groupId, group);
        if (!body)
            return;
        membership.sentFirst = true;
        _send(membership, body, batch);
    }
    _dropIfEmpty(groupId);
}

void ListenHub::_queryResult(std::uint64_t groupId, QueryResult result)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    Group &group = *found->second;
    group.haveResult = true;
    group.documents = std::move(result.documents);
    group.readTime = result.readTime;
    group.full.reset();
    // A member that has its first result gets only the changes, encoded once for all.
    std::shared_ptr<const std::string> delta;
    _deliver(groupId, group, [&]() -> const std::shared_ptr<const std::string> & {
        if (!delta) {
            ++_encoded;
            delta = std::make_shared<const std::string>(
                wire::encodeQueryDeltaText(group.documents, result.changes, result.readTime));
        }
        return delta;
    });
}

void ListenHub::_documentResult(std::uint64_t groupId, const DocumentResult &result)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    Group &group = *found->second;
    group.haveResult = true;
    group.documentResult = result;
    group.readTime = result.readTime;
    group.full.reset();
    // A document's result is always whole.
    _deliver(groupId, group, [&] { return _fullBody(groupId, group); });
}

void ListenHub::_dropIfEmpty(std::uint64_t groupId)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end() || !found->second->members.empty())
        return;
    found->second->handle.cancel();
    _groupByTarget.erase(found->second->target);
    _groups.erase(found);
}

namespace {

bool sameCaller(const CallerContext &a, const CallerContext &b)
{
    return &a == &b
        || (a.uid == b.uid && a.privileged == b.privileged && a.emailVerified == b.emailVerified && a.email == b.email
            && a.claims == b.claims);
}

} // namespace

bool ListenHub::_stillAllowed(Group &group, Key key, const RuleReader &reader, LastDecision *last)
{
    Membership &membership = _memberships.at(key);
    const CallerContext &caller = membership.member->listenerCaller();
    // The rules answer the same caller alike over the same documents.
    RuleDecision decision;
    if (last && last->caller && _memberships.contains(last->key) && sameCaller(*last->caller, caller)) {
        decision = last->decision;
    } else {
        decision = group.allowed(caller, reader);
        if (last)
            *last = LastDecision{key, &caller, decision};
    }
    if (decision.allowed)
        return true;
    const Membership ended = membership;
    _memberships.erase(key);
    std::erase(group.members, key);
    ended.member->listenFailed(ended.listenId, BackendError(ErrorCode::PermissionDenied, decision.reason));
    // The group itself goes when its last member has (it may be the one being delivered).
    return false;
}

void ListenHub::_failed(std::uint64_t groupId, std::exception_ptr error)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    BackendError failure(ErrorCode::Internal, "The listener failed");
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        failure = e;
    } catch (...) {
    }
    std::unique_ptr<Group> group = std::move(found->second);
    _groups.erase(found);
    _groupByTarget.erase(group->target);
    for (const Key key : group->members) {
        auto it = _memberships.find(key);
        if (it == _memberships.end())
            continue;
        const Membership membership = it->second;
        _memberships.erase(it);
        membership.member->listenFailed(membership.listenId, failure);
    }
}

} // namespace veltrana::backend
