#pragma once

// Changes a store shows before the backend has confirmed them.
//
// shown() is the confirmed value with every pending change applied on top, oldest first.
// A change is an edit (value -> value) that is applied afresh to whatever lies below it,
// so settling one change never undoes another made meanwhile: a failed change is simply
// dropped (the value shows without it, later changes stay), a written one becomes the
// confirmed value. confirm() takes what the backend now says (a live query's result);
// the pending changes stay on top of it until they settle.
//
// Edits should be idempotent ("pin X", "move X after Y", not "toggle X"): a live result
// may already carry a change that is still pending here.
//
// Plain bookkeeping with no observables: the store copies shown() where screens see it.
// Thread rules: main thread only.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace veltrana {

template<typename T>
class OptimisticChanges
{
public:
    using Edit = std::function<T(T)>;
    using Id = std::uint64_t;

    explicit OptimisticChanges(T confirmed = T{}) : _confirmed(std::move(confirmed)) {}

    const T &confirmed() const { return _confirmed; }
    bool isPending(Id id) const { return _find(id) != _pending.end(); }

    // The confirmed value with every pending change applied.
    T shown() const { return _applyThrough(_pending.end()); }
    // The confirmed value with the pending changes up to and including id applied (every
    // pending change when id is no longer pending).
    T shownThrough(Id id) const
    {
        auto it = _find(id);
        return _applyThrough(it == _pending.end() ? it : std::next(it));
    }

    // A new pending change, applied on top of the others.
    Id add(Edit edit)
    {
        const Id id = ++_lastId;
        _pending.push_back({id, std::move(edit)});
        return id;
    }
    // The change was written as `written`: that is the confirmed value now.
    void succeed(Id id, T written)
    {
        _drop(id);
        _confirmed = std::move(written);
    }
    // The change failed: it is dropped, nothing else changes.
    void fail(Id id) { _drop(id); }
    // What the backend says now.
    void confirm(T value) { _confirmed = std::move(value); }
    // Starts over (a new binding): no pending change, this confirmed value.
    void reset(T value)
    {
        _pending.clear();
        _confirmed = std::move(value);
    }

private:
    struct Pending
    {
        Id id;
        Edit edit;
    };
    using Iterator = typename std::vector<Pending>::const_iterator;

    Iterator _find(Id id) const
    {
        return std::find_if(_pending.begin(), _pending.end(), [id](const Pending &p) { return p.id == id; });
    }
    T _applyThrough(Iterator end) const
    {
        T value = _confirmed;
        for (auto it = _pending.begin(); it != end; ++it)
            value = it->edit(std::move(value));
        return value;
    }
    void _drop(Id id)
    {
        auto it = _find(id);
        if (it != _pending.end())
            _pending.erase(it);
    }

    T _confirmed;
    std::vector<Pending> _pending;
    Id _lastId = 0;
};

} // namespace veltrana
