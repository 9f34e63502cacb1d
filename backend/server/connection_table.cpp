#include "backend/server/connection_table.h"

#include <algorithm>

namespace veltrana::backend {

void ConnectionTable::setLimits(ConnectionLimits limits)
{
    std::lock_guard lock(_mutex);
    _limits = limits;
}

std::uint64_t ConnectionTable::newId()
{
    std::lock_guard lock(_mutex);
    return _nextId++;
}

std::uint64_t ConnectionTable::_victimFor(const std::string &address) const
{
    const std::string *busiest = nullptr;
    std::size_t most = 0;
    for (const auto &[holder, ids] : _untrustedByAddress) {
        if (ids.size() > most) {
            most = ids.size();
            busiest = &holder;
        }
    }
    const auto own = _untrustedByAddress.find(address);
    const std::size_t ownCount = own == _untrustedByAddress.end() ? 0 : own->second.size();
    // Ending a connection of an address no busier than the newcomer's would only move the
    // crowding around.
    if (!busiest || most <= ownCount + 1)
        return 0;
    return *_untrustedByAddress.at(*busiest).begin();
}

bool ConnectionTable::admit(std::uint64_t id, const std::string &address, Evict evict)
{
    Evict ending;
    {
        std::lock_guard lock(_mutex);
        const int fromAddress = _perAddress.contains(address) ? _perAddress.at(address) : 0;
        if (fromAddress >= _limits.perAddress)
            return false;
        const int total = int(_entries.size());
        const int untrustedShare = std::max(1, _limits.cap - _limits.reservedForTrusted);
        if (total >= _limits.cap || _untrusted >= untrustedShare) {
            const std::uint64_t victim = _victimFor(address);
            if (victim == 0)
                return false;
            auto it = _entries.find(victim);
            ending = std::move(it->second.evict);
            _forget(it);
        }
        _entries.emplace(id, Entry{address, false, std::move(evict)});
        ++_perAddress[address];
        _untrustedByAddress[address].insert(id);
        ++_untrusted;
    }
    if (ending)
        ending();
    return true;
}

void ConnectionTable::setTrusted(std::uint64_t id, bool trusted)
{
    std::lock_guard lock(_mutex);
    auto it = _entries.find(id);
    if (it == _entries.end() || it->second.trusted == trusted)
        return;
    it->second.trusted = trusted;
    if (trusted) {
        auto &ids = _untrustedByAddress[it->second.address];
        ids.erase(id);
        if (ids.empty())
            _untrustedByAddress.erase(it->second.address);
        --_untrusted;
    } else {
        _untrustedByAddress[it->second.address].insert(id);
        ++_untrusted;
    }
}

void ConnectionTable::release(std::uint64_t id)
{
    std::lock_guard lock(_mutex);
    if (auto it = _entries.find(id); it != _entries.end())
        _forget(it);
}

void ConnectionTable::_forget(std::unordered_map<std::uint64_t, Entry>::iterator it)
{
    const std::string &address = it->second.address;
    if (!it->second.trusted) {
        auto &ids = _untrustedByAddress[address];
        ids.erase(it->first);
        if (ids.empty())
            _untrustedByAddress.erase(address);
        --_untrusted;
    }
    if (auto count = _perAddress.find(address); count != _perAddress.end() && --count->second <= 0)
        _perAddress.erase(count);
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
