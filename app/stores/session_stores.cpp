/*
 * Creates the stores of a signed-in session and replaces them when the user changes. SessionStores
 * sorts its entries by slot, creates one store for each, registers their steps with a
 * SessionBinding and starts it, all in its constructor. SignedInStores watches the AuthStore and
 * decides when a SessionStores is made or ended, keeping it through a short loss of authentication
 * by the same user. Its `generation` counter tells readers of current() that the session was
 * replaced.
 */
#include "app/stores/session_stores.h"

#include "app/stores/activity_store.h"
#include "app/stores/auth_store.h"
#include "app/stores/conversation_read_store.h"
#include "app/stores/conversations_store.h"
#include "app/stores/incoming_invites_store.h"
#include "app/stores/my_tasks_store.h"
#include "app/stores/notification_settings_store.h"
#include "app/stores/notifications_store.h"
#include "app/stores/presence_store.h"
#include "app/stores/projects_store.h"
#include "app/stores/task_mention_store.h"
#include "app/stores/workspace_store.h"

#include <algorithm>
#include <cassert>

namespace veltrana {

namespace {

// The steps of a store bound to the active workspace and the user (nothing is bound while
// the session has no user id).
template<typename S>
SessionStoreSteps<S> boundToWorkspaceAndUser()
{
    // The steps capture nothing and receive the store as an argument, so they can be described
    // before any store exists. Without a user id bind does nothing, yet unbind may still be
    // called, so a store's unbind() has to cope with never having been bound.
    return {.bindWorkspace =
                [](S &s, const std::string &workspaceId, const SessionUser &user) {
                    if (user.uid)
                        s.bindWorkspace(QString::fromStdString(workspaceId), QString::fromStdString(*user.uid));
                },
            .unbind = [](S &s) { s.unbind(); }};
}

} // namespace

std::vector<SessionStoreEntry> defaultSessionStoreEntries()
{
    // One entry per session store; the slot, not the place in this list, sets the order.
    return {
        sessionStoreEntry<WorkspaceStore>(
            SessionStoreSlot::workspace,
            {.listenToUser = [](WorkspaceStore &s, const std::string &uid) {
                 s.listenToWorkspaces(QString::fromStdString(uid));
             }}),
        sessionStoreEntry<IncomingInvitesStore>(
            SessionStoreSlot::incomingInvites,
            {.listenToEmail = [](IncomingInvitesStore &s, const std::string &email) {
                 s.listenToMyInvites(QString::fromStdString(email));
             }}),
        sessionStoreEntry<ConversationsStore>(SessionStoreSlot::conversations,
                                              boundToWorkspaceAndUser<ConversationsStore>()),
        sessionStoreEntry<ActivityStore>(SessionStoreSlot::activity, boundToWorkspaceAndUser<ActivityStore>()),
        sessionStoreEntry<ProjectsStore>(
            SessionStoreSlot::projects,
            {.bindWorkspace = [](ProjectsStore &s, const std::string &workspaceId,
                                 const SessionUser &) { s.bindWorkspace(QString::fromStdString(workspaceId)); },
             .unbind = [](ProjectsStore &s) { s.unbind(); }}),
        sessionStoreEntry<MyTasksStore>(SessionStoreSlot::myTasks, boundToWorkspaceAndUser<MyTasksStore>()),
        sessionStoreEntry<ConversationReadStore>(
            SessionStoreSlot::conversationRead,
            {.listenToUser = [](ConversationReadStore &s, const std::string &uid) {
                 s.listenMyCursors(QString::fromStdString(uid));
             }}),
        sessionStoreEntry<NotificationsStore>(
            SessionStoreSlot::notifications,
            {.listenToUser = [](NotificationsStore &s, const std::string &uid) {
                 s.listen(QString::fromStdString(uid));
             }}),
        sessionStoreEntry<NotificationSettingsStore>(
            SessionStoreSlot::notificationSettings,
            {.listenToUser = [](NotificationSettingsStore &s, const std::string &uid) {
                 s.listen(QString::fromStdString(uid));
             }}),
        sessionStoreEntry<PresenceStore>(SessionStoreSlot::presence, boundToWorkspaceAndUser<PresenceStore>()),
        // Holds no subscription: nothing to dispose; a late answer finds it unbound.
        sessionStoreEntry<TaskMentionStore>(
            SessionStoreSlot::taskMention,
            {.bindWorkspace = [](TaskMentionStore &s, const std::string &workspaceId,
                                 const SessionUser &) { s.bindWorkspace(QString::fromStdString(workspaceId)); },
             .unbind = [](TaskMentionStore &s) { s.bindWorkspace(std::nullopt); },
             .disposeAtEnd = false}),
    };
}

// ---- SessionStores ---------------------------------------------------------------------

SessionStores::SessionStores(SessionUser user, std::vector<SessionStoreEntry> entries, SessionShellHooks hooks)
    : _binding(std::move(user))
{
    // From here on this order governs creation, listening, binding and disposal. The sort is
    // stable, so entries sharing a slot keep their order in the list.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const SessionStoreEntry &a, const SessionStoreEntry &b) { return a.slot < b.slot; });
    for (const auto &entry : entries) {
        auto store = entry.create();
        assert(store);
        // One store is added per entry, in the same order, so index i below means the same store
        // in _stores and in entries. Skipping an entry in this loop would pair steps with the
        // wrong store.
        _stores.emplace_back(entry.type, store);
        // A store left out here is still kept alive by _stores and still gets its listeners and
        // bindings; it is just not disposed at the end.
        if (entry.disposeAtEnd)
            _binding.addStore(store);
        if (entry.listenToUser)
            _binding.addUserListener([store, listen = entry.listenToUser](const std::string &uid) { listen(*store, uid); });
    }
    // The reaction started below reads the active workspace from this store, so the entries must
    // include one.
    _workspaceStore = find<WorkspaceStore>();
    assert(_workspaceStore && "a session has a WorkspaceStore");

    // Added after the stores' own listeners, so push starts once those have been called with the
    // user id.
    if (hooks.startPush)
        _binding.addUserListener(hooks.startPush);
    std::vector<std::function<void(const std::string &)>> emailListeners;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].listenToEmail)
            emailListeners.push_back(
                [store = _stores[i].second, listen = entries[i].listenToEmail](const std::string &email) {
                    listen(*store, email);
                });
    // The binding holds a single e-mail listener, so the collected ones are wrapped into one that
    // calls them in slot order.
    if (!emailListeners.empty())
        _binding.setEmailListener([emailListeners](const std::string &email) {
            for (const auto &listen : emailListeners)
                listen(email);
        });

    // Registered ahead of the stores, so on a workspace change the tab locations switch before any
    // store is bound to the new id.
    if (hooks.bindTabLocations)
        _binding.addWorkspaceBound({"tabLocations",
                                    [bind = hooks.bindTabLocations](const std::string &id, const SessionUser &) { bind(id); },
                                    [bind = hooks.bindTabLocations] { bind(std::nullopt); }});
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].bindWorkspace && !entries[i].unbind)
            continue;
        auto store = _stores[i].second;
        WorkspaceBound part{std::string(store->storeName()), {}, {}};
        // A missing step leaves the function empty; the binding tests each one before calling it,
        // so an entry may have only bind or only unbind.
        if (auto bind = entries[i].bindWorkspace)
            part.bind = [store, bind](const std::string &id, const SessionUser &user) { bind(*store, id, user); };
        if (auto unbind = entries[i].unbind)
            part.unbind = [store, unbind] { unbind(*store); };
        _binding.addWorkspaceBound(std::move(part));
    }
    // End hooks run in the order added: push stops first, then the tab locations are cleared.
    if (hooks.stopPush)
        _binding.addEndHook(hooks.stopPush);
    if (hooks.clearTabLocations)
        _binding.addEndHook(hooks.clearTabLocations);

    // Held weakly so that the reaction does not keep the store alive. If the store is gone the
    // function yields no id, which counts as no active workspace and unbinds the parts.
    std::weak_ptr<WorkspaceStore> workspaces = _workspaceStore;
    // Must stay the last step: it calls the listeners and the first bind or unbind right away, and
    // parts registered afterwards would miss them.
    _binding.start([workspaces]() -> std::optional<std::string> {
        auto store = workspaces.lock();
        if (!store)
            return std::nullopt;
        const auto live = store->activeWorkspaceLive.get();
        return live ? std::optional<std::string>(live->id.toStdString()) : std::nullopt;
    });
}

