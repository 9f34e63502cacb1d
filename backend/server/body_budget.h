#pragma once

// The request bodies the network front holds in memory (those of the engine's small routes
// and of webhook posts, read whole before the engine sees them), counted per address and in
// all: the bodies-held resource of the front's budget (front_budget.h). A body counts the
// bytes that have arrived (never what its Content-Length announces), from its first piece
// until its request is answered; a piece that would pass either budget ends the request. The
// last quarter of the total is kept for addresses that hold nothing else: a crowd of
// addresses with bodies on their way cannot keep out one that behaves.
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

    enum class Refusal { none, address, total };

    // Bytes counted against the budget while it lives.
    class Hold
    {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        ~Hold();
        explicit operator bool() const { return _budget != nullptr; }
        // Counts `bytes` in all for the body (more than before); false, and the count stays,
        // when that would pass a budget (the one passed in `refusal`).
        bool growTo(std::int64_t bytes, Refusal *refusal = nullptr);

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

    // Counts `bytes` for `address`; an empty Hold and the budget it would exceed when refused.
    Hold reserve(const std::string &address, std::int64_t bytes, Refusal *refusal = nullptr);

    std::int64_t held() const;

private:
    void _give(const std::string &address, std::int64_t bytes);
    // Why `extra` more bytes for `address`, which holds `own` of them in the asking hold, are
    // refused; none when they fit. The caller holds the lock.
    Refusal _refusal(const std::string &address, std::int64_t own, std::int64_t extra) const;

    std::int64_t _perAddress;
    std::int64_t _total;
    mutable std::mutex _mutex;
    std::int64_t _held = 0;
    std::unordered_map<std::string, std::int64_t> _byAddress;
};

} // namespace veltrana::backend
