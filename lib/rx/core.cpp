/*
 * Carries a write to the reactions in two phases, marking and pulling. A change raises version
 * numbers and sends notify() down the graph, which queues reactions in the runtime's pending list
 * without running them. Once the outermost batch ends, that list is worked off in rounds, and a
 * reaction that has run before compares the versions it recorded with the current ones before it
 * runs again. Marks suppress repeated notifications, so a target that drops its own mark must also
 * call rearm(), or later changes would not reach it.
 */
#include "lib/rx/core.h"

#include "lib/async/spawn.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cassert>

namespace veltrana::rx {

namespace {

// More rounds than this means reactions keep changing what other reactions read.
constexpr int kMaxReactionRounds = 100;

// Without an application object there is no main thread to compare with, so the check passes on
// any thread.
[[maybe_unused]] bool onMainThread()
{
    auto *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

void setSpy(SpyHook hook)
{
    detail::runtime().spy = std::move(hook);
}

CycleError::CycleError(const std::string &name) : std::logic_error("Cycle detected in computed value " + name) {}

namespace detail {

Runtime &runtime()
{
    static Runtime instance;
    assert(onMainThread() && "lib/rx is used from the main thread only");
    return instance;
}

// ---- Source -------------------------------------------------------------------------

Source::Source(std::string name) : _name(std::move(name)) {}

Source::~Source()
{
    for (auto *target : _targets)
        target->forget(this);
}

void Source::reportObserved()
{
    auto &rt = runtime();
    auto *target = rt.tracking;
    if (!target || _lastReadBy == target->_runId)
        return;
    // Filters repeated reads only until another target reads the source: if run 5 reads it, a
    // nested run 6 reads it too and run 5 reads it again, run 5 records it twice, and bind() drops
    // the second entry.
    _lastReadBy = target->_runId;
    target->_recording.push_back({this, _version});
}

void Source::notifyTargets()
{
    if (_targetsMarked)
        return;
    // notify() only sets flags and queues; it never changes the target lists.
    for (auto *target : _targets)
        target->notify();
    _targetsMarked = !_targets.empty();
}

void Source::addTarget(Target *target)
{
    _targets.push_back(target);
    // The new target has not been marked yet, so the next change must go through the whole list
    // again.
    _targetsMarked = false;
}

void Source::removeTarget(Target *target)
{
    auto it = std::find(_targets.begin(), _targets.end(), target);
    if (it == _targets.end())
        return;
    _targets.erase(it);
    if (_targets.empty())
        onBecomeUnobserved();
}

void Atom::reportChanged()
{
    auto &rt = runtime();
    ++_version;
    ++rt.globalVersion;
    spy(SpyKind::Change, name());
    startBatch();
    notifyTargets();
    endBatch();
}

// ---- Target -------------------------------------------------------------------------

Target::~Target()
{
    clearDependencies();
}

void Target::track(const std::function<void()> &fn)
{
    auto &rt = runtime();
    auto *saved = rt.tracking;
    _recording.clear();
    // Ids start at 1, so a source's initial _lastReadBy of 0 never matches a run.
    _runId = ++rt.nextRunId;
    rt.tracking = this;
    try {
        fn();
    } catch (...) {
        rt.tracking = saved;
        // A failed run still subscribes to what it read before the throw, so a change there can
        // trigger another attempt.
        bind();
        throw;
    }
    rt.tracking = saved;
    bind();
}

void Target::bind()
{
    // Marks: 1 = old only, 2 = new only, 3 = old and new. New sources are subscribed before
    // old ones are dropped, so a computed value shared by both never sees itself unobserved.
    for (auto &dep : _dependencies)
        dep.source->_mark = 1;
    // With old sources A, B and reads B, C, B, the marks become A=1, B=3, C=2: the second B is
    // skipped, C is subscribed and A is dropped.
    std::vector<Dependency> next;
    next.reserve(_recording.size());
    for (auto &dep : _recording) {
        auto &mark = dep.source->_mark;
        if (mark == 0)
            mark = 2;
        else if (mark == 1)
            mark = 3;
        else
            continue; // read twice in this run
        next.push_back(dep);
    }
    _recording.clear();
    for (auto &dep : next)
        if (dep.source->_mark == 2)
            dep.source->addTarget(this);
    auto previous = std::exchange(_dependencies, std::move(next));
    std::vector<Source *> dropped;
    for (auto &dep : previous)
        if (dep.source->_mark == 1)
            dropped.push_back(dep.source);
    // The marks live on the sources and are shared by all targets, so they return to 0 before
    // removeTarget() can call onBecomeUnobserved().
    for (auto &dep : previous)
        dep.source->_mark = 0;
    for (auto &dep : _dependencies)
        dep.source->_mark = 0;
    for (auto *source : dropped)
        source->removeTarget(this);
}

bool Target::dependenciesChanged()
{
    // Index loop: refreshing a computed source never changes this target's list.
    for (std::size_t i = 0; i < _dependencies.size(); ++i) {
        auto dep = _dependencies[i];
        // Checked before refresh() so that a known change ends the search without recomputing this
        // source or the later ones.
        if (dep.source->version() != dep.version)
            return true;
        dep.source->refresh();
        if (i >= _dependencies.size())
            return true;
        if (dep.source->version() != dep.version)
            return true;
    }
    return false;
}

void Target::clearDependencies()
{
    // The list is emptied first because unsubscribing can make a computed source unobserved, which
    // then clears its own dependencies in turn.
    auto previous = std::move(_dependencies);
    _dependencies.clear();
    for (auto &dep : previous)
        dep.source->removeTarget(this);
}

void Target::rearm()
{
    // This reopens the source for all its targets; those still marked ignore the repeated notify()
    // through their own flags.
    for (auto &dep : _dependencies)
        dep.source->_targetsMarked = false;
}

void Target::forget(Source *source)
{
    auto gone = [source](const Dependency &dep) { return dep.source == source; };
    std::erase_if(_dependencies, gone);
    std::erase_if(_recording, gone);
}

// ---- Batches and reactions ------------------------------------------------------------

namespace {

void flushReactions()
{
    auto &rt = runtime();
    rt.flushing = true;
    int rounds = 0;
    while (!rt.pending.empty()) {
        if (++rounds > kMaxReactionRounds) {
            std::string names;
            for (auto &reaction : rt.pending) {
                names += (names.empty() ? "" : ", ") + reaction->name();
                // Clears the queued flag, without which notify() would ignore these reactions for
                // good.
                reaction->unqueue();
            }
            rt.pending.clear();
            async::reportError(std::make_exception_ptr(std::runtime_error(
                                   "Reactions did not settle after 100 rounds: " + names)),
                               "[rx] reaction loop");
            break;
        }
        // Reactions queued during this round land in the emptied list and wait for the next one;
        // rounds 1 to 100 run, the 101st gives up.
        auto round = std::move(rt.pending);
        rt.pending.clear();
        for (auto &reaction : round) {
            ++rt.batchDepth;
            reaction->runIfStale();
            --rt.batchDepth;
        }
    }
    rt.flushing = false;
}

} // namespace

void startBatch()
{
    ++runtime().batchDepth;
}

void endBatch()
{
    auto &rt = runtime();
    assert(rt.batchDepth > 0);
    if (--rt.batchDepth > 0 || rt.flushing)
        return;
    flushReactions();
}

void ReactionBase::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    // During a run the cleanup is left to runIfStale(), since bind() at the end of track() would
    // subscribe again.
    if (!_running)
        clearDependencies();
}

void ReactionBase::notify()
{
    if (_queued || _disposed)
        return;
    _queued = true;
    // The queue shares ownership, so the reaction must be held by a shared_ptr and stays alive
    // until its round.
    runtime().pending.push_back(shared_from_this());
}

void ReactionBase::schedule()
{
    auto &rt = runtime();
    if (rt.batchDepth > 0 || rt.flushing) {
        notify();
        return;
    }
    runIfStale();
}

void ReactionBase::unqueue()
{
    if (std::exchange(_queued, false))
        rearm();
}

void ReactionBase::runIfStale()
{
    // Unqueued before the run, so that a write made by the effect itself can queue the reaction
    // again.
    unqueue();
    if (_disposed || _running)
        return;
    auto self = shared_from_this(); // the run may drop the last outside owner
    UntrackedScope untracked;
    startBatch(); // the effect's writes reach other reactions when this run is over
    _running = true;
    std::exception_ptr error;
    try {
        if (!_ranOnce || dependenciesChanged()) {
            // Set before run(), so a first run that throws counts too and is repeated only after a
            // source changes.
            _ranOnce = true;
            spy(SpyKind::Reaction, _name);
            run();
        }
    } catch (...) {
        error = std::current_exception();
    }
    _running = false;
    if (_disposed)
        clearDependencies();
    if (error) {
        spy(SpyKind::Error, _name);
        async::reportError(error, "[rx] Uncaught error in reaction " + _name);
    }
    // Must follow the reset of _running: when schedule() called directly, this can flush a round
    // containing this same reaction, which would otherwise be skipped.
    endBatch();
}

} // namespace detail
} // namespace veltrana::rx
