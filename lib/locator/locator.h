#pragma once

// A service locator: one registry of singletons keyed by type and an optional instance
// name.
//
// Three kinds of registration:
// - eager: an instance made by the caller (registerSingleton, registerValue);
// - lazy: a factory run on the first get() (registerLazySingleton); a factory that
//   throws leaves nothing behind, so the next get() tries again;
// - asynchronous: a coroutine factory (registerSingletonAsync). It starts at once, or,
//   when it has dependencies, only after every dependency is ready. Until it finishes
//   the singleton is "not ready": get() throws NotReadyError; isReadyAsync() and
//   allReady() wait for it.
//
// Dependencies are named by type and instance name (dependsOn<T>(name)) and must be
// registered before the singleton that depends on them, which also rules out cycles.
// When a dependency fails, the dependent's factory never runs and the dependent fails
// with DependencyFailedError.
//
// Registrations live as long as the locator; nothing is ever unregistered, except by
// resetForTests().
//
// Thread rules: main thread only; asynchronous factories continue on the event loop.
// Failures: see lib/locator/errors.h. Registration errors throw at once.

#include "lib/locator/errors.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace veltrana::locator {

namespace detail {

struct Entry;

struct Key
{
    std::type_index type;
    std::string name;

    bool operator<(const Key &other) const
    {
        if (type != other.type)
            return type < other.type;
        return name < other.name;
    }
};

// "Type" or "Type (named \"name\")", for error messages.
std::string describe(const Key &key);

template<typename T>
Key keyOf(std::string name)
{
    return Key{std::type_index(typeid(T)), std::move(name)};
}

using ErasedAsyncFactory = std::function<QCoro::Task<std::shared_ptr<void>>()>;

template<typename T>
QCoro::Task<std::shared_ptr<void>> eraseAsync(std::shared_ptr<std::function<QCoro::Task<std::shared_ptr<T>>()>> factory)
{
    std::shared_ptr<T> made = co_await (*factory)();
    co_return std::static_pointer_cast<void>(std::move(made));
}

} // namespace detail

// How a singleton was registered.
enum class RegistrationKind { eager, lazy, async };

// One registration as the locator holds it (for diagnostics and tests).
struct RegistrationInfo
{
    std::string description;               // "Type" or "Type (named \"name\")"
    RegistrationKind kind = RegistrationKind::eager;
    std::vector<std::string> dependencies; // the descriptions of an asynchronous singleton's dependencies
};

// A dependency of an asynchronous singleton: a registered type and instance name.
struct Dependency
{
    detail::Key key;
};

template<typename T>
Dependency dependsOn(std::string name = {})
{
    return Dependency{detail::keyOf<T>(std::move(name))};
}

class Locator
{
public:
    Locator();
    Locator(const Locator &) = delete;
    Locator &operator=(const Locator &) = delete;
    ~Locator();

    // Registers a ready-made instance. Throws DuplicateRegistrationError.
    template<typename T>
    void registerSingleton(std::shared_ptr<T> instance, std::string name = {})
    {
        _registerEager(detail::keyOf<T>(std::move(name)), std::static_pointer_cast<void>(std::move(instance)));
    }

    // Registers a plain value (for example the boolean marker "dependenciesReady").
    template<typename T>
    void registerValue(T value, std::string name = {})
    {
        registerSingleton<T>(std::make_shared<T>(std::move(value)), std::move(name));
    }

    // Registers a factory that runs once, on the first get(). Throws
    // DuplicateRegistrationError.
    template<typename T>
    void registerLazySingleton(std::function<std::shared_ptr<T>()> factory, std::string name = {})
    {
        _registerLazy(detail::keyOf<T>(std::move(name)),
                      [factory = std::move(factory)]() { return std::static_pointer_cast<void>(factory()); });
    }

    // Registers a coroutine factory that starts once every dependency is ready (at once
    // when there is none). Throws DuplicateRegistrationError, and NotRegisteredError for
    // a dependency that is not registered yet. The factory's failure is kept and reported
    // by get(), isReadyAsync() and allReady().
    template<typename T>
    void registerSingletonAsync(std::function<QCoro::Task<std::shared_ptr<T>>()> factory,
                                std::vector<Dependency> dependencies = {}, std::string name = {})
    {
        auto shared = std::make_shared<std::function<QCoro::Task<std::shared_ptr<T>>()>>(std::move(factory));
        _registerAsync(detail::keyOf<T>(std::move(name)), [shared]() { return detail::eraseAsync<T>(shared); },
                       std::move(dependencies));
    }

    // The registered instance. Throws NotRegisteredError; NotReadyError for an
    // asynchronous singleton still starting; the factory's error (or
    // DependencyFailedError) for one that failed; a lazy factory's error, or
    // CircularDependencyError when a lazy factory asks for its own singleton.
    template<typename T>
    T &get(std::string_view name = {})
    {
        return *static_cast<T *>(_resolve(detail::keyOf<T>(std::string(name))).get());
    }

    // The same, sharing ownership (for holders that may outlive resetForTests()).
    template<typename T>
    std::shared_ptr<T> getShared(std::string_view name = {})
    {
        return std::static_pointer_cast<T>(_resolve(detail::keyOf<T>(std::string(name))));
    }

    template<typename T>
    bool isRegistered(std::string_view name = {}) const
    {
        return _find(detail::keyOf<T>(std::string(name))) != nullptr;
    }

    // True for eager and lazy registrations, and for asynchronous ones whose factory
    // finished. Throws NotRegisteredError.
    template<typename T>
    bool isReady(std::string_view name = {}) const
    {
        return _isReady(detail::keyOf<T>(std::string(name)));
    }

    // Completes when the singleton is ready; throws its failure (see get()). Throws
    // NotRegisteredError at once.
    template<typename T>
    QCoro::Task<> isReadyAsync(std::string_view name = {})
    {
        return _waitReady(_require(detail::keyOf<T>(std::string(name))));
    }

    // Completes when every asynchronous singleton registered so far (and any registered
    // while waiting) is ready. Fails as soon as one fails, with the original error of the
    // factory that failed first in the chain.
    QCoro::Task<> allReady();

    // Every registration, in the order it was made.
    std::vector<RegistrationInfo> registrations() const;

    // Forgets every registration. Factories still running finish into the void. The
    // instances are let go once the locator is empty (their destructors may look things up and
    // find nothing). Used by tests, and by the App's start-up when it starts again after a
    // failed start; the destructor does the same.
    void resetForTests();

private:
    std::shared_ptr<detail::Entry> _find(const detail::Key &key) const;
    std::shared_ptr<detail::Entry> _require(const detail::Key &key) const;
    void _add(const detail::Key &key, std::shared_ptr<detail::Entry> entry);
    void _registerEager(detail::Key key, std::shared_ptr<void> instance);
    void _registerLazy(detail::Key key, std::function<std::shared_ptr<void>()> factory);
    void _registerAsync(detail::Key key, detail::ErasedAsyncFactory factory,
                        std::vector<Dependency> dependencies);
    std::shared_ptr<void> _resolve(const detail::Key &key);
    bool _isReady(const detail::Key &key) const;
    static QCoro::Task<> _waitReady(std::shared_ptr<detail::Entry> entry);

    std::map<detail::Key, std::shared_ptr<detail::Entry>> _entries;
    std::vector<std::shared_ptr<detail::Entry>> _order; // registration order
};

} // namespace veltrana::locator
