#pragma once

// A subject that remembers its latest value and replays it to every new listener.
//
// add() stores the value and delivers it at once to every active listener. A new
// listener receives the latest value (if there is one) synchronously inside listen(),
// before listen() returns, and then every later value. close() ends every listening with
// done; a listener that arrives after close() still receives the latest value and then
// done at once.
//
// Thread rules: main thread only, like Stream. Failure: add() after close() is a
// programmer error and throws std::logic_error.

#include "lib/async/stream.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace veltrana::async {

template<typename T>
class ReplaySubject
{
public:
    ReplaySubject() : _state(std::make_shared<State>()) {}
    explicit ReplaySubject(T seed) : ReplaySubject() { _state->latest.emplace(std::move(seed)); }

    ReplaySubject(const ReplaySubject &) = delete;
    ReplaySubject &operator=(const ReplaySubject &) = delete;

    // Stores the value and delivers it to the current listeners, in the order they started.
    void add(T value)
    {
        if (_state->closed)
            throw std::logic_error("Cannot add a value to a closed subject");
        _state->latest = std::move(value);
        // Deliver from a copy: listeners may start or cancel listenings meanwhile. A
        // listener that starts during this loop already got the value as its replay.
        const auto listeners = _state->listeners;
        const T current = *_state->latest;
        for (const auto &emitter : listeners)
            emitter.next(current);
    }

    bool hasValue() const { return _state->latest.has_value(); }

    // The latest value. Calling it before the first add() is a programmer error and
    // throws std::logic_error.
    const T &value() const
    {
        if (!_state->latest)
            throw std::logic_error("The subject has no value yet");
        return *_state->latest;
    }

    // Ends every listening with done. Idempotent.
    void close()
    {
        if (_state->closed)
            return;
        _state->closed = true;
        auto listeners = std::exchange(_state->listeners, {});
        for (const auto &emitter : listeners)
            emitter.done();
    }

    // A stream over this subject. The stream stays usable after the subject is destroyed:
    // it then behaves as if closed.
    Stream<T> stream() const
    {
        std::weak_ptr<State> weak = _state;
        return Stream<T>([weak](Emitter<T> emitter) -> std::function<void()> {
            auto state = weak.lock();
            if (!state) {
                emitter.done();
                return {};
            }
            if (state->latest)
                emitter.next(*state->latest);
            if (state->closed) {
                emitter.done();
                return {};
            }
            if (!emitter.isActive())
                return {};
            state->listeners.push_back(emitter);
            return [weak, emitter]() {
                if (auto s = weak.lock())
                    std::erase_if(s->listeners, [&](const Emitter<T> &e) { return e.sameListening(emitter); });
            };
        });
    }

    // Listeners right now (for tests and diagnostics).
    std::size_t listenerCount() const { return _state->listeners.size(); }

    ~ReplaySubject() { close(); }

private:
    struct State
    {
        std::optional<T> latest;
        bool closed = false;
        std::vector<Emitter<T>> listeners;
    };

    std::shared_ptr<State> _state;
};

} // namespace veltrana::async
