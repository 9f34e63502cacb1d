#pragma once

// How the session stores are started, bound to the active workspace and ended.
//
// The authenticated store provider creates the session stores and describes the session
// to a SessionBinding: the stores in creation order, the user-level listeners in the order
// they start, the e-mail listener, and the parts bound to the active workspace in binding
// order. start() then:
// 1. runs the user-level listeners in order, only when the session has a user id, then the
//    e-mail listener, only when the user's e-mail address is present and not empty;
// 2. starts a reaction on the active workspace id that runs at once and whenever the id
//    changes: with an id it calls every bound part's bind(id) in order (a change from one
//    id to another binds again, with no unbind between); without an id it calls every
//    part's unbind() in order.
// end() disposes the reaction, then starts dispose() of every store in creation order
// without waiting for each (failures go to the uncaught error sink), then runs the end
// hooks in order. Destroying the binding without end() only stops the reaction.
//
// Thread rules: main thread only.

#include "app/stores/store_base.h"
#include "lib/rx/reaction.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace veltrana {

// Who the session belongs to.
struct SessionUser
{
    std::optional<std::string> uid;
    std::optional<std::string> email;
};

// A part that follows the active workspace (a workspace-scoped store or the tab-location
// memory).
struct WorkspaceBound
{
    std::string name;
    std::function<void(const std::string &workspaceId, const SessionUser &user)> bind;
    std::function<void()> unbind;
};

class SessionBinding
{
public:
    explicit SessionBinding(SessionUser user);
    ~SessionBinding();
    SessionBinding(const SessionBinding &) = delete;
    SessionBinding &operator=(const SessionBinding &) = delete;

    const SessionUser &user() const { return _user; }

    // A store of the session, in creation order (also the order of disposal).
    void addStore(std::shared_ptr<StoreBase> store);
    // A user-level listener, started with the user id.
    void addUserListener(std::function<void(const std::string &uid)> listen);
    // The listener started with the user's e-mail address, after the user-level ones.
    void setEmailListener(std::function<void(const std::string &email)> listen);
    // A part bound to the active workspace, in binding order.
    void addWorkspaceBound(WorkspaceBound part);
    // Runs at session end, after the stores' disposal has started.
    void addEndHook(std::function<void()> hook);

    // Starts listeners and the workspace reaction. activeWorkspaceId is tracked (it reads
    // the workspace store's active workspace). Call once.
    void start(std::function<std::optional<std::string>()> activeWorkspaceId);

    // The user's e-mail address as the session now knows it. A session may start before
    // the account is loaded (partly authenticated): the e-mail listener then starts when
    // the address becomes known, and starts again with a changed address. Nothing happens
    // before start(), after end(), without a user id, or for an absent or empty address.
    void updateEmail(const std::optional<std::string> &email);

    // Ends the session. Later calls do nothing.
    void end();

private:
    void _applyWorkspace(const std::optional<std::string> &workspaceId);
    void _listenToEmail();

    SessionUser _user;
    std::vector<std::shared_ptr<StoreBase>> _stores;
    std::vector<std::function<void(const std::string &)>> _userListeners;
    std::function<void(const std::string &)> _emailListener;
    std::optional<std::string> _emailListened;
    std::vector<WorkspaceBound> _bound;
    std::vector<std::function<void()>> _endHooks;
    rx::Disposer _workspaceReaction;
    bool _started = false;
    bool _ended = false;
};

} // namespace veltrana
