#include "backend/server/listen_hub.h"

#include "backend/common/json_codec.h"
#include "backend/engine/binary_codec.h"

#include <algorithm>
#include <vector>

namespace veltrana::backend {

namespace {

std::size_t storedBytes(const Document &document)
{
    return encodedDocumentSize(document.data) + document.path.toString().size();
}

// The stored bytes of a query's new result, from those of the last one (`bytes`, of
// `last`'s documents) and the changes between them: only what changed is measured, a document
// that went or changed as the last result held it. Nothing when a change does not fit the last
// result (the caller measures the new one whole then).
std::optional<std::size_t> bytesAfter(std::size_t bytes, const std::vector<Document> &last,
                                      const std::vector<DocumentChange> &changes)
{
    const auto lastOf = [&last](const DocumentPath &path) -> const Document * {
        for (const Document &document : last)
            if (document.path == path)
                return &document;
        return nullptr;
    };
    for (const DocumentChange &change : changes) {
        if (change.type != DocumentChange::Type::Added) {
            const Document *before = lastOf(change.document.path);
            const std::size_t gone = before ? storedBytes(*before) : 0;
            if (!before || gone > bytes)
                return std::nullopt;
            bytes -= gone;
        }
        if (change.type != DocumentChange::Type::Removed)
            bytes += storedBytes(change.document);
    }
    return bytes;
}

} // namespace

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
    std::shared_ptr<const Pieces> full; // the current whole result, made when needed
    std::vector<std::string> ruleReads; // the kept reads its members' rules asked for, by path
    std::vector<const KeptRead *> ruleReadEntries; // the same entries (kept while the group is)
    std::size_t documentBytes = 0; // of its result's documents, as stored
    std::size_t kept = 0; // the bytes charged for it, to the total and to each of `accounts`
    std::unordered_map<std::string, int> accounts; // the accounts listening, with their memberships

    // Changes with every change of a document its rules read, and with every new read: the
    // versions only grow, and a new entry adds one at least.
    std::uint64_t readsStamp() const
    {
        std::uint64_t stamp = 0;
        for (const KeptRead *read : ruleReadEntries)
            stamp += read->version;
        return stamp;
    }

    // What it keeps now: its documents as stored, and its whole result's encoded pieces.
    std::size_t keptNow() const
    {
        std::size_t bytes = documentBytes;
        if (full)
            for (const auto &piece : *full)
                bytes += piece->size();
        return bytes;
    }
};

// What a group's rules read, from the hub's kept reads. One made for a result over a store
// that cannot say what commits change reads every document again (once for all members).
class ListenHub::KeptRuleReader final : public RuleReader
{
public:
    KeptRuleReader(ListenHub &hub, Group &group) : _hub(hub), _group(group)
    {
        if (!_hub._writes.isActive())
            _hub._unknownChanges();
    }
    std::optional<Map> get(const DocumentPath &path) const override { return _hub._keptRead(_group, path); }

private:
    ListenHub &_hub;
    Group &_group;
};

ListenHub::ListenHub(DocumentStore &store, std::size_t maxResultText, std::size_t pieceBytes, ListenKeptBounds kept)
    : _store(store)
    , _maxResultText(maxResultText)
    , _pieceBytes(std::max<std::size_t>(1, pieceBytes))
    , _keptBounds(kept)
    , _writes(store.watchWrites(WriteWatcher{[this](const DocumentPath &path) { _changed(path); },
                                             [this] { _unknownChanges(); }}))
{
}

ListenHub::~ListenHub()
{
    for (auto &[id, group] : _groups)
        group->handle.cancel();
}

std::optional<Map> ListenHub::_keptRead(Group &group, const DocumentPath &path)
{
    const std::string &key = path.toString();
    auto it = _keptReads.find(key);
    if (it == _keptReads.end() || !it->second.current) {
        auto document = _store.get(CallerContext::system(), path).document;
        it = _keptReads.try_emplace(key).first;
        it->second.data = document ? std::optional<Map>(std::move(document->data)) : std::nullopt;
        it->second.current = true;
    }
    if (std::find(group.ruleReads.begin(), group.ruleReads.end(), key) == group.ruleReads.end()) {
        group.ruleReads.push_back(key);
        group.ruleReadEntries.push_back(&it->second);
        ++it->second.groups;
    }
    return it->second.data;
}

