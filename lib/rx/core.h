#pragma once

// The dependency graph under every observable, computed value and reaction.
//
// A Source is something that can be read (an observable or a computed value); a Target is
// something that reads sources while it runs (a computed value or a reaction). While a
// target runs, every source it reads is recorded; afterwards the target subscribes to
// exactly those sources. A write bumps the source's version and marks its targets: computed
// values only remember that they may be outdated, reactions are queued. Queued reactions
// run when the outermost batch (action) ends; before running, a reaction pulls its sources
// and runs only if one of them really has a new version, so a computed value that
// recomputes to an equal value stops the change there.
//
// Thread rules: main thread only (asserted in debug builds). Nothing here is thread-safe.
// Sources and targets refer to each other by raw pointer; each side unlinks itself when it
// is destroyed, so either may die first.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrana::rx {

// What the spy hook is told.
enum class SpyKind {
    Action,   // an action or a stretch of an asynchronous action starts
    Change,   // an observable value or collection changed
    Computed, // a computed value was (re)computed
    Reaction, // a reaction or autorun runs
    Error,    // a reaction failed; the error went to the process error sink
};

struct SpyEvent
{
    SpyKind kind;
    std::string_view name; // the element's name, as "_WorkspaceStore.workspaces"
};

using SpyHook = std::function<void(const SpyEvent &)>;

// Installs the process-wide spy hook (diagnostics only); an empty hook removes it.
void setSpy(SpyHook hook);

// Thrown when a computed value reads itself, directly or through others.
class CycleError : public std::logic_error
{
public:
    explicit CycleError(const std::string &name);
};

namespace detail {

class Target;

// Something readable whose changes targets can follow.
class Source
{
public:
    explicit Source(std::string name);
    virtual ~Source();
    Source(const Source &) = delete;
    Source &operator=(const Source &) = delete;

    const std::string &name() const { return _name; }
    std::uint64_t version() const { return _version; }
    bool isObserved() const { return !_targets.empty(); }

    // Brings the source's value up to date (a computed value may recompute). May throw
    // CycleError.
    virtual void refresh() {}

    // Records the source as read by the running target, if any.
    void reportObserved();

protected:
    // Called when the last target unsubscribes.
    virtual void onBecomeUnobserved() {}
    // Tells every target that this source may have changed. Skipped while every target
    // is still marked from an earlier change (writes in a loop inside one action).
    void notifyTargets();

    std::uint64_t _version = 0;

private:
    friend class Target;
    void addTarget(Target *target);
    void removeTarget(Target *target);

    std::string _name;
    std::vector<Target *> _targets;
    std::uint64_t _lastReadBy = 0; // run id of the last target run that recorded this source
    bool _targetsMarked = false;   // every target is marked and has not pulled since
    int _mark = 0;                 // scratch mark used while rebinding dependencies
};

// A plain observable cell: a name and a version.
class Atom final : public Source
{
public:
    using Source::Source;
    // Bumps the version and notifies the targets; batched like one action of its own when
    // written outside an action.
    void reportChanged();
};

struct Dependency
{
    Source *source;
    std::uint64_t version; // the source's version when it was read
};

// Something that reads sources while it runs.
class Target
{
public:
    Target() = default;
    virtual ~Target();
    Target(const Target &) = delete;
    Target &operator=(const Target &) = delete;

    // A source this target depends on may have changed.
    virtual void notify() = 0;

protected:
    // Runs fn with this target recording what it reads, then subscribes to exactly the
    // sources read (also when fn throws, before the exception leaves).
    void track(const std::function<void()> &fn);
    // True when a source has a new version since it was read; brings computed sources up
    // to date on the way. May throw CycleError.
    bool dependenciesChanged();
    // Unsubscribes from every source.
    void clearDependencies();
    // Called when this target drops its mark (it will pull, or it ran): its sources must
    // notify it again on their next change.
    void rearm();

private:
    friend class Source;
    void bind();
    void forget(Source *source);

    std::vector<Dependency> _dependencies;
    std::vector<Dependency> _recording;
    std::uint64_t _runId = 0;
};

class ReactionBase;

// Global state of the graph. One per process, used from the main thread.
struct Runtime
{
    Target *tracking = nullptr;       // the target now recording its reads, if any
    int batchDepth = 0;               // nested actions and batches
    bool flushing = false;            // reactions are running
    std::uint64_t globalVersion = 0;  // bumped on every change anywhere
    std::uint64_t nextRunId = 0;
    std::vector<std::shared_ptr<ReactionBase>> pending;
    SpyHook spy;
};

// The runtime, asserting the main thread in debug builds.
Runtime &runtime();

void startBatch();
// Ends a batch; the outermost end runs the pending reactions.
void endBatch();

inline void spy(SpyKind kind, std::string_view name)
{
    auto &rt = runtime();
    if (rt.spy)
        rt.spy(SpyEvent{kind, name});
}

// Swaps the running target for none and back: reads in between are not recorded.
class UntrackedScope
{
public:
    UntrackedScope() : _saved(std::exchange(runtime().tracking, nullptr)) {}
    ~UntrackedScope() { runtime().tracking = _saved; }
    UntrackedScope(const UntrackedScope &) = delete;
    UntrackedScope &operator=(const UntrackedScope &) = delete;

private:
    Target *_saved;
};

// What reactions, autoruns and whens share: queueing on notification, the pull check before
// running, disposal at any moment (also from inside its own run).
class ReactionBase : public Target, public std::enable_shared_from_this<ReactionBase>
{
public:
    explicit ReactionBase(std::string name) : _name(std::move(name)) {}
    ~ReactionBase() override = default;

    const std::string &name() const { return _name; }
    bool isDisposed() const { return _disposed; }

    // Stops the reaction: it never runs again and unsubscribes from everything (at the end
    // of its current run when called from inside it). Idempotent.
    void dispose();

    void notify() final;

    // Runs now, or queues the first run when inside a batch.
    void schedule();

    // Runs when never run before or when a source really changed.
    void runIfStale();

    // Drops the queued mark without running (the reaction loop gave up on it).
    void unqueue();

protected:
    // One run: track what it needs and do the effect. Exceptions are reported, not thrown.
    virtual void run() = 0;

private:
    std::string _name;
    bool _disposed = false;
    bool _queued = false;
    bool _running = false;
    bool _ranOnce = false;
};

} // namespace detail
} // namespace veltrana::rx
