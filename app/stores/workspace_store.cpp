/*
 * Follows the user's workspaces and one workspace's invitations through live subscriptions, and
 * sends changes to the repository. Each workspace delivery goes through _onWorkspaces, which
 * orders the list, settles which workspace is active and stores that choice with _remember. The
 * saved order and the saved active id are both keyed by _uid, which listenToWorkspaces sets, so
 * that call has to come before anything that reads or writes them. Plain changes go through run(),
 * while changes to the user's own member entries go through _fanOut, with one call per workspace.
 */
#include "app/stores/workspace_store.h"

#include "app/core/locator/sl.h"
#include "app/core/records/record.h"
#include "app/data/repositories/workspace_repository.h"
#include "app/stores/reorder.h"
#include "app/stores/session_preferences.h"

#include <algorithm>
#include <map>

namespace veltrana {

namespace {

constexpr const char *kMutationError = "WorkspaceStore mutation error";

WorkspaceRepository &workspaceRepository()
{
    return sl().get<WorkspaceRepository>();
}

// Workspaces created at the same moment compare as equal here; the stable sort in _ordered then
// keeps them as delivered, so their places do not jump about.
bool byCreation(const Workspace &a, const Workspace &b)
{
    return a.createdAt < b.createdAt;
}

} // namespace

WorkspaceStore::WorkspaceStore() : StoreBase("WorkspaceStore") {}

std::shared_ptr<WorkspaceStore> WorkspaceStore::create()
{
    // The constructor is private, so std::make_shared could not call it; the object is created
    // here and handed straight to its owner.
    return std::shared_ptr<WorkspaceStore>(new WorkspaceStore());
}

// ---- The workspaces query --------------------------------------------------------------

void WorkspaceStore::listenToWorkspaces(const QString &uid)
{
    // The old subscription ends before _uid changes. _onWorkspaces uses _uid for the saved order
    // and the saved active id, so a late list of the previous user would otherwise be remembered
    // under the new one.
    _workspacesSubscription.cancel();
    _uid = uid.toStdString();
    action("listenToWorkspaces", [this] { loading.set(true); });
    listenInto<std::vector<Workspace>>(
        _workspacesSubscription, workspaceRepository().listenToWorkspaces(uid), "listenToWorkspaces",
        [this](const std::vector<Workspace> &delivered) { _onWorkspaces(delivered); },
        [this](std::exception_ptr error) {
            // _onWorkspaces does not run on this path, so loading has to be ended here too. The
            // list and the active workspace stay as last delivered.
            logFailure(failureTag("listen"), error);
            exception.set(toException(error));
            loading.set(false);
        });
}

void WorkspaceStore::_onWorkspaces(const std::vector<Workspace> &delivered)
{
    std::vector<Workspace> ordered = _ordered(delivered);
    workspaces.replace(ordered);
    const auto &active = activeWorkspace.peek();
    if (!active) {
        if (!ordered.empty()) {
            // Stays empty when the saved id is no longer in the list, and the first workspace is
            // taken instead: with "b" saved and a list of a and c, a becomes active.
            std::optional<Workspace> restored;
            if (const auto savedId = readActiveWorkspaceId(_uid)) {
                const QString id = QString::fromStdString(*savedId);
                for (const auto &workspace : ordered)
                    if (workspace.id == id)
                        restored = workspace;
            }
            activeWorkspace.set(restored ? *restored : ordered.front());
        }
    } else if (ordered.empty()) {
        // The user's last workspace is gone (removed, or left): nothing is active any more,
        // so no store stays bound to a workspace the user cannot reach.
        activeWorkspace.set(std::nullopt);
    } else {
        // The active workspace is matched by id and set again even when found, because the
        // delivered copy may carry a new name, photo or members.
        const auto same = std::find_if(ordered.begin(), ordered.end(),
                                       [&](const Workspace &workspace) { return workspace.id == active->id; });
        activeWorkspace.set(same != ordered.end() ? *same : ordered.front());
    }
    // Comes after all branches, so a fallback to the first workspace is saved just like a choice
    // made by the user.
    _remember();
    loading.set(false);
}

// Sorts by creation, then pulls the saved ids to the front. With A, B, C, D by creation and a
// saved order of C, X, A, C, the result is C, A, B, D: the unknown X and the second C are skipped,
// and B and D follow as the rest.
std::vector<Workspace> WorkspaceStore::_ordered(const std::vector<Workspace> &delivered) const
{
    std::vector<Workspace> sorted = delivered;
    std::stable_sort(sorted.begin(), sorted.end(), byCreation);
    const std::vector<std::string> savedOrder = readWorkspaceOrder(_uid);
    if (savedOrder.empty())
        return sorted;
    std::vector<bool> taken(sorted.size(), false);
    // Maps an id to its place in sorted. emplace keeps the first entry of an id, so a second
    // workspace with the same id is not reached by the saved order but still gets into the result
    // through the last loop.
    std::map<QString, std::size_t> index;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        index.emplace(sorted[i].id, i);
    std::vector<Workspace> result;
    result.reserve(sorted.size());
    for (const auto &savedId : savedOrder) {
        const auto found = index.find(QString::fromStdString(savedId));
        // The taken check makes a repeated saved id harmless: without it the same workspace would
        // appear twice in the list.
        if (found == index.end() || taken[found->second])
            continue;
        taken[found->second] = true;
        result.push_back(sorted[found->second]);
    }
    // Adds what the saved order did not name. Walking sorted rather than index keeps creation
    // order, since the map is ordered by id.
    for (std::size_t i = 0; i < sorted.size(); ++i)
        if (!taken[i])
            result.push_back(sorted[i]);
    return result;
}

void WorkspaceStore::_remember()
{
    // Reads the stored value, so callers must set activeWorkspace first. With none active, nullopt
    // is passed on in place of an id.
    const auto &active = activeWorkspace.peek();
    rememberActiveWorkspaceId(_uid, active ? std::optional<std::string>(active->id.toStdString()) : std::nullopt);
}

std::optional<Workspace> WorkspaceStore::_activeWorkspaceLive() const
{
    // Reads with get() and items() instead of peek(), so the computed activeWorkspaceLive follows
    // both the active workspace and the list.
    const auto &active = activeWorkspace.get();
    if (!active)
        return std::nullopt;
    for (const auto &workspace : workspaces.items())
        if (workspace.id == active->id)
            return workspace;
    // Reached when the list does not hold the active id, as after createWorkspace has made a
    // workspace active that the query has yet to deliver.
    return active;
}

std::optional<Workspace> WorkspaceStore::_findLoaded(const QString &workspaceId) const
{
    // Answers with a copy, so ensureActiveWorkspace can go on using it when a new delivery
    // replaces the list.
    for (const auto &workspace : workspaces.peek())
        if (workspace.id == workspaceId)
            return workspace;
    return std::nullopt;
}

// ---- The active workspace --------------------------------------------------------------

void WorkspaceStore::setActiveWorkspace(const Workspace &workspace)
{
    action("setActiveWorkspace", [&] {
        // The order matters: _remember saves whatever activeWorkspace holds at that moment.
        activeWorkspace.set(workspace);
        _remember();
    });
}

QCoro::Task<bool> WorkspaceStore::ensureActiveWorkspace(std::optional<QString> workspaceId,
                                                        async::Duration pollInterval, async::Duration timeout)
{
    if (!workspaceId || workspaceId->isEmpty())
        co_return true;
    // Holds the store while the coroutine sleeps, because the loop reads members again after each
    // wake.
    auto self = keepAlive();
    const QString id = *workspaceId;
    auto liveId = [this]() -> std::optional<QString> {
        const auto live = rx::untracked([this] { return activeWorkspaceLive.get(); });
        return live ? std::optional<QString>(live->id) : std::nullopt;
    };
    // An empty optional never equals id, so having no active workspace simply leads on to the
    // wait.
    if (liveId() == id)
        co_return true;
    // With the defaults of 120 and 8000 ms the list is looked at after 0, 120, 240 ms and so on up
    // to 7920; the wake at about 8040 is past the deadline and ends the loop. A timeout of zero
    // skips the loop, so even a loaded workspace is not made active.
    const auto deadline = async::clock().now() + timeout;
    while (!isDisposed() && async::clock().now() < deadline) {
        if (liveId() == id)
            co_return true;
        if (const auto loaded = _findLoaded(id)) {
            setActiveWorkspace(*loaded);
            co_return true;
        }
        co_await async::timers().sleep(pollInterval);
    }
    // Disposing the store during the wait also ends here, with the same warning and answer.
    logWarning("Workspace " + id.toStdString()
               + " never resolved \u2014 not navigating rather than opening a screen bound to the wrong workspace.");
    co_return false;
}

QCoro::Task<> WorkspaceStore::reorderWorkspaces(int oldIndex, int newIndex)
{
    auto self = keepAlive();
    std::vector<Workspace> reordered = workspaces.peek();
    // Works on a copy of the list, so a refused move leaves both the shown list and the saved
    // order as they were.
    if (!moveForReorder(reordered, oldIndex, newIndex))
        co_return;
    // The ids are collected before the action below, which moves reordered away.
    std::vector<std::string> ids;
    ids.reserve(reordered.size());
    for (const auto &workspace : reordered)
        ids.push_back(workspace.id.toStdString());
    action("reorderWorkspaces", [&] { workspaces.replace(std::move(reordered)); });
    // Without this the next delivery would undo the drop, since _ordered builds the list anew from
    // the saved order.
    writeWorkspaceOrder(_uid, ids);
    co_return;
}

// ---- Changes ---------------------------------------------------------------------------

QCoro::Task<bool> WorkspaceStore::createWorkspace(Workspace workspace)
{
    // This function is not a coroutine: its parameter is gone once the task is returned, so both
    // callables hold their own copy. The other changes below capture by value for the same reason.
    return run(
        "createWorkspace", kMutationError, [workspace] { return workspaceRepository().createWorkspace(workspace); },
        [this, workspace] { setActiveWorkspace(workspace); });
}

QCoro::Task<bool> WorkspaceStore::updateDetails(QString workspaceId, QString name, std::optional<QString> description)
{
    return run("updateDetails", kMutationError, [workspaceId, name, description] {
        return workspaceRepository().updateDetails(workspaceId, name, description);
    });
}

QCoro::Task<bool> WorkspaceStore::updateWorkspacePhotoUrl(QString workspaceId, std::optional<QString> photoUrl)
{
    return run("updateWorkspacePhotoUrl", kMutationError,
               [workspaceId, photoUrl] { return workspaceRepository().updateWorkspacePhotoUrl(workspaceId, photoUrl); });
}

QCoro::Task<bool> WorkspaceStore::setMember(QString workspaceId, WorkspaceMember member)
{
    return run("setMember", kMutationError,
               [workspaceId, member] { return workspaceRepository().setMember(workspaceId, member); });
}

QCoro::Task<bool> WorkspaceStore::removeMember(QString workspaceId, QString uid)
{
    return run("removeMember", kMutationError,
               [workspaceId, uid] { return workspaceRepository().removeMember(workspaceId, uid); });
}

QCoro::Task<bool> WorkspaceStore::createInvite(WorkspaceInvite invite)
{
    return run("createInvite", kMutationError, [invite] { return workspaceRepository().createInvite(invite); });
}

QCoro::Task<bool> WorkspaceStore::deleteInvite(QString inviteId)
{
    return run("deleteInvite", kMutationError, [inviteId] { return workspaceRepository().deleteInvite(inviteId); });
}

// ---- Invitations of one workspace ------------------------------------------------------

void WorkspaceStore::listenToActiveWorkspaceInvites(const QString &workspaceId)
{
    listenInto<std::vector<WorkspaceInvite>>(
        _invitesSubscription, workspaceRepository().listenToWorkspaceInvites(workspaceId), "listenToActiveWorkspaceInvites",
        [this](const std::vector<WorkspaceInvite> &delivered) {
            // The delivered list is const, so a copy is sorted; invitations of equal creation time
            // keep their delivered order.
            std::vector<WorkspaceInvite> sorted = delivered;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const WorkspaceInvite &a, const WorkspaceInvite &b) { return a.createdAt < b.createdAt; });
            activeWorkspaceInvites.replace(std::move(sorted));
        },
        [this](std::exception_ptr error) { logFailure("WorkspaceStore.activeInvites error", error); });
}