void ListenHub::_changed(const DocumentPath &path)
{
    if (auto it = _sizeRefusals.find(path.collectionId()); it != _sizeRefusals.end()) {
        _sizeRefusalCount -= it->second.size();
        _sizeRefusals.erase(it);
    }
    if (auto it = _keptReads.find(path.toString()); it != _keptReads.end()) {
        it->second.current = false;
        it->second.data.reset();
        ++it->second.version;
    }
}

void ListenHub::_unknownChanges()
{
    _sizeRefusals.clear();
    _sizeRefusalCount = 0;
    for (auto &[path, read] : _keptReads) {
        read.current = false;
        read.data.reset();
        ++read.version;
    }
}

void ListenHub::_keepSizeRefusal(const Query &query, const std::string &target, std::exception_ptr error)
{
    if (!_writes.isActive())
        return; // no commit would say when the refusal no longer holds
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &refusal) {
        if (refusal.code() != ErrorCode::ResourceExhausted)
            return;
        if (_sizeRefusalCount >= kMaxSizeRefusals) {
            _sizeRefusals.clear();
            _sizeRefusalCount = 0;
        }
        if (_sizeRefusals[query.collectionId()].insert_or_assign(target, refusal).second)
            ++_sizeRefusalCount;
    } catch (...) {
    }
}

void ListenHub::_endGroup(Group &group)
{
    group.handle.cancel();
    _groupByTarget.erase(group.target);
    for (const std::string &path : group.ruleReads) {
        auto it = _keptReads.find(path);
        if (it != _keptReads.end() && --it->second.groups == 0)
            _keptReads.erase(it);
    }
    group.ruleReads.clear();
    group.ruleReadEntries.clear();
    _keptTotal -= group.kept;
    for (const auto &[uid, memberships] : group.accounts)
        _giveBackKept(uid, group.kept);
    group.accounts.clear();
    group.kept = 0;
}

std::size_t ListenHub::keptBytesOf(const std::string &uid) const
{
    auto it = _keptByAccount.find(uid);
    return it == _keptByAccount.end() ? 0 : it->second;
}

namespace {

BackendError accountKeptOver(std::size_t bound)
{
    return BackendError(ErrorCode::ResourceExhausted,
                        "The listeners of this account keep more than " + std::to_string(bound)
                            + " bytes in the server; end some of them or ask for fewer documents");
}

BackendError totalKeptOver(std::size_t bound)
{
    return BackendError(ErrorCode::ResourceExhausted, "The server's listeners keep more than " + std::to_string(bound)
                                                          + " bytes in all; try again later or ask for fewer documents");
}

} // namespace

void ListenHub::_leaveKept(Group &group, const std::string &uid)
{
    auto it = group.accounts.find(uid);
    if (it == group.accounts.end() || --it->second > 0)
        return;
    group.accounts.erase(it);
    _giveBackKept(uid, group.kept);
}

void ListenHub::_giveBackKept(const std::string &uid, std::size_t bytes)
{
    auto it = _keptByAccount.find(uid);
    if (it != _keptByAccount.end() && (it->second -= bytes) == 0)
        _keptByAccount.erase(it);
}

void ListenHub::_settleKept(std::uint64_t groupId)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    Group &group = *found->second;
    const std::size_t now = group.keptNow();
    _keptTotal = _keptTotal - group.kept + now;
    // Only an account past its bound loses memberships: most results take none there, and
    // the members are not walked then.
    bool anyOver = false;
    for (const auto &[uid, memberships] : group.accounts) {
        std::size_t &account = _keptByAccount[uid];
        account = account - group.kept + now;
        anyOver = anyOver || account > _keptBounds.perAccount;
    }
    group.kept = now;
    if (_keptTotal > _keptBounds.total) {
        _failed(groupId, std::make_exception_ptr(totalKeptOver(_keptBounds.total)));
        return;
    }
    if (!anyOver) {
        _dropIfEmpty(groupId);
        return;
    }
    std::vector<Membership> ended;
    for (const Key key : std::vector<Key>(group.members)) {
        auto it = _memberships.find(key);
        if (it == _memberships.end() || it->second.uid.empty() || keptBytesOf(it->second.uid) <= _keptBounds.perAccount)
            continue;
        ended.push_back(it->second);
        _memberships.erase(it);
        std::erase(group.members, key);
    }
    for (const Membership &membership : ended)
        _leaveKept(group, membership.uid);
    for (const Membership &membership : ended)
        membership.member->listenFailed(membership.listenId, accountKeptOver(_keptBounds.perAccount));
    _dropIfEmpty(groupId);
}

