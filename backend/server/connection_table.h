#pragma once

// The connections the network front holds, counted per address and by whether the engine
// has accepted their credentials (a WebSocket with an identity, an upload, download or
// assistant-tool call whose token checked out): "trusted" below, "untrusted" before.
//
// Admission. At most perAddress connections from one address and cap in all. Untrusted
// connections may use no more than cap - reservedForTrusted, so that the clients already
// signed in keep room. When a new connection finds the untrusted share (or the cap) full,
// the oldest untrusted connection of the address holding the most untrusted ones is ended
// to make room for it, unless the newcomer's own address holds as many: a few addresses
// holding connections that never sign in cannot keep everyone else out, and the
// newcomer never ends a connection of a less busy address than its own.
//
// Ending a connection runs the `evict` given at admission (outside the table's lock; it
// must not call back into the table synchronously). The evicted connection leaves the
// counts at once; its release() later is a no-op.
//
// Thread rules: every method is thread-safe.

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

namespace veltrana::backend {

struct ConnectionLimits
{
    int cap = 20000;
    int perAddress = 256;
    int reservedForTrusted = 0;
};

class ConnectionTable
{
public:
    using Evict = std::function<void()>;

    void setLimits(ConnectionLimits limits);
    const ConnectionLimits &limits() const { return _limits; }

    // A fresh id for admit().
    std::uint64_t newId();
    // Admits connection `id` from `address`, untrusted; false when refused.
    bool admit(std::uint64_t id, const std::string &address, Evict evict);
    // The engine accepted (or dropped) the connection's credentials.
    void setTrusted(std::uint64_t id, bool trusted);
    // The connection has ended.
    void release(std::uint64_t id);
    // Whether the connection is still counted (not released nor evicted).
    bool holds(std::uint64_t id) const;

    int total() const;
    int untrusted() const;

private:
    struct Entry
    {
        std::string address;
        bool trusted = false;
        Evict evict;
    };

    // Removes the entry from the counts; the caller holds the lock.
    void _forget(std::unordered_map<std::uint64_t, Entry>::iterator it);
    // Picks the connection to end for a newcomer from `address`; 0 for none.
    std::uint64_t _victimFor(const std::string &address) const;

    mutable std::mutex _mutex;
    ConnectionLimits _limits;
    std::uint64_t _nextId = 1;
    std::unordered_map<std::uint64_t, Entry> _entries;
    std::unordered_map<std::string, int> _perAddress;
    // Per address, its untrusted connections in the order admitted (ids grow).
    std::unordered_map<std::string, std::set<std::uint64_t>> _untrustedByAddress;
    int _untrusted = 0;
};

} // namespace veltrana::backend
