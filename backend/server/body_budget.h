#pragma once

// The request bodies the network front holds in memory (those of the engine's small routes
// and of webhook posts, read whole before the engine sees them), counted per address and in
// all. A body is counted from before its first byte is read (by its Content-Length) until
// its request is answered; beyond either budget the request is refused without reading it.
//
// Thread rules: thread-safe; a Hold may be released on any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace veltrana::backend {

class BodyBudget
{
public:
    BodyBudget(std::int64_t perAddress, std::int64_t total) : _perAddress(perAddress), _total(total) {}

    // Bytes counted against the budget while it lives.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        ~Hold();
        explicit operator bool() const { return _budget != nullptr; }

    private:
        friend class BodyBudget;
        Hold(BodyBudget *budget, std::string address, std::int64_t bytes)
            : _budget(budget), _address(std::move(address)), _bytes(bytes)
        {
        }
        void _release();

        BodyBudget *_budget = nullptr;
        std::string _address;
        std::int64_t _bytes = 0;
    };

    enum class Refusal { none, address, total };

    // Counts `bytes` for `address`; an empty Hold and the budget it would exceed when refused.
    Hold reserve(const std::string &address, std::int64_t bytes, Refusal *refusal = nullptr);

    std::int64_t held() const;
    std::int64_t heldFrom(const std::string &address) const;

private:
    void _give(const std::string &address, std::int64_t bytes);

    std::int64_t _perAddress;
    std::int64_t _total;
    mutable std::mutex _mutex;
    std::int64_t _held = 0;
    std::unordered_map<std::string, std::int64_t> _byAddress;
};

} // namespace veltrana::backend