ListenHub::Key ListenHub::addQuery(const Query &query, Member &member, std::int64_t listenId)
{
    // Appended rather than prefixed: "q" + text makes g++ 12 at -O3 warn of a memcpy bound
    // it cannot rule out.
    std::string target = "q";
    target += toJsonText(wire::encodeQuery(query));
    if (auto it = _groupByTarget.find(target); it != _groupByTarget.end())
        return _join(it->second, member, listenId);
    if (auto refused = _sizeRefusals.find(query.collectionId()); refused != _sizeRefusals.end())
        if (auto it = refused->second.find(target); it != refused->second.end())
            throw it->second;
    // The new group's first reading is held to what the account and the server's total have
    // left, so a listen that cannot fit is refused after reading at most that (nothing when
    // nothing is left), with the sentence of the bound that held it.
    const auto [left, overLeft] = _keptLeft(member.listenerCaller().uid);
    if (left == 0)
        throw overLeft;
    const std::int64_t ownBound = query.resultBytesBound().value_or(std::numeric_limits<std::int64_t>::max());
    const bool held = left < std::size_t(std::max<std::int64_t>(ownBound, 0));
    const std::uint64_t id = _nextGroup++;
    auto group = std::make_unique<Group>();
    group->target = target;
    group->isQuery = true;
    group->allowed = [query](const CallerContext &caller, const RuleReader &reader) {
        return access_rules::canRunQuery(caller, query, reader);
    };
    QueryListener listener{[this, id](QueryResult result) { _queryResult(id, std::move(result)); },
                           [this, id, query, target](std::exception_ptr error) {
                               _keepSizeRefusal(query, target, error);
                               _failed(id, error);
                           }};
    // What was read is charged at once (as the documents kept until the result comes), so the
    // next listen of the same turn, read before this one's result is delivered, sees it gone.
    std::size_t read = 0;
    listener.onRead = [&read](const std::vector<Document> &documents) {
        for (const Document &document : documents)
            read += storedBytes(document);
    };
    try {
        group->handle = _store.listen(CallerContext::system(), held ? query.withFirstReadBytesBound(std::int64_t(left)) : query,
                                      std::move(listener));
    } catch (const BackendError &error) {
        // Past what is left rather than past the query's own bound: the query may fit another time.
        if (held && error.code() == ErrorCode::ResourceExhausted)
            throw overLeft;
        _keepSizeRefusal(query, target, std::current_exception());
        throw;
    }
    group->documentBytes = read;
    group->kept = read;
    _keptTotal += read;
    _groups.emplace(id, std::move(group));
    _groupByTarget.emplace(std::move(target), id);
    return _join(id, member, listenId);
}

std::pair<std::size_t, BackendError> ListenHub::_keptLeft(const std::string &uid) const
{
    const std::size_t total = _keptBounds.total - std::min(_keptTotal, _keptBounds.total);
    if (uid.empty())
        return {total, totalKeptOver(_keptBounds.total)};
    const std::size_t account = _keptBounds.perAccount - std::min(keptBytesOf(uid), _keptBounds.perAccount);
    if (account <= total)
        return {account, accountKeptOver(_keptBounds.perAccount)};
    return {total, totalKeptOver(_keptBounds.total)};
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
    Group &joined = *_groups.at(group);
    std::string uid = member.listenerCaller().uid;
    if (!uid.empty()) {
        // An account is charged once for a group, however many of its listeners share it.
        auto [it, first] = joined.accounts.try_emplace(uid, 0);
        if (first) {
            if (keptBytesOf(uid) + joined.kept > _keptBounds.perAccount) {
                joined.accounts.erase(it);
                _dropIfEmpty(group);
                throw accountKeptOver(_keptBounds.perAccount);
            }
            _keptByAccount[uid] += joined.kept;
        }
        ++it->second;
    }
    const Key key = _nextKey++;
    _memberships.emplace(key, Membership{&member, listenId, group, std::move(uid), false, false, nullptr, 0, nullptr, 0, wire::listenResultHead(listenId)});
    joined.members.push_back(key);
    return key;
}