void WorkspaceStore::stopListeningToActiveWorkspaceInvites()
{
    // Cancelled before the list is cleared, so that no delivery can fill it again afterwards.
    _invitesSubscription.cancel();
    action("stopListeningToActiveWorkspaceInvites", [this] { activeWorkspaceInvites.clear(); });
}

// ---- The user's own member entries -----------------------------------------------------

std::vector<QString> WorkspaceStore::_workspacesOf(const QString &uid) const
{
    // Collects ids only, so a fan-out keeps no hold on list elements that a delivery may replace
    // while it waits.
    std::vector<QString> ids;
    for (const auto &workspace : workspaces.peek())
        if (workspace.members.contains(uid))
            ids.push_back(workspace.id);
    return ids;
}

QCoro::Task<bool> WorkspaceStore::_fanOut(std::string operation, std::vector<QString> workspaceIds,
                                          std::function<QCoro::Task<>(const QString &workspaceId)> call)
{
    auto self = keepAlive();
    // Each call starts at once; they run side by side and are awaited together.
    auto one = [](WorkspaceStore *store, std::string tag, QString workspaceId,
                  QCoro::Task<> task) -> QCoro::Task<bool> {
        // Turns a failure into false, so one failing workspace does not break off the loop that
        // awaits the others.
        try {
            co_await std::move(task);
            co_return true;
        } catch (...) {
            store->logFailure(tag + workspaceId.toStdString(), std::current_exception());
            co_return false;
        }
    };
    const std::string tag = "WorkspaceStore." + operation + " error for ";
    std::vector<QCoro::Task<bool>> calls;
    calls.reserve(workspaceIds.size());
    for (const auto &workspaceId : workspaceIds) {
        // The values go in as parameters, not captures: parameters live in the coroutine's frame,
        // while this temporary lambda is gone after the statement. Calling start inside the
        // coroutine also means that a throw before any task exists reaches the catch in one.
        QCoro::Task<> task = [](std::function<QCoro::Task<>(const QString &)> start, QString id) -> QCoro::Task<> {
            auto started = start(id);
            co_await std::move(started);
        }(call, workspaceId);
        calls.push_back(one(this, tag, workspaceId, std::move(task)));
    }
    bool allSucceeded = true;
    for (auto &pending : calls) {
        // Awaited on a line of its own, since && would skip the await after a first failure.
        // Answers of true, false, true are all awaited and give false; no workspaces at all give
        // true.
        const bool succeeded = co_await std::move(pending);
        allSucceeded = allSucceeded && succeeded;
    }
    co_return allSucceeded;
}

