#pragma once

// Observable values.
//
// Observable<T> holds one value under a name ("_WorkspaceStore.activeWorkspace"). Reading
// it inside a computed value, a reaction or a render binding subscribes that reader;
// writing a value equal to the current one (by Equal) does nothing and notifies nobody;
// any other write notifies the readers when the outermost running action ends (a write
// outside every action is an action of its own).
//
// Thread rules: main thread only. Objects are neither copyable nor movable (readers keep
// their address); own them in place or through a pointer.

#include "lib/rx/core.h"

#include <functional>
#include <string>
#include <utility>

namespace veltrana::rx {

template<typename T, typename Equal = std::equal_to<T>>
class Observable
{
public:
    explicit Observable(std::string name, T initial = T{}) : _atom(std::move(name)), _value(std::move(initial)) {}

    // The value, recorded as read by the running reader. The reference stays valid until
    // the next write.
    const T &get() const
    {
        _atom.reportObserved();
        return _value;
    }

    // The value without recording the read.
    const T &peek() const { return _value; }

    // Stores the value and notifies, unless it equals the current one.
    void set(T value)
    {
        if (Equal{}(_value, value))
            return;
        _value = std::move(value);
        _atom.reportChanged();
    }

    const std::string &name() const { return _atom.name(); }

    // True while some reader is subscribed.
    bool isObserved() const { return _atom.isObserved(); }

private:
    mutable detail::Atom _atom;
    T _value;
};

} // namespace veltrana::rx