SessionStores::~SessionStores()
{
    // The binding ends only once, so this has no effect if it was ended before.
    _binding.end();
}

std::shared_ptr<StoreBase> SessionStores::_find(std::type_index type) const
{
    // Types are compared exactly, so asking for a base class does not find a derived store. If a
    // type occurs twice, the one in the earlier slot is returned.
    for (const auto &[storeType, store] : _stores)
        if (storeType == type)
            return store;
    return nullptr;
}

// ---- SignedInStores --------------------------------------------------------------------

struct SignedInStores::State
{
    // Who the session names, and whether it is (partly) authenticated.
    struct Signed
    {
        bool authenticated = false;
        std::optional<std::string> uid;
        // Both members count: the same uid with authentication lost is a different value.
        bool operator==(const Signed &) const = default;
    };

    std::shared_ptr<AuthStore> authStore;
    EntriesFactory entries;
    SessionShellHooks hooks;
    std::unique_ptr<SessionStores> session;
    // The user the running session's stores belong to.
    std::optional<std::string> sessionUid;
    // Running while the stores are kept through a drop of their user's authentication.
    async::TimerHandle grace;
    // `session` is a plain pointer that cannot be observed, so this counter stands for it and goes
    // up with each replacement.
    rx::Observable<int> generation{"AuthenticatedStoreProvider.session", 0};
    rx::Disposer signedInReaction;
    rx::Disposer emailReaction;

