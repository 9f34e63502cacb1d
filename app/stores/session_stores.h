#pragma once

// The stores of one signed-in session, and who creates and ends them.
//
// SessionStores owns the session stores of one user. Which stores exist is a list of
// SessionStoreEntry, one per store, each naming its place (SessionStoreSlot: creation,
// listening, binding and disposal all follow this order) and the steps the session runs on
// it: a user-level listener started with the user id, a listener started with the user's
// e-mail address, and the binding to the active workspace (bind with the workspace id and
// the user, unbind when no workspace is active). defaultSessionStoreEntries() is that list
// for the App.
//
// Adding a store to the session: give it a static create() and add one entry to
// defaultSessionStoreEntries() (session_stores.cpp) with its slot and the steps it takes,
// for example
//     sessionStoreEntry<ProjectsStore>(SessionStoreSlot::projects, {
//         .bindWorkspace = [](ProjectsStore &s, const std::string &ws, const SessionUser &) { ... },
//         .unbind = [](ProjectsStore &s) { s.unbind(); }}),
// Screens reach it through SessionStores::find<ProjectsStore>().
//
// On construction, in this order: every store is created; then, only when the session has
// a user id, the user-level listeners run, then the shell's push start, then the e-mail
// listeners (only with an e-mail address that is not empty); then a reaction on the id of
// WorkspaceStore::activeWorkspaceLive, run at once and on every change, binds the shell's
// tab-location memory and then every workspace-bound store to the id (from one id to
// another with no unbind between), or unbinds them all when no workspace is active.
// end() disposes the reaction, starts dispose() of every store in slot order without
// waiting for each (a store that opts out holds nothing to release), then stops push and
// clears the tab-location memory. Nothing a store's query delivers after end() changes it.
//
// SignedInStores follows an AuthStore: it creates a SessionStores when the session becomes
// at least partly authenticated, ends it when the session is no longer (sign-out) and
// replaces it when another user signs in; the e-mail listeners start once the account's
// address is known, also when the session started before the account was loaded. A
// session that stops being authenticated while it still names the same user (a stale or
// refreshing token) keeps its stores for kMomentaryDropGrace: when it comes back for that
// user in time nothing is rebuilt; otherwise they end then. A session that names nobody
// (sign-out) or another user ends them at once. The grace runs on
// veltrana::async::timers().
//
// Thread rules: main thread only.

#include "app/stores/session_binding.h"

#include "lib/async/clock.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace veltrana {

class AuthStore;
class WorkspaceStore;

// The place of each session store: creation, listening, binding and disposal follow it.
enum class SessionStoreSlot {
    workspace,
    incomingInvites,
    conversations,
    activity,
    projects,
    myTasks,
    conversationRead,
    notifications,
    notificationSettings,
    presence,
    taskMention,
};

struct SessionStoreEntry
{
    SessionStoreSlot slot;
    std::type_index type;
    std::function<std::shared_ptr<StoreBase>()> create;
    std::function<void(StoreBase &, const std::string &uid)> listenToUser;
    std::function<void(StoreBase &, const std::string &email)> listenToEmail;
    std::function<void(StoreBase &, const std::string &workspaceId, const SessionUser &user)> bindWorkspace;
    std::function<void(StoreBase &)> unbind;
    bool disposeAtEnd = true;
};

// The steps of a store of type S, all optional.
template<typename S>
struct SessionStoreSteps
{
    std::function<void(S &, const std::string &uid)> listenToUser{};
    std::function<void(S &, const std::string &email)> listenToEmail{};
    std::function<void(S &, const std::string &workspaceId, const SessionUser &user)> bindWorkspace{};
    std::function<void(S &)> unbind{};
    bool disposeAtEnd = true;
};

// The entry of a store of type S, created with S::create().
template<typename S>
SessionStoreEntry sessionStoreEntry(SessionStoreSlot slot, SessionStoreSteps<S> steps)
{
    SessionStoreEntry entry{slot, std::type_index(typeid(S)), [] { return std::shared_ptr<StoreBase>(S::create()); },
                            {}, {}, {}, {}, steps.disposeAtEnd};
    if (auto listen = std::move(steps.listenToUser))
        entry.listenToUser = [listen](StoreBase &s, const std::string &uid) { listen(static_cast<S &>(s), uid); };
    if (auto listen = std::move(steps.listenToEmail))
        entry.listenToEmail = [listen](StoreBase &s, const std::string &email) { listen(static_cast<S &>(s), email); };
    if (auto bind = std::move(steps.bindWorkspace))
        entry.bindWorkspace = [bind](StoreBase &s, const std::string &id, const SessionUser &user) {
            bind(static_cast<S &>(s), id, user);
        };
    if (auto unbind = std::move(steps.unbind))
        entry.unbind = [unbind](StoreBase &s) { unbind(static_cast<S &>(s)); };
    return entry;
}

// The session stores of the App, in slot order.
std::vector<SessionStoreEntry> defaultSessionStoreEntries();

// What the shell adds to a session: the push service and the tab-location memory.
struct SessionShellHooks
{
    std::function<void(const std::string &uid)> startPush{};
    std::function<void()> stopPush{};
    std::function<void(const std::optional<std::string> &workspaceId)> bindTabLocations{};
    std::function<void()> clearTabLocations{};
};

class SessionStores
{
public:
    // Creates the stores of entries (a WorkspaceStore among them) and starts the session.
    SessionStores(SessionUser user, std::vector<SessionStoreEntry> entries, SessionShellHooks hooks = {});
    // Ends the session when end() was not called.
    ~SessionStores();
    SessionStores(const SessionStores &) = delete;
    SessionStores &operator=(const SessionStores &) = delete;

    const SessionUser &user() const { return _binding.user(); }
    WorkspaceStore &workspaceStore() const { return *_workspaceStore; }

    // The session's store of type S, or null when the session has none.
    template<typename S>
    std::shared_ptr<S> find() const
    {
        return std::static_pointer_cast<S>(_find(std::type_index(typeid(S))));
    }

    // See SessionBinding::updateEmail.
    void updateEmail(const std::optional<std::string> &email) { _binding.updateEmail(email); }

    // Ends the session. Later calls do nothing.
    void end() { _binding.end(); }

private:
    std::shared_ptr<StoreBase> _find(std::type_index type) const;

    SessionBinding _binding;
    std::vector<std::pair<std::type_index, std::shared_ptr<StoreBase>>> _stores;
    std::shared_ptr<WorkspaceStore> _workspaceStore;
};

class SignedInStores
{
public:
    using EntriesFactory = std::function<std::vector<SessionStoreEntry>()>;
    static constexpr async::Duration kMomentaryDropGrace{10'000};

    SignedInStores(std::shared_ptr<AuthStore> authStore, EntriesFactory entries = defaultSessionStoreEntries,
                   SessionShellHooks hooks = {});
    ~SignedInStores();
    SignedInStores(const SignedInStores &) = delete;
    SignedInStores &operator=(const SignedInStores &) = delete;

    // The running session's stores, or null while nobody is signed in. Observed: a reader
    // in a computed value or widget observer follows sessions starting and ending.
    SessionStores *current() const;

private:
    struct State;
    std::shared_ptr<State> _state;
};

} // namespace veltrana