void ListenHub::remove(Key key)
{
    auto it = _memberships.find(key);
    if (it == _memberships.end())
        return;
    const std::uint64_t groupId = it->second.group;
    const std::string uid = std::move(it->second.uid);
    _memberships.erase(it);
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    Group &group = *found->second;
    std::erase(group.members, key);
    _leaveKept(group, uid);
    if (group.members.empty()) {
        _endGroup(group);
        _groups.erase(found);
    }
}

std::shared_ptr<const ListenHub::Pieces> ListenHub::_inPieces(std::vector<std::string> texts) const
{
    auto pieces = std::make_shared<Pieces>();
    pieces->reserve(texts.size());
    for (auto &text : texts)
        pieces->push_back(std::make_shared<const std::string>(std::move(text)));
    return pieces;
}

std::shared_ptr<const ListenHub::Pieces> ListenHub::_fullBody(std::uint64_t groupId, Group &group)
{
    if (group.full)
        return group.full;
    ++_encoded;
    if (!group.isQuery) {
        group.full = std::make_shared<const Pieces>(
            Pieces{std::make_shared<const std::string>(wire::encodeDocumentResultText(group.documentResult))});
        return group.full;
    }
    try {
        group.full = _inPieces(
            wire::encodeQueryResultPieces(group.documents, group.readTime, true, _pieceBytes, _maxResultText));
    } catch (const BackendError &) {
        _failed(groupId, std::current_exception());
        return nullptr;
    }
    return group.full;
}

void ListenHub::_send(Membership &membership, const std::shared_ptr<const Pieces> &body, SendBatch &batch)
{
    membership.sending = body;
    membership.nextPiece = 0;
    _sendPieces(membership, batch);
}

bool ListenHub::_sendPieces(Membership &membership, SendBatch &batch)
{
    const Pieces &pieces = *membership.sending;
    while (membership.nextPiece < pieces.size()) {
        // The first piece goes as any result does; each further one as the connection takes it.
        if (membership.nextPiece > 0 && !membership.member->canDeliver())
            return false;
        const bool last = membership.nextPiece + 1 == pieces.size();
        membership.member->deliver(OutFrame{wire::kListenResultLead, membership.head,
                                            pieces[membership.nextPiece],
                                            last ? wire::kListenResultTail : wire::kListenResultMoreTail},
                                   batch);
        ++membership.nextPiece;
    }
    membership.sending.reset();
    membership.nextPiece = 0;
    return true;
}

