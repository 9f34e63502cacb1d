/*
 * Keeps shared instances in a table keyed by type and name, and hands them out on request. Each
 * registration becomes one Entry, shared by the lookup map, the ordered list and the coroutines
 * waiting on it. Ready-made instances are returned as they are, lazy ones are made inside the
 * lookup, and asynchronous ones are made by a detached coroutine that first waits for its
 * dependencies. That coroutine writes the instance or the errors into the Entry and then settles
 * it, which resumes the waiters on the same stack.
 */
#include "lib/locator/locator.h"

#include "lib/async/spawn.h"

#include <cxxabi.h>

#include <cassert>
#include <coroutine>
#include <cstdlib>

namespace veltrana::locator {

namespace detail {

using Kind = RegistrationKind;
enum class Readiness { pending, ready, failed };

struct Entry
{
    Kind kind = Kind::eager;
    std::string description;
    std::vector<std::string> dependencyNames;
    std::shared_ptr<void> instance;
    std::function<std::shared_ptr<void>()> lazyFactory;
    bool creating = false;

    // The default makes a lazy entry count as ready even before its factory has run, so dependents
    // and allReady() neither wait for it nor cause it to be made.
    Readiness readiness = Readiness::ready;
    std::exception_ptr failure; // what get() and isReadyAsync() throw
    std::exception_ptr root;    // the original error of the first factory that failed
    std::vector<std::function<void()>> whenSettled;

    void settle(Readiness outcome)
    {
        // Set before the callbacks run: resumed waiters look at readiness at once, and a waiter
        // arriving now must not queue on a list that has already been emptied. The instance or the
        // errors must be in place by this point too.
        readiness = outcome;
        // Callbacks may register more callbacks on other entries; take ours first.
        auto callbacks = std::exchange(whenSettled, {});
        for (auto &callback : callbacks)
            callback();
    }
};

std::string describe(const Key &key)
{
    int status = 0;
    char *demangled = abi::__cxa_demangle(key.type.name(), nullptr, nullptr, &status);
    std::string text = (status == 0 && demangled) ? demangled : key.type.name();
    // The demangler returns a malloc'd buffer or null, and free() accepts both; text already has
    // its own copy.
    std::free(demangled);
    if (!key.name.empty())
        text += " (named \"" + key.name + "\")";
    return text;
}

} // namespace detail

namespace {

using detail::Entry;
using detail::Readiness;

std::string whatOf(std::exception_ptr error)
{
    return async::describeException(error);
}

// Waits until the entry is no longer pending; rethrows its failure.
struct SettledAwaiter
{
    std::shared_ptr<Entry> entry;

    bool await_ready() const noexcept { return entry->readiness != Readiness::pending; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        entry->whenSettled.push_back([waiting]() { waiting.resume(); });
    }
    void await_resume() const
    {
        if (entry->readiness == Readiness::failed)
            std::rethrow_exception(entry->failure);
    }
};

// Waits until every one of the entries is ready or one of them fails.
struct AllSettledAwaiter
{
    // Shared by the callbacks because the awaiter is gone once the coroutine moves on, while
    // callbacks on still pending entries remain. With three entries, one becoming ready takes
    // remaining from 3 to 2; if the next fails, the wait ends there, and the third finds finished
    // set, so the coroutine is not resumed twice.
    struct Gate
    {
        std::size_t remaining = 0;
        bool finished = false;
        std::coroutine_handle<> waiting;
    };

    std::vector<std::shared_ptr<Entry>> entries; // all pending when awaited

