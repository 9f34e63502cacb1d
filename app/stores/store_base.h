#pragma once

// What every store has in common.
//
// A store is a class with rx observables, computed values and actions, all named after
// its logic class: the public name with a leading underscore and a dot, as
// "_WorkspaceStore.workspaces". StoreBase gives:
// - the names (storeName(), elementName());
// - the standard observables `loading`, `busy` and `exception` (a store uses only those
//   its own description lists);
// - the change pattern run(): `busy` on and `exception` cleared before the operation
//   starts, the success step, one error log line and `exception` set on failure, `busy`
//   off in every case, true or false as result, never throwing;
// - handOver(), for an answer that goes to the caller alone and is kept nowhere in the
//   store: the value, or the failure as raised (StoreOutcome), with one error log line;
// - failure logging with the tag "StoreName.operation error" through the shared logger;
// - mobxTrack() for analytics (through the core analytics service);
// - textForm(), the text form every store gives of its observable state;
// - live subscriptions whose callbacks run as actions and only while the store lives
//   (listenInto()), cancelled in order by dispose().
//
// Life cycle: a store is owned by std::shared_ptr (create it with std::make_shared). Every
// coroutine of the store holds a strong reference while it runs, so the store outlives
// it; after dispose() nothing a late result brings changes the store's state.
//
// Thread rules: main thread only.

#include "lib/async/stream.h"
#include "lib/rx/rx.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <cassert>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace veltrana {

// The answer of a store operation that hands its result to the caller alone: the value, or
// the failure exactly as it was raised (its type, code and details kept, so that the caller
// can tell one refusal from another). Exactly one of the two is set.
template<typename T>
struct StoreOutcome
{
    std::optional<T> value;
    std::exception_ptr failure;

    bool succeeded() const { return value.has_value(); }
};

class StoreBase : public std::enable_shared_from_this<StoreBase>
{
public:
    virtual ~StoreBase();
    StoreBase(const StoreBase &) = delete;
    StoreBase &operator=(const StoreBase &) = delete;

    // The public class name, as "WorkspaceStore".
    const std::string &storeName() const { return _storeName; }
    // The logic class name, as "_WorkspaceStore".
    const std::string &logicName() const { return _logicName; }
    // The name of a reactive element or action, as "_WorkspaceStore.workspaces".
    std::string elementName(std::string_view member) const;
    // The name under which an operation is reported to analytics, the one rule for every
    // store: "StoreName.operation" ("WorkspaceStore.updateMyMemberStatus"), or the operation
    // alone for a store made with ActionNames::bare (the authentication store: "signOut").
    std::string operationName(std::string_view operation) const;

    // A live subscription waits for its first result, or a one-off load runs.
    rx::Observable<bool> loading;
    // A user-started change runs.
    rx::Observable<bool> busy;
    // The failure of the last change or load, kept until the next one starts; null when none.
    rx::Observable<std::exception_ptr> exception;

    // The message of `exception` (tracked), or none.
    std::optional<std::string> exceptionMessage() const;

    // Ends the store: marks it disposed (late results change nothing from now on), then
    // runs onDispose(), which by default cancels every subscription opened through
    // listenInto(), in the order they were first used. Later calls do nothing.
    QCoro::Task<> dispose();
    bool isDisposed() const { return _disposed; }

    // The value kept in `exception` for a caught failure: the failure itself when it is a
    // std::exception, otherwise a std::runtime_error carrying its text form.
    static std::exception_ptr toException(std::exception_ptr error);
    // The text form of any failure (what() of a std::exception, a thrown text itself).
    static std::string describe(std::exception_ptr error);

    // A store's text form from its observable fields and computed values in declaration
    // order, each given as name and value text: "name: value" entries joined by a comma
    // and a line break, the whole ended by a line break and four blanks.
    static std::string textForm(const std::vector<std::pair<std::string, std::string>> &entries);

protected:
    // How the store's reported actions are named (operationName()).
    enum class ActionNames { qualified, bare };

    // storeName is the public class name; the logic name adds a leading underscore.
    explicit StoreBase(std::string storeName, ActionNames actionNames = ActionNames::qualified);

    // Cancels what the store holds, awaiting each step in turn. Runs once, from dispose().
    virtual QCoro::Task<> onDispose();

    // "StoreName.operation error".
    std::string failureTag(std::string_view operation) const;

    // Logs a caught failure at error level with its text; context adds lines (ids).
    void logFailure(std::string_view tag, std::exception_ptr error, std::string_view context = {}) const;
    // Logs a plain sentence at warning level (something worth noting that is no failure).
    void logWarning(std::string_view message) const;
    // Logs a failure that is only worth a warning (a best-effort step) with its text.
    void logWarning(std::string_view message, std::exception_ptr error) const;

    // Reports the operation to the analytics service ("Mobx Store" with this store's name and
    // operationName(operation)), without waiting and without ever failing the store. extras
    // are a few small facts (booleans, counts, enumeration names), never text the user typed.
    void mobxTrack(std::string_view operation, const QVariantMap &extras = {}) const;

    // Runs fn as the synchronous action `operation` of this store ("_StoreName.operation")
    // and returns its result unchanged (a pending task included).
    template<typename F>
    decltype(auto) action(std::string_view operation, F &&fn)
    {
        return rx::runInAction(elementName(operation), std::forward<F>(fn));
    }

