/*
 * Collects callbacks and stores while a session is set up, then runs them in the order they were
 * added. The add methods only store their argument, so everything must be registered before
 * start(). The flags _started and _ended decide what later calls may still do.
 */
#include "app/stores/session_binding.h"

#include "lib/async/spawn.h"

#include <cassert>

namespace veltrana {

SessionBinding::SessionBinding(SessionUser user) : _user(std::move(user)) {}

SessionBinding::~SessionBinding() = default;

void SessionBinding::addStore(std::shared_ptr<StoreBase> store)
{
    assert(store);
    _stores.push_back(std::move(store));
}

void SessionBinding::addUserListener(std::function<void(const std::string &uid)> listen)
{
    _userListeners.push_back(std::move(listen));
}

void SessionBinding::setEmailListener(std::function<void(const std::string &email)> listen)
{
    _emailListener = std::move(listen);
}

void SessionBinding::addWorkspaceBound(WorkspaceBound part)
{
    _bound.push_back(std::move(part));
}

void SessionBinding::addEndHook(std::function<void()> hook)
{
    _endHooks.push_back(std::move(hook));
}

void SessionBinding::start(std::function<std::optional<std::string>()> activeWorkspaceId)
{
    assert(!_started && "SessionBinding::start runs once");
    // Where assert is compiled out, this still stops a second start, and also a start after end().
    if (_started || _ended)
        return;
    _started = true;
    if (_user.uid) {
        for (auto &listen : _userListeners)
            listen(*_user.uid);
        _listenToEmail();
    }
    // Comes last because it fires at once: the user-level listeners have been started by the time
    // the first bind runs.
    _workspaceReaction = rx::reaction(
        "AuthenticatedStoreProvider.activeWorkspaceId", std::move(activeWorkspaceId),
        [this](const std::optional<std::string> &workspaceId) { _applyWorkspace(workspaceId); },
        rx::ReactionOptions<std::optional<std::string>>{.fireImmediately = true, .equals = {}});
}

void SessionBinding::updateEmail(const std::optional<std::string> &email)
{
    _user.email = email;
    if (_started && !_ended && _user.uid)
        _listenToEmail();
}

void SessionBinding::_listenToEmail()
{
    // Addresses A, A, B start the listener twice; an absent address in between does not reset
    // _emailListened.
    if (!_emailListener || !_user.email || _user.email->empty() || _user.email == _emailListened)
        return;
    _emailListened = _user.email;
    _emailListener(*_user.email);
}

void SessionBinding::_applyWorkspace(const std::optional<std::string> &workspaceId)
{
    if (workspaceId) {
        for (auto &part : _bound)
            if (part.bind)
                part.bind(*workspaceId, _user);
    } else {
        for (auto &part : _bound)
            if (part.unbind)
                part.unbind();
    }
}

void SessionBinding::end()
{
    if (_ended)
        return;
    _ended = true;
    // Goes first, so a workspace change during disposal cannot bind the stores again.
    _workspaceReaction.dispose();
    for (auto &store : _stores)
        async::spawn(store->dispose(), store->storeName() + ".dispose error");
    for (auto &hook : _endHooks)
        hook();
}

} // namespace veltrana