QCoro::Task<bool> WorkspaceStore::updateMyMemberStatus(QString uid, std::optional<MemberStatus> status)
{
    auto self = keepAlive();
    rx::AsyncAction asyncAction(elementName("updateMyMemberStatus"));
    // Reports flags and a count, not the status text or emoji. The count covers the whole list,
    // also workspaces where uid is not a member.
    mobxTrack("updateMyMemberStatus",
              {{"cleared", !status.has_value()},
               {"hasEmoji", status && !status->emoji.value_or(QString()).isEmpty()},
               {"expires", status && status->expiresAt.has_value()},
               {"workspaceCount", qlonglong(workspaces.peek().size())}});
    busy.set(true);
    bool result = false;
    // _fanOut already turns single failures into false; this catch takes what is thrown outside
    // those calls, so that busy is still reset below.
    try {
        auto fanOut = _fanOut("updateMyMemberStatus", _workspacesOf(uid), [status](const QString &workspaceId) {
            return workspaceRepository().updateMemberStatus(workspaceId, status);
        });
        result = co_await asyncAction.await(std::move(fanOut));
    } catch (...) {
        logFailure(failureTag("updateMyMemberStatus"), std::current_exception());
        result = false;
    }
    if (!isDisposed())
        busy.set(false);
    co_return result;
}

