/*
 * Keeps one entry per connection, with per-address sets, account counts and an untrusted count
 * that change under the same lock as the entries, so they agree. admit() may take out one
 * connection to make room, and _forget() is the single way out, shared by eviction and release().
 * The underscored helpers run with the mutex already held and must not take it again.
 */
#include "backend/server/connection_table.h"

#include "backend/server/front_budget.h"

#include <algorithm>

namespace veltrana::backend {

// New limits apply from the next admission or account change; connections already over them stay.
void ConnectionTable::setLimits(ConnectionLimits limits)
{
    std::lock_guard lock(_mutex);
    _limits = limits;
}

// Ids start at 1 and grow, which leaves 0 free to mean no victim and makes the smallest id in a
// set the oldest connection.
std::uint64_t ConnectionTable::newId()
{
    std::lock_guard lock(_mutex);
    return _nextId++;
}

std::uint64_t ConnectionTable::_victimFor(const std::string &address, bool capFull) const
{
    const auto own = _addresses.find(address);
    const std::size_t ownCount = own == _addresses.end() ? 0 : own->second.all.size();
    // The busiest addresses' oldest untrusted connection, else (the cap full and no untrusted
    // connection anywhere) their oldest one: a connection that signed in goes only when every
    // place is held by connections that did.
    std::size_t most = 0;
    std::uint64_t untrustedVictim = 0;
    std::size_t mostOfAny = 0;
    std::uint64_t anyVictim = 0;
    // The fallback to a trusted connection stays off while a single untrusted one exists.
    capFull = capFull && _untrusted == 0;
    for (const auto &[holder, held] : _addresses) {
        const std::size_t count = held.all.size();
        // Strictly more than the newcomer's count, so its own address is never picked.
        if (!held.untrusted.empty() && count > ownCount) {
            const std::uint64_t oldest = *held.untrusted.begin();
            if (count > most || (count == most && oldest < untrustedVictim)) {
                most = count;
                untrustedVictim = oldest;
            }
        }
        // A gap of one would only swap the two addresses: 4 against 3 would become 3 against 4,
        // while 5 against 3 evens out at 4 each.
        if (capFull && count >= ownCount + 2) {
            const std::uint64_t oldest = *held.all.begin();
            if (count > mostOfAny || (count == mostOfAny && oldest < anyVictim)) {
                mostOfAny = count;
                anyVictim = oldest;
            }
        }
    }
    return untrustedVictim ? untrustedVictim : anyVictim;
}

bool ConnectionTable::admit(std::uint64_t id, const std::string &peerAddress, Evict evict)
{
    const std::string address = addressKey(peerAddress);
    Evict ending;
    {
        std::lock_guard lock(_mutex);
        const auto held = _addresses.find(address);
        // Checked before a victim is sought, so an address at its own limit ends nobody else's
        // connection.
        if (held != _addresses.end() && int(held->second.all.size()) >= _limits.perAddress)
            return false;
        const int total = int(_entries.size());
        // With a cap of 10 and 4 reserved, the seventh untrusted connection needs a victim even
        // while places are free. The floor of 1 matters because every connection starts untrusted.
        const int untrustedShare = std::max(1, _limits.cap - _limits.reservedForTrusted);
        if (total >= _limits.cap || _untrusted >= untrustedShare) {
            const std::uint64_t victim = _victimFor(address, total >= _limits.cap);
            if (victim == 0)
                return false;
            auto it = _entries.find(victim);
            // Moved out first, because _forget() destroys the entry that owns it.
            ending = std::move(it->second.evict);
            _forget(it);
        }
        _entries.emplace(id, Entry{address, {}, false, std::move(evict)});
        Address &entry = _addresses[address];
        entry.all.insert(id);
        entry.untrusted.insert(id);
        ++_untrusted;
    }
    if (ending)
        ending();
    return true;
}

void ConnectionTable::_markTrusted(Entry &entry, std::uint64_t id, bool trusted)
{
    // Without this return, a repeated call would count the same connection twice in _untrusted.
    if (entry.trusted == trusted)
        return;
    entry.trusted = trusted;
    auto &untrusted = _addresses[entry.address].untrusted;
    if (trusted) {
        untrusted.erase(id);
        --_untrusted;
    } else {
        untrusted.insert(id);
        ++_untrusted;
    }
}

void ConnectionTable::setTrusted(std::uint64_t id, bool trusted)
{
    std::lock_guard lock(_mutex);
    if (auto it = _entries.find(id); it != _entries.end())
        _markTrusted(it->second, id, trusted);
}

bool ConnectionTable::setAccount(std::uint64_t id, const std::string &account)
{
    std::lock_guard lock(_mutex);
    auto it = _entries.find(id);
    if (it == _entries.end())
        return true; // ended meanwhile: nothing to count
    Entry &entry = it->second;
    // Setting the same account again skips the limit, so a connection is not refused on its own
    // count.
    if (entry.account != account) {
        if (!account.empty()) {
            const auto count = _accounts.find(account);
            if (count != _accounts.end() && count->second >= _limits.perAccount)
                return false;
            ++_accounts[account];
        }
        if (auto old = _accounts.find(entry.account); !entry.account.empty() && old != _accounts.end() && --old->second <= 0)
            _accounts.erase(old);
        entry.account = account;
    }
    _markTrusted(entry, id, !account.empty());
    return true;
}

void ConnectionTable::release(std::uint64_t id)
{
    std::lock_guard lock(_mutex);
    if (auto it = _entries.find(id); it != _entries.end())
        _forget(it);
}

void ConnectionTable::_forget(std::unordered_map<std::uint64_t, Entry>::iterator it)
{
    const Entry &entry = it->second;
    if (!entry.trusted)
        --_untrusted;
    if (auto held = _addresses.find(entry.address); held != _addresses.end()) {
        held->second.all.erase(it->first);
        held->second.untrusted.erase(it->first);
        if (held->second.all.empty())
            _addresses.erase(held);
    }
    if (auto count = _accounts.find(entry.account); !entry.account.empty() && count != _accounts.end() && --count->second <= 0)
        _accounts.erase(count);
    // Erased last, since `entry` refers into the map until here.
    _entries.erase(it);
}

bool ConnectionTable::holds(std::uint64_t id) const
{
    std::lock_guard lock(_mutex);
    return _entries.contains(id);
}

int ConnectionTable::total() const
{
    std::lock_guard lock(_mutex);
    return int(_entries.size());
}

int ConnectionTable::untrusted() const
{
    std::lock_guard lock(_mutex);
    return _untrusted;
}

} // namespace veltrana::backend