void ListenHub::resync(Key key)
{
    auto it = _memberships.find(key);
    if (it == _memberships.end())
        return;
    Membership &membership = it->second;
    const std::uint64_t groupId = membership.group;
    Group &group = *_groups.at(groupId);
    if (membership.sending) {
        // The rest of a result in pieces first (while the rules still allow the member); the
        // whole current one after it when it missed results meanwhile.
        if (!_stillAllowed(group, key, KeptRuleReader(*this, group))) {
            _dropIfEmpty(groupId);
            return;
        }
        SendBatch batch;
        if (!_sendPieces(membership, batch) || !membership.stale)
            return;
    }
    if (!group.haveResult)
        return; // the group's first result goes to every member when it comes
    if (membership.sentFirst && !membership.stale)
        return; // up to date
    if (!membership.member->canDeliver()) {
        membership.stale = true;
        return;
    }
    if (!_stillAllowed(group, key, KeptRuleReader(*this, group))) {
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
    _settleKept(groupId);
}

template <typename Update>
void ListenHub::_deliver(std::uint64_t groupId, Group &group, const Update &update)
{
    SendBatch batch;
    const KeptRuleReader reader(*this, group);
    LastDecision last;
    const std::vector<Key> members = group.members; // a delivery may end memberships
    for (const Key key : members) {
        auto it = _memberships.find(key);
        if (it == _memberships.end())
            continue;
        Membership &membership = it->second;
        if (membership.stale)
            continue;
        if (membership.sending) {
            // Still being sent a result: it gets the whole current one after it.
            membership.stale = true;
            continue;
        }
        if (!membership.member->canDeliver()) {
            membership.stale = true;
            continue;
        }
        if (!_stillAllowed(group, key, membership, reader, &last))
            continue;
        // The first result is whole; after it, what update() makes. A failed whole result
        // has ended the group: nothing is left to deliver.
        const std::shared_ptr<const Pieces> body = membership.sentFirst ? update() : _fullBody(groupId, group);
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
    // Counted by the store's listener when it keeps the count; else from the last result's.
    std::optional<std::size_t> bytes = result.storedBytes;
    if (!bytes && group.haveResult)
        bytes = bytesAfter(group.documentBytes, group.documents, result.changes);
    group.haveResult = true;
    group.documents = std::move(result.documents);
    if (bytes) {
        group.documentBytes = *bytes;
    } else {
        group.documentBytes = 0;
        for (const Document &document : group.documents)
            group.documentBytes += storedBytes(document);
    }
    group.readTime = result.readTime;
    group.full.reset();
    // A member that has its first result gets only the changes, encoded once for all.
    std::shared_ptr<const Pieces> delta;
    _deliver(groupId, group, [&]() -> const std::shared_ptr<const Pieces> & {
        if (!delta) {
            ++_encoded;
            delta = _inPieces(wire::encodeQueryDeltaPieces(group.documents, result.changes, result.readTime, _pieceBytes));
        }
        return delta;
    });
    _settleKept(groupId);
}

void ListenHub::_documentResult(std::uint64_t groupId, const DocumentResult &result)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end())
        return;
    Group &group = *found->second;
    group.haveResult = true;
    group.documentResult = result;
    group.documentBytes = result.document ? storedBytes(*result.document) : 0;
    group.readTime = result.readTime;
    group.full.reset();
    // A document's result is always whole.
    _deliver(groupId, group, [&] { return _fullBody(groupId, group); });
    _settleKept(groupId);
}

void ListenHub::_dropIfEmpty(std::uint64_t groupId)
{
    auto found = _groups.find(groupId);
    if (found == _groups.end() || !found->second->members.empty())
        return;
    _endGroup(*found->second);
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
    return _stillAllowed(group, key, _memberships.at(key), reader, last);
}

bool ListenHub::_stillAllowed(Group &group, Key key, Membership &membership, const RuleReader &reader,
                              LastDecision *last)
{
    const CallerContext &caller = membership.member->listenerCaller();
    // The rules answer the same caller alike over the same documents: the member's own last
    // answer while neither has changed, else the last member's with the same caller (taken
    // where it is kept, not copied: most members of a group share their caller).
    if (membership.allowedFor.get() == &caller && membership.allowedReads == group.readsStamp())
        return true;
    RuleDecision fresh;
    const RuleDecision *decision = &fresh;
    if (last && last->caller && _memberships.contains(last->key) && sameCaller(*last->caller, caller)) {
        decision = &last->decision;
    } else if (last) {
        *last = LastDecision{key, &caller, group.allowed(caller, reader)};
        decision = &last->decision;
    } else {
        fresh = group.allowed(caller, reader);
    }
    if (decision->allowed) {
        // Kept only for a caller held as it was judged (the hold keeps its address its own).
        membership.allowedFor = membership.member->heldListenerCaller();
        if (membership.allowedFor.get() == &caller)
            membership.allowedReads = group.readsStamp();
        else
            membership.allowedFor.reset();
        return true;
    }
    const BackendError refusal(ErrorCode::PermissionDenied, decision->reason);
    const Membership ended = membership;
    _memberships.erase(key);
    std::erase(group.members, key);
    _leaveKept(group, ended.uid);
    ended.member->listenFailed(ended.listenId, refusal);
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
    _endGroup(*group);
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
