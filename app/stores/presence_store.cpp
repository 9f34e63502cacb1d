/*
 * Keeps two timed paths running for one workspace and user. Delivered presence records go into a
 * map, and a single-shot timer set from that map moves _clockTick when a member's answer from
 * presenceOf() is due to change. Separately, _beat() writes the user's own presence on binding, on
 * a periodic timer and on return to the foreground, with _lastBeat limiting the last of these.
 * bindWorkspace() stores the ids before anything beats, and unbind() clears them together with the
 * timers and the subscription.
 */
#include "app/stores/presence_store.h"

#include "app/core/locator/sl.h"
#include "app/data/repositories/presence_repository.h"
#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QObject>

#include <chrono>

namespace veltrana {

namespace {

AppLifecycleState lifecycleStateOf(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        return AppLifecycleState::resumed;
    case Qt::ApplicationInactive:
        return AppLifecycleState::inactive;
    case Qt::ApplicationHidden:
        return AppLifecycleState::hidden;
    case Qt::ApplicationSuspended:
        return AppLifecycleState::paused;
    }
    // Reached only for a value outside the four cases; like every state but resumed, it causes no
    // beat.
    return AppLifecycleState::inactive;
}

} // namespace

PresenceStore::PresenceStore() : StoreBase("PresenceStore") {}

// Defined here because the header only forward-declares QObject, and destroying the unique_ptr to
// it needs the complete type.
PresenceStore::~PresenceStore() = default;

std::shared_ptr<PresenceStore> PresenceStore::create()
{
    return std::shared_ptr<PresenceStore>(new PresenceStore());
}

QCoro::Task<> PresenceStore::onDispose()
{
    unbind();
    co_return;
}

void PresenceStore::bindWorkspace(const QString &workspaceId, const QString &uid)
{
    action("bindWorkspace", [&] {
        // An unset id equals no string, so the first binding passes, and so does binding the same
        // ids again after unbind().
        if (_workspaceId == workspaceId && _uid == uid)
            return;
        _workspaceId = workspaceId;
        _uid = uid;
        _observeLifecycle();
        listenInto<std::vector<MemberPresence>>(
            _presenceSubscription, sl().get<PresenceRepository>().listenPresence(workspaceId), "presence",
            [this](const std::vector<MemberPresence> &delivered) {
                std::map<QString, MemberPresence> byMember;
                // If two records carry the same id, the later one in the delivery wins.
                for (const auto &record : delivered)
                    byMember.insert_or_assign(record.id, record);
                presence.replace(std::move(byMember));
                // Runs after the replacement because it computes the next wake-up from the map.
                _scheduleStaleness();
            },
            [this](std::exception_ptr error) { logFailure("PresenceStore error", error); });
        _beat();
        // The timer holds only a weak reference, so it does not keep the store alive.
        std::weak_ptr<StoreBase> weak = weak_from_this();
        _heartbeat = async::timers().periodic(kHeartbeatInterval, [weak] {
            if (auto self = weak.lock())
                static_cast<PresenceStore &>(*self)._beat();
        });
    });
}

void PresenceStore::unbind()
{
    action("unbind", [&] {
        _presenceSubscription.cancel();
        _heartbeat.cancel();
        _staleness.cancel();
        _lifecycleObserver.reset();
        _workspaceId.reset();
        _uid.reset();
        _lastBeat.reset();
        presence.replace({});
    });
}

PresenceType PresenceStore::presenceOf(const QString &uid) const
{
    // The value is not used: reading it ties the observer to the tick, which is how it learns that
    // time alone changed the answer.
    _clockTick.get();
    const auto record = presence.get(uid);
    return record ? record->presenceType() : PresenceType::offline;
}

void PresenceStore::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (state != AppLifecycleState::resumed)
        return;
    // Every focus-in of a window resumes the application: the presence is written again
    // only once the last beat is a heartbeat interval old.
    if (_lastBeat && async::clock().now() - *_lastBeat < kHeartbeatInterval)
        return;
    // Reached at an age of exactly 60 s too, as the comparison is strict; at 59 s it is not. The
    // periodic timer keeps its own rhythm and is not restarted.
    _beat();
}

void PresenceStore::_beat()
{
    if (!_workspaceId || !_uid || isDisposed())
        return;
    // Stamped before the write is started, so a failed write also counts as the last beat.
    _lastBeat = async::clock().now();
    try {
        async::spawn(sl().get<PresenceRepository>().beat(*_workspaceId, *_uid), "PresenceStore.beat error");
    } catch (...) {
        logFailure(failureTag("beat"), std::current_exception());
    }
}

void PresenceStore::_observeLifecycle()
{
    if (_lifecycleObserver)
        return;
    // Serves as the connection's context object: destroying it in unbind() disconnects the
    // handler. It survives a rebind, so the signal is connected once.
    _lifecycleObserver = std::make_unique<QObject>();
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        std::weak_ptr<StoreBase> weak = weak_from_this();
        QObject::connect(app, &QGuiApplication::applicationStateChanged, _lifecycleObserver.get(),
                         [weak](Qt::ApplicationState state) {
                             if (auto self = weak.lock())
                                 static_cast<PresenceStore &>(*self).didChangeAppLifecycleState(lifecycleStateOf(state));
                         });
    }
}

void PresenceStore::_scheduleStaleness()
{
    _staleness.cancel();
    const QDateTime now = nowForRecord();
    std::optional<QDateTime> next;
    for (const auto &entry : presence.peek()) {
        const auto at = entry.second.nextChangeAfter(now);
        // Keeps the earliest change. With one member last seen 30 s ago (idle in 90 s) and another
        // 500 s ago (offline in 100 s), the timer is set for 90 s.
        if (at && (!next || *at < *next))
            next = at;
    }
    // Nobody's presence will change by time alone, so no timer runs until the next delivery calls
    // this again.
    if (!next)
        return;
    std::weak_ptr<StoreBase> weak = weak_from_this();
    _staleness = async::timers().singleShot(async::Duration(now.msecsTo(*next)), [weak] {
        auto self = weak.lock();
        if (!self || self->isDisposed())
            return;
        auto &store = static_cast<PresenceStore &>(*self);
        // Only the change of value matters, not the number. The following call then sets the timer
        // for the next member due.
        store.action("clockTick", [&] { store._clockTick.set(store._clockTick.peek() + 1); });
        store._scheduleStaleness();
    });
}

std::string PresenceStore::toString() const
{
    return textForm({{"presence", std::to_string(presence.size()) + " members"}});
}

} // namespace veltrana
