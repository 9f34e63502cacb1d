#pragma once

// Computed values: derived state with a name ("_WorkspaceStore.activeWorkspaceLive").
//
// A computed value is lazy: its function runs only when the value is read. While some
// reaction or render binding (directly or through other computed values) observes it, the
// result is cached and recomputed only when a value it read has really changed; a diamond
// (two computed values over one source, read by a third) therefore computes each node once
// per change. A recomputation that yields an equal result (by Equal) does not disturb its
// readers. Read outside every reader and while unobserved, it is computed afresh each time.
// Read inside an action after a write, it is always up to date.
//
// The function must only read state, never write observables. An exception it throws is
// rethrown to every reader until a recomputation succeeds. A computed value that reads
// itself throws CycleError.
//
// Thread rules: main thread only. Neither copyable nor movable.

#include "lib/rx/core.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace veltrana::rx {

template<typename T, typename Equal = std::equal_to<T>>
class Computed final : private detail::Source, private detail::Target
{
public:
    Computed(std::string name, std::function<T()> compute)
        : detail::Source(std::move(name)), _compute(std::move(compute))
    {
    }

    ~Computed() override { clearDependencies(); }

    // The current value (a copy), recorded as read by the running reader.
    T get() const
    {
        auto *self = const_cast<Computed *>(this);
        auto &rt = detail::runtime();
        if (!rt.tracking && !_tracking)
            return self->_computeUntracked();
        self->refresh();
        self->reportObserved();
        if (_error)
            std::rethrow_exception(_error);
        return *_value;
    }

    const std::string &name() const { return detail::Source::name(); }
    bool isObserved() const { return detail::Source::isObserved(); }

private:
    enum Flags : unsigned { Outdated = 1, Notified = 2, Running = 4 };

    void notify() override
    {
        if (_flags & Notified)
            return;
        _flags |= Outdated | Notified;
        notifyTargets();
    }

    void refresh() override
    {
        if (_flags & Notified) {
            _flags &= ~Notified;
            rearm();
        }
        if (_flags & Running)
            throw CycleError(name());
        const bool cached = _tracking && _hasResult;
        if (cached && !(_flags & Outdated))
            return;
        _flags &= ~Outdated;
        auto &rt = detail::runtime();
        if (cached && _seenGlobalVersion == rt.globalVersion)
            return;
        _seenGlobalVersion = rt.globalVersion;
        if (cached) {
            _flags |= Running;
            bool changed = true;
            try {
                changed = dependenciesChanged();
            } catch (...) {
                _flags &= ~Running;
                throw;
            }
            _flags &= ~Running;
            if (!changed)
                return;
        }
        _recompute();
    }

    void _recompute()
    {
        std::optional<T> next;
        std::exception_ptr error;
        _flags |= Running;
        try {
            track([&] { next.emplace(_compute()); });
        } catch (...) {
            error = std::current_exception();
        }
        _flags &= ~Running;
        _tracking = true;
        detail::spy(SpyKind::Computed, name());
        const bool changed = !_hasResult || error || _error || !Equal{}(*_value, *next);
        _hasResult = true;
        if (!changed)
            return;
        _error = error;
        if (next)
            _value = std::move(next);
        ++_version;
    }

    T _computeUntracked()
    {
        if (_flags & Running)
            throw CycleError(name());
        detail::UntrackedScope untracked;
        _flags |= Running;
        struct Reset
        {
            unsigned &flags;
            ~Reset() { flags &= ~Running; }
        } reset{_flags};
        detail::spy(SpyKind::Computed, name());
        return _compute();
    }

    void onBecomeUnobserved() override
    {
        // Nobody follows the value any more: forget it and what it read.
        clearDependencies();
        _tracking = false;
        _hasResult = false;
        _value.reset();
        _error = nullptr;
        _flags = 0;
    }

    std::function<T()> _compute;
    std::optional<T> _value;
    std::exception_ptr _error;
    std::uint64_t _seenGlobalVersion = 0;
    unsigned _flags = 0;
    bool _tracking = false;  // subscribed to what it read
    bool _hasResult = false; // _value or _error holds the last computation
};

} // namespace veltrana::rx