    // Yields none when the session, its user or the address is missing.
    std::optional<std::string> email() const
    {
        const auto &session = authStore->session.get();
        if (!session || !session->user || !session->user->email)
            return std::nullopt;
        return session->user->email->toStdString();
    }

    void apply(const Signed &signedIn)
    {
        // Example: u1 signs in and gets stores. Authentication drops while u1 is still named, so
        // the timer starts; if u1 returns in time, the timer is cancelled and the same stores go
        // on. If u2 signs in instead, u1's stores are ended and new ones made.
        if (signedIn.authenticated) {
            grace.cancel();
            // Both tests are needed. At a first sign-in without a uid, sessionUid is empty as well
            // and would match, leaving the user without stores. When the uid becomes known later,
            // the values differ and the stores are made anew.
            if (session && sessionUid == signedIn.uid)
                return; // the same user again, after a momentary drop: the stores stay
            replace(signedIn.uid);
            return;
        }
        if (!session)
            return;
        // The uid must be present: two absent ids do not prove the same user, so a session without
        // one ends at once when authentication drops.
        if (signedIn.uid && signedIn.uid == sessionUid) {
            // The same user's session dropped for a moment (a stale or refreshing token):
            // the stores are kept unless it stays down.
            if (!grace.isActive())
                grace = async::timers().singleShot(kMomentaryDropGrace, [this] {
                    // Reached only if the user stayed away for the whole grace period, since a
                    // return or another sign-in cancels the timer.
                    rx::runInAction("AuthenticatedStoreProvider.graceEnded", [this] { replace(std::nullopt, false); });
                });
            return;
        }
        grace.cancel();
        replace(std::nullopt, false); // signed out, or nobody named any more
    }

    // Ends the running session's stores and, when signing in, makes new ones for uid.
    void replace(const std::optional<std::string> &uid, bool signIn = true)
    {
        if (session) {
            // Moved out first, so code that runs during the ending finds no current session. The
            // old session ends before the new one is built; the other way round, its stopPush hook
            // would run after the new session's startPush.
            auto ending = std::move(session);
            sessionUid.reset();
            ending->end();
        }
        // signIn is separate from uid because a session can be started without a user id.
        if (signIn) {
            // The address is read untracked because this runs inside the sign-in handling, which
            // must not depend on it; later changes arrive through emailReaction. entries() is
            // called anew so each session gets its own descriptions.
            session = std::make_unique<SessionStores>(SessionUser{uid, rx::untracked([this] { return email(); })},
                                                      entries(), hooks);
            sessionUid = uid;
        }
        // Raised last, so whoever reacts to it finds `session` in its final state.
        generation.set(generation.peek() + 1);
    }
};

SignedInStores::SignedInStores(std::shared_ptr<AuthStore> authStore, EntriesFactory entries, SessionShellHooks hooks)
    : _state(std::make_shared<State>())
{
    _state->authStore = std::move(authStore);
    _state->entries = std::move(entries);
    _state->hooks = std::move(hooks);
    // The reactions are owned by State, so they capture a plain pointer; a shared_ptr would make
    // State own itself and never be freed.
    State *state = _state.get();
    _state->signedInReaction = rx::reaction(
        "AuthenticatedStoreProvider.signedIn",
        [state]() -> State::Signed {
            const auto &session = state->authStore->session.get();
            return State::Signed{state->authStore->isSomewhatAuthenticated.get(),
                                 session && session->uid ? std::optional<std::string>(session->uid->toStdString())
                                                         : std::nullopt};
        },
        [state](const State::Signed &signedIn) { state->apply(signedIn); },
        rx::ReactionOptions<State::Signed>{.fireImmediately = true, .equals = {}});
    // Does not fire at once: a session created by the reaction above has already received the
    // current address in its constructor.
    _state->emailReaction = rx::reaction(
        "AuthenticatedStoreProvider.email", [state] { return state->email(); },
        [state](const std::optional<std::string> &email) {
            // There may be no session, for example after signing out.
            if (state->session)
                state->session->updateEmail(email);
        });
}

SignedInStores::~SignedInStores()
{
    // The timer and both reactions are stopped before the session ends, so none of them can create
    // or update stores during the shutdown.
    _state->grace.cancel();
    _state->emailReaction.dispose();
    _state->signedInReaction.dispose();
    if (_state->session)
        _state->session->end();
}

SessionStores *SignedInStores::current() const
{
    // The value is not used; reading it lets a tracked caller run again after a replacement. The
    // returned pointer is null without a session and valid only until the next replacement, so
    // callers should ask again and not keep it.
    _state->generation.get();
    return _state->session.get();
}

} // namespace veltrana