QCoro::Task<> WorkspaceStore::updateMyMemberPhotoUrl(QString uid, std::optional<QString> photoUrl)
{
    auto self = keepAlive();
    auto fanOut = _fanOut("updateMyMemberPhotoUrl", _workspacesOf(uid), [photoUrl](const QString &workspaceId) {
        return workspaceRepository().updateMemberPhotoUrl(workspaceId, photoUrl);
    });
    // The answer of _fanOut is dropped and busy is not touched, so a failure shows in the log
    // alone.
    co_await std::move(fanOut);
}

QCoro::Task<> WorkspaceStore::updateMyMemberDisplayName(QString uid, QString displayName)
{
    auto self = keepAlive();
    const QString trimmed = displayName.trimmed();
    // "  Ana " is sent as "Ana", while a name of nothing but spaces becomes nullopt.
    const std::optional<QString> name = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    auto fanOut = _fanOut("updateMyMemberDisplayName", _workspacesOf(uid), [name](const QString &workspaceId) {
        return workspaceRepository().updateMemberDisplayName(workspaceId, name);
    });
    co_await std::move(fanOut);
}

// ---- Text form and end -----------------------------------------------------------------

std::string WorkspaceStore::toString() const
{
    auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
    auto text = [](const auto &value) { return records::textOf(value).toStdString(); };
    auto list = [](const auto &items) {
        using Item = typename std::decay_t<decltype(items)>::value_type;
        // decay_t strips the const reference from the type of items, as a reference type has no
        // value_type to name.
        return records::textOf(QList<Item>(items.begin(), items.end())).toStdString();
    };
    return textForm({
        {"workspaces", list(workspaces.items())},
        {"activeWorkspace", text(activeWorkspace.get())},
        {"loading", flag(loading.get())},
        {"busy", flag(busy.get())},
        {"exception", exceptionMessage().value_or("null")},
        {"activeWorkspaceInvites", list(activeWorkspaceInvites.items())},
        {"hasWorkspace", flag(hasWorkspace.get())},
        {"activeWorkspaceLive", text(activeWorkspaceLive.get())},
    });
}

QCoro::Task<> WorkspaceStore::onDispose()
{
    return cancelInOrder({&_workspacesSubscription, &_invitesSubscription});
}

} // namespace veltrana