    // The change pattern. actionName names the asynchronous action (without the logic
    // class, as "createWorkspace"); tag is the log line on failure. operation starts the
    // change only when called, after `busy` and `exception` are set. onSuccess receives
    // the operation's result (nothing for a void operation); a failure it throws counts
    // as a failed change.
    template<typename Operation, typename OnSuccess = std::nullptr_t>
    QCoro::Task<bool> run(std::string actionName, std::string tag, Operation operation,
                          OnSuccess onSuccess = nullptr);

    // A change that keeps no `exception`: `busy` on and off around it when setsBusy, one
    // error log line under tag on failure; true or false as result, never throwing.
    // operation returns a QCoro::Task<> and is called inside the action actionName.
    template<typename Operation>
    QCoro::Task<bool> attempt(std::string actionName, std::string tag, Operation operation, bool setsBusy = true);

    // An operation whose answer goes to the caller alone: `busy` on and off around it when
    // setsBusy (nothing else of the store changes), one error log line under tag on failure;
    // never throws. operation returns a QCoro::Task<T> and is called inside the action
    // actionName.
    template<typename Operation>
    QCoro::Task<StoreOutcome<typename std::invoke_result_t<Operation &>::value_type>>
    handOver(std::string actionName, std::string tag, Operation operation, bool setsBusy = false);

    // Cancels slot's subscription at once, then listens to stream. Each delivery runs as
    // the action actionName, and only while the store is alive and not disposed. The slot
    // is cancelled by the default onDispose().
    template<typename T>
    void listenInto(async::Subscription &slot, const async::Stream<T> &stream, std::string actionName,
                    std::function<void(const T &)> onNext, std::function<void(std::exception_ptr)> onError = {});

    // Cancels the given subscriptions one after the other, in this order.
    static QCoro::Task<> cancelInOrder(std::vector<async::Subscription *> subscriptions);

    // A strong reference that keeps the store alive during a coroutine.
    std::shared_ptr<StoreBase> keepAlive() { return shared_from_this(); }

private:
    void _remember(async::Subscription &slot);

    std::string _storeName;
    std::string _logicName;
    ActionNames _actionNames;
    bool _disposed = false;
    std::vector<async::Subscription *> _slots;
};

template<typename Operation, typename OnSuccess>
QCoro::Task<bool> StoreBase::run(std::string actionName, std::string tag, Operation operation, OnSuccess onSuccess)
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName(actionName));
    busy.set(true);
    exception.set(nullptr);
    std::exception_ptr error;
    try {
        auto task = operation();
        using Result = typename decltype(task)::value_type;
        if constexpr (std::is_void_v<Result>) {
            co_await action.await(std::move(task));
            if constexpr (!std::is_null_pointer_v<OnSuccess>) {
                if (!_disposed)
                    onSuccess();
            }
        } else {
            Result result = co_await action.await(std::move(task));
            if constexpr (!std::is_null_pointer_v<OnSuccess>) {
                if (!_disposed)
                    onSuccess(result);
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logFailure(tag, error);
        if (!_disposed)
            exception.set(toException(error));
    }
    if (!_disposed)
        busy.set(false);
    co_return !error;
}

template<typename Operation>
QCoro::Task<bool> StoreBase::attempt(std::string actionName, std::string tag, Operation operation, bool setsBusy)
{
    auto self = keepAlive();
    rx::AsyncAction action(elementName(actionName));
    if (setsBusy)
        busy.set(true);
    std::exception_ptr error;
    try {
        QCoro::Task<> task = operation();
        co_await action.await(std::move(task));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        logFailure(tag, error);
    if (setsBusy && !_disposed)
        busy.set(false);
    co_return !error;
}

template<typename Operation>
QCoro::Task<StoreOutcome<typename std::invoke_result_t<Operation &>::value_type>>
StoreBase::handOver(std::string actionName, std::string tag, Operation operation, bool setsBusy)
{
    using Value = typename std::invoke_result_t<Operation &>::value_type;
    auto self = keepAlive();
    rx::AsyncAction action(elementName(actionName));
    if (setsBusy)
        busy.set(true);
    StoreOutcome<Value> outcome;
    try {
        QCoro::Task<Value> task = operation();
        outcome.value = co_await action.await(std::move(task));
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    if (outcome.failure)
        logFailure(tag, outcome.failure);
    if (setsBusy && !_disposed)
        busy.set(false);
    co_return outcome;
}

template<typename T>
void StoreBase::listenInto(async::Subscription &slot, const async::Stream<T> &stream, std::string actionName,
                           std::function<void(const T &)> onNext, std::function<void(std::exception_ptr)> onError)
{
    slot.cancel();
    _remember(slot);
    if (_disposed)
        return;
    std::weak_ptr<StoreBase> weak = weak_from_this();
    assert(!weak.expired() && "stores are owned by std::shared_ptr");
    auto name = std::make_shared<std::string>(elementName(actionName));
    slot = stream.listen(
        [weak, name, onNext = std::move(onNext)](const T &value) {
            auto self = weak.lock();
            if (!self || self->_disposed)
                return;
            rx::Action action(*name);
            onNext(value);
        },
        [weak, name, onError = std::move(onError)](std::exception_ptr error) {
            auto self = weak.lock();
            if (!self || self->_disposed || !onError)
                return;
            rx::Action action(*name);
            onError(error);
        });
}

} // namespace veltrana
