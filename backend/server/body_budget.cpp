#include "backend/server/body_budget.h"

#include <utility>

namespace veltrana::backend {

BodyBudget::Hold::Hold(Hold &&other) noexcept
    : _budget(std::exchange(other._budget, nullptr)), _address(std::move(other._address)), _bytes(other._bytes)
{
}

BodyBudget::Hold &BodyBudget::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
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

BodyBudget::Hold BodyBudget::reserve(const std::string &address, std::int64_t bytes, Refusal *refusal)
{
    std::lock_guard lock(_mutex);
    const auto it = _byAddress.find(address);
    const std::int64_t fromAddress = it == _byAddress.end() ? 0 : it->second;
    const Refusal refused = fromAddress + bytes > _perAddress ? Refusal::address
                            : _held + bytes > _total         ? Refusal::total
                                                             : Refusal::none;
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
    if (auto it = _byAddress.find(address); it != _byAddress.end() && (it->second -= bytes) <= 0)
        _byAddress.erase(it);
}

std::int64_t BodyBudget::held() const
{
    std::lock_guard lock(_mutex);
    return _held;
}

std::int64_t BodyBudget::heldFrom(const std::string &address) const
{
    std::lock_guard lock(_mutex);
    const auto it = _byAddress.find(address);
    return it == _byAddress.end() ? 0 : it->second;
}

} // namespace veltrana::backend
