#pragma once

// Actions: batches of writes whose readers are notified once, when the outermost action
// ends.
//
// Actions nest; reads inside an action are never recorded by a reader that started it, and
// computed values read inside an action are always up to date with the writes made so
// far. Reactions run at the end of the outermost action, also when it ends by an
// exception.
//
// An asynchronous action (a coroutine) must not hold an action open across a suspension:
// other code runs in between. AsyncAction makes each stretch between two awaits an action
// of its own:
//
//     QCoro::Task<bool> Store::load()
//     {
//         rx::AsyncAction action("_McpStore.load"); // first stretch starts
//         loading.set(true);
//         auto apps = co_await action.await(repository().load()); // stretch ends, next begins
//         items.replace(apps);
//         co_return true;                                          // last stretch ends
//     }
//
// Thread rules: main thread only.

#include "lib/rx/core.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace veltrana::rx {

// An action for the lifetime of the guard.
class Action
{
public:
    explicit Action(std::string_view name)
    {
        detail::startBatch();
        _saved = std::exchange(detail::runtime().tracking, nullptr);
        detail::spy(SpyKind::Action, name);
    }
    ~Action()
    {
        detail::runtime().tracking = _saved;
        detail::endBatch();
    }
    Action(const Action &) = delete;
    Action &operator=(const Action &) = delete;

private:
    detail::Target *_saved = nullptr;
};

// Runs fn as an action named name and returns its result.
template<typename F>
decltype(auto) runInAction(std::string_view name, F &&fn)
{
    Action action(name);
    return std::forward<F>(fn)();
}

// Runs fn without recording its reads in the running reader.
template<typename F>
decltype(auto) untracked(F &&fn)
{
    detail::UntrackedScope scope;
    return std::forward<F>(fn)();
}

// An asynchronous action: the guard opens a stretch at once; await() ends the stretch
// before the coroutine suspends and opens the next one when it resumes (also when the
// awaited task throws); the guard's end closes the last stretch. If the coroutine is
// destroyed while suspended, nothing is left open.
class AsyncAction
{
public:
    explicit AsyncAction(std::string name) : _state(std::make_shared<State>())
    {
        _state->name = std::move(name);
        open(*_state);
    }
    ~AsyncAction()
    {
        if (_state->open)
            close(*_state);
        _state->alive = false;
    }
    AsyncAction(const AsyncAction &) = delete;
    AsyncAction &operator=(const AsyncAction &) = delete;

    const std::string &name() const { return _state->name; }

    // Awaits task outside any action and resumes inside the next stretch.
    template<typename T>
    QCoro::Task<T> await(QCoro::Task<T> task)
    {
        return awaitOutside(_state, std::move(task));
    }

private:
    struct State
    {
        std::string name;
        bool open = false;
        bool alive = true;
        detail::Target *saved = nullptr;
    };

    static void open(State &state)
    {
        detail::startBatch();
        state.saved = std::exchange(detail::runtime().tracking, nullptr);
        state.open = true;
        detail::spy(SpyKind::Action, state.name);
    }

    static void close(State &state)
    {
        state.open = false;
        detail::runtime().tracking = state.saved;
        detail::endBatch();
    }

    template<typename T>
    static QCoro::Task<T> awaitOutside(std::shared_ptr<State> state, QCoro::Task<T> task)
    {
        if (state->open)
            close(*state);
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(task);
            } catch (...) {
                error = std::current_exception();
            }
            if (state->alive && !state->open)
                open(*state);
            if (error)
                std::rethrow_exception(error);
        } else {
            std::optional<T> result;
            try {
                result.emplace(co_await std::move(task));
            } catch (...) {
                error = std::current_exception();
            }
            if (state->alive && !state->open)
                open(*state);
            if (error)
                std::rethrow_exception(error);
            co_return std::move(*result);
        }
    }

    std::shared_ptr<State> _state;
};

} // namespace veltrana::rx
