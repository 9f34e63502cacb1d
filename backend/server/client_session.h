#pragma once

// One client connection, as the engine sees it: answers each request frame with a reply
// or an error frame, and pushes listener results and messages.
//
// Identity: the connection carries the identity of the last identity token it was given
// (signIn, refresh or token frames). Every document operation and function call runs with
// the caller taken from that verified token; without one, or once it has expired, a
// request is answered "unauthenticated" (the client refreshes and repeats), except reads
// the access rules allow anyone (privacy policies), which run as a signed-out caller.
// When the token expires the connection's listeners are held (a "tokenExpired" push says
// so) until a fresh token arrives; each then gets its whole current result. When the
// account is disabled or deleted, endIdentity() ends the identity and every listener.
//
// Password sign-ins wait their turn on the sign-in thread (fairly shared between
// connections and addresses) and are throttled (SignInThrottle: after failures, keyed by
// account and address, and paced when they succeed); failures are logged without the
// password.
//
// Bad input never ends the process: a frame that cannot be read is answered by the network
// front with an error frame (id 0 when the id could not be read); over a limit the request
// gets "resource-exhausted" and the connection stays; output piling up for a client that
// does not read closes this connection only, and a client that falls behind gets no
// listener updates until it has caught up, then whole results.
//
// A "run" is read from the store a page at a time (Query::withPageBytes, a piece's worth)
// and answered in pieces (wire/frame.h): the next page is read only once the connection has
// taken the pieces before it, so one run holds at most a page in memory whatever its size.
// Each page is read with the connection's caller of that moment under the access rules; a
// run whose caller changed meanwhile ends with an error. Runs are answered one after another.
//
// Commits are answered once the engine turn's commits are committed together
// (CommitGrouper); any other request first commits what is gathered, so it sees them.
//
// Thread rules: the engine thread only.

#include "backend/common/wire/frame.h"
#include "backend/engine/document_store.h"
#include "backend/engine/query_pages.h"
#include "backend/server/listen_hub.h"
#include "backend/server/network_front.h"
#include "backend/server/rate_limiter.h"
#include "backend/server/server_config.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltrana::backend {

class BackendServices;
class CommitGrouper;
class MemoryReturn;
class SignInThrottle;

// What the sessions of one server share.
struct SessionShared
{
    BackendServices &services;
    ListenHub &hub;
    SignInThrottle &throttle;
    CommitGrouper &commits; // the commits of one engine turn, committed together
    ServerLimits limits;
    std::string publicUrl; // the base of the download addresses handed out
    std::unordered_map<std::string, int> listenersPerUser; // users with listeners only
    // The pace of "token" frames per address (addressKey()).
    std::unordered_map<std::string, RateLimiter> tokenPaces;
    MemoryReturn *memory = nullptr; // told of large replies; none: nothing is told
    // The listeners' caller of every connection, one object for all connections whose callers
    // are alike (by uid): the hub takes the rules' answer for one member's caller for the next
    // member's, and finds them alike by their address then.
    std::unordered_map<std::string, std::vector<std::weak_ptr<const CallerContext>>> listenerCallers;
};

class ClientSession final : public ListenHub::Member
{
public:
    ClientSession(std::uint64_t id, std::shared_ptr<WireLink> link, SessionShared &shared);
    ~ClientSession() override;
    ClientSession(const ClientSession &) = delete;
    ClientSession &operator=(const ClientSession &) = delete;

    void handle(const wire::Frame &frame);
    // The connection has caught up with its output.
    void drained();
    // Closes the connection (1001 going away).
    void close();
    // Ends the identity and every listener (the account was disabled or deleted).
    void endIdentity(const std::string &reason);

    // The uid of the current identity, empty when signed out.
    const std::string &uid() const;
    int listenerCount() const { return int(_listeners.size()); }

    bool canDeliver() override;
    const CallerContext &listenerCaller() override;
    std::shared_ptr<const CallerContext> heldListenerCaller() override { return _listenerCaller; }
    void deliver(OutFrame &&frame, SendBatch &batch) override;
    void listenFailed(std::int64_t listenId, const BackendError &error) override;

private:
    void _handle(const wire::Frame &frame);
    void _send(const wire::Frame &frame);
    void _sendText(std::string text);
    void _sendError(std::int64_t id, const BackendError &error);
    // Answers the request with the error `failure` holds, as handle() does for a throw.
    void _sendFailure(std::int64_t id, std::exception_ptr failure);

    // The caller of the connection's current token; throws "unauthenticated".
    CallerContext _caller();
    // The same, or a signed-out caller when `allowedSignedOut` holds for one.
    template<class Check>
    CallerContext _callerOrSignedOut(Check allowedSignedOut);
    void _setIdentity(const std::string &idToken);
    void _clearIdentity();
    void _cancelListeners(std::optional<ErrorCode> code, const std::string &reason);
    void _dropListener(std::int64_t listenId);
    void _uncountListener(const std::string &uid);
    void _resyncListeners();
    // Reads and sends the runs' next pieces while the connection takes them.
    void _continueRuns();
    // Asks for drained() once the connection has taken what it holds.
    void _awaitDrain();

    void _get(const wire::Frame &frame);
    void _run(const wire::Frame &frame);
    void _commit(const wire::Frame &frame);
    void _listen(const wire::Frame &frame);
    void _unlisten(const wire::Frame &frame);
    void _signIn(const wire::Frame &frame);
    void _refresh(const wire::Frame &frame);
    void _signOut(const wire::Frame &frame);
    // Refuses a "token" frame over the pace of its connection or address.
    void _paceToken();
    void _token(const wire::Frame &frame);
    void _call(const wire::Frame &frame);
    void _objectUrl(const wire::Frame &frame);
    void _deleteObject(const wire::Frame &frame);
    void _pushToken(const wire::Frame &frame);

    std::uint64_t _id;
    std::shared_ptr<WireLink> _link;
    SessionShared &_shared;
    BackendServices &_services;
    bool _closing = false;
    bool _waitingForDrain = false;
    bool _heldForToken = false;
    bool _signInQueued = false; // the request being handled went to the sign-in thread

    struct Identity
    {
        std::string uid;
        Map claims;
        std::int64_t expiresAtSeconds = 0;
        std::string idToken; // kept in memory for function calls; never logged
        std::string email;
        bool emailVerified = false;
    };
    std::optional<Identity> _identity;
    // Whom the listeners' rules check: made once per identity, not once per result, and shared
    // with the other connections whose caller is alike (SessionShared::listenerCallers).
    void _setListenerCaller(CallerContext caller);
    void _leaveListenerCaller();
    std::shared_ptr<const CallerContext> _listenerCaller;
    std::optional<std::uint64_t> _pushSink;
    std::string _deviceToken; // the device's push token, a secret: never logged
    RateLimiter _tokenPace;   // "token" frames on this connection

    struct Listener
    {
        ListenHub::Key key = 0;
        std::string uid; // counted against this user's listeners
    };
    std::map<std::int64_t, Listener> _listeners;

    // A run being answered in pieces.
    struct PagedRun
    {
        std::int64_t id = 0;
        std::string uid; // whose run it is; the pages are read as this caller only
        QueryPages pages;                 // the query as asked, read a page at a time
        std::deque<std::string> pieces;   // encoded, not yet sent
    };
    std::deque<PagedRun> _runs;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace veltrana::backend
