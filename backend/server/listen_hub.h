#pragma once

// The listeners of every connection, grouped by what they listen to.
//
// Listeners of the same document, or of the same query (same collection, filters, order
// and limit), form one group with one listener on the store: after a commit the query is
// matched, run and diffed once, the result is encoded once, and the same bytes go to
// every member with only the listen id in front differing (wire::listenResultHead, short
// enough to need no allocation).
// A query group's first result goes whole to each member; later ones carry only the
// changes (wire::encodeQueryDeltaText). A member joining a group that already has a result
// gets the group's whole current result.
// A result whose text is larger than pieceBytes goes in pieces (wire/frame.h), encoded once
// for every member; each member is sent them as its connection takes them (while it may
// take more, then again when it has caught up: resync()), so a large result never queues
// more than about one connection's bound of pieces on any connection. A member that is
// still being sent one result's pieces skips the results that come meanwhile (it is marked
// stale) and then gets the whole current result.
//
// A member that may not take a result now (its connection fell behind, or its token
// expired) is skipped and marked stale; resync() later sends it the whole current result
// instead of the updates it missed, so nothing piles up for a slow client.
//
// The access rules are checked by the caller when a listener starts, and by the hub again
// before every result for every member (access may end while a listener runs: a member
// removed from a workspace); the first refused result ends that membership with
// "permission-denied". The documents a rule reads are kept from one result to the next
// (shared by every group that read them) and each is dropped as soon as a commit changes it
// (DocumentStore::watchWrites, told before any result of that commit), so a rule always
// judges the documents as a read would find them, without reading them again for every
// message; with a store that cannot say what commits change, they are read once per result
// for all members. A member whose caller is the same as the member's before it (another
// connection of the same account, another listener of the same connection) takes that
// member's answer. The hub listens on the store without rules.
//
// What a group keeps (its result's documents and its whole result's encoded pieces) counts
// against the memory of each account listening to it (once per account, however many of its
// listeners share the group) and, once, against the server's total (ListenKeptBounds). A listen
// that would take an account past its bound is refused; a group whose new result takes an
// account past it ends that account's listeners of the group, and one that takes the total
// past its bound ends all its listeners; each with "resource-exhausted". What a group kept
// is given back as it shrinks and when it ends (or the account's last listener of it does).
// A new query group's first reading is held to what the account and the total have left, and
// what it read is charged at once: a listen that cannot fit is refused after reading at most
// that, and one that joins an existing group reads nothing.
// A query the store refused for its size (its result past the bound in bytes) is refused again,
// with the same error and without reading the store, until a commit changes a document of its
// collection (any document, when the store cannot say what commits change): a listen over a
// large collection costs the engine thread the bound's worth of reading, which repeating the
// same listen would otherwise cost again each time.
//
// Thread rules: the engine thread only.

#include "backend/engine/document_store.h"
#include "backend/engine/rules/access_rules.h"
#include "backend/server/network_front.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace veltrana::backend {

// The bytes listeners may keep in the server: those of one account, and in all.
struct ListenKeptBounds
{
    std::size_t perAccount = std::numeric_limits<std::size_t>::max();
    std::size_t total = std::numeric_limits<std::size_t>::max();
};

class ListenHub
{
public:
    // A connection's side of its memberships.
    class Member
    {
    public:
        virtual ~Member() = default;
        // False when the connection may not take a result now (the hub marks the
        // membership stale; the member calls resync() when it can again).
        virtual bool canDeliver() = 0;
        // Whom the access rules check, before each result, for this connection's listeners.
        virtual const CallerContext &listenerCaller() = 0;
        // The same caller, held: a member that gives it (never changing it in place, only
        // for another) has the rules' answer kept while neither its caller nor a document
        // the rules read has changed; one that gives none is judged before every result.
        virtual std::shared_ptr<const CallerContext> heldListenerCaller() { return nullptr; }
        virtual void deliver(OutFrame &&frame, SendBatch &batch) = 0;
        // The group's listener failed; the membership has ended.
        virtual void listenFailed(std::int64_t listenId, const BackendError &error) = 0;
    };
    using Key = std::uint64_t;
    // `store` must outlive the hub. A query group's whole result whose text would pass
    // maxResultText bytes ends the group's listeners with "resource-exhausted"; results are
    // sent in pieces of about pieceBytes.
    explicit ListenHub(DocumentStore &store, std::size_t maxResultText = std::numeric_limits<std::size_t>::max(),
                       std::size_t pieceBytes = std::numeric_limits<std::size_t>::max(), ListenKeptBounds kept = {});
    ~ListenHub();
    ListenHub(const ListenHub &) = delete;
    ListenHub &operator=(const ListenHub &) = delete;

    // Joins (or starts) the group; throws what DocumentStore::listen throws for bad input,
    // and "resource-exhausted" when the account's kept bytes would pass its bound.
    // Nothing is sent before resync().
    Key addQuery(const Query &query, Member &member, std::int64_t listenId);
    Key addDocument(const DocumentPath &path, Member &member, std::int64_t listenId);
    // Sends the group's current result, when it has one, to a new or stale membership;
    // does nothing for one that is up to date.
    void resync(Key key);
    void remove(Key key);

