#pragma once

// Fan-out of values to every listener of a stream, for the client implementations.
// A new listener first receives the current value (posted on the event loop), then every
// value published after it started listening. Main thread only.

#include "lib/async/stream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace veltrana::backend::detail {

template<typename T>
class Broadcast
{
public:
    // `current` gives the value a new listener starts with; empty: none.
    explicit Broadcast(std::function<std::optional<T>()> current = {})
        : _state(std::make_shared<State>())
    {
        _state->current = std::move(current);
    }

    async::Stream<T> stream() const
    {
        std::weak_ptr<State> weak = _state;
        return async::Stream<T>([weak](async::Emitter<T> out) -> std::function<void()> {
            auto state = weak.lock();
            if (!state)
                return {};
            const std::uint64_t id = state->nextId++;
            state->listeners.emplace(id, out);
            if (state->current)
                if (auto value = state->current())
                    out.post(std::move(*value));
            return [weak, id] {
                if (auto s = weak.lock())
                    s->listeners.erase(id);
            };
        });
    }

    // Delivers `value` to every listener, each on a later turn of the event loop, in
    // publish order.
    void publish(const T &value) const
    {
        const auto listeners = _state->listeners; // a listener may cancel while we deliver
        for (const auto &[id, out] : listeners)
            out.post(value);
    }

private:
    struct State
    {
        std::function<std::optional<T>()> current;
        std::map<std::uint64_t, async::Emitter<T>> listeners;
        std::uint64_t nextId = 0;
    };
    std::shared_ptr<State> _state;
};

} // namespace veltrana::backend::detail
