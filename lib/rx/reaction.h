#pragma once

// Reactions: code that runs again when what it read has changed.
//
// - autorun(name, fn): runs fn at once (at the end of the running action when inside
//   one), then again after every action that changed something fn read.
// - reaction(name, track, effect, options): runs track like an autorun; calls effect with
//   its result when the result differs from the previous one (by options.equals), and
//   also with the first result when options.fireImmediately. The effect is not tracked
//   and runs as part of an action, so its writes are batched.
// - when(name, predicate, effect): runs effect once, the first time predicate is true
//   (at once when it already is), then stops. when(name, predicate) is the awaitable form.
//
// Each returns a Disposer: destroying it (or calling dispose()) stops the reaction for
// good, also from inside the reaction's own run. An exception thrown by a reaction goes to
// the process error sink (lib/async/spawn.h); the other reactions still run.
//
// Reactions run synchronously at the end of the outermost action; one must not spin a
// nested event loop (a modal dialog, a blocking wait), since every reaction queued
// meanwhile waits for it.
//
// Thread rules: main thread only.

#include "lib/rx/core.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace veltrana::rx {

// A running reaction, as effects that want to stop it see it.
using Reaction = detail::ReactionBase;

// Stops something when destroyed or disposed. Move-only; an empty disposer does nothing.
class [[nodiscard]] Disposer
{
public:
    Disposer() = default;
    explicit Disposer(std::function<void()> dispose) : _dispose(std::move(dispose)) {}
    Disposer(Disposer &&other) noexcept : _dispose(std::exchange(other._dispose, nullptr)) {}
    Disposer &operator=(Disposer &&other) noexcept
    {
        if (this != &other) {
            dispose();
            _dispose = std::exchange(other._dispose, nullptr);
        }
        return *this;
    }
    Disposer(const Disposer &) = delete;
    Disposer &operator=(const Disposer &) = delete;
    ~Disposer() { dispose(); }

    void dispose()
    {
        if (auto fn = std::exchange(_dispose, nullptr))
            fn();
    }

    bool isActive() const { return static_cast<bool>(_dispose); }

private:
    std::function<void()> _dispose;
};

template<typename T>
struct ReactionOptions
{
    bool fireImmediately = false;
    // Decides whether a new result of track is a change; operator== by default.
    std::function<bool(const T &, const T &)> equals;
};

namespace detail {

class AutorunReaction final : public ReactionBase
{
public:
    AutorunReaction(std::string name, std::function<void(Reaction &)> fn)
        : ReactionBase(std::move(name)), _fn(std::move(fn))
    {
    }

private:
    void run() override
    {
        track([this] { _fn(*this); });
    }

    std::function<void(Reaction &)> _fn;
};

template<typename T>
class TrackEffectReaction final : public ReactionBase
{
public:
    TrackEffectReaction(std::string name, std::function<T()> trackFn, std::function<void(const T &, Reaction &)> effect,
                        ReactionOptions<T> options)
        : ReactionBase(std::move(name)), _track(std::move(trackFn)), _effect(std::move(effect)),
          _options(std::move(options))
    {
        if (!_options.equals)
            _options.equals = [](const T &a, const T &b) { return a == b; };
    }

private:
    void run() override
    {
        std::optional<T> value;
        track([&] { value.emplace(_track()); });
        const bool first = !_previous.has_value();
        const bool fire = first ? _options.fireImmediately : !_options.equals(*_previous, *value);
        // Moved, not copied: a large value (a list model's rows) is held once. A run never
        // nests in itself (runIfStale), so _previous stays put while the effect reads it.
        _previous = std::move(value);
        if (fire && !isDisposed()) {
            UntrackedScope untracked;
            _effect(*_previous, *this);
        }
    }

    std::function<T()> _track;
    std::function<void(const T &, Reaction &)> _effect;
    ReactionOptions<T> _options;
    std::optional<T> _previous;
};

inline Disposer start(std::shared_ptr<ReactionBase> reaction)
{
    reaction->schedule();
    return Disposer([reaction] { reaction->dispose(); });
}

} // namespace detail

// fn may take no argument or the running Reaction (to dispose itself).
template<typename F>
Disposer autorun(std::string name, F fn)
{
    std::function<void(Reaction &)> body;
    if constexpr (std::is_invocable_v<F &, Reaction &>)
        body = std::move(fn);
    else
        body = [fn = std::move(fn)](Reaction &) mutable { fn(); };
    return detail::start(std::make_shared<detail::AutorunReaction>(std::move(name), std::move(body)));
}

// effect may take (const T &) or (const T &, Reaction &).
template<typename Track, typename Effect, typename T = std::decay_t<std::invoke_result_t<Track &>>>
Disposer reaction(std::string name, Track track, Effect effect, ReactionOptions<T> options = {})
{
    std::function<void(const T &, Reaction &)> body;
    if constexpr (std::is_invocable_v<Effect &, const T &, Reaction &>)
        body = std::move(effect);
    else
        body = [effect = std::move(effect)](const T &value, Reaction &) mutable { effect(value); };
    return detail::start(std::make_shared<detail::TrackEffectReaction<T>>(
        std::move(name), std::function<T()>(std::move(track)), std::move(body), std::move(options)));
}

// Runs effect once, the first time predicate holds.
inline Disposer when(std::string name, std::function<bool()> predicate, std::function<void()> effect)
{
    return reaction(
        std::move(name), std::move(predicate),
        [effect = std::move(effect)](const bool &holds, Reaction &self) {
            if (!holds)
                return;
            self.dispose();
            effect();
        },
        ReactionOptions<bool>{.fireImmediately = true, .equals = {}});
}

// The awaitable form of when: `co_await rx::when("name", predicate);` resumes the coroutine
// from the event loop after the predicate first holds (at once when it already holds).
// Destroying the awaiting coroutine while it waits stops the watch.
class WhenAwaiter
{
public:
    WhenAwaiter(std::string name, std::function<bool()> predicate)
        : _name(std::move(name)), _predicate(std::move(predicate)), _alive(std::make_shared<bool>(true))
    {
    }

    bool await_ready() { return untrackedHolds(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        std::weak_ptr<bool> alive = _alive;
        _disposer = when(_name, _predicate, [handle, alive] {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [handle, alive] {
                    if (alive.lock())
                        handle.resume();
                },
                Qt::QueuedConnection);
        });
    }

    void await_resume() const {}

private:
    bool untrackedHolds()
    {
        detail::UntrackedScope scope;
        return _predicate();
    }

    std::string _name;
    std::function<bool()> _predicate;
    std::shared_ptr<bool> _alive;
    Disposer _disposer;
};

inline WhenAwaiter when(std::string name, std::function<bool()> predicate)
{
    return WhenAwaiter(std::move(name), std::move(predicate));
}

} // namespace veltrana::rx
