#pragma once

// The presence of the bound workspace's members and the user's own heartbeat.
//
// bindWorkspace(ws, uid) follows the workspace's presence records live (each result
// replaces `presence`, keyed by member uid; a failed query is logged as "PresenceStore
// error" and keeps the map), beats once at once and then every 60 s, and beats again when
// the application comes back to the foreground (any window's focus-in) once the last beat
// is 60 s old, so focus changes write the presence at most once a minute. The same ids
// again do nothing; other ids rebind (a new subscription, a beat at once, the timer
// restarted). unbind() stops all of it and empties the map; dispose() unbinds.
//
// presenceOf(uid) judges the member's last beat against the clock when asked (online
// under 120 s, idle under 600 s, else offline; offline without a record). Time passing
// changes that answer without any document changing, so the store also wakes itself at
// the next moment some member's presence turns idle or offline, and an observer that
// asked presenceOf is told then.
//
// Time and timers come from veltrana::async::clock() and timers(); beats go through
// PresenceRepository (fetched from sl() at each beat, never awaited; it logs its own
// failures).
//
// Thread rules: main thread only. Owned by std::shared_ptr.

#include "app/core/models/shared_records.h"
#include "app/data/models/member_presence.h"
#include "app/stores/store_base.h"

#include "lib/async/clock.h"

#include <QString>

#include <memory>
#include <optional>

class QObject;

namespace veltrana {

// Where the application stands in its life cycle, as the windowing system reports it.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

class PresenceStore final : public StoreBase
{
public:
    static constexpr async::Duration kHeartbeatInterval{60'000};

    static std::shared_ptr<PresenceStore> create();
    ~PresenceStore() override;

    rx::ObservableMap<QString, MemberPresence> presence{elementName("presence")};

    void bindWorkspace(const QString &workspaceId, const QString &uid);
    void unbind();

    PresenceType presenceOf(const QString &uid) const;

    // Back in the foreground (resumed): one beat, unless the last one is younger than the
    // heartbeat interval. Other states change nothing.
    void didChangeAppLifecycleState(AppLifecycleState state);

    // True while the store follows the application's life-cycle changes.
    bool observesLifecycle() const { return _lifecycleObserver != nullptr; }

    std::string toString() const;

protected:
    QCoro::Task<> onDispose() override;

private:
    PresenceStore();

    void _beat();
    void _observeLifecycle();
    // Wakes the store at the next moment a member's presence turns idle or offline.
    void _scheduleStaleness();

    std::optional<QString> _workspaceId;
    std::optional<QString> _uid;
    async::Subscription _presenceSubscription;
    async::TimerHandle _heartbeat;
    // When the presence was last written for the binding.
    std::optional<async::TimePoint> _lastBeat;
    async::TimerHandle _staleness;
    // Moves on each time the store wakes for staleness; presenceOf reads it.
    rx::Observable<int> _clockTick{elementName("clockTick"), 0};
    std::unique_ptr<QObject> _lifecycleObserver;
};

} // namespace veltrana
