#pragma once

// Growing delays after failed password sign-ins, per account and per address.
//
// The first few failures cost nothing; after them each failure doubles the wait before
// the next check of that account (or from that address), up to a cap. While a wait runs,
// sign-ins for it are answered at once, without a password check and without counting as
// failures, so guessing is held to about one check per capped wait. The cap is short and
// a wait ends by itself, so an attacker can slow a victim's sign-in but never lock the
// account; a success clears the account's and the address's record, and records are
// forgotten after a quiet spell.
//
// Thread rules: one thread (the engine's). Time comes from the given clock.

#include "backend/engine/accounts/clock.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace veltrana::backend {

struct SignInThrottleSettings
{
    int freeFailures = 3;
    std::int64_t firstDelayMs = 1000;
    std::int64_t maxAccountDelayMs = 30'000;
    std::int64_t maxAddressDelayMs = 60'000;
    std::int64_t forgetAfterMs = 15 * 60'000;
    std::size_t maxEntries = 100'000; // memory bound against many made-up names
};

class SignInThrottle
{
public:
    using Settings = SignInThrottleSettings;

    explicit SignInThrottle(const Clock &clock, Settings settings = {});

    // Milliseconds until a sign-in for `account` (an e-mail, compared lower-cased) from
    // `address` may be checked; 0 when it may be now.
    std::int64_t waitMillis(const std::string &account, const std::string &address);
    void failed(const std::string &account, const std::string &address);
    void succeeded(const std::string &account, const std::string &address);

private:
    struct Record
    {
        int failures = 0;
        std::int64_t lastFailure = 0;
        std::int64_t notBefore = 0;
    };
    using Records = std::unordered_map<std::string, Record>;

    std::int64_t _wait(Records &records, const std::string &key, std::int64_t now);
    void _fail(Records &records, const std::string &key, std::int64_t now, std::int64_t maxDelay);
    void _prune(Records &records, std::int64_t now);

    const Clock &_clock;
    Settings _settings;
    Records _accounts;
    Records _addresses;
};

} // namespace veltrana::backend