    std::size_t groupCount() const { return _groups.size(); }
    // How many result bodies were encoded (each is sent to every member that takes it).
    std::uint64_t encodedCount() const { return _encoded; }
    // The bytes the groups keep: in all, and charged to one account.
    std::size_t keptBytes() const { return _keptTotal; }
    std::size_t keptBytesOf(const std::string &uid) const;

private:
    struct Group;
    // One result's text, in the pieces it is sent in.
    using Pieces = std::vector<std::shared_ptr<const std::string>>;
    struct Membership
    {
        Member *member = nullptr;
        std::int64_t listenId = 0;
        std::uint64_t group = 0;
        std::string uid; // the account its group's kept bytes are charged to; empty for none
        bool sentFirst = false;
        bool stale = false;
        std::shared_ptr<const Pieces> sending; // a result not yet sent whole
        std::size_t nextPiece = 0;
        // The caller the rules last allowed, and the group's reads as they stood then
        // (Group::readsStamp()): while both hold, the answer does.
        std::shared_ptr<const CallerContext> allowedFor;
        std::uint64_t allowedReads = 0;
        std::string head; // what goes before each result's text (wire::listenResultHead), made once
    };

    Key _join(std::uint64_t group, Member &member, std::int64_t listenId);
    void _queryResult(std::uint64_t group, QueryResult result);
    void _documentResult(std::uint64_t group, const DocumentResult &result);
    void _failed(std::uint64_t group, std::exception_ptr error);
    // Null when the group failed making it (it has ended then).
    std::shared_ptr<const Pieces> _fullBody(std::uint64_t groupId, Group &group);
    // Sends the group's new result to each member that may take it: the whole result to one
    // that has had none yet, otherwise update() (the body for members already up to date).
    template <typename Update>
    void _deliver(std::uint64_t groupId, Group &group, const Update &update);
    void _send(Membership &membership, const std::shared_ptr<const Pieces> &body, SendBatch &batch);
    // Sends the membership's pieces while its connection takes them; true once all are sent.
    bool _sendPieces(Membership &membership, SendBatch &batch);
    std::shared_ptr<const Pieces> _inPieces(std::vector<std::string> texts) const;
    // The answer of the rules for one caller, kept for the next member with the same caller
    // while the membership it was given for still stands (its caller is then still alive).
    struct LastDecision
    {
        Key key = 0;
        const CallerContext *caller = nullptr;
        RuleDecision decision;
    };
    // True when the rules still allow the member; otherwise ends the membership.
    bool _stillAllowed(Group &group, Key key, const RuleReader &reader, LastDecision *last = nullptr);
    bool _stillAllowed(Group &group, Key key, Membership &membership, const RuleReader &reader, LastDecision *last);
    void _dropIfEmpty(std::uint64_t group);
    // Charges the change in what the group keeps to the total and its accounts, then ends
    // the memberships that took a bound past it (the whole group for the total). The group
    // may have ended on return.
    void _settleKept(std::uint64_t groupId);
    // Gives the group's kept bytes back from the membership's account when it was that
    // account's last membership of the group.
    void _leaveKept(Group &group, const std::string &uid);
    void _giveBackKept(const std::string &uid, std::size_t bytes);
    // The bytes the account (none: empty) may still have kept, with the refusal of the bound
    // that leaves the fewest.
    std::pair<std::size_t, BackendError> _keptLeft(const std::string &uid) const;
    // Ends the group: its store listener and its share of the kept reads.
    void _endGroup(Group &group);

    // A document the rules read, kept while no commit has changed it since.
    struct KeptRead
    {
        std::optional<Map> data;
        bool current = false; // false once a commit changed it: read again when next asked
        std::size_t groups = 0; // the groups whose rules read it; it goes with the last
        std::uint64_t version = 1; // one more with every change
    };
    class KeptRuleReader;
    std::optional<Map> _keptRead(Group &group, const DocumentPath &path);
    void _changed(const DocumentPath &path);
    void _unknownChanges();
    // Remembers the store's refusal of the query for its size (other errors are not kept).
    void _keepSizeRefusal(const Query &query, const std::string &target, std::exception_ptr error);

    DocumentStore &_store;
    std::size_t _maxResultText;
    std::size_t _pieceBytes;
    std::unordered_map<std::uint64_t, std::unique_ptr<Group>> _groups;
    std::unordered_map<std::string, std::uint64_t> _groupByTarget;
    std::unordered_map<Key, Membership> _memberships;
    std::uint64_t _nextGroup = 1;
    Key _nextKey = 1;
    std::uint64_t _encoded = 0;
    ListenKeptBounds _keptBounds;
    std::size_t _keptTotal = 0;
    std::unordered_map<std::string, std::size_t> _keptByAccount;
    std::unordered_map<std::string, KeptRead> _keptReads; // by path
    // The store's size refusals, by collection id and then by target; at most
    // kMaxSizeRefusals in all (past it they are forgotten, and read again).
    static constexpr std::size_t kMaxSizeRefusals = 1024;
    std::unordered_map<std::string, std::unordered_map<std::string, BackendError>> _sizeRefusals;
    std::size_t _sizeRefusalCount = 0;
    ListenerHandle _writes; // what commits change; declared last: cancelled first
};

} // namespace veltrana::backend
