/*
 * Keeps the byte counts of held bodies, in all and per address, under one mutex. reserve() hands
 * out a Hold, growTo() raises its count, and its end gives the bytes back through _give(). A Hold
 * keeps a plain pointer to the budget, so the budget has to outlive it.
 */
#include "backend/server/body_budget.h"

#include "backend/server/front_budget.h"

#include <utility>

namespace veltrana::backend {

// The source loses its budget pointer, so its destructor gives nothing back and the bytes stay
// counted once.
BodyBudget::Hold::Hold(Hold &&other) noexcept
    : _budget(std::exchange(other._budget, nullptr)), _address(std::move(other._address)), _bytes(other._bytes)
{
}

BodyBudget::Hold &BodyBudget::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        // The bytes held so far go back first, or they would stay counted with no owner.
        _release();
        _budget = std::exchange(other._budget, nullptr);
        _address = std::move(other._address);
        _bytes = other._bytes;
    }
    return *this;
}

BodyBudget::Hold::~Hold()
{
    _release();
}

void BodyBudget::Hold::_release()
{
    if (auto *budget = std::exchange(_budget, nullptr))
        budget->_give(_address, _bytes);
}

bool BodyBudget::Hold::growTo(std::int64_t bytes, Refusal *refusal)
{
    if (refusal)
        *refusal = Refusal::none;
    // An empty hold counts nothing yet reports success, and a smaller number never lowers the
    // count.
    if (!_budget || bytes <= _bytes)
        return true;
    std::lock_guard lock(_budget->_mutex);
    const Refusal refused = _budget->_refusal(_address, _bytes, bytes - _bytes);
    if (refusal)
        *refusal = refused;
    if (refused != Refusal::none)
        return false;
    _budget->_held += bytes - _bytes;
    _budget->_byAddress[_address] += bytes - _bytes;
    _bytes = bytes;
    return true;
}

BodyBudget::Refusal BodyBudget::_refusal(const std::string &address, std::int64_t own, std::int64_t extra) const
{
    const auto it = _byAddress.find(address);
    const std::int64_t fromAddress = it == _byAddress.end() ? 0 : it->second;
    if (fromAddress + extra > _perAddress)
        return Refusal::address;
    // The last quarter is for an address holding nothing besides this body.
    const std::int64_t open = fromAddress - own > 0 ? _total - _total / 4 : _total;
    // With a total of 100, an address with other bodies held is refused past 75, one with this
    // body alone past 100.
    if (_held + extra > open)
        return Refusal::total;
    return Refusal::none;
}

BodyBudget::Hold BodyBudget::reserve(const std::string &peerAddress, std::int64_t bytes, Refusal *refusal)
{
    const std::string address = addressKey(peerAddress);
    std::lock_guard lock(_mutex);
    const Refusal refused = _refusal(address, 0, bytes);
    if (refusal)
        *refusal = refused;
    if (refused != Refusal::none)
        return {};
    _held += bytes;
    _byAddress[address] += bytes;
    return Hold(this, address, bytes);
}

void BodyBudget::_give(const std::string &address, std::int64_t bytes)
{
    std::lock_guard lock(_mutex);
    _held -= bytes;
    // Addresses that reach zero leave the table, so it does not grow with every address seen.
    if (auto it = _byAddress.find(address); it != _byAddress.end() && (it->second -= bytes) <= 0)
        _byAddress.erase(it);
}

std::int64_t BodyBudget::held() const
{
    std::lock_guard lock(_mutex);
    return _held;
}

} // namespace veltrana::backend