    bool await_ready() const noexcept { return entries.empty(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto gate = std::make_shared<Gate>();
        gate->remaining = entries.size();
        gate->waiting = waiting;
        for (auto &entry : entries) {
            // raw is not a shared_ptr because the entry would then own itself through its own
            // callback list; the callback runs from that entry's settle().
            entry->whenSettled.push_back([gate, raw = entry.get()]() {
                if (gate->finished)
                    return;
                if (raw->readiness == Readiness::failed || --gate->remaining == 0) {
                    gate->finished = true;
                    gate->waiting.resume();
                }
            });
        }
    }
    void await_resume() const noexcept {}
};

QCoro::Task<> runAsyncFactory(std::shared_ptr<Entry> entry, std::vector<std::shared_ptr<Entry>> dependencies,
                              std::vector<std::string> dependencyNames, detail::ErasedAsyncFactory factory)
{
    // Waits in the order the dependencies were given, so a later one that fails is noticed only
    // after the earlier ones are ready.
    for (std::size_t i = 0; i < dependencies.size(); ++i) {
        // Awaiters are named locals: g++ 12 mishandles temporaries with destructors in
        // co_await expressions.
        SettledAwaiter settled{dependencies[i]};
        try {
            co_await settled;
        } catch (...) {
            const auto &dependency = dependencies[i];
            // root passes down the chain unchanged while failure is wrapped anew. If A's factory
            // throws E, B needs A and C needs B, then get() on B or C throws DependencyFailedError
            // with E as its cause, while allReady() throws E itself.
            entry->root = dependency->root;
            entry->failure = std::make_exception_ptr(DependencyFailedError(
                entry->description + " was not created because its dependency " + dependencyNames[i]
                    + " failed: " + whatOf(dependency->root),
                dependency->root));
            entry->settle(Readiness::failed);
            co_return;
        }
    }
    try {
        auto made = co_await factory();
        // Null counts as a failure because get() dereferences the instance without checking it.
        if (!made)
            throw LocatorError("The factory of " + entry->description + " returned no instance");
        entry->instance = std::move(made);
    } catch (...) {
        entry->failure = std::current_exception();
        entry->root = entry->failure;
        entry->settle(Readiness::failed);
        co_return;
    }
    entry->settle(Readiness::ready);
}

} // namespace

Locator::Locator() = default;

Locator::~Locator()
{
    resetForTests();
}

std::shared_ptr<Entry> Locator::_find(const detail::Key &key) const
{
    auto it = _entries.find(key);
    return it == _entries.end() ? nullptr : it->second;
}

std::shared_ptr<Entry> Locator::_require(const detail::Key &key) const
{
    if (auto entry = _find(key))
        return entry;
    throw NotRegisteredError("No registration for " + detail::describe(key)
                             + "; register it before asking for it");
}

void Locator::_add(const detail::Key &key, std::shared_ptr<Entry> entry)
{
    if (_find(key))
        throw DuplicateRegistrationError(detail::describe(key) + " is already registered");
    entry->description = detail::describe(key);
    _entries.emplace(key, entry);
    _order.push_back(std::move(entry));
}

void Locator::_registerEager(detail::Key key, std::shared_ptr<void> instance)
{
    if (!instance)
        throw LocatorError("Cannot register an empty instance for " + detail::describe(key));
    auto entry = std::make_shared<Entry>();
    entry->kind = detail::Kind::eager;
    entry->instance = std::move(instance);
    _add(key, std::move(entry));
}

void Locator::_registerLazy(detail::Key key, std::function<std::shared_ptr<void>()> factory)
{
    auto entry = std::make_shared<Entry>();
    entry->kind = detail::Kind::lazy;
    entry->lazyFactory = std::move(factory);
    _add(key, std::move(entry));
}

void Locator::_registerAsync(detail::Key key, detail::ErasedAsyncFactory factory, std::vector<Dependency> dependencies)
{
    // _add() checks this too, but here a duplicate is reported ahead of a missing dependency.
    if (_find(key))
        throw DuplicateRegistrationError(detail::describe(key) + " is already registered");
    std::vector<std::shared_ptr<Entry>> dependencyEntries;
    std::vector<std::string> dependencyNames;
    for (const auto &dependency : dependencies) {
        auto found = _find(dependency.key);
        if (!found)
            throw NotRegisteredError(detail::describe(key) + " depends on " + detail::describe(dependency.key)
                                     + ", which is not registered; register dependencies first");
        dependencyEntries.push_back(std::move(found));
        dependencyNames.push_back(detail::describe(dependency.key));
    }
    auto entry = std::make_shared<Entry>();
    entry->kind = detail::Kind::async;
    entry->readiness = Readiness::pending;
    entry->dependencyNames = dependencyNames;
    // The entry must be in the table first: a QCoro task starts running when called, so the
    // factory may run before this function returns. If it asks for its own singleton, it then gets
    // NotReadyError rather than NotRegisteredError.
    _add(key, entry);
    // runAsyncFactory catches everything itself; spawn only detaches it.
    async::spawn(runAsyncFactory(entry, std::move(dependencyEntries), std::move(dependencyNames), std::move(factory)),
                 "Service locator");
}

std::shared_ptr<void> Locator::_resolve(const detail::Key &key)
{
    auto entry = _require(key);
    switch (entry->kind) {
    case detail::Kind::eager:
        return entry->instance;
    case detail::Kind::lazy:
        if (!entry->instance) {
            // Also catches longer loops: if the factory of A gets B and that of B gets A, the
            // second request for A finds creating still set. As the exception passes through the
            // outer calls they clear their flags, so a later get() can try again.
            if (entry->creating)
                throw CircularDependencyError("The factory of " + entry->description + " asked for itself");
            entry->creating = true;
            try {
                auto made = entry->lazyFactory();
                entry->creating = false;
                if (!made)
                    throw LocatorError("The factory of " + entry->description + " returned no instance");
                entry->instance = std::move(made);
            } catch (...) {
                entry->creating = false;
                throw;
            }
        }
        return entry->instance;
    case detail::Kind::async:
        if (entry->readiness == Readiness::pending)
            throw NotReadyError(entry->description + " is not ready yet; await isReadyAsync() or allReady() first");
        if (entry->readiness == Readiness::failed)
            std::rethrow_exception(entry->failure);
        return entry->instance;
    }
    assert(false);
    return nullptr;
}

bool Locator::_isReady(const detail::Key &key) const
{
    // False for a failed entry as well as for a pending one.
    return _require(key)->readiness == Readiness::ready;
}

QCoro::Task<> Locator::_waitReady(std::shared_ptr<Entry> entry)
{
    // The frame holds the entry itself, so this wait does not touch the locator and can go on
    // after resetForTests().
    SettledAwaiter settled{std::move(entry)};
    co_await settled;
}

QCoro::Task<> Locator::allReady()
{
    for (;;) {
        std::vector<std::shared_ptr<Entry>> pending;
        for (const auto &entry : _order) {
            // The scan follows registration order, so with several failures the earliest
            // registered one is reported.
            if (entry->readiness == Readiness::failed)
                std::rethrow_exception(entry->root);
            if (entry->readiness == Readiness::pending)
                pending.push_back(entry);
        }
        if (pending.empty())
            co_return;
        AllSettledAwaiter settled{std::move(pending)};
        co_await settled;
        // Look again: a failure, or singletons registered meanwhile.
    }
}

std::vector<RegistrationInfo> Locator::registrations() const
{
    std::vector<RegistrationInfo> result;
    result.reserve(_order.size());
    for (const auto &entry : _order)
        result.push_back(RegistrationInfo{entry->description, entry->kind, entry->dependencyNames});
    return result;
}

void Locator::resetForTests()
{
    // The instances go after the locator is empty: one whose destructor looks something up
    // (the logger, say) finds nothing instead of a table half torn down.
    auto entries = std::exchange(_entries, {});
    // Destroyed before entries, being the later local, so it only drops its references; instances
    // held by nothing else go with the map, whatever order they were registered in.
    auto order = std::exchange(_order, {});
}

} // namespace veltrana::locator
