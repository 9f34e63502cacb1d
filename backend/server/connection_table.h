#pragma once

// The connections the network front holds (the connections resource of its budget,
// front_budget.h), counted per address (addressKey(): an IPv6 /64 is one address), per
// account and in all, and by whether the engine has accepted their credentials (a WebSocket
// with an identity, an upload, download or assistant-tool call whose token checked out):
// "trusted" below, "untrusted" before.
//
// Admission. At most perAddress connections from one address and cap in all. Untrusted
// connections may use no more than cap - reservedForTrusted, so that the clients already
// signed in keep room. When a new connection finds the untrusted share (or the cap) full, a
// connection of the address holding the most connections (trusted and untrusted alike) is
// ended to make room for it, provided that address holds more than the newcomer's own:
//   - the oldest untrusted connection of such an address (of the oldest among equals), so
//     that a crowd of addresses holding one idle connection each cannot keep a newcomer out;
//   - when the cap is full and every place is held by a trusted connection, the oldest
//     connection of an address holding at least two more than the newcomer's, so that one
//     address cannot hold every place. A trusted connection is never ended while an
//     untrusted one holds a place: when no address has an untrusted one to spare, the
//     newcomer is refused.
//
// Accounts. A connection carries at most one account (setAccount); an account holds at most
// perAccount connections.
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
    int perAccount = 10;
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
    // The connection carries `account`'s identity (empty: none), and is trusted while it does;
    // false, and nothing changes, when the account holds perAccount connections already.
    bool setAccount(std::uint64_t id, const std::string &account);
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
        std::string account;
        bool trusted = false;
        Evict evict;
    };
    struct Address
    {
        std::set<std::uint64_t> all;       // in the order admitted (ids grow)
        std::set<std::uint64_t> untrusted; // the same
    };

    // Removes the entry from the counts; the caller holds the lock.
    void _forget(std::unordered_map<std::uint64_t, Entry>::iterator it);
    void _markTrusted(Entry &entry, std::uint64_t id, bool trusted);
    // Picks the connection to end for a newcomer from `address`; 0 for none.
    std::uint64_t _victimFor(const std::string &address, bool capFull) const;

    mutable std::mutex _mutex;
    ConnectionLimits _limits;
    std::uint64_t _nextId = 1;
    std::unordered_map<std::uint64_t, Entry> _entries;
    std::unordered_map<std::string, Address> _addresses;
    std::unordered_map<std::string, int> _accounts;
    int _untrusted = 0;
};

} // namespace veltrana::backend
